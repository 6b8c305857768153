// TZRPack: the writing side of the archive component (it is also a reader,
// TZRUnPack). Every AddStreamEntry and every RewriteArchive writes the
// whole archive anew (platform::ReplaceFileWith):
//   1. the new archive is built in a temporary file in the archive's own
//      folder: existing entries are copied byte for byte (an entry of the
//      same stored name is replaced in its place), new entries are appended,
//      then the central directory and the end record;
//   2. the temporary file is flushed, synced and given the archive's
//      permissions, owner and group (the owner and group where the process
//      may set them; a new archive: the permissions the umask gives any new
//      file);
//   3. it is renamed over the archive (an atomic replacement) and the folder
//      is synced.
// An archive named through a symbolic link is written where the link leads
// (the temporary file beside that file) and the link stays a link.
// Any failure before step 3 completes deletes the temporary file and leaves
// the old archive byte for byte as it was; the exception reaches the caller.
// An existing file that cannot be read as an archive makes the run fail with
// the reader's error before anything is written.
//
// Entries are stored or deflated (raw RFC 1951 through zlib, whose level
// table is the writer's parameter table) and, with a Password, encrypted
// with the traditional PKWARE cipher. The 12-byte encryption header takes
// ten random bytes from the Env (injectable, so tests pin them).
//
// Progress: OnFilePercentDone follows the entry's bytes as they are read;
// OnTotalPercentDone reports the share done of the component's total byte
// count as the work goes (stream entries add nothing to that count, so it
// stays 0 until the 100 at the end of a successful run).
//
// Multi-disk runs never update an archive: they write a new one (nothing is
// carried over). Every block or disk is written to a temporary file beside
// its place, and all take their names together at the end of a successful
// run, so a failed or cancelled run leaves the files it would have replaced
// as they were (only a failed rename while they take their names leaves
// those placed before it). A block or disk takes its place the way an
// archive in one file does: with the permissions, owner and group of the
// file it replaces, and through a symbolic link at the link's target.
//   Block mode (mmBlocks): numbered block files named like the archive with
//   the extensions .001, .002, ... (FirstBlockSize bytes for the first,
//   BlockSize for the others); a single block takes the archive's name,
//   with several the archive is named by the last block. Entry data that
//   must go on a block after the first when BlockSize is 0 or below raise
//   ENotEnoughRoom.
//   Span mode (mmSpan): a disk holds as many bytes as the volume of its
//   file has free (the first less SaveOnFirstDisk). When a disk is full the
//   host names the file of the next one through OnGetNextDisk (the built-in
//   handler asks the person to insert a disk; the headless answer cancels:
//   EUserCanceled "User canceled Zip operation."), then OnPrepareNextDisk
//   announces it. Removable disks share one name, but here a name is one
//   file, so a name that already holds a disk of the run is refused
//   (EFCreateError). With several disks the archive is named by the last
//   one. Volume labels do not exist on this platform (see zip_lib.h).
// With MultiZipInfo.SaveZipInfoOnFirstDisk and several blocks or disks, the
// configuration file (the first file's name with ".zfc") receives a copy of
// the central directory and the end record.
#ifndef ARCHIVE_ZR_PACK_H_
#define ARCHIVE_ZR_PACK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/zr_unpack.h"

namespace archive {

enum class TZipAction { zaUpdate, zaReplace, zaFreshen };
enum class TUpdateAction { uaReplacing, uaKeeping };

// Settings of multi-disk archives (kept and copied; see the file comment).
class TMultiZipInfo {
 public:
  void Assign(const TMultiZipInfo& source) { *this = source; }

  int32_t BlockSize = 1457600;
  int32_t FirstBlockSize = 1457600;
  int32_t SaveOnFirstDisk = 0;
  bool SaveZipInfoOnFirstDisk = false;
  TMultiMode MultiMode = TMultiMode::mmNone;
  bool CheckDiskLabels = true;
  bool WriteDiskLabels = true;
};

using TStartZipEvent =
    std::function<void(TObject* sender, const std::string& fname,
                       TZipHeaderInfo& zip_header, bool& skip)>;
using TStartZipInfo =
    std::function<void(TObject* sender, int32_t num_files, int64_t total_bytes,
                       TEndCentral& end_central_record, bool& stop_now)>;
using TEndZipEvent = std::function<void(
    TObject* sender, const std::string& fname, int32_t uncompressed_size,
    int32_t compressed_size, int32_t current_zip_size)>;
using TDisposeFile =
    std::function<void(TObject* sender, const std::string& fname, bool& skip)>;
using TDeleteEntry =
    std::function<void(TObject* sender, const std::string& fname, bool& skip)>;
using TNoSuchFile =
    std::function<void(TObject* sender, const std::string& fname)>;
using TZipComplete = std::function<void(TObject* sender, int32_t file_count)>;
using TUpdateEvent = std::function<void(TObject* sender, TUpdateAction action,
                                        int32_t file_index)>;
using TPrepareNextDisk = std::function<void(TObject* sender, int32_t disk_num)>;
using TRecursingFile =
    std::function<void(TObject* sender, const std::string& fname)>;
using TEncrypt =
    std::function<void(TObject* sender, uint8_t* buffer, int32_t length,
                       const std::string& password)>;

class TZRPack : public TZRUnPack {
 public:
  explicit TZRPack(platform::TComponent* owner, platform::Env* env = nullptr);
  ~TZRPack() override;

