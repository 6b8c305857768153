// TZRUnPack: the reading side of the archive component. It names an archive
// file (ZipName), reads its directory into TZipHeaderInfo records, answers
// questions about the entries by index and extracts entries into streams
// the caller owns. The writer TZRPack derives from it.
//
// States:
//   no directory  --ReadDirectory-->  directory loaded (the archive file is
//                 closed again unless KeepZipOpen)
//   directory loaded --SetZipName(other name) / ResetArchive--> no directory
// A later ReadDirectory or OpenArchiveStream reuses the loaded directory
// while the archive file's last-write time and size are unchanged, and reads
// it again when they changed, from the file as it is now (an archive kept
// open by KeepZipOpen is opened afresh, since another writer may have
// replaced it with a new file).
//
// Reading a directory: the end record is searched in the last 65557 bytes;
// a missing one is handled by IncompleteZipMode (izAssumeMulti, the default:
// EIncompleteZip, which ReadDirectory swallows without an OnInCompleteZip
// handler, leaving no entries; izAssumeNotAZip: ENotAZipFile "Not a valid
// zip file!"; izAssumeBad: the local headers are scanned). A broken central
// directory is rebuilt from the local headers once; when that cannot help,
// EBadZipFile "Not a valid zip file!" after ResetArchive. Every length,
// offset and count of the file is checked against the file before use: a
// damaged archive never causes an overread, a hang or an allocation sized by
// the file.
//
// Choosing the entries of an extraction costs what the chosen entries cost,
// not a pass over the directory: the entries to extract by index are those
// the caller selected, kept as a list beside the Selected flags; a name
// without wildcard characters is looked up by the hash of its lowered text
// (built once per view) and every candidate confirmed by the matcher. Only
// DoAll and a name with wildcards pass over every entry, and, once, the
// first choice after the view was re-sorted or rewritten while entries were
// flagged.
//
// Extraction writes an entry's bytes to the caller's stream: stored,
// deflated (RFC 1951, through zlib), shrunk, reduced or imploded (methods 1
// to 6, archive/internal/legacy_methods.h), optionally under the
// traditional PKWARE cipher. An entry never yields more bytes than its
// declared uncompressed size; corrupt data, and an output of another size
// than the declared one, fail the CRC check (OnBadCRC), a wrong password
// skips the entry (OnSkippingFile srBadPassword); a truncated archive raises
// EFatalUnzipError "Premature end of file reached".
//
// Platform: the host's file dialog and disk prompts go through HostUi;
// drives, volume labels and removable media do not exist here (zip_lib.h),
// so a multi-disk archive is read as numbered block files (the disks of a
// span set written here are found through an OnGetNextDisk handler that
// names them).
#ifndef ARCHIVE_ZR_UNPACK_H_
#define ARCHIVE_ZR_UNPACK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/buffer_stream.h"
#include "archive/zip_crypt.h"
#include "archive/zip_header.h"
#include "platform/class_library/component.h"
#include "platform/class_library/stream.h"
#include "platform/class_library/string_list.h"
#include "platform/os/env.h"
#include "platform/text/date_time.h"

