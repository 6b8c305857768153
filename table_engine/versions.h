// Record versions seen from outside the table: the delta handler walks every
// stored record of its table and hands it to one of four visit operations
// by the kind of change it went through since the records were clean.
//
// A record's chain runs from the stored record (the newest version) through
// OlderVersion to the oldest. The state of a visit is derived from both
// ends: inserted-then-deleted counts as unmodified, anything whose oldest
// version was inserted counts as inserted, else the newest version's state.
#ifndef TABLE_ENGINE_VERSIONS_H_
#define TABLE_ENGINE_VERSIONS_H_

#include <cstdint>
#include <functional>

#include "platform/class_library/component.h"
#include "platform/class_library/data_set.h"
#include "platform/class_library/variant.h"
#include "table_engine/common.h"
#include "table_engine/mem_table.h"

namespace table_engine {

class TmtCustomDeltaHandler;

using TmtDeltaHandlerGetValue =
    std::function<void(TmtCustomDeltaHandler* ADeltaHandler,
                       platform::TField* AField, platform::Variant& AValue)>;

// The oldest version of r (r itself when it has none).
TmtRecord* OldestVersion(TmtRecord* r);
// Number of older versions chained to r.
int32_t OlderVersionCount(const TmtRecord* r);
// Puts older (with any chain of its own) at the oldest end of stored's
// chain. From then on stored owns every version of the chain: they are
// freed with it (ClearRecords, close, commit). For formats that load
// deltas.
void AppendOlderVersion(TmtRecord* stored, TmtRecord* older);

class TmtCustomDeltaHandler : public platform::TComponent {
 public:
  explicit TmtCustomDeltaHandler(platform::TComponent* owner = nullptr);
  ~TmtCustomDeltaHandler() override;

  // The table served; the handler is told when the table goes away (then
  // DataSet becomes null). Assigning another handler's table is allowed;
  // one table at a time. The table left behind forgets this handler as its
  // DeltaHandler.
  TmtCustomMemTable* DataSet() const { return data_set_; }
  void SetDataSet(TmtCustomMemTable* table);

  // The newest and the oldest version of the record being visited.
  TmtRecord* LatestVersion() const { return latest_version_; }
  TmtRecord* FirstVersion() const { return first_version_; }

  // Raises "Delta handler is not assigned to any memorytables." without a
  // table.
  void CheckAssigned() const;

  // Walks every stored record under the store lock with the table's
  // AttachedAutoRefresh off (both restored on every exit; other attached
  // tables are refreshed afterwards when it is on). An error of a visit
  // operation ends the walk and propagates.
  virtual void VisitChanges();

  PLATFORM_EVENT_PROPERTY(TmtDeltaHandlerGetValue, OnGetValue);

 public:
  // Visit operations; the base does nothing. Setting retry calls the
  // operation selected by state again.
  virtual void VisitInserted(bool& /*retry*/, platform::TUpdateStatus&) {}
  virtual void VisitDeleted(bool& /*retry*/, platform::TUpdateStatus&) {}
  virtual void VisitModified(bool& /*retry*/, platform::TUpdateStatus&) {}
  virtual void VisitUnmodified(bool& /*retry*/, platform::TUpdateStatus&) {}

 protected:
  void Notification(platform::TComponent* component,
                    platform::TOperation operation) override;

 private:
  TmtCustomMemTable* data_set_ = nullptr;
  TmtRecord* latest_version_ = nullptr;
  TmtRecord* first_version_ = nullptr;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_VERSIONS_H_