  void Loaded() override;
  // Copies the reader's settings and the writer's settings and handlers
  // (not OnPrepareNextDisk, OnRecursingFile, OnEncrypt).
  void Assign(const TZRPack& source);

  // At run time only a name that differs ignoring case reaches the reader's
  // setter, so the same name keeps the loaded directory.
  void SetZipName(const std::string& value) override;
  TMultiMode GetMultiMode() const override { return multi_zip_info_.MultiMode; }
  void SetMultiMode(TMultiMode v) override;
  bool GetCheckDiskLabels() const override {
    return multi_zip_info_.CheckDiskLabels;
  }
  void SetCheckDiskLabels(bool v) override;

  // ---- Published properties ----
  int32_t PackLevel() const { return pack_level_; }
  // Values outside 0..9 are clamped into it.
  void SetPackLevel(int32_t v);
  bool Recurse() const { return recurse_; }
  void SetRecurse(bool v) { recurse_ = v; }
  bool Dispose() const { return dispose_; }
  void SetDispose(bool v) { dispose_ = v; }
  bool StorePaths() const { return store_paths_; }
  void SetStorePaths(bool v);
  bool RelativePaths() const { return relative_paths_; }
  void SetRelativePaths(bool v);
  bool StoreVolumes() const { return store_volumes_; }
  void SetStoreVolumes(bool v);
  TZipAction ZipAction() const { return zip_action_; }
  void SetZipAction(TZipAction v) { zip_action_ = v; }
  TMultiZipInfo& MultiZipInfo() { return multi_zip_info_; }
  void SetMultiZipInfo(const TMultiZipInfo& v) { multi_zip_info_.Assign(v); }
  bool Store83Names() const { return store_83_names_; }
  void SetStore83Names(bool v) { store_83_names_ = v; }
  // Kept for compatibility; the temporary archive always goes to the
  // archive's own folder so that it can be renamed into place atomically.
  const std::string& TempPath() const { return temp_path_; }
  void SetTempPath(const std::string& v) { temp_path_ = v; }
  bool SkipIfArchiveBitNotSet() const { return skip_if_archive_bit_not_set_; }
  void SetSkipIfArchiveBitNotSet(bool v) { skip_if_archive_bit_not_set_ = v; }
  bool ResetArchiveBitOnZip() const { return reset_archive_bit_on_zip_; }
  void SetResetArchiveBitOnZip(bool v) { reset_archive_bit_on_zip_ = v; }
  platform::TStringList& ExcludeList() { return exclude_list_; }
  void SetExcludeList(const platform::TStringList& v) {
    exclude_list_.Assign(v);
  }
  platform::TStringList& NoCompressList() { return no_compress_list_; }
  void SetNoCompressList(const platform::TStringList& v) {
    no_compress_list_.Assign(v);
  }
  bool AddDirEntriesOnRecurse() const { return add_dir_entries_on_recurse_; }
  void SetAddDirEntriesOnRecurse(bool v) { add_dir_entries_on_recurse_ = v; }

  TStartZipEvent OnStartZip;
  TStartZipInfo OnStartZipInfo;
  TEndZipEvent OnEndZip;
  TDisposeFile OnDisposeFile;
  TDeleteEntry OnDeleteEntry;
  TNoSuchFile OnNoSuchFile;
  TZipComplete OnZipComplete;
  TUpdateEvent OnUpdate;
  TPrepareNextDisk OnPrepareNextDisk;
  TRecursingFile OnRecursingFile;
  TEncrypt OnEncrypt;

  // ---- Operations ----
  // Adds the whole content of stream as the entry entry_name, replacing an
  // entry of the same stored name in its place. Returns the number of
  // entries written (1, or 0 when nothing was written). A blank name or no
  // stream: 0, nothing happens.
  int32_t AddStreamEntry(platform::TStream* stream,
                         const std::string& entry_name);
  // Changes the file-name part of the entry at index of the view, in memory
  // only (RewriteArchive writes it). EListError "Index %d is out of range".
  void SetEntryName(int32_t index, const std::string& new_name);
  // Writes the archive anew when the records in memory were changed, then
  // reads the directory again.
  void RewriteArchive();

