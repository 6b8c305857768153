/*
 * Reads a zip archive's directory and extracts chosen entries into a caller's stream. SetZipName
 * resets all archive state, and OpenArchiveStream opens the file and calls LoadDirectory whenever
 * no entry list exists or the file's stamps have changed. LoadDirectory finds the end record, or a
 * ".zfc" side file, or rebuilds entries by scanning local headers, then reads the central headers,
 * asking for other disks of a multi-disk set through RequestDisk. base_list_ owns the records, and
 * view_list_ is an optional sorted, non-owning view whose indices the public methods use; flagged_
 * and name_lookup_ cache indices into that view and are cleared whenever its order or content
 * changes. Extraction runs RunExtraction, then ChooseEntries, then ExtractEntry, whose decoders
 * pull data through ReadInput and push it through WriteOutput, which keeps the running CRC and
 * byte counts.
 */
#include "archive/zr_unpack.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "archive/internal/legacy_methods.h"
#include "archive/internal/piece_buffer.h"
#include "archive/messages.h"
#include "archive/zip_format.h"
#include "archive/zip_lib.h"
#include "archive/zip_match.h"
#include "platform/base/little_endian.h"
#include "platform/base/scope_guard.h"
#include "platform/os/host_ui.h"
#include "platform/text/string_utils.h"

