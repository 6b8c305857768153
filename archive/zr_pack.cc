#include "archive/zr_pack.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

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

constexpr int32_t kPiece = 32768;
constexpr int32_t kCrcPiece = 8192;
constexpr int32_t kDirectoryAttribute = 0x10;

std::string LowerAscii(std::string_view s) { return platform::LowerCase(s); }

// Names are code page 936 text: only single-byte characters delimit (the
// trail byte of a double-byte character may be 5Ch, "\").

// A folder entry: a name whose last character is "\".
bool IsFolderName(const std::string& name) {
  return platform::AnsiEndsText("\\", name);
}

// The part after the last '\' or ':'.
std::string FileNamePart(const std::string& name) {
  const size_t cut = platform::AnsiLastDelimiter("\\:", name);
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The part up to and including the last '\' or ':'.
std::string FolderPart(const std::string& name) {
  const size_t cut = platform::AnsiLastDelimiter("\\:", name);
  return cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
}

// Binary (bytes 0-6, 128-255) against text (7-127) counts: 1 (text) when
// the binary count is at most a quarter of the text count, else 0.
int16_t FileTypeOf(const uint8_t* data, size_t n) {
  uint64_t binary = 0;
  uint64_t text = 0;
  for (size_t i = 0; i < n; ++i) {
    if (data[i] <= 6 || data[i] >= 128) {
      ++binary;
    } else {
      ++text;
    }
  }
  return binary <= text / 4 ? 1 : 0;
}

}  // namespace

// State of one run of WriteArchive.
struct TZRPack::Run {
  std::unique_ptr<TLFNFileStream> output;
  std::unique_ptr<TSortedZip> new_dir;
  std::unique_ptr<TSortedZip> name_index;
  TEndCentral new_end;
  TZipKeys keys;
  bool updating = false;
  int32_t written = 0;
  // Progress: the total byte count held by the component (stream entries
  // add nothing to it; a multi-disk run doubles it) and the bytes done.
  int64_t total = 0;
  int64_t done = 0;
  // Multi-disk runs (block or span mode): the room left on the current
  // block or disk, and the temporary file that holds the data of the entry
  // being written.
  bool multi = false;
  bool span = false;
  int64_t room = 0;
  std::string temp_name;
  std::unique_ptr<TLFNFileStream> temp;
  platform::TStream* sink = nullptr;  // where entry data go
  // The name the current block or disk takes, and the temporary file it is
  // written into; finished ones wait in their temporary files and take
  // their names together at the end of a successful run (all are deleted
  // on failure).
  std::string out_name;
  std::string disk_temp;
  struct Disk {
    std::string temp;
    std::string name;
    std::string target;  // the file name leads to (see LinkTarget)
  };
  std::vector<Disk> disks;

  void Append(std::unique_ptr<TZipHeaderInfo> record) {
    new_dir->Add(record.get());
    TZipHeaderInfo* r = record.release();
    name_index->Add(r);
    new_end.TotalEntries = static_cast<uint16_t>(new_end.TotalEntries + 1);
    new_end.EntriesThisDisk = static_cast<int16_t>(new_end.EntriesThisDisk + 1);
  }
};

TZRPack::TZRPack(platform::TComponent* owner, platform::Env* env)
    : TZRUnPack(owner, env) {}

TZRPack::~TZRPack() = default;

void TZRPack::Loaded() {
  TZRUnPack::Loaded();
  check_disk_labels_ = multi_zip_info_.CheckDiskLabels;
  multi_mode_ = multi_zip_info_.MultiMode;
}

void TZRPack::Assign(const TZRPack& source) {
  if (&source == this) return;
  TZRUnPack::Assign(source);
  pack_level_ = source.pack_level_;
  recurse_ = source.recurse_;
  dispose_ = source.dispose_;
  store_paths_ = source.store_paths_;
  relative_paths_ = source.relative_paths_;
  store_volumes_ = source.store_volumes_;
  zip_action_ = source.zip_action_;
  multi_zip_info_.Assign(source.multi_zip_info_);
  store_83_names_ = source.store_83_names_;
  temp_path_ = source.temp_path_;
  skip_if_archive_bit_not_set_ = source.skip_if_archive_bit_not_set_;
  reset_archive_bit_on_zip_ = source.reset_archive_bit_on_zip_;
  exclude_list_.Assign(source.exclude_list_);
  no_compress_list_.Assign(source.no_compress_list_);
  add_dir_entries_on_recurse_ = source.add_dir_entries_on_recurse_;
  OnStartZip = source.OnStartZip;
  OnStartZipInfo = source.OnStartZipInfo;
  OnEndZip = source.OnEndZip;
  OnDisposeFile = source.OnDisposeFile;
  OnDeleteEntry = source.OnDeleteEntry;
  OnNoSuchFile = source.OnNoSuchFile;
  OnZipComplete = source.OnZipComplete;
  OnUpdate = source.OnUpdate;
}

