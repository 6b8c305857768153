// Links between data sets: a TDataSource names a data set; TDataLink objects
// attached to a data source receive its data events; TMasterDataLink is the
// link a detail data set keeps to its master (master field names, and change
// and disable notifications).
#ifndef PLATFORM_CLASS_LIBRARY_DATA_SOURCE_H_
#define PLATFORM_CLASS_LIBRARY_DATA_SOURCE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/class_library/data_set.h"

namespace platform {

class TDataLink;

class TDataSource {
 public:
  TDataSource() = default;
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return data_set_; }
  void SetDataSet(TDataSet* ds);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  TDataSetState State() const {
    return data_set_ && enabled_ ? data_set_->State()
                                 : TDataSetState::dsInactive;
  }

  // Called by the data set.
  void DataEvent(TDataEvent event, intptr_t info);
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);

 private:
  TDataSet* data_set_ = nullptr;
  bool enabled_ = true;
  std::vector<TDataLink*> links_;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return data_source_; }
  void SetDataSource(TDataSource* s);
  TDataSet* DataSet() const {
    return data_source_ ? data_source_->DataSet() : nullptr;
  }
  // The data source has an open data set.
  bool Active() const {
    return data_source_ && data_source_->State() != TDataSetState::dsInactive;
  }
  void NotifyEvent(TDataEvent event, intptr_t info);

 protected:
  virtual void ActiveChanged() {}
  virtual void RecordChanged(TField*) {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t) { DataSetChanged(); }
  virtual void CheckBrowseMode() {}
  virtual void LayoutChanged() { DataSetChanged(); }

 private:
  friend class TDataSource;
  TDataSource* data_source_ = nullptr;
  bool was_active_ = false;
};

// The master link of a detail data set. FieldNames are the master's key
// field names separated by ";"; Fields are resolved when the master opens.
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}
  TDataSet* Detail() const { return detail_; }
  const std::string& FieldNames() const { return field_names_; }
  void SetFieldNames(const std::string& v);
  const std::vector<TField*>& Fields() const { return fields_; }
  void SetOnMasterChange(std::function<void()> f) {
    on_master_change_ = std::move(f);
  }
  void SetOnMasterDisable(std::function<void()> f) {
    on_master_disable_ = std::move(f);
  }

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void LayoutChanged() override;

 private:
  void ResolveFields();
  TDataSet* detail_;
  std::string field_names_;
  std::vector<TField*> fields_;
  std::function<void()> on_master_change_, on_master_disable_;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_DATA_SOURCE_H_