namespace archive {
namespace {

// Piece size passed to internal::PieceBuffer together with an entry's declared size when the read
// and write buffers are sized.
constexpr int32_t kBlock = 32768;

// Raised after ResetArchive when neither the central directory nor a local-header scan yields a
// usable entry list.
[[noreturn]] void ThrowBadZip() { throw EBadZipFile(kSNotAValidZipFile); }

// A pattern without wildcard characters matches exactly the texts that equal
// it once both are lowered (zip_match.h).
bool IsPlainName(const std::string& name) {
  // Such a name lets ChooseEntries find entries through the hash index in EntriesNamed instead of
  // matching every entry.
  return name.find_first_of("*?<") == std::string::npos;
}

// The hash of text lowered as the matcher lowers it; text is lowered in
// place.
uint64_t LoweredHash(std::string& text) {
  // Both the stored names and the searched name go through this function, so their hashes agree
  // whatever their case; IsMatch still settles collisions.
  platform::LowerCaseInPlace(text);
  return std::hash<std::string_view>{}(text);
}

// An entry without a file name (a folder) takes part in an extraction only
// when folders are recreated.
bool TakesPart(const TZipHeaderInfo& entry, bool recreate_dirs) {
  // ChooseByPass and ChooseByLookup both use this, so a folder entry is never chosen unless
  // recreate_dirs_ is set.
  return !entry.FileName().empty() || recreate_dirs;
}

}  // namespace

// The last of '.', '\\', '/' or ':' decides: a dot gives the extension with its dot ("a\\b.zip"
// gives ".zip"), and a path delimiter means none ("dir.v1\\file" gives "").
std::string ExtractFileExt(const std::string& file_name) {
  const size_t dot = platform::AnsiLastDelimiter(".\\/:", file_name);
  if (dot == std::string::npos || file_name[dot] != '.') return {};
  return file_name.substr(dot);
}

// Uses the same delimiter rule as ExtractFileExt: "arch.zip" with ".zfc" gives "arch.zfc", while
// "dir.x\\arch" has no extension and gives "dir.x\\arch.zfc".
std::string ChangeFileExt(const std::string& file_name,
                          const std::string& ext) {
  const size_t dot = platform::AnsiLastDelimiter(".\\/:", file_name);
  if (dot == std::string::npos || file_name[dot] != '.') return file_name + ext;
  return file_name.substr(0, dot) + ext;
}

// env falls back to the default environment. OnGetNextDisk starts as DefaultGetNextDisk, so
// RequestDisk has a handler unless a caller clears it.
TZRUnPack::TZRUnPack(platform::TComponent* owner, platform::Env* env)
    : platform::TComponent(owner),
      env_(env != nullptr ? env : platform::Env::Default()) {
  end_record_.Clear();
  work_record_.OemConvert = oem_convert_;
  OnGetNextDisk = [this](TObject* sender, int32_t next_disk,
                         std::string& fname) {
    DefaultGetNextDisk(sender, next_disk, fname);
  };
}

// Drops the stream, the lists and the name through ResetArchive.
TZRUnPack::~TZRUnPack() { ResetArchive(); }

void TZRUnPack::Loaded() {
  platform::TComponent::Loaded();
  // Copies the OEM setting to the work record again, as the constructor does, after the base
  // class's Loaded step.
  work_record_.OemConvert = oem_convert_;
}

// Copies settings and event handlers only. The open stream, entry lists, end record, password and
// keys of this object stay as they were.
void TZRUnPack::Assign(const TZRUnPack& source) {
  if (&source == this) return;
  zip_name_ = source.zip_name_;
  dest_dir_ = source.dest_dir_;
  root_dir_ = source.root_dir_;
  sort_mode_ = source.sort_mode_;
  recreate_dirs_ = source.recreate_dirs_;
  overwrite_mode_ = source.overwrite_mode_;
  files_list_.Assign(source.files_list_);
  do_all_ = source.do_all_;
  incomplete_mode_ = source.incomplete_mode_;
  keep_zip_open_ = source.keep_zip_open_;
  do_process_messages_ = source.do_process_messages_;
  retain_attributes_ = source.retain_attributes_;
  replace_read_only_ = source.replace_read_only_;
  OnStartUnZipInfo = source.OnStartUnZipInfo;
  OnFilePercentDone = source.OnFilePercentDone;
  OnTotalPercentDone = source.OnTotalPercentDone;
  OnStartUnZip = source.OnStartUnZip;
  OnEndUnZip = source.OnEndUnZip;
  OnPromptForOverwrite = source.OnPromptForOverwrite;
  OnSkippingFile = source.OnSkippingFile;
  OnBadPassword = source.OnBadPassword;
  OnBadCRC = source.OnBadCRC;
  OnInCompleteZip = source.OnInCompleteZip;
  OnGetNextDisk = source.OnGetNextDisk;
  OnUnZipComplete = source.OnUnZipComplete;
  OnGetNextBuffer = source.OnGetNextBuffer;
}

// A name equal to the current one (ignoring case) changes nothing. Any other name drops every
// list, stamp and the stream, so the next OpenArchiveStream reloads from scratch.
void TZRUnPack::SetZipName(const std::string& value) {
  if (platform::SameText(value, zip_name_)) return;
  std::string name = value;
  // A trailing '?' asks for a file to be chosen interactively, which is refused here.
  if (!name.empty() && name.back() == '?') {
    // No file dialog on this platform: the question counts as cancelled.
    throw EUserCanceled(kSUserCanceledZipName);
  }
  zip_name_ = name;
  DropLists();
  archive_date_ = 0;
  archive_mtime_ = 0;
  archive_size_ = -1;
  end_record_.Clear();
  archive_stream_.reset();
  scanned_ = false;
}

// Ensures a trailing backslash on a non-empty value: "C:\\out" becomes "C:\\out\\", while an empty
// value stays empty.
void TZRUnPack::SetRootDir(const std::string& value) {
  root_dir_ = value;
  if (!root_dir_.empty() && !platform::AnsiEndsText("\\", root_dir_))
    root_dir_.push_back('\\');
}

// Public indices refer to this list: the sorted view when a sort mode is set, otherwise the owning
// list. Both are null before a directory is loaded.
TSortedZip* TZRUnPack::View() const {
  return view_list_ ? view_list_.get() : base_list_.get();
}

void TZRUnPack::DropLists() {
  view_list_.reset();
  base_list_.reset();
  flagged_.clear();
  // With no entries, the empty flagged_ list is exact, so it counts as known.
  flags_known_ = true;
  name_lookup_.clear();
}

// Records still exist but their flags may have changed unseen, so the next ChooseByLookup rebuilds
// flagged_ with a full pass.
void TZRUnPack::EntriesChanged() {
  flagged_.clear();
  flags_known_ = false;
  name_lookup_.clear();
}

void TZRUnPack::CheckIndex(int32_t index) const {
  if (index < 0 || index >= EntryCount())
    throw platform::EListError(platform::Format(kSIndexOutOfRange, {index}));
}

// The view holds every record of base_list_, so this count bounds view indices as well.
int32_t TZRUnPack::EntryCount() const {
  return base_list_ ? base_list_->Count() : 0;
}

const TZipHeaderInfo& TZRUnPack::Entry(int32_t index) const {
  CheckIndex(index);
  return *View()->Entry(index);
}

std::string TZRUnPack::EntryName(int32_t index) const {
  return Entry(index).FileName();
}

std::string TZRUnPack::EntryPath(int32_t index) const {
  return Entry(index).Directory();
}

std::string TZRUnPack::EntryFullName(int32_t index) const {
  return Entry(index).FullName();
}

platform::TDateTime TZRUnPack::EntryDateTime(int32_t index) const {
  platform::TDateTime out = 0;
  // A DOS stamp that cannot be converted gives the current time from env_ instead.
  if (DosDateTimeToDateTime(Entry(index).FileDateTime, out)) return out;
  return platform::Now(*env_);
}

void TZRUnPack::EntrySelected(int32_t index, bool value) {
  CheckIndex(index);
  View()->Entry(index)->Selected = value;
  // A cleared flag leaves its index in flagged_, which is harmless because ChooseByLookup
  // re-checks Selected. Duplicate indices are removed there by sort and unique.
  if (!value || !flags_known_) return;
  // Past one index per entry the list is dropped, and the next extraction
  // finds the selected entries by a pass.
  if (flagged_.size() >= static_cast<size_t>(EntryCount())) {
    flagged_.clear();
    flags_known_ = false;
    return;
  }
  flagged_.push_back(index);
}

void TZRUnPack::DecryptBuffer(uint8_t* buffer, int32_t count) {
  // Counts of zero or less are ignored.
  if (count > 0) keys_.DecryptBuffer(buffer, static_cast<size_t>(count));
}

// ---- Opening and reading the directory ----

bool TZRUnPack::ArchiveChanged() {
  // An unreadable time counts as 0 and an unreadable size as -1, the same values a reset stores,
  // so after a reset a file whose stamps cannot be read compares as unchanged.
  auto mtime = env_->GetFileModificationTime(zip_name_);
  auto size = env_->GetFileSize(zip_name_);
  const int64_t m = mtime.ok() ? *mtime : 0;
  const int64_t s = size.ok() ? static_cast<int64_t>(*size) : -1;
  return m != archive_mtime_ || s != archive_size_;
}

// Called after each directory load and disk change, so the stamps always describe the file
// currently named by zip_name_.
void TZRUnPack::RememberArchiveStamp() {
  auto mtime = env_->GetFileModificationTime(zip_name_);
  auto size = env_->GetFileSize(zip_name_);
  archive_mtime_ = mtime.ok() ? *mtime : 0;
  archive_size_ = size.ok() ? static_cast<int64_t>(*size) : -1;
  archive_date_ = FileDateTimeOf(*env_, zip_name_);
}

void TZRUnPack::ReadDirectory() {
  // A handler of OnInCompleteZip may change the mode or the name and ask for
  // another try; a handler that changes neither would make the same attempt
  // again for ever, so the loop ends then as without a handler.
  while (true) {
    const TIncompleteZipMode mode_before = incomplete_mode_;
    const std::string name_before = zip_name_;
    {
      // The hourglass is shown while the archive is opened and read, and the ScopedCursor restores
      // the cursor when the block ends.
      platform::ScopedCursor cursor(platform::crHourGlass);
      try {
        OpenArchiveStream();
      } catch (const EIncompleteZip&) {
        // LoadDirectory has already dropped the lists, so a retry reloads even when the file
        // itself is unchanged.
        archive_stream_.reset();
        if (OnInCompleteZip &&
            (incomplete_mode_ != mode_before || zip_name_ != name_before))
          continue;
        return;
      } catch (...) {
        // Any other failure forgets the archive, name included, before the exception goes on to
        // the caller.
        ResetArchive();
        throw;
      }
      CloseArchiveStream();
    }
    return;
  }
}

void TZRUnPack::OpenArchiveStream() {
  // A file changed since it was read may have been replaced by another
  // writer (a new file renamed over it): the open handle would still show
  // the old one, so the changed file is opened afresh.
  const bool changed = ArchiveChanged();
  if (changed) archive_stream_.reset();
  if (!archive_stream_) {
    // The file is opened for reading with writers denied. Whether it stays open between calls
    // depends on keep_zip_open_, through CloseArchiveStream.
    archive_stream_ = std::make_unique<TLFNFileStream>(
        zip_name_, kFileBufferSize, flush_files_on_close_,
        platform::fmOpenRead | platform::fmShareDenyWrite, env_);
  }
  // The directory is read only when missing or stale, so repeated calls on an unchanged file only
  // reuse or reopen the stream.
  if (!base_list_ || changed) LoadDirectory();
}

void TZRUnPack::CloseArchiveStream() {
  if (!keep_zip_open_) archive_stream_.reset();
}

void TZRUnPack::ResetArchive() {
  archive_stream_.reset();
  DropLists();
  end_record_.Clear();
  scanned_ = false;
  archive_date_ = 0;
  archive_mtime_ = 0;
  archive_size_ = -1;
  SetMultiMode(TMultiMode::mmNone);
  zip_name_.clear();
}

// Order matters: the stamps are taken first so OpenArchiveStream sees the file as unchanged next
// time, and the lists are dropped before anything is read into them.
void TZRUnPack::LoadDirectory() {
  RememberArchiveStamp();
  DropLists();
  scanned_ = false;

  std::unique_ptr<TLFNFileStream> side_file;
  // side_file is non-null only when the end record was found in the ".zfc" file, and then the
  // central headers are read from it.
  const bool found = FindEndRecordOrSideFile(&side_file);
  const bool using_side_file = side_file != nullptr;
  platform::TStream* stream =
      using_side_file ? static_cast<platform::TStream*>(side_file.get())
                      : archive_stream_.get();
  stream = SeekCentralDirectory(found, using_side_file, stream);

  // A local-header scan during SeekCentralDirectory may already have built the list; it is kept,
  // and the central headers are then merged into it.
  if (!base_list_) {
    // Rejecting duplicates makes Add throw EListError, which ReadCentralHeaders uses to detect a
    // damaged directory.
    base_list_ = std::make_unique<TSortedZip>(platform::TDuplicates::dupError);
  }
  stream = ReadCentralHeaders(stream);
  // Only multi-disk archives read the archive comment now; a single-disk one reads it lazily in
  // ArchiveComment.
  if (end_record_.ThisDisk != 0 && end_record_.HasComment()) {
    ReadArchiveComment(stream, using_side_file);
  }
  // A side file counts as disk 0, since its directory does not belong to any numbered disk.
  current_disk_ = using_side_file ? 0 : end_record_.ThisDisk;
  ApplySortMode(sort_mode_);
}

bool TZRUnPack::FindEndRecordOrSideFile(
    std::unique_ptr<TLFNFileStream>* side_file) {
  // A file whose last bytes cannot be read is not one without an end
  // record: taking it for no archive would make callers treat it as empty.
  const TEndCentral::TEndSearch search =
      end_record_.SearchEndRecord(*archive_stream_);
  // Unreadable bytes are reported as a read error, not as a missing end record.
  if (search == TEndCentral::TEndSearch::kUnreadable)
    throw platform::EReadError(platform::kSReadError);
  bool found = search == TEndCentral::TEndSearch::kFound;
  // Disk numbers above 999, a directory starting on a later disk than the last one, or a negative
  // offset mark the record as implausible, and it is treated as not found.
  if (found &&
      (end_record_.ThisDisk > 999 || end_record_.CentralStartDisk > 999 ||
       end_record_.ThisDisk < end_record_.CentralStartDisk ||
       end_record_.CentralOffset < 0))
    found = false;

  if (!found) {
    // The side file has the archive's name with ".zfc" as extension and is used only if it
    // contains an end record.
    const std::string side_name = ChangeFileExt(zip_name_, ".zfc");
    if (env_->FileExists(side_name)) {
      *side_file = std::make_unique<TLFNFileStream>(
          side_name, kFileBufferSize, false,
          platform::fmOpenRead | platform::fmShareDenyWrite, env_);
      if (end_record_.FindEndRecord(**side_file)) {
        found = true;
      } else {
        side_file->reset();
      }
    }
  }
  return found;
}

platform::TStream* TZRUnPack::SeekCentralDirectory(bool found,
                                                   bool using_side_file,
                                                   platform::TStream* stream) {
  if (found) {
    current_disk_ = using_side_file ? 0 : end_record_.ThisDisk;
    // Disk numbers are 0-based, so ThisDisk 0 means the archive fits on one disk.
    if (end_record_.ThisDisk == 0) {
      SetMultiMode(TMultiMode::mmNone);
    } else {
      // Only a name starting with a drive letter and ':' can be a spanned removable disk.
      // "A:\\x.zip" on a removable drive gives mmSpan, while "\\\\srv\\x.zip" or a fixed drive
      // gives mmBlocks.
      const std::string head = platform::UpperCase(LeftStr(zip_name_, 3));
      if (head.size() < 2 || head[1] != ':') {
        SetMultiMode(TMultiMode::mmBlocks);
      } else {
        SetMultiMode(IsRemovableDrive(head) ? TMultiMode::mmSpan
                                            : TMultiMode::mmBlocks);
      }
    }
    if (end_record_.TotalEntries != 0) {
      if (!using_side_file && GetMultiMode() != TMultiMode::mmNone &&
          end_record_.CentralStartDisk != current_disk_) {
        // RequestDisk takes a 1-based number: the directory's 0-based start disk 2 is asked for as
        // disk 3.
        RequestDisk(end_record_.CentralStartDisk + 1);
        stream = archive_stream_.get();
      }
      // In a side file the directory starts at byte 0; in the archive it starts at the recorded
      // central offset.
      stream->Seek(using_side_file ? 0 : end_record_.CentralOffset,
                   platform::TSeekOrigin::soBeginning);
    }
  } else {
    end_record_.Clear();
    // The handler may change incomplete_mode_ before the switch acts on it.
    if (OnInCompleteZip) OnInCompleteZip(this, incomplete_mode_);
    switch (incomplete_mode_) {
      case TIncompleteZipMode::izAssumeNotAZip:
        throw ENotAZipFile(kSNotAValidZipFile);
      case TIncompleteZipMode::izAssumeMulti:
        // ReadDirectory catches this and retries only if the handler changed the mode or the name.
        throw EIncompleteZip(kSIncompleteZipFile);
      case TIncompleteZipMode::izAssumeBad:
        if (!ScanLocalHeaders()) {
          ResetArchive();
          ThrowBadZip();
        }
        stream = archive_stream_.get();
        break;
    }
  }
  return stream;
}

platform::TStream* TZRUnPack::ReadCentralHeaders(platform::TStream* stream) {
  // Used while central headers run over disk boundaries: current_disk_ is 0-based and RequestDisk
  // 1-based, so from disk 2 it asks for 4, which sets current_disk_ to 3.
  auto next_disk = [this](TZipHeaderInfo*) -> platform::TStream* {
    RequestDisk(current_disk_ + 2);
    return archive_stream_.get();
  };

  int32_t s = 0;
  int32_t prev_extra = 0;
  TZipHeaderInfo* prev_record = nullptr;
  while (s < static_cast<int32_t>(end_record_.TotalEntries)) {
    auto record = std::make_unique<TZipHeaderInfo>();
    record->OemConvert = oem_convert_;
    TNextDiskProc proc;
    // After a scan, and on single-disk archives, a header may not continue on another disk.
    if (!scanned_ && GetMultiMode() != TMultiMode::mmNone) proc = next_disk;
    bool ok = record->ReadCentralHeader(stream, proc);
    // If reading fails just after a header that declared an extra field, the stream is rewound by
    // that length and the read is tried once more, assuming the extra field was never written.
    if (!ok && prev_extra != 0 && prev_record != nullptr) {
      // The previous header claimed an extra field that is not there.
      prev_record->CentralExtraLength = 0;
      stream->Seek(-prev_extra, platform::TSeekOrigin::soCurrent);
      ok = record->ReadCentralHeader(stream, proc);
    }
    if (!ok) {
      // After a scan the scanned entries stand and any unreadable central header simply ends the
      // merge.
      if (scanned_) break;
      // Multi-disk archives cannot be rescanned. Otherwise the scan builds the list and the loop
      // restarts at 0 in scanned mode, with TotalEntries now the scanned count.
      if (GetMultiMode() != TMultiMode::mmNone || !ScanLocalHeaders()) {
        ResetArchive();
        ThrowBadZip();
      }
      stream = archive_stream_.get();
      s = 0;
      prev_extra = 0;
      prev_record = nullptr;
      continue;
    }
    TZipHeaderInfo* entry = nullptr;
    if (!scanned_) {
      try {
        // The list takes ownership only if Add succeeds; release is called after Add so that a
        // throwing Add leaves the record owned here.
        base_list_->Add(record.get());
        entry = record.release();
      } catch (const platform::EListError&) {
        // Two entries claim one local header: rebuild from the local headers.
        record.reset();
        if (!ScanLocalHeaders()) {
          ResetArchive();
          ThrowBadZip();
        }
        stream = archive_stream_.get();
        s = 0;
        prev_extra = 0;
        prev_record = nullptr;
        continue;
      }
    } else {
      // After a scan, a central header that matches a scanned entry updates it but keeps the
      // offset the scan found. One with no match is read past and dropped.
      int index = 0;
      if (base_list_->Search(record.get(), &index)) {
        entry = base_list_->Entry(index);
        const int32_t own_offset = entry->LocalHeaderOffset;
        entry->Assign(*record);
        entry->LocalHeaderOffset = own_offset;
      }
    }
    // record is non-null only when it was not added to the list; its lengths then tell how far to
    // skip.
    const int32_t skip =
        record ? record->CentralExtraLength + record->FileCommentLength : 0;
    ReadCentralTail(stream, entry, skip);
    // Only an entry with an extra field can be rewound on the next header's failure.
    if (entry != nullptr && entry->CentralExtraLength != 0) {
      prev_extra = entry->CentralExtraLength;
      prev_record = entry;
    } else {
      prev_extra = 0;
      prev_record = nullptr;
    }
    ++s;
  }
  return stream;
}

void TZRUnPack::ReadCentralTail(platform::TStream* stream,
                                TZipHeaderInfo* entry, int32_t skip) {
  // On multi-disk archives the comment is read while its disk is open; the extra field is skipped
  // first to reach it.
  if (entry != nullptr && end_record_.ThisDisk != 0 && entry->HasComment()) {
    // Read the comment now, while the disk holding it is at hand.
    stream->Seek(entry->CentralExtraLength, platform::TSeekOrigin::soCurrent);
    std::string comment(entry->FileCommentLength, '\0');
    const int32_t got =
        stream->Read(comment.data(), static_cast<int32_t>(comment.size()));
    comment.resize(static_cast<size_t>(std::max(got, 0)));
    // The declared length is restored after SetFileComment, so a short read does not change what
    // the header said.
    const uint16_t length = entry->FileCommentLength;
    entry->SetFileComment(comment);
    entry->FileCommentLength = length;
  } else if (entry != nullptr) {
    stream->Seek(entry->CentralExtraLength + entry->FileCommentLength,
                 platform::TSeekOrigin::soCurrent);
  } else {
    stream->Seek(skip, platform::TSeekOrigin::soCurrent);
  }
}

// Reached only for multi-disk archives. The comment is read from the last disk, or from the side
// file at CommentPosition, and loading it does not count as an edit.
void TZRUnPack::ReadArchiveComment(platform::TStream* stream,
                                   bool using_side_file) {
  std::string comment;
  if (!using_side_file) {
    // ThisDisk is 0-based, so the 1-based request is ThisDisk + 1.
    if (current_disk_ != end_record_.ThisDisk)
      RequestDisk(end_record_.ThisDisk + 1);
    stream = archive_stream_.get();
  }
  stream->Seek(end_record_.CommentPosition, platform::TSeekOrigin::soBeginning);
  comment.resize(end_record_.CommentLength);
  const int32_t got =
      stream->Read(comment.data(), static_cast<int32_t>(comment.size()));
  comment.resize(static_cast<size_t>(std::max(got, 0)));
  const bool modified = end_record_.DirectoryModified;
  end_record_.SetComment(comment);
  end_record_.DirectoryModified = modified;
}

bool TZRUnPack::ScanLocalHeaders() {
  // The scan runs at most once per load; a second call returns false, so callers fail instead of
  // scanning again and again.
  if (scanned_) return false;
  scanned_ = true;
  DropLists();
  platform::TStream& stream = *archive_stream_;
  const int64_t size = stream.Size();
  // A name ending in ".EXE" (any case) is searched from byte 14000, others from byte 0.
  const int64_t start =
      platform::SameText(ExtractFileExt(zip_name_), ".EXE") ? 14000 : 0;
  stream.Seek(start, platform::TSeekOrigin::soBeginning);

  // Find the first local signature whose version's high byte is below 10.
  int64_t header_start = -1;
  uint32_t window = 0;
  int64_t pos = start;
  int32_t seen = 0;
  while (header_start < 0) {
    uint8_t b = 0;
    if (stream.Read(&b, 1) != 1) return false;
    ++pos;
    // Each byte enters at the top, so after bytes b0 b1 b2 b3 the window is b0 | b1<<8 | b2<<16 |
    // b3<<24, the little-endian value of the last four bytes.
    window = (window >> 8) | (static_cast<uint32_t>(b) << 24);
    if (++seen < 4 || window != kLocalSignature) continue;
    uint8_t version[2];
    if (stream.Read(version, 2) != 2) return false;
    pos += 2;
    // The two version bytes have been consumed, so four new bytes are needed before the window is
    // compared again.
    seen = 0;
    // pos is just past the two version bytes; stepping back over them, the signature and
    // kLocalSignatureOffset gives the header's start.
    const int64_t candidate =
        pos - 2 - 4 - static_cast<int64_t>(kLocalSignatureOffset);
    if (version[1] >= 10 || candidate < start) continue;
    header_start = candidate;
  }
  stream.Seek(header_start, platform::TSeekOrigin::soBeginning);

  base_list_ = std::make_unique<TSortedZip>(platform::TDuplicates::dupError);
  // The cap keeps the count within the 16-bit TotalEntries it is stored in.
  while (base_list_->Count() < 0xFFFF) {
    auto record = std::make_unique<TZipHeaderInfo>();
    record->OemConvert = oem_convert_;
    const int64_t here = stream.Position();
    if (!record->ReadLocalHeader(stream)) break;
    // The next header follows this one's extra field, compressed data and, when flagged, a data
    // descriptor.
    int64_t next = stream.Position() + record->LocalExtraLength +
                   static_cast<int64_t>(record->CompressedSize);
    if (record->HasDataDescriptor()) next += kDataDescriptorSize;
    base_list_->Add(record.get());
    record.release();
    // A size that points backwards or past the end cannot lead to another
    // header; stop rather than loop or wander.
    if (next <= here || next > size) break;
    stream.Seek(next, platform::TSeekOrigin::soBeginning);
  }
  end_record_.ThisDisk = 0;
  end_record_.TotalEntries = static_cast<uint16_t>(base_list_->Count());
  // The directory is looked for where the scan stopped, which is where ReadCentralHeaders then
  // reads.
  end_record_.CentralOffset = static_cast<int32_t>(stream.Position());
  current_disk_ = 0;
  return true;
}

void TZRUnPack::ApplySortMode(TZipSortMode mode) {
  // ByNone leaves no view, so View() returns the owning list.
  view_list_.reset();
  if (mode != TZipSortMode::ByNone && base_list_) {
    auto view = std::make_unique<TSortedZip>(platform::TDuplicates::dupAccept,
                                             /*owns_objects=*/false);
    view->SortMode = mode;
    for (int i = 0; i < base_list_->Count(); ++i)
      view->Add(base_list_->Items(i));
    view_list_ = std::move(view);
  }
  sort_mode_ = mode;
  // The same records in another order: their flags stay, not their indices.
  name_lookup_.clear();
  // An empty flagged_ list means no record carries a flag, which stays true in any order, so it
  // stays known.
  if (!flagged_.empty()) {
    flagged_.clear();
    flags_known_ = false;
  }
}

// ---- Comments ----

std::string TZRUnPack::EntryComment(int32_t index) {
  // Comments are read lazily from the central header and cached on the entry.
  CheckIndex(index);
  TZipHeaderInfo* entry = View()->Entry(index);
  if (!entry->HasComment()) return {};
  if (entry->FileComment()) return *entry->FileComment();
  OpenArchiveStream();
  // OpenArchiveStream may reload the directory and free the old records, so the pointer is fetched
  // again.
  entry = View()->Entry(index);  // the directory may have been reloaded
  if (entry->FileComment()) return *entry->FileComment();
  platform::TStream& s = *archive_stream_;
  const int64_t saved = s.Position();
  std::string comment;
  s.Seek(entry->CentralHeaderOffset, platform::TSeekOrigin::soBeginning);
  uint8_t h[kCentralHeaderSize];
  if (s.Read(h, kCentralHeaderSize) ==
      static_cast<int32_t>(kCentralHeaderSize)) {
    // The name and extra lengths are read from the fixed header and skipped, leaving the stream at
    // the comment.
    platform::ByteReader lengths(h, kCentralFileNameLength);
    const uint16_t name_length = lengths.U16();
    s.Seek(name_length + lengths.U16(), platform::TSeekOrigin::soCurrent);
    const int64_t left = s.Size() - s.Position();
    // The read is clamped to the bytes left in the file, so a declared length past the end gives a
    // short comment.
    const int64_t want =
        std::min<int64_t>(entry->FileCommentLength, std::max<int64_t>(left, 0));
    comment.resize(static_cast<size_t>(want));
    const int32_t got = s.Read(comment.data(), static_cast<int32_t>(want));
    comment.resize(static_cast<size_t>(std::max(got, 0)));
  }
  // Even an empty result is cached, so a failed read is not repeated.
  entry->SetFileComment(comment);
  s.Seek(saved, platform::TSeekOrigin::soBeginning);
  // Multi-disk archives keep the stream, since it may be on a disk other than the first.
  if (GetMultiMode() == TMultiMode::mmNone) CloseArchiveStream();
  return comment;
}

void TZRUnPack::SetEntryComment(int32_t index, const std::string& text) {
  CheckIndex(index);
  TZipHeaderInfo* entry = View()->Entry(index);
  const std::string current =
      entry->FileComment() ? *entry->FileComment() : std::string();
  // No change when the text equals a loaded comment, or is empty for an entry without one. An
  // unread comment counts as different even from empty text.
  if (current == text && (entry->FileComment() || !entry->HasComment())) return;
  entry->SetFileComment(text);
  // Marks the end record, since SetEntryComment only changes the entry.
  end_record_.DirectoryModified = true;
}

// Read lazily from CommentPosition, clamped to the file's end, and cached; DirectoryModified is
// kept because loading is not an edit.
std::string TZRUnPack::ArchiveComment() {
  if (!end_record_.HasComment()) return {};
  if (end_record_.Comment()) return *end_record_.Comment();
  OpenArchiveStream();
  if (end_record_.Comment()) return *end_record_.Comment();
  platform::TStream& s = *archive_stream_;
  const int64_t saved = s.Position();
  s.Seek(end_record_.CommentPosition, platform::TSeekOrigin::soBeginning);
  const int64_t left = s.Size() - s.Position();
  const int64_t want =
      std::min<int64_t>(end_record_.CommentLength, std::max<int64_t>(left, 0));
  std::string comment(static_cast<size_t>(want), '\0');
  const int32_t got = s.Read(comment.data(), static_cast<int32_t>(want));
  comment.resize(static_cast<size_t>(std::max(got, 0)));
  const bool modified = end_record_.DirectoryModified;
  end_record_.SetComment(comment);
  end_record_.DirectoryModified = modified;
  s.Seek(saved, platform::TSeekOrigin::soBeginning);
  if (GetMultiMode() == TMultiMode::mmNone) CloseArchiveStream();
  return comment;
}

void TZRUnPack::SetArchiveComment(const std::string& text) {
  const std::string current =
      end_record_.Comment() ? *end_record_.Comment() : std::string();
  // Same rule as SetEntryComment: equal text is a change only when the stored comment has not been
  // loaded yet.
  if (current == text && (end_record_.Comment() || !end_record_.HasComment()))
    return;
  end_record_.SetComment(text);
  end_record_.DirectoryModified = true;
}

// ---- Disks ----

void TZRUnPack::DefaultGetNextDisk(TObject*, int32_t next_disk,
                                   std::string& fname) {
  // For spanned disks the same path is kept and the user is asked to insert the disk; Cancel
  // clears fname, which RequestDisk turns into EUserCanceled.
  if (GetMultiMode() == TMultiMode::mmSpan) {
    platform::HostUi& ui = platform::GetHostUi();
    ui.SetCursor(platform::crDefault);
    const int32_t answer = ui.MessageBox(
        platform::Format(kSInsertDisk, {next_disk}), "", platform::MB_OKCANCEL);
    if (answer == platform::IDCANCEL) fname.clear();
    return;
  }
  // For blocks the extension becomes the three-digit disk number: disk 2 of "arch.zip" is
  // "arch.002".
  fname = ChangeFileExt(fname, platform::Format(".%3.3d", {next_disk}));
}

// disk_number is 1-based; on success current_disk_ becomes disk_number - 1 and zip_name_ names the
// new file.
platform::TStream* TZRUnPack::RequestDisk(int32_t disk_number) {
  archive_stream_.reset();
  std::string fname = zip_name_;
  std::string refused;
  while (true) {
    if (!OnGetNextDisk) throw EUserCanceled(kSUserCanceledDisk);
    OnGetNextDisk(this, disk_number, fname);
    if (fname.empty()) throw EUserCanceled(kSUserCanceledDisk);
    bool label_ok = true;
    // With label checks on spanned disks, the volume label must end with the zero-padded number,
    // e.g. "003" for disk 3.
    if (GetCheckDiskLabels() && GetMultiMode() == TMultiMode::mmSpan) {
      label_ok = RightStr(GetVolumeLabel(LeftStr(zip_name_, 3)), 3) ==
                 platform::Format("%3.3d", {disk_number});
    }
    if (env_->FileExists(fname) && label_ok) break;
    // Asking again for a name that was just refused would never end.
    if (fname == refused) throw EUserCanceled(kSUserCanceledDisk);
    refused = fname;
  }
  archive_stream_ = std::make_unique<TLFNFileStream>(
      fname, kFileBufferSize, false, platform::fmOpenRead, env_);
  current_disk_ = disk_number - 1;
  // The stamps are taken from the new file, so ArchiveChanged compares against the disk now open.
  zip_name_ = fname;
  RememberArchiveStamp();
  return archive_stream_.get();
}

// ---- Extraction ----

int32_t TZRUnPack::ExtractToStream(platform::TStream* stream,
                                   const std::string& name) {
  // A null stream or blank name extracts nothing and does not open the archive.
  if (stream == nullptr || platform::Trim(name).empty()) return 0;
  OpenArchiveStream();
  // The guard closes the stream however the extraction ends, exceptions included.
  auto close = platform::MakeScopeGuard([this] { CloseArchiveStream(); });
  files_list_.Clear();
  files_list_.Add(name);
  return RunExtraction(*stream);
}

int32_t TZRUnPack::ExtractIndexToStream(platform::TStream* stream,
                                        int32_t index) {
  if (stream == nullptr) return 0;
  OpenArchiveStream();
  auto close = platform::MakeScopeGuard([this] {
    use_selection_ = false;
    CloseArchiveStream();
  });
  files_list_.Clear();
  // EntrySelected throws for a bad index; the guard still clears use_selection_ and closes the
  // stream.
  EntrySelected(index, true);
  use_selection_ = true;
  return RunExtraction(*stream);
}

int32_t TZRUnPack::RunExtraction(platform::TStream& stream) {
  const bool saved_keep = keep_zip_open_;
  // Kept open for the whole run, so any CloseArchiveStream call made meanwhile, from a handler for
  // example, leaves the stream in place.
  keep_zip_open_ = true;
  const TZipSortMode saved_sort = sort_mode_;
  bool resorted = false;
  auto finish = [&] {
    files_list_.Clear();
    if (resorted) ApplySortMode(saved_sort);
    keep_zip_open_ = saved_keep;
  };
  done_ = 0;
  try {
    // Multi-disk archives are extracted in directory order; the sort mode is restored by finish.
    if (end_record_.ThisDisk != 0 && sort_mode_ != TZipSortMode::ByNone) {
      ApplySortMode(TZipSortMode::ByNone);
      resorted = true;
    }
    total_ = 0;
    done_bytes_ = 0;
    const std::vector<int32_t> chosen = ChooseEntries();
    pending_count_ = static_cast<int32_t>(chosen.size());
    bool stop_now = false;
    if (OnStartUnZipInfo)
      OnStartUnZipInfo(this, pending_count_, total_, stop_now);
    if (pending_count_ > 0 && !stop_now) {
      auto extract = [&](int32_t i) {
        // ExtractEntry sets retry_ after a failed entry when a new password was given, and the
        // entry is then tried again.
        do {
          ExtractEntry(i, stream);
        } while (retry_);
      };
      // do_all_ visits every index, folders included; ExtractEntry counts entries without a file
      // name as done without writing.
      if (do_all_) {
        const int32_t count = View()->Count();
        for (int32_t i = 0; i < count; ++i) extract(i);
      } else {
        for (const int32_t i : chosen) extract(i);
      }
    }
  } catch (...) {
    finish();
    if (OnUnZipComplete) OnUnZipComplete(this, done_);
    throw;
  }
  finish();
  if (OnUnZipComplete) OnUnZipComplete(this, done_);
  return done_;
}

std::vector<int32_t> TZRUnPack::ChooseEntries() {
  TSortedZip* view = View();
  if (view == nullptr || view->Count() == 0) return {};
  std::vector<int32_t> chosen;
  // Wildcard patterns and do_all_ need a pass over every entry; a selection uses flagged_; a
  // single plain name uses the hash index.
  if (do_all_) {
    chosen = ChooseByPass(*view);
  } else if (use_selection_) {
    chosen = ChooseByLookup(*view, nullptr);
  } else if (files_list_.Count() == 1 && IsPlainName(files_list_[0])) {
    const std::string name = files_list_[0];
    chosen = ChooseByLookup(*view, &name);
  } else {
    chosen = ChooseByPass(*view);
  }
  // total_ is the sum of declared uncompressed sizes, the basis of the total percent.
  for (const int32_t i : chosen) total_ += view->Entry(i)->UncompressedSize;
  return chosen;
}

std::vector<int32_t> TZRUnPack::ChooseByPass(TSortedZip& view) {
  std::vector<int32_t> chosen;
  flagged_.clear();
  const int32_t count = view.Count();
  for (int32_t i = 0; i < count; ++i) {
    TZipHeaderInfo* e = view.Entry(i);
    // Every entry is reset, so flags from an earlier extraction do not carry over.
    e->ToExtract = do_all_;
    if (!TakesPart(*e, recreate_dirs_)) {
      e->ToExtract = false;
    } else if (use_selection_) {
      if (e->Selected) {
        e->ToExtract = true;
        // A selection is consumed once it is chosen.
        e->Selected = false;
      }
    } else {
      const std::string full = e->FullName();
      for (int j = 0; j < files_list_.Count(); ++j) {
        if (IsMatch(files_list_[j], full)) {
          e->ToExtract = true;
          break;
        }
      }
    }
    if (e->ToExtract) chosen.push_back(i);
    // Rebuilt on every pass, flagged_ is then exact and counts as known.
    if (e->ToExtract || e->Selected) flagged_.push_back(i);
  }
  flags_known_ = true;
  return chosen;
}

// Rests on one rule: while flags_known_ holds, every entry with ToExtract or Selected set has its
// index in flagged_.
std::vector<int32_t> TZRUnPack::ChooseByLookup(TSortedZip& view,
                                               const std::string* name) {
  if (flags_known_) {
    std::sort(flagged_.begin(), flagged_.end());
    flagged_.erase(std::unique(flagged_.begin(), flagged_.end()),
                   flagged_.end());
  } else {
    flagged_.clear();
    for (int32_t i = 0; i < view.Count(); ++i) {
      const TZipHeaderInfo* e = view.Entry(i);
      if (e->ToExtract || e->Selected) flagged_.push_back(i);
    }
    flags_known_ = true;
  }
  // What an earlier extraction chose is not chosen now unless chosen again.
  for (const int32_t i : flagged_) view.Entry(i)->ToExtract = false;
  std::vector<int32_t> chosen;
  if (name == nullptr) {
    for (const int32_t i : flagged_) {
      TZipHeaderInfo* e = view.Entry(i);
      if (!e->Selected || !TakesPart(*e, recreate_dirs_)) continue;
      e->ToExtract = true;
      e->Selected = false;
      chosen.push_back(i);
    }
  } else {
    for (const int32_t i : EntriesNamed(view, *name)) {
      TZipHeaderInfo* e = view.Entry(i);
      if (!TakesPart(*e, recreate_dirs_)) continue;
      e->ToExtract = true;
      chosen.push_back(i);
    }
  }
  std::vector<int32_t> selected;
  for (const int32_t i : flagged_)
    if (view.Entry(i)->Selected) selected.push_back(i);
  flagged_.clear();
  // set_union needs sorted inputs: flagged_ was sorted above, and EntriesNamed returns indices of
  // one hash in ascending order.
  std::set_union(chosen.begin(), chosen.end(), selected.begin(), selected.end(),
                 std::back_inserter(flagged_));
  return chosen;
}

std::vector<int32_t> TZRUnPack::EntriesNamed(TSortedZip& view,
                                             const std::string& name) {
  // Built lazily as sorted (hash, index) pairs and cleared whenever the view changes order or
  // content.
  if (name_lookup_.empty()) {
    const int32_t count = view.Count();
    name_lookup_.reserve(static_cast<size_t>(count));
    std::string full;
    for (int32_t i = 0; i < count; ++i) {
      const TZipHeaderInfo* e = view.Entry(i);
      full.assign(e->Directory()).append(e->FileName());
      name_lookup_.emplace_back(LoweredHash(full), i);
    }
    std::sort(name_lookup_.begin(), name_lookup_.end());
  }
  std::string key = name;
  const uint64_t hash = LoweredHash(key);
  std::vector<int32_t> found;
  // Pairing the hash with INT32_MIN finds the first pair with that hash whatever its index.
  for (auto it = std::lower_bound(name_lookup_.begin(), name_lookup_.end(),
                                  std::make_pair(hash, INT32_MIN));
       it != name_lookup_.end() && it->first == hash; ++it) {
    // Other names may share the hash: the matcher decides.
    if (IsMatch(name, view.Entry(it->second)->FullName()))
      found.push_back(it->second);
  }
  return found;
}

int32_t TZRUnPack::ReadInput(uint8_t* buffer, int32_t max, bool decrypt) {
  // work_record_.CompressedSize serves as the count of bytes still to read: with 40000 left and
  // max 32768, calls return 32768, then 7232, then 0.
  const int32_t want = std::min(max, std::max(work_record_.CompressedSize, 0));
  if (want <= 0) return 0;
  int32_t got = archive_stream_->Read(buffer, want);
  if (got < 0) got = 0;
  // A block may run over several disks when they are small; each further
  // disk must give at least one byte.
  while (got < want && GetMultiMode() != TMultiMode::mmNone && OnGetNextDisk) {
    RequestDisk(current_disk_ + 2);
    const int32_t more = archive_stream_->Read(buffer + got, want - got);
    if (more <= 0) break;
    got += more;
  }
  // Input ending before the declared size is fatal for the extraction.
  if (got < want) throw EFatalUnzipError(kSPrematureEnd);
  work_record_.CompressedSize -= want;
  if (decrypt && work_record_.IsEncrypted()) {
    if (OnDecrypt) {
      OnDecrypt(this, buffer, want, password_);
    } else {
      keys_.DecryptBuffer(buffer, static_cast<size_t>(want));
    }
  }
  return want;
}

void TZRUnPack::WriteOutput(uint8_t* data, int32_t count,
                            platform::TStream& stream, bool decrypt_stored) {
  if (count <= 0) return;
  // Stored data is read without decryption and is decrypted here with keys_.
  if (decrypt_stored) keys_.DecryptBuffer(data, static_cast<size_t>(count));
  // The cap counts this entry's own bytes, so an entry never yields more
  // than it declares, wherever the caller's stream stands.
  if (entry_bytes_ + count >
      static_cast<int64_t>(work_record_.UncompressedSize))
    throw EBiggerThanUncompressed(kSBiggerThanUncompressed);
  if (stream.Write(data, count) != count) throw ECantWriteUCF(kSCantWriteUCF);
  // Seeded with 0xFFFFFFFF by ExtractEntry and inverted there at the end, as standard CRC-32
  // requires.
  running_crc_ = CrcBuffer(data, static_cast<size_t>(count), running_crc_);
  entry_bytes_ += count;
  done_bytes_ += count;
  if (OnFilePercentDone)
    OnFilePercentDone(this,
                      Percent64(work_record_.UncompressedSize, entry_bytes_));
  if (OnTotalPercentDone)
    OnTotalPercentDone(this, Percent64(total_, done_bytes_));
}

void TZRUnPack::Unstore(platform::TStream& stream, bool encrypted) {
  internal::PieceBuffer block(work_record_.CompressedSize, kBlock);
  while (true) {
    const int32_t n = ReadInput(block.data(), block.size(), /*decrypt=*/false);
    // Ends when ReadInput has consumed the entry's compressed size.
    if (n <= 0) break;
    WriteOutput(block.data(), n, stream, encrypted);
  }
}

void TZRUnPack::Inflate(platform::TStream& stream) {
  z_stream z{};
  // Negative window bits select raw deflate data without a zlib header.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return;  // fails the CRC check
  auto end = platform::MakeScopeGuard([&z] { inflateEnd(&z); });
  // The buffers follow the entry's declared sizes; the output one holds a
  // byte more than declared, so that an entry yielding more fails before
  // any of its bytes are written, as with a whole block.
  internal::PieceBuffer in(work_record_.CompressedSize, kBlock);
  internal::PieceBuffer out(
      int64_t{std::max(work_record_.UncompressedSize, 0)} + 1, kBlock);
  bool input_done = false;
  while (true) {
    // Input is refilled only when zlib has consumed everything it was given.
    if (z.avail_in == 0 && !input_done) {
      const int32_t n = ReadInput(in.data(), in.size(), /*decrypt=*/true);
      if (n <= 0) {
        input_done = true;
      } else {
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
      }
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const int32_t produced = out.size() - static_cast<int32_t>(z.avail_out);
    WriteOutput(out.data(), produced, stream, false);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // corrupt data
    // Z_BUF_ERROR means no progress was possible, which is final once input has run out.
    if (rc == Z_BUF_ERROR && input_done && produced == 0) break;  // truncated
    if (input_done && z.avail_in == 0 && produced == 0) break;
  }
}

void TZRUnPack::ExtractEntry(int32_t index, platform::TStream& stream) {
  retry_ = false;
  TZipHeaderInfo* entry = View()->Entry(index);
  // A copy is used so ReadInput can count its CompressedSize down without touching the directory
  // entry.
  work_record_.Assign(*entry);
  if (work_record_.FileName().empty()) {
    ++done_;
    return;
  }
  // DiskNumberStart is 0-based and RequestDisk 1-based.
  if (GetMultiMode() != TMultiMode::mmNone &&
      work_record_.DiskNumberStart != current_disk_)
    RequestDisk(work_record_.DiskNumberStart + 1);
  platform::TStream& archive = *archive_stream_;
  if (archive.Seek(work_record_.LocalHeaderOffset,
                   platform::TSeekOrigin::soBeginning) !=
      work_record_.LocalHeaderOffset)
    throw EFatalUnzipError(kSPrematureEnd);
  uint8_t raw[kLocalHeaderSize];
  if (work_record_.LocalHeaderOffset < 0 ||
      archive.Read(raw, kLocalHeaderSize) !=
          static_cast<int32_t>(kLocalHeaderSize))
    throw EFatalUnzipError(kSPrematureEnd);
  platform::ByteReader lengths(raw, kLocalFileNameLength);
  const uint16_t name_length = lengths.U16();
  // The local header's own name and extra lengths, not the central ones, locate the data.
  const int64_t data_start =
      static_cast<int64_t>(work_record_.LocalHeaderOffset) +
      static_cast<int64_t>(kLocalHeaderSize) + name_length + lengths.U16();

  bool skip = false;
  std::string fname;
  if (OnStartUnZip) OnStartUnZip(this, index, fname, skip);
  if (skip) return;

  const bool encrypted = work_record_.IsEncrypted();
  if (encrypted) {
    // With a data descriptor the check byte is the high byte of the DOS time, otherwise the top
    // byte of the CRC: Crc32 0x1A2B3C4D gives 0x1A.
    const uint8_t check =
        work_record_.HasDataDescriptor()
            ? static_cast<uint8_t>((work_record_.FileDateTime & 0xFFFF) >> 8)
            : static_cast<uint8_t>(work_record_.Crc32 >> 24);
    // The data after the header; a size too small to hold the header
    // leaves no data (the CRC check then fails).
    const int32_t data_size =
        entry->CompressedSize < static_cast<int32_t>(kEncryptionHeaderSize)
            ? 0
            : entry->CompressedSize -
                  static_cast<int32_t>(kEncryptionHeaderSize);
    while (true) {
      // Each attempt re-reads the encryption header from the same place, since checking a password
      // consumes it.
      archive.Seek(data_start, platform::TSeekOrigin::soBeginning);
      uint8_t header[kEncryptionHeaderSize];
      if (archive.Read(header, kEncryptionHeaderSize) !=
          static_cast<int32_t>(kEncryptionHeaderSize))
        throw EFatalUnzipError(kSPrematureEnd);
      // Restored on every attempt because the check leaves only the data after the header counted:
      // 112 declared bytes give 100.
      work_record_.CompressedSize = data_size;
      if (keys_.CheckPasswordHeader(password_, header) == check) break;
      if (OnBadPassword) {
        std::string new_password = password_;
        OnBadPassword(this, index, new_password);
        if (new_password != password_) {
          password_ = new_password;
          continue;
        }
      }
      if (OnSkippingFile)
        OnSkippingFile(this, TSkipReason::srBadPassword, entry->FullName(),
                       index, retry_);
      // A skipped entry no longer counts toward the totals.
      total_ -= entry->UncompressedSize;
      --pending_count_;
      return;
    }
  }

  entry_bytes_ = 0;
  running_crc_ = 0xFFFFFFFFu;
  archive.Seek(data_start + (encrypted ? 12 : 0),
               platform::TSeekOrigin::soBeginning);
  // A method 1-6 decoder that finds its data damaged fails the entry.
  bool decoded = true;
  try {
    switch (work_record_.CompressionMethod) {
      case kMethodStored:
        Unstore(stream, encrypted);
        break;
      case kMethodDeflated:
        Inflate(stream);
        break;
      default:
        if (internal::IsLegacyMethod(work_record_.CompressionMethod)) {
          decoded = internal::DecodeLegacyMethod(
                        work_record_.CompressionMethod,
                        static_cast<uint16_t>(work_record_.Flags),
                        work_record_.UncompressedSize,
                        [this](uint8_t* buffer, int32_t max) {
                          return ReadInput(buffer, max, /*decrypt=*/true);
                        },
                        [this, &stream](uint8_t* data, int32_t count) {
                          WriteOutput(data, count, stream, false);
                        })
                        .ok();
          break;
        }
        // For an unknown method nothing is written, so the entry passes below only if it declares
        // no bytes and a CRC of 0.
        platform::GetHostUi().MessageBox(kSUnknownMethod, kSZipErrorCaption,
                                         platform::MB_OK);
        break;
    }
  } catch (const EBiggerThanUncompressed&) {
    // The entry is cut at its declared size; the checks below decide.
  }

  // An output of another size than the declared one is damaged data even
  // when its CRC happens to match (nothing, or a cut-off prefix, yields a
  // CRC that a forged or damaged header can carry): it fails the check.
  const uint32_t crc = ~running_crc_;
  if (crc == entry->Crc32 && decoded &&
      entry_bytes_ == static_cast<int64_t>(entry->UncompressedSize)) {
    if (OnEndUnZip) OnEndUnZip(this, index, fname);
    ++done_;
    return;
  }
  // For encrypted entries a failure is taken as a wrong password, and a new one from the handler
  // makes RunExtraction try the entry again.
  if (encrypted) {
    if (OnBadPassword) {
      std::string new_password = password_;
      OnBadPassword(this, index, new_password);
      if (new_password != password_) {
        password_ = new_password;
        retry_ = true;
      }
    }
    if (!retry_ && OnSkippingFile)
      OnSkippingFile(this, TSkipReason::srBadPassword, entry->FullName(), index,
                     retry_);
  } else if (OnBadCRC) {
    OnBadCRC(this, static_cast<int32_t>(crc),
             static_cast<int32_t>(entry->Crc32), index);
  }
  // Only an entry given up for good is removed from pending_count_.
  if (!retry_) --pending_count_;
}

}  // namespace archive
