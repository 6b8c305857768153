// The object and component base of the class library, as far as the system
// uses it.
//
// TComponent: a named object with an optional owner. An owner holds its
// components in insertion order and destroys them, last inserted first,
// when it is destroyed itself. Components that refer to one another hear of
// each other's destruction through Notification(AComponent, opRemove):
//   - the owner's Notification is called (and passes the call on to every
//     component it owns) when an owned component is inserted or removed;
//   - components with different owners register with FreeNotification; the
//     registration is mutual and is dropped again by RemoveFreeNotification
//     or by the opRemove notification itself.
// Notifications sent while a component is being destroyed carry a pointer
// to an object whose own destructor body has already run: receivers compare
// the pointer and drop their references, nothing more.
//
// Lifecycle: a component created with csLoading in its state (BeginLoading)
// has its properties applied and then Loaded() called once, which clears
// csLoading; overrides call the base Loaded(). While destroying, the state
// holds csDestroying.
//
// Components with an owner must be allocated with new; the owner deletes
// them. Deleting an owned component removes it from its owner first.
//
// Destruction order: C++ runs a descendant's destructor body (and destroys
// its members) before ~TComponent tells the free-notification partners and
// destroys the owned components. A descendant whose owned components or
// partners call back into it while they go calls BeginDestruction() first
// in its own destructor; ~TComponent then skips what was done.
#ifndef PLATFORM_CLASS_LIBRARY_COMPONENT_H_
#define PLATFORM_CLASS_LIBRARY_COMPONENT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Root of the class hierarchy.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

enum class TOperation { opInsert, opRemove };

enum class TComponentStateFlag : uint8_t {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance,
};

// A small set of TComponentStateFlag.
class TComponentState {
 public:
  constexpr TComponentState() = default;
  constexpr bool Contains(TComponentStateFlag f) const {
    return (bits_ & Bit(f)) != 0;
  }
  constexpr void Include(TComponentStateFlag f) { bits_ |= Bit(f); }
  constexpr void Exclude(TComponentStateFlag f) {
    bits_ &= static_cast<uint16_t>(~Bit(f));
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TComponentState&) const = default;

 private:
  static constexpr uint16_t Bit(TComponentStateFlag f) {
    return static_cast<uint16_t>(1u << static_cast<unsigned>(f));
  }
  uint16_t bits_ = 0;
};

// Messages of the component class, raised as EComponentError.
inline constexpr char kSDuplicateName[] = "A component named %s already exists";
inline constexpr char kSInvalidName[] = "'%s' is not a valid component name";

class TComponent : public TObject {
 public:
  // Inserts the new component into owner's list when owner is given
  // (owner->InsertComponent(this)).
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  const std::string& Name() const { return name_; }
  // Raises EComponentError kSInvalidName when new_name is neither empty nor
  // an identifier (ASCII letter or '_', then letters, digits, '_'), and
  // kSDuplicateName when the owner already holds another component of that
  // name (ignoring ASCII case).
  void SetName(const std::string& new_name);
  int32_t Tag() const { return tag_; }
  void SetTag(int32_t tag) { tag_ = tag; }

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // The owned component at index (0 <= index < ComponentCount()).
  TComponent* Components(int index) const;
  // Position of this component in its owner's list, -1 without owner.
  int ComponentIndex() const;
  // The owned component whose name equals name ignoring ASCII case; nullptr
  // when none (or name is empty).
  TComponent* FindComponent(const std::string& name) const;

  // Moves component under this owner (out of its previous owner's list).
  // Raises EComponentError kSDuplicateName on a name clash.
  void InsertComponent(TComponent* component);
  // Takes component out of this owner's list without destroying it.
  void RemoveComponent(TComponent* component);
  // Destroys every owned component, last inserted first.
  void DestroyComponents();

  // Ensures that component is told (component->Notification(this,
  // opRemove)) when this one is destroyed. The registration is mutual: this
  // one is told as well when component goes first. Nothing is registered
  // when both have the same owner (the owner tells every owned component).
  // RemoveFreeNotification drops the registration on both sides.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  TComponentState ComponentState() const { return state_; }
  // Marks the component as being loaded (csLoading) until Loaded().
  void BeginLoading() { state_.Include(TComponentStateFlag::csLoading); }
  // Called once after the component's stored properties were applied.
  virtual void Loaded();

 protected:
  // Marks the component and its owned components csDestroying, tells every
  // free-notification partner (opRemove) and destroys the owned components,
  // while the descendant is still whole. Idempotent.
  void BeginDestruction();

  // Told when component is inserted into or removed from this owner, or
  // when a component this one registered with is destroyed. The base drops
  // a free-notification registration on opRemove and passes the call on to
  // every owned component, last first. Overrides call the base.
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);
  void RemoveNotification(TComponent* component);
  void ValidateRename(TComponent* component, const std::string& current,
                      const std::string& new_name) const;
  void Destroying();

  std::string name_;
  int32_t tag_ = 0;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  TComponentState state_;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_COMPONENT_H_
