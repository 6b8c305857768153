/*
 * Links data sets to their listeners: a TDataSource registers with one TDataSet and passes its
 * data events to the TDataLink objects attached to it, and each link turns those events into
 * virtual callbacks. A link hears deUpdateState only as a change of its Active() value, and it
 * receives other events only while active. TMasterDataLink resolves a semicolon-separated list of
 * field names on the master data set and calls its master-change callback when the record or one
 * of those fields changes. On destruction, sources and links detach from each other.
 */
#include "platform/class_library/data_source.h"

#include <algorithm>

namespace platform {

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  // Nulling each link's back pointer makes its later destructor skip RemoveLink on this destroyed
  // source.
  for (TDataLink* l : links_) l->data_source_ = nullptr;
}

void TDataSource::SetDataSet(TDataSet* ds) {
  if (ds == data_set_) return;
  if (data_set_) data_set_->UnregisterDataSource(this);
  data_set_ = ds;
  if (data_set_) data_set_->RegisterDataSource(this);
  // Sent even when ds is null, so the links recheck Active() and can call ActiveChanged.
  DataEvent(TDataEvent::deUpdateState, 0);
}

void TDataSource::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  DataEvent(TDataEvent::deUpdateState, 0);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // Links may detach while notified: walk a copy.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* l : links) {
    // Skips a link removed earlier in this same pass; links added during the pass are not
    // notified.
    if (std::find(links_.begin(), links_.end(), l) != links_.end())
      l->NotifyEvent(event, info);
  }
}

void TDataSource::AddLink(TDataLink* link) { links_.push_back(link); }
void TDataSource::RemoveLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

TDataLink::~TDataLink() {
  if (data_source_) data_source_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* s) {
  if (s == data_source_) return;
  if (data_source_) data_source_->RemoveLink(this);
  data_source_ = s;
  if (data_source_) data_source_->AddLink(this);
  NotifyEvent(TDataEvent::deUpdateState, 0);
}

void TDataLink::NotifyEvent(TDataEvent event, intptr_t info) {
  if (event == TDataEvent::deUpdateState) {
    const bool now = Active();
    // Repeated deUpdateState with no change in Active() does nothing.
    if (now != was_active_) {
      was_active_ = now;
      ActiveChanged();
    }
    return;
  }
  if (!Active()) return;
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deDataSetChange:
      DataSetChanged();
      break;
    case TDataEvent::deDataSetScroll:
      DataSetScrolled(static_cast<int32_t>(info));
      break;
    case TDataEvent::deLayoutChange:
      LayoutChanged();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

void TMasterDataLink::SetFieldNames(const std::string& v) {
  if (v == field_names_) return;
  field_names_ = v;
  ResolveFields();
}

void TMasterDataLink::ResolveFields() {
  fields_.clear();
  TDataSet* ds = DataSet();
  if (!ds || !ds->Active()) return;
  size_t start = 0;
  // The <= bound reads the last name, which has no trailing ';'. For example, "A;;B" yields A and
  // B, with the empty piece skipped.
  while (start <= field_names_.size()) {
    size_t end = field_names_.find(';', start);
    if (end == std::string::npos) end = field_names_.size();
    const std::string name = field_names_.substr(start, end - start);
    if (!name.empty()) fields_.push_back(ds->FieldByName(name));
    start = end + 1;
  }
}

void TMasterDataLink::ActiveChanged() {
  ResolveFields();
  if (Active()) {
    if (on_master_change_) on_master_change_();
  } else if (on_master_disable_) {
    on_master_disable_();
  }
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (!Active()) return;
  // A null field counts as a whole-record change and always moves the detail.
  if (field != nullptr) {
    // Only a change of a key field moves the detail.
    if (std::find(fields_.begin(), fields_.end(), field) == fields_.end())
      return;
  }
  if (on_master_change_) on_master_change_();
}

void TMasterDataLink::LayoutChanged() { ResolveFields(); }

}  // namespace platform