void TZRPack::SetZipName(const std::string& value) {
  if (platform::SameText(value, zip_name_)) return;
  TZRUnPack::SetZipName(value);
}

void TZRPack::SetMultiMode(TMultiMode v) {
  multi_zip_info_.MultiMode = v;
  multi_mode_ = v;
}

void TZRPack::SetCheckDiskLabels(bool v) {
  multi_zip_info_.CheckDiskLabels = v;
  check_disk_labels_ = v;
}

void TZRPack::SetPackLevel(int32_t v) { pack_level_ = std::clamp(v, 0, 9); }

void TZRPack::SetStorePaths(bool v) {
  if (v == store_paths_) return;
  store_paths_ = v;
  if (!v) {
    store_volumes_ = false;
    relative_paths_ = false;
  }
}

void TZRPack::SetRelativePaths(bool v) {
  if (v == relative_paths_) return;
  relative_paths_ = v;
  if (v) {
    store_paths_ = true;
    recurse_ = true;
  }
}

void TZRPack::SetStoreVolumes(bool v) {
  if (v == store_volumes_) return;
  store_volumes_ = v;
  if (v) store_paths_ = true;
}

void TZRPack::StoredNameOf(const std::string& name, std::string* directory,
                           std::string* file_name) const {
  std::string n = name;
  std::string root = root_dir_;
  if (store_83_names_) {
    n = ShortPathOf(*env_, n);
    if (!root.empty()) root = ShortPathOf(*env_, root);
  }
  if (oem_convert_) OemRoundTrip(n);
  const bool folder = IsFolderName(n);
  *file_name = folder ? std::string() : FileNamePart(n);
  directory->clear();
  if (!store_paths_) return;
  std::string d = FolderPart(n) + "\\";
  if (platform::AnsiEndsText("\\\\", d)) d.pop_back();
  if (relative_paths_ && !root.empty() && platform::AnsiStartsText(root, d))
    d = d.substr(root.size());
  if (!store_volumes_) {
    if (d.size() >= 2 && d[1] == ':') d = d.substr(2);
    if (!d.empty() && d[0] == '\\') d = d.substr(1);
  }
  if (!d.empty() && !platform::AnsiEndsText("\\", d)) d.push_back('\\');
  *directory = d;
}

bool TZRPack::NoCompressMatch(const std::string& name,
                              const std::string& file_name) const {
  const std::string lowered_file = LowerAscii(file_name);
  const std::string lowered_name = LowerAscii(name);
  for (int i = 0; i < no_compress_list_.Count(); ++i) {
    const std::string line = LowerAscii(no_compress_list_[i]);
    const bool whole = platform::AnsiPos("\\", line) > 0;
    if (IsMatch(line, whole ? lowered_name : lowered_file)) return true;
  }
  return false;
}

void TZRPack::WriteData(Run& run, const uint8_t* data, int32_t count) {
  if (count <= 0) return;
  const uint8_t* out = data;
  std::vector<uint8_t> copy;
  if (!password_.empty()) {
    copy.assign(data, data + count);
    if (OnEncrypt) {
      OnEncrypt(this, copy.data(), count, password_);
    } else {
      run.keys.EncryptBuffer(copy.data(), copy.size());
    }
    out = copy.data();
  }
  if (run.sink->Write(out, count) != count)
    throw ENotEnoughRoom(kSNotEnoughRoom);
}

std::string TZRPack::BlockName(int32_t number) const {
  return ChangeFileExt(zip_name_, platform::Format(".%3.3d", {number}));
}

void TZRPack::ReportTotal(Run& run, int64_t bytes) {
  run.done += bytes;
  if (OnTotalPercentDone)
    OnTotalPercentDone(this, Percent64(run.total, run.done));
}

void TZRPack::CloseOutput(Run& run) {
  if (!run.output->FlushBuffer()) throw ENotEnoughRoom(kSNotEnoughRoom);
  if (!run.output->Commit())
    throw platform::EWriteError(platform::kSWriteError);
  run.output.reset();
}

std::string TZRPack::LinkTarget(const std::string& name) {
  platform::Result<std::string> target = env_->ResolveLinks(name);
  if (!target.ok()) {
    throw platform::EFCreateError(
        platform::Format(platform::kSFCreateErrorEx,
                         {name, platform::SystemErrorText(target.status())}));
  }
  return target.value();
}

