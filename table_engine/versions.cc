/*
 * Keeps chains of record versions linked through OlderVersion, and implements a handler component
 * that serves one memory table and passes each stored record to an overridable visit operation.
 * SetDataSet links handler and table through free notifications, so freeing the table clears
 * data_set_ in Notification. VisitChanges turns off the table's auto-refresh and takes the store
 * lock. For each slot it sets latest_version_ and first_version_ so the visit operations can read
 * them. Scope guards undo all of this on any exit, in reverse order of setup.
 */
#include "table_engine/versions.h"

#include "platform/base/scope_guard.h"
#include "table_engine/errors.h"
#include "table_engine/messages.h"

namespace table_engine {

using platform::TUpdateStatus;

TmtRecord* OldestVersion(TmtRecord* r) {
  while (r && r->OlderVersion) r = r->OlderVersion;
  return r;
}

int32_t OlderVersionCount(const TmtRecord* r) {
  int32_t n = 0;
  // Counting starts at r's first older version, so r itself is not counted and a null r gives 0; r
  // -> v1 -> v2 gives 2.
  for (r = r ? r->OlderVersion : nullptr; r; r = r->OlderVersion) ++n;
  return n;
}

void AppendOlderVersion(TmtRecord* stored, TmtRecord* older) {
  // A null pointer on either side makes this a no-op, leaving both chains untouched.
  if (!stored || !older) return;
  TmtRecord* last = stored;
  last->StoreFlags |= 1;
  while (last->OlderVersion) {
    last = last->OlderVersion;
    last->StoreFlags |= 1;
  }
  last->OlderVersion = older;
  // Bit 0 of StoreFlags ends up set on every record of the joined chain, stored included, and on
  // any chain older already carried.
  for (TmtRecord* r = older; r; r = r->OlderVersion) r->StoreFlags |= 1;
}

TmtCustomDeltaHandler::TmtCustomDeltaHandler(platform::TComponent* owner)
    : TComponent(owner) {}

TmtCustomDeltaHandler::~TmtCustomDeltaHandler() { SetDataSet(nullptr); }

void TmtCustomDeltaHandler::SetDataSet(TmtCustomMemTable* table) {
  // Assigning the same table again returns here, so that table never gets ForgetDeltaHandler.
  if (data_set_ == table) return;
  TmtCustomMemTable* old = data_set_;
  if (old) RemoveFreeNotification(old);
  data_set_ = table;
  if (data_set_) FreeNotification(data_set_);
  // The old table no longer names this handler as its DeltaHandler.
  if (old) old->ForgetDeltaHandler(this);
}

void TmtCustomDeltaHandler::Notification(platform::TComponent* component,
                                         platform::TOperation operation) {
  TComponent::Notification(component, operation);
  // Clearing data_set_ on the table's removal makes a later CheckAssigned throw instead of using a
  // freed table.
  if (operation == platform::TOperation::opRemove && component == data_set_)
    data_set_ = nullptr;
}

void TmtCustomDeltaHandler::CheckAssigned() const {
  if (!data_set_) throw EMemTableError(kSDeltaHandlerNotAssigned);
}

void TmtCustomDeltaHandler::VisitChanges() {
  CheckAssigned();
  TmtCustomMemTable* table = data_set_;
  TmtCommon* store = table->Store();
  const bool auto_refresh = table->AttachedAutoRefresh();
  table->SetAttachedAutoRefresh(false);
  // This guard is declared before the lock, so on exit the lock is released first, and only then
  // is auto-refresh restored and other tables refreshed. Errors from RefreshOthers are swallowed
  // so they cannot replace an error thrown by a visit.
  auto restore = platform::MakeScopeGuard([&] {
    table->SetAttachedAutoRefresh(auto_refresh);
    if (auto_refresh) {
      try {
        store->RefreshOthers(table);
      } catch (...) {
      }
    }
  });
  StoreLockGuard lock(store);
  auto clear = platform::MakeScopeGuard([&] {
    latest_version_ = nullptr;
    first_version_ = nullptr;
  });
  const size_t count = store->RecordSlots().size();
  // The size is checked again on every step, so a visit that shrinks RecordSlots ends the walk
  // early; slots added during the walk are never reached.
  for (size_t slot = 0; slot < count && slot < store->RecordSlots().size();
       ++slot) {
    TmtRecord* r = store->RecordSlots()[slot];
    if (!r) continue;
    TmtRecord* o = OldestVersion(r);
    const auto newest = static_cast<TUpdateStatus>(r->ChangeState);
    const auto oldest = static_cast<TUpdateStatus>(o->ChangeState);
    TUpdateStatus state = newest;
    // Oldest inserted and newest deleted gives usUnmodified; oldest inserted and newest modified
    // gives usInserted.
    if (oldest == TUpdateStatus::usInserted)
      state = newest == TUpdateStatus::usDeleted ? TUpdateStatus::usUnmodified
                                                 : TUpdateStatus::usInserted;
    latest_version_ = r;
    first_version_ = o;
    bool retry;
    // A visit may change state and set retry, which reruns the switch for the same record, so
    // another operation can be chosen.
    do {
      retry = false;
      switch (state) {
        case TUpdateStatus::usModified:
          VisitModified(retry, state);
          break;
        case TUpdateStatus::usInserted:
          VisitInserted(retry, state);
          break;
        case TUpdateStatus::usDeleted:
          VisitDeleted(retry, state);
          break;
        default:
          VisitUnmodified(retry, state);
          break;
      }
    } while (retry);
  }
}

}  // namespace table_engine
