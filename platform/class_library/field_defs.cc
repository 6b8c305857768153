/*
 * Implements field definitions and their list. A TFieldDef owns its optional child list through a
 * unique pointer, and copying a definition deep-copies that list, so a copy never shares children
 * with its source. TFieldDefs owns its definitions, looks names up ignoring ASCII case, and Assign
 * replaces the whole list with deep copies.
 */
#include "platform/class_library/field_defs.h"

#include "platform/base/errors.h"
#include "platform/class_library/internal/name_fold.h"

namespace platform {

TFieldDef::TFieldDef() = default;
TFieldDef::~TFieldDef() = default;
// Delegates to operator=, which runs on default-initialized members and copies the children
// deeply.
TFieldDef::TFieldDef(const TFieldDef& other) { *this = other; }
TFieldDef& TFieldDef::operator=(const TFieldDef& other) {
  if (this == &other) return *this;
  name_ = other.name_;
  data_type_ = other.data_type_;
  size_ = other.size_;
  precision_ = other.precision_;
  required_ = other.required_;
  // Reset first, so copying from a definition without children leaves none here instead of keeping
  // the old list.
  children_.reset();
  if (other.children_)
    children_ = std::make_unique<TFieldDefs>(*other.children_);
  return *this;
}

TFieldDefs& TFieldDef::ChildDefs() {
  // Created on first access, so ChildDefs on a plain definition gives it an empty list;
  // HasChildDefs still reports false for that empty list.
  if (!children_) children_ = std::make_unique<TFieldDefs>();
  return *children_;
}

bool TFieldDef::HasChildDefs() const {
  return children_ != nullptr && children_->Count() > 0;
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type,
                           int32_t size, bool required) {
  TFieldDef& d = AddFieldDef();
  d.SetName(name);
  d.SetDataType(type);
  d.SetSize(size);
  d.SetRequired(required);
  return d;
}

TFieldDef& TFieldDefs::AddFieldDef() {
  items_.push_back(std::make_unique<TFieldDef>());
  // Every addition, including one through Add, sets Updated back to false.
  updated_ = false;
  return *items_.back();
}

int32_t TFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (internal::SameNameAscii(items_[i]->Name(), name))
      return static_cast<int32_t>(i);
  }
  return -1;
}

TFieldDef& TFieldDefs::Find(const std::string& name) {
  const int32_t i = IndexOf(name);
  // Throws instead of returning null; callers for whom a miss is normal use IndexOf.
  if (i < 0) throw EDatabaseError("Field '" + name + "' not found");
  return Items(i);
}

void TFieldDefs::Assign(const TFieldDefs& other) {
  if (this == &other) return;
  items_.clear();
  for (const auto& d : other.items_)
    items_.push_back(std::make_unique<TFieldDef>(*d));
  // The Updated flag is copied along with the definitions.
  updated_ = other.updated_;
}

}  // namespace platform