void TZRPack::OpenDisk(Run& run, const std::string& name) {
  // Beside the file the name leads to, so that it can be renamed there.
  run.disk_temp =
      MakeTempFileName(*env_, platform::DirectoryOf(LinkTarget(name)));
  if (run.disk_temp.empty())
    throw platform::EFCreateError(platform::Format(
        platform::kSFCreateErrorEx, {name, "Cannot create a temporary file"}));
  run.out_name = name;
  // Not synced when closed: FinishDisk syncs it (CloseOutput), and a disk
  // of a failed run is deleted.
  run.output = std::make_unique<TLFNFileStream>(
      run.disk_temp, kFileBufferSize, false, platform::fmCreate, env_);
}

void TZRPack::OpenSpanDisk(Run& run, const std::string& name, int64_t keep) {
  OpenDisk(run, name);
  auto free = env_->GetFreeSpace(name);
  if (!free.ok()) throw ENotEnoughRoom(kSNotEnoughRoom);
  run.room = static_cast<int64_t>(
                 std::min<uint64_t>(*free, static_cast<uint64_t>(INT64_MAX))) -
             keep;
}

void TZRPack::FinishDisk(Run& run) {
  CloseOutput(run);
  run.disks.push_back({run.disk_temp, run.out_name, LinkTarget(run.out_name)});
  run.disk_temp.clear();
}