namespace archive {

enum class TMultiMode { mmNone, mmSpan, mmBlocks };
enum class TUZOverwriteMode { Prompt, Always, Never, ifNewer, ifOlder };
enum class TSkipReason {
  srBadPassword,
  srNoOverwrite,
  srFileOpenError,
  srCreateError
};
enum class TIncompleteZipMode { izAssumeMulti, izAssumeBad, izAssumeNotAZip };

using TObject = platform::TObject;
using TStartUnzipInfo = std::function<void(
    TObject* sender, int32_t num_files, int64_t total_bytes, bool& stop_now)>;
using TFilePercentDone = std::function<void(TObject* sender, int32_t percent)>;
using TTotalPercentDone = std::function<void(TObject* sender, int32_t percent)>;
using TStartUnZipEvent = std::function<void(TObject* sender, int32_t file_index,
                                            std::string& fname, bool& skip)>;
using TEndUnZipEvent = std::function<void(TObject* sender, int32_t file_index,
                                          const std::string& fname)>;
using TPromptForOverwrite =
    std::function<void(TObject* sender, bool& overwrite_it, int32_t file_index,
                       std::string& fname)>;
using TSkippingFile = std::function<void(TObject* sender, TSkipReason reason,
                                         const std::string& fname,
                                         int32_t file_index, bool& retry)>;
using TBadPassword = std::function<void(TObject* sender, int32_t file_index,
                                        std::string& new_password)>;
using TBadCRC = std::function<void(TObject* sender, int32_t calc_crc,
                                   int32_t stored_crc, int32_t file_index)>;
using TInCompleteZip =
    std::function<void(TObject* sender, TIncompleteZipMode& incomplete_mode)>;
using TGetNextDisk =
    std::function<void(TObject* sender, int32_t next_disk, std::string& fname)>;
using TUnZipComplete = std::function<void(TObject* sender, int32_t file_count)>;
using TDecrypt =
    std::function<void(TObject* sender, uint8_t* buffer, int32_t length,
                       const std::string& password)>;
using TGetNextBuffer = std::function<void(
    TObject* sender, uint8_t*& buffer, const std::string& fname,
    int32_t amount_used, int32_t buffer_num, bool& quit)>;

class TZRUnPack : public platform::TComponent {
 public:
  // env: the file system (Env::Default() when null); not owned.
  explicit TZRUnPack(platform::TComponent* owner, platform::Env* env = nullptr);
  ~TZRUnPack() override;

  void Loaded() override;
  // Copies the published settings and events but OnDecrypt; not Password,
  // OEMConvert or FlushFilesOnClose.
  void Assign(const TZRUnPack& source);

  // ---- Published properties ----
  int32_t ThisVersion() const { return 223; }
  void SetThisVersion(int32_t) {}
  const std::string& ZipName() const { return zip_name_; }
  // Nothing happens for the same name ignoring case. A name ending in "?"
  // asks the host for a file: this platform has no file dialog, so it
  // counts as cancelled (EUserCanceled "User canceled setting zip file
  // name."). Otherwise stores the name and drops the loaded directory.
  virtual void SetZipName(const std::string& value);
  const std::string& DestDir() const { return dest_dir_; }
  void SetDestDir(const std::string& v) { dest_dir_ = v; }
  const std::string& RootDir() const { return root_dir_; }
  // Appends '\' to a non-empty value lacking it.
  void SetRootDir(const std::string& value);
  TZipSortMode SortMode() const { return sort_mode_; }
  void SetSortMode(TZipSortMode mode) { sort_mode_ = mode; }
  bool RecreateDirs() const { return recreate_dirs_; }
  void SetRecreateDirs(bool v) { recreate_dirs_ = v; }
  TUZOverwriteMode OverwriteMode() const { return overwrite_mode_; }
  void SetOverwriteMode(TUZOverwriteMode v) { overwrite_mode_ = v; }
  platform::TStringList& FilesList() { return files_list_; }
  void SetFilesList(const platform::TStringList& list) {
    files_list_.Assign(list);
  }
  bool DoAll() const { return do_all_; }
  void SetDoAll(bool v) { do_all_ = v; }
  TIncompleteZipMode IncompleteZipMode() const { return incomplete_mode_; }
  void SetIncompleteZipMode(TIncompleteZipMode v) { incomplete_mode_ = v; }
  bool KeepZipOpen() const { return keep_zip_open_; }
  void SetKeepZipOpen(bool v) { keep_zip_open_ = v; }
  bool DoProcessMessages() const { return do_process_messages_; }
  void SetDoProcessMessages(bool v) { do_process_messages_ = v; }
  bool RetainAttributes() const { return retain_attributes_; }
  void SetRetainAttributes(bool v) { retain_attributes_ = v; }
  bool ReplaceReadOnly() const { return replace_read_only_; }
  void SetReplaceReadOnly(bool v) { replace_read_only_ = v; }
  bool FlushFilesOnClose() const { return flush_files_on_close_; }
  void SetFlushFilesOnClose(bool v) { flush_files_on_close_ = v; }
  bool OEMConvert() const { return oem_convert_; }
  void SetOEMConvert(bool v) { oem_convert_ = v; }

