/*
 * Maintains the ownership tree and cross-links of components. An owner's components_ and each
 * child's owner_ change together in Insert and Remove; InsertComponent and RemoveComponent add the
 * name check and an owner Notification, which each owner passes down its own list. free_notifies_
 * holds mutual links to partners outside the shared owner; destruction tells and unlinks those
 * partners before deleting the owned components, last first.
 */
#include "platform/class_library/component.h"

#include <algorithm>
#include <string>

#include "platform/base/errors.h"

namespace platform {
namespace {

// Empty is rejected, and any non-ASCII byte fails both tests, so "1st" and "a b" are refused.
bool IsValidIdent(const std::string& s) {
  auto alpha = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (s.empty() || !alpha(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char c) {
    return alpha(c) || (c >= '0' && c <= '9');
  });
}

// Folds only a-z to upper case, so "mtFBFX" and "MTfbfx" both compare as "MTFBFX"; every other
// byte must match exactly.
bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Only the first "%s" is replaced.
std::string FormatName(const char* pattern, const std::string& name) {
  std::string out = pattern;
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, name);
  return out;
}

void Erase(std::vector<TComponent*>& list, TComponent* c) {
  auto it = std::find(list.begin(), list.end(), c);
  if (it != list.end()) list.erase(it);
}

}  // namespace

// owner_ is still nullptr here, so InsertComponent's same-owner test cannot skip the insertion.
TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  BeginDestruction();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::BeginDestruction() {
  Destroying();
  // Tell everyone registered with us; the registration goes both ways, so
  // drop it on both sides even when an override did not call the base.
  while (!free_notifies_.empty()) {
    TComponent* other = free_notifies_.back();
    other->Notification(this, TOperation::opRemove);
    other->RemoveNotification(this);
    RemoveNotification(other);
  }
  DestroyComponents();
}

void TComponent::Destroying() {
  if (state_.Contains(TComponentStateFlag::csDestroying)) return;
  state_.Include(TComponentStateFlag::csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw EListError("List index out of bounds (" + std::to_string(index) +
                     ")");
  return components_[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (owner_ == nullptr) return -1;
  auto& list = owner_->components_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameTextAscii(c->name_, name)) return c;
  return nullptr;
}

// Searches this object's own list, which is the owner's or, for an unowned component, its own
// children. Empty names never clash, a case-only change of a component's own name skips the
// search, and with component nullptr any match is a clash.
void TComponent::ValidateRename(TComponent* component,
                                const std::string& current,
                                const std::string& new_name) const {
  if ((component == nullptr || !SameTextAscii(current, new_name)) &&
      !new_name.empty()) {
    TComponent* found = FindComponent(new_name);
    if (found != nullptr && found != component)
      throw EComponentError(FormatName(kSDuplicateName, new_name));
  }
}

// The name changes only after both checks pass, so a throw leaves it unchanged.
void TComponent::SetName(const std::string& new_name) {
  if (name_ == new_name) return;
  if (!new_name.empty() && !IsValidIdent(new_name))
    throw EComponentError(FormatName(kSInvalidName, new_name));
  if (owner_ != nullptr) {
    owner_->ValidateRename(this, name_, new_name);
  } else {
    ValidateRename(nullptr, name_, new_name);
  }
  name_ = new_name;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component->owner_ == this) return;
  // Checked before leaving the old owner, so a clash leaves the component where it was.
  ValidateRename(component, std::string(), component->name_);
  if (component->owner_ != nullptr)
    component->owner_->RemoveComponent(component);
  // Listed first, so the owner's pass-on walk reaches the new component too.
  Insert(component);
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->owner_ != this) return;
  Notification(component, TOperation::opRemove);
  Remove(component);
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  Erase(components_, component);
  component->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* c = components_.back();
    // Only components flagged by FreeNotification make the owner's tree hear their removal. Remove
    // clears owner_ before the delete, so the child's destructor does not remove itself a second
    // time.
    if (c->state_.Contains(TComponentStateFlag::csFreeNotification)) {
      RemoveComponent(c);
    } else {
      Remove(c);
    }
    delete c;
  }
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  // Under the same non-null owner only the flag is set. Otherwise both sides record each other,
  // and the duplicate check ends the mutual recursion after one round trip.
  if (owner_ == nullptr || component->owner_ != owner_) {
    if (std::find(free_notifies_.begin(), free_notifies_.end(), component) ==
        free_notifies_.end()) {
      free_notifies_.push_back(component);
      component->FreeNotification(this);
    }
  }
  state_.Include(TComponentStateFlag::csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  RemoveNotification(component);
  component->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* component) {
  Erase(free_notifies_, component);
}

void TComponent::Loaded() { state_.Exclude(TComponentStateFlag::csLoading); }

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component != nullptr)
    RemoveFreeNotification(component);
  // Last first; an owned component may leave the list during the call.
  size_t i = components_.size();
  while (i > 0) {
    --i;
    components_[i]->Notification(component, operation);
    // Clamp after callees shrank the list: with three components and two leaving during the call
    // at i = 2, i becomes 1, so index 0 is visited next.
    if (i > components_.size()) i = components_.size();
  }
}

}  // namespace platform