void TZRPack::PlaceDisks(Run& run) {
  // The disks or blocks take their names only once every one of them is
  // complete, so a failed or cancelled run never leaves a part of the set
  // (nor loses the files that had those names before); only a failure of
  // the renames themselves leaves the ones placed before it. Each is a new
  // archive file: it keeps the permissions, owner and group of a file it
  // replaces, else gets those of a new file. A name that is a symbolic link
  // stays one: the file it leads to is replaced. Each folder is synced
  // once, after its renames.
  std::vector<std::string> folders;
  while (!run.disks.empty()) {
    const Run::Disk disk = run.disks.front();
    platform::Status s = env_->FileExists(disk.target)
                             ? env_->CopyFileMode(disk.target, disk.temp)
                             : env_->ApplyNewFileMode(disk.temp);
    if (s.ok()) s = env_->RenameFile(disk.temp, disk.target, true);
    if (!s.ok()) {
      throw platform::EFCreateError(
          platform::Format(platform::kSFCreateErrorEx,
                           {disk.name, platform::SystemErrorText(s)}));
    }
    run.disks.erase(run.disks.begin());
    const std::string folder = platform::DirectoryOf(disk.target);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  for (const std::string& folder : folders)
    (void)env_->SyncDirectory(folder.empty() ? "." : folder);
}

void TZRPack::WriteDiskLabel(Run& run) {
  if (!run.span || !multi_zip_info_.WriteDiskLabels || zip_name_.empty())
    return;
  const char drive =
      static_cast<char>(platform::UpperCase(std::string(1, zip_name_[0]))[0]);
  if (drive != 'A' && drive != 'B') return;
  (void)SetVolumeLabel(std::string(1, drive) + ":\\",
                       platform::Format("PKBACK# %3.3d", {current_disk_ + 1}));
}

void TZRPack::NextDisk(Run& run) {
  const bool sink_is_output = run.sink == run.output.get();
  if (run.span) {
    FinishDisk(run);
    WriteDiskLabel(run);
    // The host names the file of the next disk; without a handler no disk
    // can be named.
    std::string fname = zip_name_;
    if (OnGetNextDisk) {
      OnGetNextDisk(this, current_disk_ + 2, fname);
    } else {
      fname.clear();
    }
    if (fname.empty()) throw EUserCanceled(kSUserCanceledZip);
    // Removable disks share one name; here a name is one file, so a name
    // that already holds a disk of this run (or leads to the file of one)
    // cannot take the next one.
    const std::string target = LinkTarget(fname);
    for (size_t i = 0; i < run.disks.size(); ++i) {
      if (run.disks[i].target == target) {
        throw platform::EFCreateError(platform::Format(
            platform::kSFCreateErrorEx,
            {fname, platform::Format(kSDiskNameInUse,
                                     {static_cast<int32_t>(i + 1)})}));
      }
    }
    ++current_disk_;
    if (OnPrepareNextDisk) OnPrepareNextDisk(this, current_disk_ + 1);
    OpenSpanDisk(run, fname, 0);
  } else {
    FinishDisk(run);
    ++current_disk_;
    OpenDisk(run, BlockName(current_disk_ + 1));
    run.room = multi_zip_info_.BlockSize;
  }
  run.new_end.EntriesThisDisk = 0;
  if (sink_is_output) run.sink = run.output.get();
}

void TZRPack::SaveZipConfiguration(const std::string& file_name, Run& run) {
  // Every central header, then the end record; written the safe way. A
  // failure is shown, not raised: the archive itself is complete.
  platform::TMemoryStream config;
  for (int i = 0; i < run.new_dir->Count(); ++i)
    run.new_dir->Entry(i)->WriteCentralHeader(config);
  run.new_end.WriteEndRecord(config);
  const platform::Status saved =
      platform::ReplaceFileContents(env_, file_name, config.Bytes());
  if (!saved.ok()) {
    platform::GetHostUi().MessageBox(
        saved.code() == platform::StatusCode::kNotFound ||
                saved.code() == platform::StatusCode::kLocked
            ? kSCantCreateZipConfig
            : kSCantSaveZipConfig,
        "", platform::MB_OK);
  }
}

void TZRPack::CopyTempToDisks(Run& run) {
  if (run.room <= 0) NextDisk(run);
  platform::TStream& temp = *run.temp;
  int64_t left = temp.Size();
  temp.SetPosition(0);
  internal::PieceBuffer piece(left, 16384);
  while (left > 0) {
    // A new block that holds no byte (BlockSize 0 or below) would be
    // followed by another one for ever. (A span disk without room is the
    // host's to replace: it names the next one.)
    if (!run.span && run.room <= 0) throw ENotEnoughRoom(kSNotEnoughRoom);
    int64_t n = std::min(left, run.room);
    while (n > 0) {
      const int32_t step = static_cast<int32_t>(
          std::min<int64_t>(n, static_cast<int64_t>(piece.size())));
      if (temp.Read(piece.data(), step) != step)
        throw EFatalUnzipError(kSPrematureEnd);
      if (run.output->Write(piece.data(), step) != step)
        throw ENotEnoughRoom(kSNotEnoughRoom);
      n -= step;
      left -= step;
      run.room -= step;
      ReportTotal(run, step);
    }
    if (left > 0 || run.room <= 0) NextDisk(run);
  }
}

// What an entry's data have given so far: their CRC (not yet inverted),
// the bytes read, and the part of them reported as progress.
struct TZRPack::EntryRead {
  uint32_t crc = 0xFFFFFFFFu;
  int64_t total = 0;
  int64_t reported = 0;
};

std::unique_ptr<TZipHeaderInfo> TZRPack::NewEntryRecord(
    Run& run, const std::string& name, bool folder, std::string* file_name) {
  auto rec = std::make_unique<TZipHeaderInfo>();
  rec->OemConvert = oem_convert_;
  rec->FileDateTime = NowDosDateTime(*env_);
  if (folder) {
    rec->UncompressedSize = 0;
    rec->CompressedSize = 0;
    rec->CompressionMethod = kMethodStored;
    rec->InternalAttributes = 0;
    rec->Crc32 = 0;
    if (env_->DirectoryExists(name))
      rec->ExternalAttributes = kDirectoryAttribute;
  } else {
    if (source_ == nullptr) return nullptr;
    const int64_t size = source_->Size();
    if (size > INT32_MAX) throw ENotEnoughRoom(kSNotEnoughRoom);
    rec->UncompressedSize = static_cast<int32_t>(size);
  }
  std::string directory;
  StoredNameOf(name, &directory, file_name);
  rec->SetFileName(*file_name);
  rec->SetDirectory(directory);
  rec->LocalHeaderOffset = static_cast<int32_t>(run.output->Position());
  rec->InternalAttributes = folder ? 0 : 2;
  rec->DiskNumberStart = static_cast<uint16_t>(current_disk_);
  return rec;
}

std::unique_ptr<TZipHeaderInfo> TZRPack::WriteEntry(Run& run,
                                                    const std::string& name) {
  const bool folder = IsFolderName(name);
  std::string file_name;
  auto rec = NewEntryRecord(run, name, folder, &file_name);
  if (!rec) return nullptr;
  {
    int index = 0;
    if (run.name_index->Search(rec.get(), &index)) {
      bool retry = false;
      if (OnSkippingFile)
        OnSkippingFile(this, TSkipReason::srNoOverwrite, name, -1, retry);
      return nullptr;
    }
  }
  bool skip = false;
  if (OnStartZip) OnStartZip(this, name, *rec, skip);
  if (skip) return nullptr;

  if (run.multi && run.room <= rec->LocalHeaderSize()) NextDisk(run);
  if (run.multi) {
    rec->DiskNumberStart = static_cast<uint16_t>(current_disk_);
    rec->LocalHeaderOffset = static_cast<int32_t>(run.output->Position());
  }
  if (folder) {
    rec->WriteLocalHeader(*run.output);
    if (run.multi) run.room -= rec->LocalHeaderSize();
    if (OnEndZip) OnEndZip(this, name, 0, 0, 0);
    return rec;
  }
  OpenEntrySink(run, *rec);
  const bool encrypted = !password_.empty();
  const int64_t data_start = run.sink->Position();
  if (encrypted) WriteEncryptionHeader(run, *rec);
  EntryRead read;
  source_->SetPosition(0);
  if (pack_level_ == 0 || NoCompressMatch(name, file_name)) {
    StoreEntryData(run, *rec, read);
  } else {
    DeflateEntryData(run, *rec, read);
  }
  FinishEntry(run, *rec, read, data_start, encrypted);
  if (OnEndZip)
    OnEndZip(this, name, rec->UncompressedSize, rec->CompressedSize,
             static_cast<int32_t>(run.output->Position()));
  return rec;
}

void TZRPack::OpenEntrySink(Run& run, TZipHeaderInfo& rec) {
  if (run.multi) {
    // The data go to a temporary file first; the header with its final
    // values is written before them on the current block.
    run.temp_name = MakeTempFileName(*env_, platform::DirectoryOf(zip_name_));
    if (run.temp_name.empty())
      throw platform::EFCreateError(
          platform::Format(platform::kSFCreateErrorEx,
                           {zip_name_, "Cannot create a temporary file"}));
    run.temp = std::make_unique<TLFNFileStream>(
        run.temp_name, kFileBufferSize, false, platform::fmCreate, env_);
    run.sink = run.temp.get();
  } else {
    rec.WriteLocalHeader(*run.output);
  }
}

void TZRPack::WriteEncryptionHeader(Run& run, TZipHeaderInfo& rec) {
  // The check byte of the header is the CRC's high byte: one pass first.
  source_->SetPosition(0);
  uint32_t crc = 0xFFFFFFFFu;
  internal::PieceBuffer piece(source_->Size(), kCrcPiece);
  while (true) {
    const int32_t n = source_->Read(piece.data(), piece.size());
    if (n <= 0) break;
    crc = CrcBuffer(piece.data(), static_cast<size_t>(n), crc);
  }
  source_->SetPosition(0);
  rec.Crc32 = ~crc;
  run.keys.InitKeys(password_);
  uint8_t header[kEncryptionHeaderSize];
  env_->RandomBytes(header, 10);
  platform::StoreLe16(header + 10, static_cast<uint16_t>(rec.Crc32 >> 16));
  run.keys.EncryptBuffer(header, kEncryptionHeaderSize);
  if (run.sink->Write(header, kEncryptionHeaderSize) !=
      static_cast<int32_t>(kEncryptionHeaderSize))
    throw ENotEnoughRoom(kSNotEnoughRoom);
}

void TZRPack::ReportEntryRead(Run& run, const TZipHeaderInfo& rec,
                              EntryRead& read) {
  if (OnFilePercentDone)
    OnFilePercentDone(this, Percent64(rec.UncompressedSize, read.total));
  ReportTotal(run, read.total - read.reported);
  read.reported = read.total;
}

void TZRPack::StoreEntryData(Run& run, TZipHeaderInfo& rec, EntryRead& read) {
  internal::PieceBuffer piece(source_->Size(), kPiece);
  while (true) {
    const int32_t n = source_->Read(piece.data(), piece.size());
    if (n <= 0) break;
    read.crc = CrcBuffer(piece.data(), static_cast<size_t>(n), read.crc);
    read.total += n;
    ReportEntryRead(run, rec, read);
    WriteData(run, piece.data(), n);
  }
  rec.CompressionMethod = kMethodStored;
  rec.InternalAttributes = 0;
}

void TZRPack::DeflateEntryData(Run& run, TZipHeaderInfo& rec, EntryRead& read) {
  z_stream z{};
  if (deflateInit2(&z, pack_level_, Z_DEFLATED, -MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw ENotEnoughRoom(kSNotEnoughRoom);
  auto end = platform::MakeScopeGuard([&z] { deflateEnd(&z); });
  // The first piece is read whole (up to kPiece bytes) whatever the
  // stream's size says; it is not cleared, being read before it is used.
  internal::PieceBuffer in(kPiece, kPiece);
  // The first piece decides the file type; an entry that ends within it
  // is held back so that it can be stored when deflating does not pay.
  int32_t first = 0;
  while (first < kPiece) {
    const int32_t n = source_->Read(in.data() + first, kPiece - first);
    if (n <= 0) break;
    first += n;
  }
  read.crc = CrcBuffer(in.data(), static_cast<size_t>(first), read.crc);
  read.total = first;
  ReportEntryRead(run, rec, read);
  rec.InternalAttributes = FileTypeOf(in.data(), static_cast<size_t>(first));
  uint8_t probe_byte = 0;
  const bool more = first == kPiece && source_->Read(&probe_byte, 1) == 1;
  if (!more) {
    std::vector<uint8_t> packed(deflateBound(&z, static_cast<uLong>(first)));
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(first);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
      throw ENotEnoughRoom(kSNotEnoughRoom);
    const int32_t packed_size = static_cast<int32_t>(z.total_out);
    if (first <= packed_size) {
      WriteData(run, in.data(), first);
      rec.CompressionMethod = kMethodStored;
    } else {
      WriteData(run, packed.data(), packed_size);
      rec.CompressionMethod = kMethodDeflated;
    }
  } else {
    internal::PieceBuffer buffer(kPiece, kPiece);
    auto pump = [&](int flush) {
      do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(kPiece);
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) throw ENotEnoughRoom(kSNotEnoughRoom);
        WriteData(run, buffer.data(),
                  kPiece - static_cast<int32_t>(z.avail_out));
      } while (z.avail_out == 0);
    };
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(first);
    pump(Z_NO_FLUSH);
    z.next_in = &probe_byte;
    z.avail_in = 1;
    read.crc = CrcUpdate(probe_byte, read.crc);
    ++read.total;
    pump(Z_NO_FLUSH);
    while (true) {
      const int32_t n = source_->Read(in.data(), kPiece);
      if (n <= 0) break;
      read.crc = CrcBuffer(in.data(), static_cast<size_t>(n), read.crc);
      read.total += n;
      ReportEntryRead(run, rec, read);
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    rec.CompressionMethod = kMethodDeflated;
  }
  if (rec.CompressionMethod == kMethodDeflated) {
    if (pack_level_ == 1 || pack_level_ == 2) rec.Flags = 4;
    if (pack_level_ == 8 || pack_level_ == 9) rec.Flags = 2;
  }
}

void TZRPack::FinishEntry(Run& run, TZipHeaderInfo& rec, const EntryRead& read,
                          int64_t data_start, bool encrypted) {
  if (read.total > INT32_MAX) throw ENotEnoughRoom(kSNotEnoughRoom);
  rec.UncompressedSize = static_cast<int32_t>(read.total);
  const int64_t data_end = run.sink->Position();
  if (data_end - data_start > INT32_MAX) throw ENotEnoughRoom(kSNotEnoughRoom);
  rec.CompressedSize = static_cast<int32_t>(data_end - data_start);
  rec.Crc32 = ~read.crc;
  if (encrypted) rec.Flags = static_cast<int16_t>(rec.Flags | kFlagEncrypted);
  if (run.multi) {
    rec.WriteLocalHeader(*run.output);
    run.room -= rec.LocalHeaderSize();
    run.sink = run.output.get();
    CopyTempToDisks(run);
    run.temp.reset();
    (void)env_->DeleteFile(run.temp_name);
    run.temp_name.clear();
  } else {
    // The header again, with the final values.
    platform::TStream& out = *run.output;
    out.Seek(rec.LocalHeaderOffset, platform::TSeekOrigin::soBeginning);
    rec.WriteLocalHeader(out);
    out.Seek(data_end, platform::TSeekOrigin::soBeginning);
  }
}

void TZRPack::CopyEntry(Run& run, TZipHeaderInfo& record) {
  platform::TStream& in = *archive_stream_;
  platform::TStream& out = *run.output;
  const int32_t old_offset = record.LocalHeaderOffset;
  uint8_t raw[kLocalHeaderSize];
  if (old_offset < 0 ||
      in.Seek(old_offset, platform::TSeekOrigin::soBeginning) != old_offset ||
      in.Read(raw, kLocalHeaderSize) != static_cast<int32_t>(kLocalHeaderSize))
    throw EFatalUnzipError(kSPrematureEnd);
  if (record.CompressedSize < 0) throw EBadZipFile(kSNotAValidZipFile);
  platform::ByteReader lengths(raw, kLocalFileNameLength);
  const uint16_t old_name_length = lengths.U16();
  record.LocalExtraLength = lengths.U16();
  // The local extra field is copied with its own length, and the central
  // header claims none (its bytes are not carried over), so both headers
  // stay true to the bytes that follow them.
  record.CentralExtraLength = record.LocalExtraLength;
  record.WriteLocalHeader(out);
  record.CentralExtraLength = 0;
  in.Seek(static_cast<int64_t>(old_offset) + kLocalHeaderSize + old_name_length,
          platform::TSeekOrigin::soBeginning);
  int64_t left =
      static_cast<int64_t>(record.LocalExtraLength) + record.CompressedSize;
  if (record.HasDataDescriptor()) left += kDataDescriptorSize;
  internal::PieceBuffer piece(left, kPiece);
  while (left > 0) {
    const int32_t n =
        static_cast<int32_t>(std::min<int64_t>(left, piece.size()));
    if (in.Read(piece.data(), n) != n) throw EFatalUnzipError(kSPrematureEnd);
    if (out.Write(piece.data(), n) != n) throw ENotEnoughRoom(kSNotEnoughRoom);
    left -= n;
  }
}

void TZRPack::CarryOver(Run& run) {
  for (int i = 0; base_list_ && i < base_list_->Count(); ++i) {
    TZipHeaderInfo* old = base_list_->Entry(i);
    if (old->HasComment() && !old->FileComment()) {
      EntryComment(i);
      old = base_list_->Entry(i);
    }
    const std::string old_name = LowerAscii(old->FullName());
    int match = -1;
    for (int j = 0; j < files_list_.Count(); ++j) {
      std::string directory;
      std::string file_name;
      StoredNameOf(files_list_[j], &directory, &file_name);
      if (LowerAscii(directory + file_name) == old_name) {
        match = j;
        break;
      }
    }
    if (match >= 0) {
      if (OnUpdate) OnUpdate(this, TUpdateAction::uaReplacing, i);
      const std::string name = files_list_[match];
      files_list_.Delete(match);
      auto rec = WriteEntry(run, name);
      if (rec) {
        run.Append(std::move(rec));
        ++run.written;
      }
      continue;
    }
    auto rec = std::make_unique<TZipHeaderInfo>();
    rec->Assign(*old);
    rec->OemConvert = oem_convert_;
    CopyEntry(run, *rec);
    run.Append(std::move(rec));
  }
}

void TZRPack::WriteBody(Run& run) {
  run.new_dir = std::make_unique<TSortedZip>(platform::TDuplicates::dupError);
  run.name_index = std::make_unique<TSortedZip>(platform::TDuplicates::dupError,
                                                /*owns_objects=*/false);
  run.name_index->SortMode = TZipSortMode::ByName;
  run.new_end.Clear();
  if (run.updating || end_record_.DirectoryModified) {
    if (run.updating) ArchiveComment();
    run.new_end.Assign(end_record_);
    run.new_end.TotalEntries = 0;
    run.new_end.EntriesThisDisk = 0;
    run.new_end.DirectoryModified = false;
  }
  if (run.updating) CarryOver(run);
  if (files_list_.Count() > 0) {
    bool stop_now = false;
    if (OnStartZipInfo)
      OnStartZipInfo(this, files_list_.Count(), run.total, run.new_end,
                     stop_now);
    if (stop_now) throw EUserCanceled(kSUserCanceledZip);
  }
  for (int j = 0; j < files_list_.Count(); ++j) {
    auto rec = WriteEntry(run, files_list_[j]);
    if (rec) {
      run.Append(std::move(rec));
      ++run.written;
    }
  }
  const int64_t central_start = run.output->Position();
  if (central_start > INT32_MAX) throw ENotEnoughRoom(kSNotEnoughRoom);
  run.new_end.CentralOffset = static_cast<int32_t>(central_start);
  run.new_end.CentralStartDisk = static_cast<uint16_t>(current_disk_);
  int64_t central_size = 0;
  for (int i = 0; i < run.new_dir->Count(); ++i) {
    TZipHeaderInfo* e = run.new_dir->Entry(i);
    if (run.multi && run.room < e->CentralHeaderSize()) {
      NextDisk(run);
      if (i == 0) {
        run.new_end.CentralOffset = 0;
        run.new_end.CentralStartDisk = static_cast<uint16_t>(current_disk_);
      }
    }
    const int64_t before = run.output->Position();
    e->WriteCentralHeader(*run.output);
    const int64_t size = run.output->Position() - before;
    central_size += size;
    run.room -= size;
  }
  run.new_end.CentralSize = static_cast<uint32_t>(central_size);
  if (run.multi && run.room < run.new_end.EndRecordSize()) NextDisk(run);
  run.new_end.ThisDisk = static_cast<uint16_t>(current_disk_);
  run.new_end.Signature = kEndSignature;
  run.new_end.WriteEndRecord(*run.output);
}

int32_t TZRPack::WriteArchive() {
  if (platform::Trim(zip_name_).empty()) return 0;
  const TZipSortMode saved_sort = sort_mode_;
  const bool saved_keep = keep_zip_open_;
  keep_zip_open_ = true;
  ApplySortMode(TZipSortMode::ByNone);
  current_disk_ = 0;

  Run run;
  auto restore = [&] {
    if (base_list_) ApplySortMode(saved_sort);
    sort_mode_ = saved_sort;
    keep_zip_open_ = saved_keep;
    CloseArchiveStream();
    files_list_.Clear();
  };
  try {
    const TMultiMode mode = GetMultiMode();
    // A multi-disk run (block files or disks) writes a new archive; only a
    // run in one file updates the archive it names.
    run.multi = mode != TMultiMode::mmNone;
    run.span = mode == TMultiMode::mmSpan;
    run.updating = !run.multi && env_->FileExists(zip_name_);
    if (run.updating) OpenArchiveStream();  // fails for a non-archive
    std::string name = zip_name_;
    if (!run.multi) {
      // The new archive is written to a temporary file beside the old one
      // and renamed into place with the old one's permissions (a new
      // archive: those of any new file), also when there is no old one yet.
      bool placed = false;
      const platform::Status replaced = platform::ReplaceFileWith(
          env_, zip_name_,
          [&](const std::string& temp) {
            try {
              // Closed unsynced: the replacement syncs the file itself.
              run.output = std::make_unique<TLFNFileStream>(
                  temp, kFileBufferSize, false, platform::fmCreate, env_);
              run.sink = run.output.get();
              WriteBody(run);
              if (!run.output->FlushBuffer())
                throw ENotEnoughRoom(kSNotEnoughRoom);
              run.output.reset();
            } catch (...) {
              run.output.reset();
              throw;
            }
            archive_stream_.reset();  // the old archive is no longer read
            return platform::Status::Ok();
          },
          &placed);
      // A failed folder sync after the rename leaves the new archive in
      // place and complete: the run has done its work.
      if (!replaced.ok() && !placed) {
        throw platform::EFCreateError(
            platform::Format(platform::kSFCreateErrorEx,
                             {zip_name_, platform::SystemErrorText(replaced)}));
      }
    } else {
      if (multi_zip_info_.SaveZipInfoOnFirstDisk) {
        multi_zip_info_.SaveOnFirstDisk +=
            files_list_.Count() * (store_paths_ ? 83 : 58) +
            end_record_.CommentLength + 2070;
      }
      run.total *= 2;  // every byte is written twice: temporary, then disk
      if (run.span) {
        OpenSpanDisk(run, zip_name_, multi_zip_info_.SaveOnFirstDisk);
      } else {
        OpenDisk(run, BlockName(1));
        run.room = multi_zip_info_.FirstBlockSize;
      }
      run.sink = run.output.get();
      WriteBody(run);
      archive_stream_.reset();
      // A single block file takes the archive's name.
      if (!run.span && current_disk_ == 0) run.out_name = zip_name_;
      FinishDisk(run);
      WriteDiskLabel(run);
      // With several disks or blocks the archive is named by the last one,
      // which holds the end record.
      name = run.disks.back().name;
      PlaceDisks(run);
      // The configuration file lies beside the first disk or block.
      if (current_disk_ > 0 && multi_zip_info_.SaveZipInfoOnFirstDisk)
        SaveZipConfiguration(ChangeFileExt(zip_name_, ".zfc"), run);
    }
    ResetArchive();
    SetMultiMode(mode);
    zip_name_ = name;
    end_record_.Assign(run.new_end);
    end_record_.DirectoryModified = false;
    base_list_ = std::move(run.new_dir);
    EntriesChanged();  // the records carried over keep their flags
    RememberArchiveStamp();
    if (OnTotalPercentDone) OnTotalPercentDone(this, 100);
  } catch (...) {
    run.output.reset();
    run.temp.reset();
    if (!run.disk_temp.empty()) (void)env_->DeleteFile(run.disk_temp);
    for (const Run::Disk& disk : run.disks) (void)env_->DeleteFile(disk.temp);
    if (!run.temp_name.empty()) (void)env_->DeleteFile(run.temp_name);
    restore();
    throw;
  }
  restore();
  return run.written;
}

int32_t TZRPack::AddStreamEntry(platform::TStream* stream,
                                const std::string& entry_name) {
  if (stream == nullptr || platform::Trim(entry_name).empty()) return 0;
  source_ = stream;
  auto done = platform::MakeScopeGuard([this] {
    source_ = nullptr;
    CloseArchiveStream();
  });
  stream->SetPosition(0);
  files_list_.Clear();
  files_list_.Add(entry_name);
  const int32_t count = WriteArchive();
  if (OnZipComplete) OnZipComplete(this, count);
  return count;
}

void TZRPack::SetEntryName(int32_t index, const std::string& new_name) {
  CheckIndex(index);
  TZipHeaderInfo* entry = View()->Entry(index);
  if (new_name == entry->FileName()) return;
  entry->SetFileName(new_name);
  EntriesChanged();
  end_record_.DirectoryModified = true;
}

void TZRPack::RewriteArchive() {
  if (!end_record_.DirectoryModified) return;
  files_list_.Clear();
  WriteArchive();
  end_record_.DirectoryModified = false;
  ReadDirectory();
}

}  // namespace archive