  TStartUnzipInfo OnStartUnZipInfo;
  TFilePercentDone OnFilePercentDone;
  TTotalPercentDone OnTotalPercentDone;
  TStartUnZipEvent OnStartUnZip;
  TEndUnZipEvent OnEndUnZip;
  TPromptForOverwrite OnPromptForOverwrite;
  TSkippingFile OnSkippingFile;
  TBadPassword OnBadPassword;
  TBadCRC OnBadCRC;
  TInCompleteZip OnInCompleteZip;
  TGetNextDisk OnGetNextDisk;
  TUnZipComplete OnUnZipComplete;
  TDecrypt OnDecrypt;
  TGetNextBuffer OnGetNextBuffer;

  // ---- Public properties ----
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }
  virtual TMultiMode GetMultiMode() const { return multi_mode_; }
  virtual void SetMultiMode(TMultiMode v) { multi_mode_ = v; }
  virtual bool GetCheckDiskLabels() const { return check_disk_labels_; }
  virtual void SetCheckDiskLabels(bool v) { check_disk_labels_ = v; }

  // ---- Operations ----
  void ReadDirectory();
  void OpenArchiveStream();
  void CloseArchiveStream();
  void ResetArchive();

  int32_t EntryCount() const;
  // Index checks raise EListError "Index %d is out of range".
  std::string EntryName(int32_t index) const;
  std::string EntryPath(int32_t index) const;
  std::string EntryFullName(int32_t index) const;
  platform::TDateTime EntryDateTime(int32_t index) const;
  void EntrySelected(int32_t index, bool value);
  // The entry's record in the current view (tests, the database).
  const TZipHeaderInfo& Entry(int32_t index) const;

  std::string EntryComment(int32_t index);
  void SetEntryComment(int32_t index, const std::string& text);
  std::string ArchiveComment();
  void SetArchiveComment(const std::string& text);

  void ApplySortMode(TZipSortMode mode);
  // Opens the file of disk n (1-based) of a multi-disk archive.
  platform::TStream* RequestDisk(int32_t disk_number);

  // Appends the bytes of every entry whose Directory+FileName matches name
  // (a pattern, ASCII case ignored). Returns the count of entries whose
  // data passed the CRC check. A blank name or no stream: 0, nothing read.
  int32_t ExtractToStream(platform::TStream* stream, const std::string& name);
  // The same for the entry at index of the view.
  int32_t ExtractIndexToStream(platform::TStream* stream, int32_t index);

  // Cipher and CRC steps (zip_crypt.h) on the component's one cipher state.
  void InitKeys(const std::string& password) { keys_.InitKeys(password); }
  void UpdateKeys(uint8_t b) { keys_.UpdateKeys(b); }
  uint8_t DecryptByte() const { return keys_.DecryptByte(); }
  void DecryptBuffer(uint8_t* buffer, int32_t count);
  uint8_t CheckPasswordHeader(const std::string& password,
                              const uint8_t header[12]) {
    return keys_.CheckPasswordHeader(password, header);
  }

  // ---- State (read-only views) ----
  const TEndCentral& EndRecord() const { return end_record_; }
  TEndCentral& MutableEndRecord() { return end_record_; }
  bool Scanned() const { return scanned_; }
  int32_t CurrentDisk() const { return current_disk_; }
  platform::TDateTime ArchiveDate() const { return archive_date_; }
  bool ArchiveStreamOpen() const { return archive_stream_ != nullptr; }
  platform::Env* env() const { return env_; }

  static constexpr int32_t kFileBufferSize = 8192;

 protected:
  TSortedZip* View() const;
  void CheckIndex(int32_t index) const;
  // Reads the directory from the open archive stream.
  void LoadDirectory();
  bool ScanLocalHeaders();
  // Drops the entry lists.
  void DropLists();
  // The view's records were replaced or renamed: the extraction's lookups
  // are rebuilt from the view when next needed.
  void EntriesChanged();
  bool ArchiveChanged();
  void RememberArchiveStamp();
  void DefaultGetNextDisk(TObject* sender, int32_t next_disk,
                          std::string& fname);

  platform::Env* env_;
  std::string zip_name_;
  std::string dest_dir_;
  std::string root_dir_;
  TZipSortMode sort_mode_ = TZipSortMode::ByNone;
  bool recreate_dirs_ = false;
  TUZOverwriteMode overwrite_mode_ = TUZOverwriteMode::Prompt;
  platform::TStringList files_list_;
  bool do_all_ = false;
  TIncompleteZipMode incomplete_mode_ = TIncompleteZipMode::izAssumeMulti;
  bool keep_zip_open_ = false;
  bool do_process_messages_ = true;
  bool retain_attributes_ = true;
  bool replace_read_only_ = false;
  bool flush_files_on_close_ = false;
  bool oem_convert_ = true;
  std::string password_;
  TMultiMode multi_mode_ = TMultiMode::mmNone;
  bool check_disk_labels_ = true;

