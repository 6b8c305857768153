/*
 * Builds the base data module: a container-backed table database (ZRDB) and the binary stream
 * format the project tables share (BinFormat), both owned by this component. Open, Reopen, Save
 * and SaveAs wrap the database's own calls and run the overridable hooks around them: DoAfterLoad
 * then DoAfterOpen after a load, DoBeforeSave before either save. Descendants override the hooks
 * and add tables that name BinFormat as their default format.
 */
#include "container_upgrade/dm_zrdb.h"

#include "container/cfs_database.h"
#include "table_engine/binary_stream_format.h"

namespace container_upgrade {

namespace {

using table_engine::TmtSfBlobs;
using table_engine::TmtSfData;
using table_engine::TmtSfDef;
using table_engine::TmtSfFieldKind;
using table_engine::TmtSfFiltered;
using table_engine::TmtSfFromStart;
using table_engine::TmtSfIgnoreMasterDetail;
using table_engine::TmtSfIgnoreRange;
using table_engine::TmtSfIndexDef;
using table_engine::TmtSfNonVisible;

// The stream format every project table is stored with.
void SetUpBinFormat(table_engine::TmtBinaryStreamFormat& f) {
  f.SetBufferSize(16384);
  // Data, blobs, definitions, index definitions and non-visible fields are both saved and loaded;
  // filter, range, master-detail and field-kind options are only saved, and reading always starts
  // from the stream's start.
  f.SetsfUsingIndex({table_engine::TsfUsingIndex::sfSaveUsingIndex});
  f.SetsfData({TmtSfData::sfSaveData, TmtSfData::sfLoadData});
  f.SetsfCalculated({});
  f.SetsfLookup({});
  f.SetsfNonVisible(
      {TmtSfNonVisible::sfSaveNonVisible, TmtSfNonVisible::sfLoadNonVisible});
  f.SetsfBlobs({TmtSfBlobs::sfSaveBlobs, TmtSfBlobs::sfLoadBlobs});
  f.SetsfDef({TmtSfDef::sfSaveDef, TmtSfDef::sfLoadDef});
  f.SetsfIndexDef(
      {TmtSfIndexDef::sfSaveIndexDef, TmtSfIndexDef::sfLoadIndexDef});
  f.SetsfFiltered({TmtSfFiltered::sfSaveFiltered});
  f.SetsfIgnoreRange({TmtSfIgnoreRange::sfSaveIgnoreRange});
  f.SetsfIgnoreMasterDetail(
      {TmtSfIgnoreMasterDetail::sfSaveIgnoreMasterDetail});
  f.SetsfDeltas({});
  f.SetsfDontFilterDeltas({});
  f.SetsfAppend({});
  f.SetsfFieldKind({TmtSfFieldKind::sfSaveFieldKind});
  f.SetsfFromStart({TmtSfFromStart::sfLoadFromStart});
}

}  // namespace

TdmZRDB::TdmZRDB(platform::TComponent* owner, platform::Env* env)
    : platform::TComponent(owner), env_(env) {
  // ZRDB is created before BinFormat, so the owner's last-created-first destruction removes
  // BinFormat before the database.
  ZRDB = new container::TcfsDatabase(this, env);
  ZRDB->SetName("ZRDB");
  ZRDB->SetDataPath("\\");
  BinFormat = new table_engine::TmtBinaryStreamFormat(this);
  BinFormat->SetName("BinFormat");
  SetUpBinFormat(*BinFormat);
}

// The owned components (descendants' tables included) go in the base's
// destructor, last created first.
TdmZRDB::~TdmZRDB() { BeginDestruction(); }

void TdmZRDB::Open(const std::string& file_name) {
  // Only an already opened database is switched to file_name; on one never opened the name is
  // dropped and Load runs with no container, yet both hooks below still fire.
  if (ZRDB->Opened()) ZRDB->OpenDirect(file_name);
  (void)ZRDB->Load();
  DoAfterLoad();
  DoAfterOpen();
}

int32_t TdmZRDB::DefaultCode() { return -1; }

// On an opened database this direct-opens the same file again, so the container and its file
// system object stay as they were.
void TdmZRDB::Reopen() { Open(ZRDB->DataBaseName()); }

bool TdmZRDB::Save() {
  DoBeforeSave();
  // SaveChanges's result is passed through unchanged, after any DoBeforeSave override has written
  // its data.
  return ZRDB->SaveChanges();
}

void TdmZRDB::SaveAs(const std::string& file_name) {
  DoBeforeSave();
  (void)ZRDB->SaveAs(file_name);
}

std::string TdmZRDB::GetDataBaseName() const { return ZRDB->DataBaseName(); }

container::TcfsMemIni& TdmZRDB::GetProfile() const { return ZRDB->Profile(); }

}  // namespace container_upgrade
