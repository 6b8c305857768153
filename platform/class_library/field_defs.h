// Field definitions of a data set (TFieldDefs): what fields a table has,
// independent of the field objects. Definitions survive a close and reopen;
// structured types (ftADT, ftArray) carry child definitions.
#ifndef PLATFORM_CLASS_LIBRARY_FIELD_DEFS_H_
#define PLATFORM_CLASS_LIBRARY_FIELD_DEFS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/class_library/field_type.h"

namespace platform {

class TFieldDefs;

class TFieldDef {
 public:
  TFieldDef();
  TFieldDef(const TFieldDef& other);
  TFieldDef& operator=(const TFieldDef& other);
  ~TFieldDef();

  const std::string& Name() const { return name_; }
  void SetName(std::string v) { name_ = std::move(v); }
  // The name shown in messages.
  const std::string& DisplayName() const { return name_; }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType v) { data_type_ = v; }
  int32_t Size() const { return size_; }
  void SetSize(int32_t v) { size_ = v; }
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t v) { precision_ = v; }
  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  // Definitions of the members of an ftADT, or the element of an ftArray
  // (whose Size is the element count).
  TFieldDefs& ChildDefs();
  const TFieldDefs* ChildDefsIfAny() const { return children_.get(); }
  bool HasChildDefs() const;

 private:
  std::string name_;
  TFieldType data_type_ = TFieldType::ftUnknown;
  int32_t size_ = 0;
  int32_t precision_ = 0;
  bool required_ = false;
  std::unique_ptr<TFieldDefs> children_;
};

class TFieldDefs {
 public:
  TFieldDefs() = default;
  TFieldDefs(const TFieldDefs& other) { Assign(other); }
  TFieldDefs& operator=(const TFieldDefs& other) {
    if (this != &other) Assign(other);
    return *this;
  }

  TFieldDef& Add(const std::string& name, TFieldType type, int32_t size = 0,
                 bool required = false);
  TFieldDef& AddFieldDef();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TFieldDef& Items(int32_t i) { return *items_.at(static_cast<size_t>(i)); }
  const TFieldDef& Items(int32_t i) const {
    return *items_.at(static_cast<size_t>(i));
  }
  TFieldDef& operator[](int32_t i) { return Items(i); }
  // Position of the definition named name (ASCII case ignored), or -1.
  int32_t IndexOf(const std::string& name) const;
  // The definition named name; raises EDatabaseError "Field '%s' not found".
  TFieldDef& Find(const std::string& name);
  void Clear() { items_.clear(); }
  void Assign(const TFieldDefs& other);
  bool Updated() const { return updated_; }
  void SetUpdated(bool v) { updated_ = v; }

 private:
  std::vector<std::unique_ptr<TFieldDef>> items_;
  bool updated_ = false;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_FIELD_DEFS_H_