  std::unique_ptr<TLFNFileStream> archive_stream_;
  std::unique_ptr<TSortedZip> base_list_;
  std::unique_ptr<TSortedZip> view_list_;  // separate view (not owning)
  TZipHeaderInfo work_record_;
  TEndCentral end_record_;
  platform::TDateTime archive_date_ = 0;
  int64_t archive_mtime_ = 0;
  int64_t archive_size_ = -1;
  bool scanned_ = false;
  int32_t current_disk_ = 0;
  TZipKeys keys_;

 private:
  // The steps of LoadDirectory, in the order it takes them.
  // Finds the end record in the archive, else in its ".zfc" side file
  // (opened into *side_file); False when neither holds one.
  bool FindEndRecordOrSideFile(std::unique_ptr<TLFNFileStream>* side_file);
  // Sets the multi-disk mode and seeks to the central directory (or, with
  // no end record, acts as the incomplete-archive mode says); returns the
  // stream the directory is read from.
  platform::TStream* SeekCentralDirectory(bool found, bool using_side_file,
                                          platform::TStream* stream);
  // Reads the central headers into the base list (starting over from the
  // local headers when they do not hold); returns the stream last read.
  platform::TStream* ReadCentralHeaders(platform::TStream* stream);
  // Reads or skips what follows an entry's central header (its extra
  // field and comment; skip bytes when the entry was not kept).
  void ReadCentralTail(platform::TStream* stream, TZipHeaderInfo* entry,
                       int32_t skip);
  // Reads the archive comment of a multi-disk archive.
  void ReadArchiveComment(platform::TStream* stream, bool using_side_file);
  // One extraction (shared by both Extract operations).
  int32_t RunExtraction(platform::TStream& stream);
  // Sets ToExtract (and clears Selected) as the extraction's choice has it
  // on every entry of the view; returns the view indices of the chosen
  // entries in view order and sets total_ to their size.
  std::vector<int32_t> ChooseEntries();
  // The choice by a pass over every entry of the view.
  std::vector<int32_t> ChooseByPass(TSortedZip& view);
  // The choice from the flagged entries and, without UseSelection, the
  // entries whose full name equals name ignoring ASCII case.
  std::vector<int32_t> ChooseByLookup(TSortedZip& view,
                                      const std::string* name);
  // View indices, in view order, of the entries whose Directory+FileName
  // matches name, a name without wildcard characters.
  std::vector<int32_t> EntriesNamed(TSortedZip& view, const std::string& name);
  void ExtractEntry(int32_t index, platform::TStream& stream);
  int32_t ReadInput(uint8_t* buffer, int32_t max, bool decrypt);
  void WriteOutput(uint8_t* data, int32_t count, platform::TStream& stream,
                   bool decrypt_stored);
  void Unstore(platform::TStream& stream, bool encrypted);
  void Inflate(platform::TStream& stream);

  // View indices of every entry whose ToExtract or Selected may be set
  // (some may be clear again, none is missing) while flags_known_; without
  // it the next choice finds them by a pass.
  std::vector<int32_t> flagged_;
  bool flags_known_ = true;
  // (hash of the lowered Directory+FileName, view index), sorted; empty
  // until a name is looked up in the current view.
  std::vector<std::pair<uint64_t, int32_t>> name_lookup_;

  bool use_selection_ = false;
  bool retry_ = false;
  int32_t pending_count_ = 0;
  int32_t done_ = 0;
  int64_t total_ = 0;
  int64_t done_bytes_ = 0;
  int64_t entry_bytes_ = 0;
  uint32_t running_crc_ = 0xFFFFFFFFu;
};

// file_name with its extension (from the last '.' after the last folder
// delimiter) replaced by ext.
std::string ChangeFileExt(const std::string& file_name, const std::string& ext);
// The extension including its '.', or empty.
std::string ExtractFileExt(const std::string& file_name);

}  // namespace archive

#endif  // ARCHIVE_ZR_UNPACK_H_
