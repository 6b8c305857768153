// Index definitions of a data set (TIndexDefs): name, key fields and
// options of each index; what a table stores about its indexes.
#ifndef PLATFORM_CLASS_LIBRARY_INDEX_DEFS_H_
#define PLATFORM_CLASS_LIBRARY_INDEX_DEFS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/class_library/field_type.h"

namespace platform {

// Flags an index can carry; a set of them is held as TIndexOptions.
enum class TIndexOption : uint8_t {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained
};
using TIndexOptions = SmallSet<TIndexOption>;

// A plain holder of one index's name, key fields, option set and the extra field lists and
// expression strings, with no checks on what is stored.
class TIndexDef {
 public:
  const std::string& Name() const { return name_; }
  void SetName(std::string v) { name_ = std::move(v); }
  // Returns the same string as Name; there is no separate display name.
  const std::string& DisplayName() const { return name_; }
  const std::string& Fields() const { return fields_; }
  void SetFields(std::string v) { fields_ = std::move(v); }
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions v) { options_ = v; }
  const std::string& DescFields() const { return desc_fields_; }
  void SetDescFields(std::string v) { desc_fields_ = std::move(v); }
  const std::string& CaseInsFields() const { return case_ins_fields_; }
  void SetCaseInsFields(std::string v) { case_ins_fields_ = std::move(v); }
  const std::string& Expression() const { return expression_; }
  void SetExpression(std::string v) { expression_ = std::move(v); }

 private:
  // Key-field strings are stored as given and never split or checked here.
  std::string name_, fields_, desc_fields_, case_ins_fields_, expression_;
  TIndexOptions options_;
};

// Owns its definitions. References from Add, AddIndexDef, Items and Find stay valid until that
// entry is deleted or the list is cleared or reassigned.
class TIndexDefs {
 public:
  TIndexDefs() = default;
  // Copying goes through Assign, so a copy owns its own definitions.
  TIndexDefs(const TIndexDefs& other) { Assign(other); }
  TIndexDefs& operator=(const TIndexDefs& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  TIndexDef& Add(const std::string& name, const std::string& fields,
                 TIndexOptions options);
  TIndexDef& AddIndexDef();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // at() throws std::out_of_range for a bad index. A negative index becomes a huge size_t and is
  // refused the same way.
  TIndexDef& Items(int32_t i) { return *items_.at(static_cast<size_t>(i)); }
  const TIndexDef& Items(int32_t i) const {
    return *items_.at(static_cast<size_t>(i));
  }
  // Position of the definition named name (ASCII case ignored), or -1.
  int32_t IndexOf(const std::string& name) const;
  // Raises EDatabaseError "Index '%s' not found" when missing.
  TIndexDef& Find(const std::string& name);
  void Delete(int32_t i);
  void Clear() { items_.clear(); }
  void Assign(const TIndexDefs& other);
  // Cleared by Add, AddIndexDef and Delete, copied by Assign, and set to true only through
  // SetUpdated.
  bool Updated() const { return updated_; }
  void SetUpdated(bool v) { updated_ = v; }

 private:
  std::vector<std::unique_ptr<TIndexDef>> items_;
  bool updated_ = false;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_INDEX_DEFS_H_
