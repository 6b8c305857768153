// The transfer settings a table carries for its stream formats, files and
// copies: formats, persistent file, limits and counts, the save/load marks
// and the transfer events. Kept apart from the table so the table header
// needs no stream-format declarations.
#ifndef TABLE_ENGINE_DATA_TRANSFER_SETTINGS_H_
#define TABLE_ENGINE_DATA_TRANSFER_SETTINGS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/class_library/field.h"
#include "platform/class_library/stream.h"
#include "platform/os/env.h"

namespace platform {
class TDataSet;
}

namespace table_engine {

class TmtCustomStreamFormat;

enum class TmtMemTableStorageType : uint8_t {
  mtstDataSet = 0,
  mtstStream = 1,
  mtstFile = 3
};

using TmtOnSave = std::function<void(platform::TDataSet* DataSet,
                                     TmtMemTableStorageType StorageType,
                                     platform::TStream* Stream)>;
using TmtOnLoad = TmtOnSave;
using TmtOnSaveRecord =
    std::function<void(platform::TDataSet* DataSet, bool& Accept)>;
using TmtOnLoadRecord = TmtOnSaveRecord;
using TmtOnSaveField = std::function<void(
    platform::TDataSet* DataSet, int32_t FieldNo, platform::TField* Field)>;
using TmtOnLoadField = TmtOnSaveField;
using TmtOnSetupFieldProperties =
    std::function<void(platform::TDataSet* DataSet, platform::TField* Field)>;

struct TmtTransferSettings {
  TmtCustomStreamFormat* DefaultFormat = nullptr;
  TmtCustomStreamFormat* PersistentFormat = nullptr;
  TmtCustomStreamFormat* FormFormat = nullptr;
  TmtCustomStreamFormat* CommaTextFormat = nullptr;
  TmtCustomStreamFormat* AllDataFormat = nullptr;
  // The "Data" property: written only when StoreDataOnForm is set; the
  // bytes read from it wait in FormData until the table next opens.
  bool StoreDataOnForm = false;
  std::optional<std::string> FormData;
  bool Persistent = false;
  std::string PersistentFile;
  bool PersistentBackup = false;
  std::string PersistentBackupExt;
  // Set by SavePersistent, cleared by LoadPersistent: the open period was
  // saved already.
  bool PersistentSaved = false;
  int32_t LoadCount = -1;
  int32_t SaveCount = -1;
  bool LoadedCompletely = false;
  bool SavedCompletely = false;
  // Marks set by the stream formats for the length of one transfer.
  bool Saving = false;
  bool Loading = false;
  // Files go through this Env (Env::Default() when null).
  platform::Env* FileEnv = nullptr;
  TmtOnSave OnSave;
  TmtOnLoad OnLoad;
  TmtOnSaveRecord OnSaveRecord;
  TmtOnLoadRecord OnLoadRecord;
  TmtOnSaveField OnSaveField;
  TmtOnLoadField OnLoadField;
  TmtOnSetupFieldProperties OnSetupFieldProperties;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_DATA_TRANSFER_SETTINGS_H_
