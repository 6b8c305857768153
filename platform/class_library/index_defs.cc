/*
 * Keeps an ordered list of index definitions, each owned through a unique_ptr. Add fills a slot
 * created by AddIndexDef. Add, AddIndexDef and Delete clear the updated flag. Lookups by name
 * ignore ASCII letter case with a fold that leaves double-byte trail bytes alone. Assign
 * deep-copies the definitions from another list.
 */
#include "platform/class_library/index_defs.h"

#include "platform/base/errors.h"
#include "platform/class_library/internal/name_fold.h"

namespace platform {

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields,
                           TIndexOptions options) {
  TIndexDef& d = AddIndexDef();
  d.SetName(name);
  d.SetFields(fields);
  d.SetOptions(options);
  return d;
}

TIndexDef& TIndexDefs::AddIndexDef() {
  // Definitions are held by pointer, so a reference returned earlier stays valid when the vector
  // grows.
  items_.push_back(std::make_unique<TIndexDef>());
  updated_ = false;
  return *items_.back();
}

int32_t TIndexDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    // A linear scan; with duplicate names the first one wins.
    if (internal::SameNameAscii(items_[i]->Name(), name))
      return static_cast<int32_t>(i);
  }
  return -1;
}

TIndexDef& TIndexDefs::Find(const std::string& name) {
  const int32_t i = IndexOf(name);
  // Raised before Items is reached, so the -1 from IndexOf never becomes an index.
  if (i < 0) throw EDatabaseError("Index '" + name + "' not found");
  return Items(i);
}

void TIndexDefs::Delete(int32_t i) {
  items_.erase(items_.begin() + i);
  updated_ = false;
}

void TIndexDefs::Assign(const TIndexDefs& other) {
  // Self-assignment would clear items_ before copying from it, so it returns early.
  if (this == &other) return;
  items_.clear();
  // Each definition is copied into a new object, so the two lists share no TIndexDef.
  for (const auto& d : other.items_)
    items_.push_back(std::make_unique<TIndexDef>(*d));
  updated_ = other.updated_;
}

}  // namespace platform
