#include "platform/class_library/component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "testing/matchers.h"

namespace platform {
namespace {

// Records its destruction and the notifications it hears in a shared log.
class Probe : public TComponent {
 public:
  Probe(TComponent* owner, std::string label, std::vector<std::string>* log)
      : TComponent(owner), label_(std::move(label)), log_(log) {}
  ~Probe() override { log_->push_back("destroy " + label_); }

  // A reference to another component, dropped when that one goes.
  void Watch(TComponent* other) {
    watched_ = other;
    if (other != nullptr) other->FreeNotification(this);
  }
  TComponent* watched() const { return watched_; }
  const std::string& label() const { return label_; }

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    const Probe* p = dynamic_cast<Probe*>(component);
    log_->push_back(label_ + (operation == TOperation::opInsert ? " +" : " -") +
                    (p != nullptr ? p->label() : std::string("?")));
    if (operation == TOperation::opRemove && component == watched_)
      watched_ = nullptr;
  }

 private:
  std::string label_;
  std::vector<std::string>* log_;
  TComponent* watched_ = nullptr;
};

TEST(ComponentTest, OwnerDestroysItsComponentsInReverseOrder) {
  std::vector<std::string> log;
  {
    TComponent owner(nullptr);
    new Probe(&owner, "a", &log);
    new Probe(&owner, "b", &log);
    new Probe(&owner, "c", &log);
    EXPECT_EQ(owner.ComponentCount(), 3);
    EXPECT_EQ(owner.Components(1)->ComponentIndex(), 1);
    log.clear();
  }
  // Removal without free notification is silent.
  EXPECT_EQ(log,
            (std::vector<std::string>{"destroy c", "destroy b", "destroy a"}));
}

TEST(ComponentTest, OwnerHearsInsertAndRemoveAndPassesThemOn) {
  std::vector<std::string> log;
  auto* owner = new Probe(nullptr, "owner", &log);
  auto* first = new Probe(owner, "first", &log);
  // A component under construction or destruction is only a TComponent
  // (its label reads "?"), and it does not hear its own insertion.
  EXPECT_EQ(log, (std::vector<std::string>{"owner +?"}));
  log.clear();
  auto* second = new Probe(owner, "second", &log);
  // Passed on to owned components, last first, then the owner's own line.
  EXPECT_EQ(log, (std::vector<std::string>{"first +?", "owner +?"}));
  log.clear();
  delete first;
  EXPECT_EQ(log, (std::vector<std::string>{"destroy first", "second -?",
                                           "owner -?"}));
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), second);
  EXPECT_THROW(owner->Components(1), EListError);
  delete owner;
}

TEST(ComponentTest, FreeNotificationAcrossOwnersIsMutual) {
  std::vector<std::string> log;
  TComponent left(nullptr);
  TComponent right(nullptr);
  auto* table = new Probe(&left, "table", &log);
  auto* database = new Probe(&right, "database", &log);
  auto* other = new Probe(&right, "other", &log);
  table->Watch(database);
  database->Watch(table);
  other->Watch(table);
  log.clear();

  delete database;
  EXPECT_EQ(table->watched(), nullptr);
  EXPECT_EQ(log[0], "destroy database");
  EXPECT_EQ(std::count(log.begin(), log.end(), "table -?"), 1);
  log.clear();

  // The registration was dropped on both sides: destroying table now tells
  // only other.
  delete table;
  EXPECT_EQ(other->watched(), nullptr);
  EXPECT_EQ(std::count(log.begin(), log.end(), "other -?"), 1);

  // RemoveFreeNotification: no notification any more.
  auto* a = new Probe(&left, "a", &log);
  other->Watch(a);
  a->RemoveFreeNotification(other);
  log.clear();
  delete a;
  EXPECT_EQ(other->watched(), a);  // stale on purpose: nobody told it
  EXPECT_EQ(log, (std::vector<std::string>{"destroy a"}));
}

TEST(ComponentTest, NamesAreValidatedAndFoundIgnoringCase) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName("mtFBFX");
  EXPECT_EQ(owner.FindComponent("MTfbfx"), a);
  EXPECT_EQ(owner.FindComponent(""), nullptr);
  EXPECT_EQ(owner.FindComponent("none"), nullptr);
  EXPECT_THROW_MESSAGE(b->SetName("MTFBFX"), EComponentError,
                       "A component named MTFBFX already exists");
  EXPECT_THROW_MESSAGE(b->SetName("1st"), EComponentError,
                       "'1st' is not a valid component name");
  EXPECT_THROW_MESSAGE(b->SetName("a b"), EComponentError,
                       "'a b' is not a valid component name");
  EXPECT_EQ(b->Name(), "");
  a->SetName("MTFBFX");  // a case change of its own name is allowed
  EXPECT_EQ(a->Name(), "MTFBFX");
  b->SetName("_st_FBFX4");
  EXPECT_EQ(owner.FindComponent("_ST_fbfx4"), b);

  // Moving a component to an owner that already holds its name fails.
  TComponent other_owner(nullptr);
  auto* c = new TComponent(&other_owner);
  c->SetName("mtfbfx");
  EXPECT_THROW(owner.InsertComponent(c), EComponentError);
  EXPECT_EQ(c->Owner(), &other_owner);
  c->SetName("moved");
  owner.InsertComponent(c);
  EXPECT_EQ(c->Owner(), &owner);
  EXPECT_EQ(other_owner.ComponentCount(), 0);
  EXPECT_EQ(owner.ComponentCount(), 3);
}

// An owner whose components report to it while they are destroyed.
class Registry : public TComponent {
 public:
  explicit Registry(TComponent* owner) : TComponent(owner) {
    goodbyes.reserve(4);
  }
  ~Registry() override { BeginDestruction(); }
  std::vector<std::string> goodbyes;  // destroyed after BeginDestruction
};

class Member : public TComponent {
 public:
  explicit Member(Registry* registry)
      : TComponent(registry), registry_(registry) {}
  ~Member() override { registry_->goodbyes.push_back("member"); }

 private:
  Registry* registry_;
};

TEST(ComponentTest, BeginDestructionRunsWhileTheDescendantIsWhole) {
  auto* registry = new Registry(nullptr);
  new Member(registry);
  new Member(registry);
  EXPECT_TRUE(registry->ComponentState().Empty());
  delete registry;  // ASan reports a use after free without BeginDestruction
}

class LoadedProbe : public TComponent {
 public:
  using TComponent::TComponent;
  void Loaded() override {
    was_loading = ComponentState().Contains(TComponentStateFlag::csLoading);
    TComponent::Loaded();
  }
  bool was_loading = false;
};

TEST(ComponentTest, LoadedClearsTheLoadingState) {
  LoadedProbe p(nullptr);
  p.BeginLoading();
  EXPECT_TRUE(p.ComponentState().Contains(TComponentStateFlag::csLoading));
  p.Loaded();
  EXPECT_TRUE(p.was_loading);
  EXPECT_TRUE(p.ComponentState().Empty());
}

}  // namespace
}  // namespace platform