 private:
  struct Run;
  int32_t WriteArchive();
  void CarryOver(Run& run);
  std::unique_ptr<TZipHeaderInfo> WriteEntry(Run& run, const std::string& name);
  // What a file's data have given WriteEntry so far (CRC, bytes read).
  struct EntryRead;
  // A new record for name (nullptr for a file when there is no source),
  // with the stored file-name part put in *file_name.
  std::unique_ptr<TZipHeaderInfo> NewEntryRecord(Run& run,
                                                 const std::string& name,
                                                 bool folder,
                                                 std::string* file_name);
  // Points run.sink at where the entry's data go: a temporary file on a
  // multi-disk run, else the output after the record's local header.
  void OpenEntrySink(Run& run, TZipHeaderInfo& rec);
  // Reads the source once for its CRC and writes the encryption header.
  void WriteEncryptionHeader(Run& run, TZipHeaderInfo& rec);
  // Reports the bytes read so far as file and total progress.
  void ReportEntryRead(Run& run, const TZipHeaderInfo& rec, EntryRead& read);
  // Writes the source stored (not compressed).
  void StoreEntryData(Run& run, TZipHeaderInfo& rec, EntryRead& read);
  // Writes the source deflated, or stored when it fits in one piece that
  // deflating does not make smaller.
  void DeflateEntryData(Run& run, TZipHeaderInfo& rec, EntryRead& read);
  // Sets the record's sizes, CRC and flags and writes its local header
  // with them (before the data copied from the temporary file on a
  // multi-disk run).
  void FinishEntry(Run& run, TZipHeaderInfo& rec, const EntryRead& read,
                   int64_t data_start, bool encrypted);
  void CopyEntry(Run& run, TZipHeaderInfo& record);
  // The Directory and FileName that WriteEntry stores for name.
  void StoredNameOf(const std::string& name, std::string* directory,
                    std::string* file_name) const;
  bool NoCompressMatch(const std::string& name,
                       const std::string& file_name) const;
  void WriteData(Run& run, const uint8_t* data, int32_t count);
  // Carries the entries over, writes the new ones, the central directory
  // and the end record into run.output.
  void WriteBody(Run& run);
  // Flushes, syncs and closes run.output (ENotEnoughRoom / EWriteError).
  void CloseOutput(Run& run);
  // Progress: bytes more done of run.total, reported to OnTotalPercentDone.
  void ReportTotal(Run& run, int64_t bytes);
  // Multi-disk runs: the name of block file number (1-based), the change to
  // the next block file or disk, and the copy of an entry's data over them.
  std::string BlockName(int32_t number) const;
  void NextDisk(Run& run);
  void CopyTempToDisks(Run& run);
  // Starts the block or disk that takes the name `name` (written to a
  // temporary file beside it), closes a finished one, and puts the finished
  // ones in place at the end of the run. A span disk's room is the free
  // bytes of its volume less keep.
  void OpenDisk(Run& run, const std::string& name);
  // The file name leads to once symbolic links are followed (name itself
  // when it is no link); EFCreateError when the links cannot be followed.
  std::string LinkTarget(const std::string& name);
  void OpenSpanDisk(Run& run, const std::string& name, int64_t keep);
  void FinishDisk(Run& run);
  void PlaceDisks(Run& run);
  // Labels the disk just finished (span mode, names on drive A or B).
  void WriteDiskLabel(Run& run);
  // Writes the configuration file (a copy of the central directory and the
  // end record) that lets the reader find the directory from block 1.
  void SaveZipConfiguration(const std::string& file_name, Run& run);

  int32_t pack_level_ = 6;
  bool recurse_ = false;
  bool dispose_ = false;
  bool store_paths_ = false;
  bool relative_paths_ = false;
  bool store_volumes_ = false;
  TZipAction zip_action_ = TZipAction::zaUpdate;
  TMultiZipInfo multi_zip_info_;
  bool store_83_names_ = false;
  std::string temp_path_;
  bool skip_if_archive_bit_not_set_ = false;
  bool reset_archive_bit_on_zip_ = false;
  platform::TStringList exclude_list_;
  platform::TStringList no_compress_list_;
  bool add_dir_entries_on_recurse_ = false;

  platform::TStream* source_ = nullptr;  // the stream of AddStreamEntry
};

}  // namespace archive

#endif  // ARCHIVE_ZR_PACK_H_
