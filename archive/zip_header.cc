/*
 * Reads and writes the per-entry headers and the end-of-directory record of an archive, and keeps
 * entries in pointer lists ordered by a chosen key. TZipHeaderInfo parses the 30 bytes both header
 * kinds share through SharedFields and then the name, which it splits into a directory and a file
 * name using backslashes. Writing rejoins the two parts, turns backslashes into slashes and
 * applies the OEM conversion when OemConvert is set. TEndCentral scans the stream's tail backwards
 * for the last end signature. TObjectList holds raw pointers, TSortedObjectList places each insert
 * by binary search under a duplicates policy, and TSortedZip supplies the comparison from
 * SortMode.
 */
#include "archive/zip_header.h"

#include <algorithm>
#include <span>

#include "archive/messages.h"
#include "archive/zip_format.h"
#include "archive/zip_lib.h"
#include "platform/base/errors.h"
#include "platform/base/little_endian.h"
#include "platform/text/ansi_text.h"
#include "platform/text/string_utils.h"

namespace archive {
namespace {

// Reads exactly n bytes into out (resized); false on a short read. Refuses
// lengths past the stream's end before allocating.
bool ReadExact(platform::TStream& stream, size_t n, std::string& out) {
  // The output is emptied first, so a zero length succeeds with an empty result and never touches
  // the stream.
  out.clear();
  if (n == 0) return true;
  const int64_t pos = stream.Position();
  // A negative position, or fewer bytes left than n, fails before the resize, so a header that
  // claims 65535 name bytes near the end of a stream costs no allocation.
  if (pos < 0 || stream.Size() - pos < static_cast<int64_t>(n)) return false;
  out.resize(n);
  return stream.Read(out.data(), static_cast<int32_t>(n)) ==
         static_cast<int32_t>(n);
}

int CompareNoCase(const std::string& a, const std::string& b) {
  return platform::CompareText(a, b);
}

// The bytes a header read got (none when the read failed).
std::span<const uint8_t> GotBytes(const uint8_t* h, int32_t got) {
  // A negative Read result becomes an empty span, so the reader sees no bytes rather than the
  // uninitialised rest of the buffer.
  return {h, static_cast<size_t>(std::max(got, 0))};
}

// The first 30 bytes, which the local and the central header share, in their
// stored order (zip_format.h asserts that the offsets follow each other).
struct SharedFields {
  uint32_t file_date_time;
  uint32_t uncompressed_size;
  uint16_t flags;
  uint32_t compressed_size;
  uint32_t signature;
  uint16_t version_needed;
  uint32_t crc32;
  uint16_t compression_method;
  uint16_t file_name_length;
  uint16_t extra_length;
};

// Fields are read in SharedFields order; callers check r.ok() once after all reads rather than
// after each field.
SharedFields ReadSharedFields(platform::ByteReader& r) {
  SharedFields f;
  f.file_date_time = r.U32();
  f.uncompressed_size = r.U32();
  f.flags = r.U16();
  f.compressed_size = r.U32();
  f.signature = r.U32();
  f.version_needed = r.U16();
  f.crc32 = r.U32();
  f.compression_method = r.U16();
  f.file_name_length = r.U16();
  f.extra_length = r.U16();
  return f;
}

// Copies what both header kinds store alike. The extra length is left to the caller because it
// goes to LocalExtraLength or CentralExtraLength depending on the header. Sizes are reinterpreted
// as signed 32-bit values.
void AssignSharedFields(const SharedFields& f, TZipHeaderInfo& to) {
  to.VersionNeeded = static_cast<int16_t>(f.version_needed);
  to.Flags = static_cast<int16_t>(f.flags);
  to.CompressionMethod = f.compression_method;
  to.FileDateTime = FixDosDateTime(f.file_date_time);
  to.Crc32 = f.crc32;
  to.CompressedSize = static_cast<int32_t>(f.compressed_size);
  to.UncompressedSize = static_cast<int32_t>(f.uncompressed_size);
  to.FileNameLength = f.file_name_length;
}

}  // namespace

// ---- TZipHeaderInfo ----

void TZipHeaderInfo::Clear() {
  // Restores the values a new entry starts with; the in-class initialisers in the header hold the
  // same numbers.
  VersionMadeBy = 20;
  VersionNeeded = 20;
  Flags = 0;
  CompressionMethod = 8;
  FileDateTime = 0;
  Crc32 = 0xFFFFFFFFu;
  CompressedSize = 0;
  UncompressedSize = 0;
  FileNameLength = 0;
  CentralExtraLength = 0;
  LocalExtraLength = 0;
  FileCommentLength = 0;
  DiskNumberStart = 0;
  InternalAttributes = 1;
  ExternalAttributes = 32;
  LocalHeaderOffset = 0;
  CentralHeaderOffset = 0;
  file_name_.clear();
  directory_.clear();
  file_comment_.reset();
  ToExtract = false;
  Selected = false;
  OemConvert = false;
}

void TZipHeaderInfo::Assign(const TZipHeaderInfo& source) {
  if (&source == this) return;
  VersionMadeBy = source.VersionMadeBy;
  VersionNeeded = source.VersionNeeded;
  Flags = source.Flags;
  CompressionMethod = source.CompressionMethod;
  FileDateTime = source.FileDateTime;
  Crc32 = source.Crc32;
  CompressedSize = source.CompressedSize;
  UncompressedSize = source.UncompressedSize;
  FileNameLength = source.FileNameLength;
  CentralExtraLength = source.CentralExtraLength;
  LocalExtraLength = source.LocalExtraLength;
  FileCommentLength = source.FileCommentLength;
  DiskNumberStart = source.DiskNumberStart;
  InternalAttributes = source.InternalAttributes;
  ExternalAttributes = source.ExternalAttributes;
  LocalHeaderOffset = source.LocalHeaderOffset;
  CentralHeaderOffset = source.CentralHeaderOffset;
  file_name_ = source.file_name_;
  directory_ = source.directory_;
  ToExtract = source.ToExtract;
  Selected = source.Selected;
  // The comment text is shared only when the source both claims a comment and has its text loaded.
  // FileCommentLength is still copied above, and WriteCentralHeader writes 0 for a length that has
  // no loaded text.
  if (source.FileCommentLength != 0 && source.file_comment_) {
    file_comment_ = source.file_comment_;
  } else {
    file_comment_.reset();
  }
}

void TZipHeaderInfo::SetFileName(const std::string& value) {
  // An unchanged name returns early. Otherwise FileNameLength follows the new total: directory
  // "FOLDER\" (7 bytes) plus "N.DAT" (5 bytes) gives 12.
  if (value == file_name_) return;
  file_name_ = value;
  FileNameLength = static_cast<uint16_t>(
      std::min<size_t>(directory_.size() + file_name_.size(), 0xFFFF));
}

void TZipHeaderInfo::SetDirectory(const std::string& value) {
  std::string v = value;
  // The check works by character, not by last byte, so a directory ending in a double-byte
  // character whose trail byte is 5Ch still gets its own separator. An empty value stays empty and
  // adds no bytes.
  if (!v.empty() && !platform::AnsiEndsText("\\", v)) v.push_back('\\');
  if (v == directory_) return;
  directory_ = v;
  FileNameLength = static_cast<uint16_t>(
      std::min<size_t>(directory_.size() + file_name_.size(), 0xFFFF));
}

void TZipHeaderInfo::SetFileComment(const std::string& text) {
  if (text.empty()) {
    file_comment_.reset();
    FileCommentLength = 0;
  } else {
    // The text is cut to 65535 bytes so its length fits the 16-bit FileCommentLength; an empty
    // text drops the stored comment and the length together.
    file_comment_ = text.substr(0, 0xFFFF);
    FileCommentLength = static_cast<uint16_t>(file_comment_->size());
  }
}

// The fixed part plus the variable name and extra bytes; a local header carries no comment.
int64_t TZipHeaderInfo::LocalHeaderSize() const {
  return static_cast<int64_t>(kLocalHeaderSize) + FileNameLength +
         LocalExtraLength;
}

// The comment length is counted as claimed, whether or not the comment text is loaded.
int64_t TZipHeaderInfo::CentralHeaderSize() const {
  return static_cast<int64_t>(kCentralHeaderSize) + FileNameLength +
         CentralExtraLength + FileCommentLength;
}

void TZipHeaderInfo::ToOem(std::string& name) const {
  if (OemConvert) name = platform::CharToOem(name);
}

void TZipHeaderInfo::FromOem(std::string& name) const {
  if (OemConvert) name = platform::OemToChar(name);
}

void TZipHeaderInfo::SplitName(std::string name) {
  // Separators are unified to backslashes first, so a name stored with slashes splits the same
  // way.
  BackslashesFromSlashes(name);
  // The last single-byte "\" or ":" (never the trail byte of a character).
  const size_t cut = platform::AnsiLastDelimiter("\\:", name);
  file_name_.clear();
  directory_.clear();
  // With no separator the whole name is the file name and the directory stays empty, as for
  // "PROFILE.INI".
  if (cut == std::string::npos) {
    file_name_ = name;
  } else {
    file_name_ = name.substr(cut + 1);
    directory_ = name.substr(0, cut + 1);
    // The directory keeps the separator found at cut, so a backslash is added here only when the
    // cut fell on ':'.
    if (!platform::AnsiEndsText("\\", directory_)) directory_.push_back('\\');
  }
}

std::string TZipHeaderInfo::StoredName() const {
  std::string name = directory_ + file_name_;
  // The name is cut or zero-padded to FileNameLength so the bytes written match the length already
  // stored in the header, even if that public field was changed directly. Backslashes become
  // slashes before the OEM conversion.
  name.resize(FileNameLength, '\0');
  SlashesFromBackslashes(name);
  ToOem(name);
  return name;
}

bool TZipHeaderInfo::ReadLocalHeader(platform::TStream& stream) {
  // The start position serves both to roll back on failure and as LocalHeaderOffset on success.
  const int64_t p = stream.Position();
  uint8_t h[kLocalHeaderSize];
  // The reader spans only the bytes actually read; r.ok() below judges whether all 30 were there.
  platform::ByteReader r(GotBytes(h, stream.Read(h, kLocalHeaderSize)));
  const SharedFields f = ReadSharedFields(r);
  std::string name;
  // Any failure (a short header, another signature, or a name longer than what remains) puts the
  // stream back where it stood before the call.
  if (!r.ok() || f.signature != kLocalSignature ||
      !ReadExact(stream, f.file_name_length, name)) {
    stream.Seek(p, platform::TSeekOrigin::soBeginning);
    return false;
  }
  BackslashesFromSlashes(name);
  FromOem(name);
  // Fields that only the central header holds are zeroed, because a local header gives no value
  // for them.
  VersionMadeBy = 0;
  AssignSharedFields(f, *this);
  LocalExtraLength = f.extra_length;
  FileCommentLength = 0;
  DiskNumberStart = 0;
  InternalAttributes = 0;
  ExternalAttributes = 0;
  CentralHeaderOffset = 0;
  SplitName(name);
  file_comment_.reset();
  ToExtract = false;
  Selected = false;
  LocalHeaderOffset = static_cast<int32_t>(p);
  return true;
}

bool TZipHeaderInfo::ReadCentralHeader(platform::TStream*& stream,
                                       const TNextDiskProc& next_disk) {
  // The start position becomes CentralHeaderOffset on success and is the rollback target on
  // failure.
  const int64_t p = stream->Position();
  uint8_t h[kCentralHeaderSize];
  // A negative Read result counts as nothing read.
  int32_t got = std::max(stream->Read(h, kCentralHeaderSize), 0);
  // A header cut at the end of a disk (nothing read, or at least its
  // signature) goes on at the start of the next.
  if (got < static_cast<int32_t>(kCentralHeaderSize) && next_disk &&
      (got == 0 ||
       platform::ByteReader(GotBytes(h, got), kCentralSignatureOffset).U32() ==
           kCentralSignature)) {
    // The callback replaces the caller's stream pointer, which is why the pointer is passed by
    // reference. The missing bytes are then read from the new disk into the rest of h.
    stream = next_disk(this);
    const int32_t more =
        stream->Read(h + got, static_cast<int32_t>(kCentralHeaderSize) - got);
    // A failed second read adds nothing, so the header stays short and the checks below fail.
    if (more > 0) got += more;
  }
  platform::ByteReader r(GotBytes(h, got));
  const SharedFields f = ReadSharedFields(r);
  // The six fields found only in the central header follow the 30 shared bytes, in stored order.
  const uint16_t made_by = r.U16();
  const uint16_t comment_length = r.U16();
  const uint16_t disk_number_start = r.U16();
  const uint16_t internal_attributes = r.U16();
  const uint32_t external_attributes = r.U32();
  const uint32_t local_header_offset = r.U32();
  std::string name;
  if (!r.ok() || f.signature != kCentralSignature ||
      !ReadExact(*stream, f.file_name_length, name)) {
    stream->Seek(p, platform::TSeekOrigin::soBeginning);
    return false;
  }
  BackslashesFromSlashes(name);
  // The high byte of VersionMadeBy is the host system. Names are converted from OEM only when it
  // is 0 (MS-DOS), so names written on other hosts stay as stored even with OemConvert set.
  if ((made_by >> 8) == 0) FromOem(name);
  VersionMadeBy = static_cast<int16_t>(made_by);
  AssignSharedFields(f, *this);
  CentralExtraLength = f.extra_length;
  // The comment length is recorded but its text is not read, so the stream stands right after the
  // name and file_comment_ is reset below.
  FileCommentLength = comment_length;
  DiskNumberStart = disk_number_start;
  InternalAttributes = static_cast<int16_t>(internal_attributes);
  ExternalAttributes = static_cast<int32_t>(external_attributes);
  LocalHeaderOffset = static_cast<int32_t>(local_header_offset);
  SplitName(name);
  file_comment_.reset();
  ToExtract = false;
  Selected = false;
  CentralHeaderOffset = static_cast<int32_t>(p);
  return true;
}

void TZipHeaderInfo::WriteLocalHeader(platform::TStream& stream) {
  // The offset is taken before writing, so it names the first byte of this header.
  LocalHeaderOffset = static_cast<int32_t>(stream.Position());
  uint8_t h[kLocalHeaderSize];
  // The ten stores below cover all 30 bytes of h, each at its own offset from zip_format.h.
  platform::StoreLe32(h + kLocalFileDateTime, FileDateTime);
  platform::StoreLe32(h + kLocalUncompressedSize,
                      static_cast<uint32_t>(UncompressedSize));
  platform::StoreLe16(h + kLocalFlags, static_cast<uint16_t>(Flags));
  platform::StoreLe32(h + kLocalCompressedSize,
                      static_cast<uint32_t>(CompressedSize));
  platform::StoreLe32(h + kLocalSignatureOffset, kLocalSignature);
  platform::StoreLe16(h + kLocalVersionNeeded,
                      static_cast<uint16_t>(VersionNeeded));
  platform::StoreLe32(h + kLocalCrc32, Crc32);
  platform::StoreLe16(h + kLocalCompressionMethod, CompressionMethod);
  platform::StoreLe16(h + kLocalFileNameLength, FileNameLength);
  platform::StoreLe16(h + kLocalExtraLength, CentralExtraLength);
  stream.WriteBuffer(h, kLocalHeaderSize);
  // An empty name writes nothing after the fixed part.
  if (FileNameLength != 0) {
    const std::string name = StoredName();
    stream.WriteBuffer(name.data(), static_cast<int32_t>(name.size()));
  }
}

// Writes the shared fields the same way as the local header, plus the fields only the central
// header has. No offset is recorded here, so CentralHeaderOffset keeps its value.
void TZipHeaderInfo::WriteCentralHeader(platform::TStream& stream) {
  uint8_t h[kCentralHeaderSize];
  platform::StoreLe32(h + kCentralFileDateTime, FileDateTime);
  platform::StoreLe32(h + kCentralUncompressedSize,
                      static_cast<uint32_t>(UncompressedSize));
  platform::StoreLe16(h + kCentralFlags, static_cast<uint16_t>(Flags));
  platform::StoreLe32(h + kCentralCompressedSize,
                      static_cast<uint32_t>(CompressedSize));
  platform::StoreLe32(h + kCentralSignatureOffset, kCentralSignature);
  platform::StoreLe16(h + kCentralVersionNeeded,
                      static_cast<uint16_t>(VersionNeeded));
  platform::StoreLe32(h + kCentralCrc32, Crc32);
  platform::StoreLe16(h + kCentralCompressionMethod, CompressionMethod);
  platform::StoreLe16(h + kCentralFileNameLength, FileNameLength);
  platform::StoreLe16(h + kCentralExtraLength, CentralExtraLength);
  platform::StoreLe16(h + kCentralVersionMadeBy,
                      static_cast<uint16_t>(VersionMadeBy));
  // A comment that is not loaded is not written, so its length is not
  // claimed either (the header would otherwise promise missing bytes).
  const uint16_t comment_length =
      (FileCommentLength != 0 && file_comment_) ? FileCommentLength : 0;
  platform::StoreLe16(h + kCentralFileCommentLength, comment_length);
  platform::StoreLe16(h + kCentralDiskNumberStart, DiskNumberStart);
  platform::StoreLe16(h + kCentralInternalAttributes,
                      static_cast<uint16_t>(InternalAttributes));
  platform::StoreLe32(h + kCentralExternalAttributes,
                      static_cast<uint32_t>(ExternalAttributes));
  platform::StoreLe32(h + kCentralLocalHeaderOffset,
                      static_cast<uint32_t>(LocalHeaderOffset));
  stream.WriteBuffer(h, kCentralHeaderSize);
  if (FileNameLength != 0) {
    const std::string name = StoredName();
    stream.WriteBuffer(name.data(), static_cast<int32_t>(name.size()));
  }
  if (comment_length != 0) {
    std::string comment = *file_comment_;
    // The text is zero-padded to the header's length in case it is shorter than FileCommentLength,
    // a public field that can be set apart from SetFileComment.
    comment.resize(comment_length, '\0');
    stream.WriteBuffer(comment.data(), comment_length);
  }
}

// ---- TEndCentral ----

void TEndCentral::Clear() {
  // The signature is preset, so a record written from a cleared object still carries the end
  // signature.
  Signature = kEndSignature;
  ThisDisk = 0;
  CentralStartDisk = 0;
  EntriesThisDisk = 0;
  TotalEntries = 0;
  CentralSize = 0;
  CentralOffset = 0;
  CommentLength = 0;
  comment_.reset();
  CommentPosition = 0;
  DirectoryModified = false;
}

void TEndCentral::Assign(const TEndCentral& source) {
  if (&source == this) return;
  Signature = source.Signature;
  ThisDisk = source.ThisDisk;
  CentralStartDisk = source.CentralStartDisk;
  EntriesThisDisk = source.EntriesThisDisk;
  TotalEntries = source.TotalEntries;
  CentralSize = source.CentralSize;
  CentralOffset = source.CentralOffset;
  CommentLength = source.CommentLength;
  // With a loaded comment, CommentLength is taken from its text and overrides the copied value.
  // Without one, the copied length stays and WriteEndRecord writes 0 for it.
  if (source.comment_) {
    comment_ = source.comment_;
    CommentLength = static_cast<uint16_t>(comment_->size());
  } else {
    comment_.reset();
  }
  CommentPosition = source.CommentPosition;
}

bool TEndCentral::FindEndRecord(platform::TStream& stream) {
  // Both kNotFound and kUnreadable become false.
  return SearchEndRecord(stream) == TEndSearch::kFound;
}

TEndCentral::TEndSearch TEndCentral::SearchEndRecord(
    platform::TStream& stream) {
  const int64_t size = stream.Size();
  // A stream too short for a record: an empty stream counts as found (an empty archive), with the
  // fields left as they were, while 1 to 21 bytes count as not found.
  if (size < static_cast<int64_t>(kEndRecordSize))
    return size == 0 ? TEndSearch::kFound : TEndSearch::kNotFound;
  // Only the last kMaxEndSearch bytes are searched. For example, a 65657-byte stream is read from
  // offset 100.
  const int64_t n = std::min<int64_t>(size, kMaxEndSearch);
  std::vector<uint8_t> tail(static_cast<size_t>(n));
  // A seek or read that stops short reports kUnreadable rather than kNotFound.
  if (stream.Seek(size - n, platform::TSeekOrigin::soBeginning) != size - n)
    return TEndSearch::kUnreadable;
  if (stream.Read(tail.data(), static_cast<int32_t>(n)) != n)
    return TEndSearch::kUnreadable;
  const uint8_t first = static_cast<uint8_t>(kEndSignature & 0xFF);
  // The scan runs backwards from the last place a whole record fits. A signature inside the final
  // 21 bytes is never taken, and the record nearest the end wins.
  for (int64_t i = n - static_cast<int64_t>(kEndRecordSize); i >= 0; --i) {
    // The signature's low byte is stored first, so testing it first skips most positions before a
    // full 32-bit read.
    if (tail[static_cast<size_t>(i)] != first) continue;
    platform::ByteReader r(tail, static_cast<size_t>(i));
    if (r.U32() != kEndSignature) continue;
    Signature = kEndSignature;
    ThisDisk = r.U16();
    CentralStartDisk = r.U16();
    EntriesThisDisk = static_cast<int16_t>(r.U16());
    TotalEntries = r.U16();
    CentralSize = r.U32();
    CentralOffset = static_cast<int32_t>(r.U32());
    CommentLength = r.U16();
    comment_.reset();
    // The stream offset right after the 22-byte record, where its comment would begin. A record at
    // tail index 100 of a tail starting at stream offset 0 gives 122.
    CommentPosition = static_cast<int32_t>(
        size - n + i + static_cast<int64_t>(kEndRecordSize));
    return TEndSearch::kFound;
  }
  return TEndSearch::kNotFound;
}

void TEndCentral::WriteEndRecord(platform::TStream& stream) {
  uint8_t r[kEndRecordSize];
  // A length without loaded text is written as 0, so the record never promises comment bytes it
  // does not carry.
  const uint16_t comment_length = comment_ ? CommentLength : 0;
  platform::StoreLe32(r + kEndSignatureOffset, Signature);
  platform::StoreLe16(r + kEndThisDisk, ThisDisk);
  platform::StoreLe16(r + kEndCentralStartDisk, CentralStartDisk);
  platform::StoreLe16(r + kEndEntriesThisDisk,
                      static_cast<uint16_t>(EntriesThisDisk));
  platform::StoreLe16(r + kEndTotalEntries, TotalEntries);
  platform::StoreLe32(r + kEndCentralSize, CentralSize);
  platform::StoreLe32(r + kEndCentralOffset,
                      static_cast<uint32_t>(CentralOffset));
  platform::StoreLe16(r + kEndCommentLength, comment_length);
  stream.WriteBuffer(r, kEndRecordSize);
  if (comment_length != 0) {
    std::string comment = *comment_;
    // Zero-padded to CommentLength so the written bytes match the length stored in the record.
    comment.resize(comment_length, '\0');
    stream.WriteBuffer(comment.data(), comment_length);
  }
}

void TEndCentral::SetComment(const std::string& text) {
  if (text.empty()) {
    comment_.reset();
    CommentLength = 0;
  } else {
    // Cut to 65535 bytes so the length fits the 16-bit CommentLength.
    comment_ = text.substr(0, 0xFFFF);
    CommentLength = static_cast<uint16_t>(comment_->size());
  }
}

// ---- TObjectList ----

TObjectList::~TObjectList() {
  // An owning list deletes every pointer still held; Clear and Extract drop pointers without
  // deleting them.
  if (OwnsObjects)
    for (platform::TObject* o : items_) delete o;
}

void TObjectList::Error(int index) const {
  // This always throws, so the bounds checks that call it never fall through to the access.
  throw platform::EListError(platform::Format(kSListIndex, {index}));
}

void TObjectList::FreeObject(platform::TObject* object) {
  if (OwnsObjects) delete object;
}

platform::TObject* TObjectList::Items(int index) const {
  if (index < 0 || index >= Count()) Error(index);
  return items_[static_cast<size_t>(index)];
}

void TObjectList::Put(int index, platform::TObject* object) {
  if (index < 0 || index >= Count()) Error(index);
  // The replaced pointer is overwritten without being freed, even in an owning list.
  items_[static_cast<size_t>(index)] = object;
}

int TObjectList::Add(platform::TObject* object) {
  // Appends through the virtual Insert, so in a sorted list the end index is ignored and the
  // object goes to its sorted place.
  return Insert(Count(), object);
}

void TObjectList::Clear() { items_.clear(); }

int TObjectList::IndexOf(platform::TObject* object) const {
  auto it = std::find(items_.begin(), items_.end(), object);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

int TObjectList::Insert(int index, platform::TObject* object) {
  // index may equal Count, which appends. A list at or past the size limit raises with Count as
  // the reported index.
  if (index < 0 || index > Count()) Error(index);
  if (Count() >= 0x1FFFFFFE) Error(Count());
  items_.insert(items_.begin() + index, object);
  return index;
}

platform::TObject* TObjectList::Extract(int index) {
  // Items checks the bounds before the erase, so an out-of-range index throws and leaves the list
  // unchanged.
  platform::TObject* o = Items(index);
  items_.erase(items_.begin() + index);
  return o;
}

platform::TObject* TObjectList::First() const {
  return items_.empty() ? nullptr : items_.front();
}

platform::TObject* TObjectList::Last() const {
  return items_.empty() ? nullptr : items_.back();
}

platform::TObject* TObjectList::Neighbour(platform::TObject* object,
                                          bool forward) const {
  if (object == nullptr) return forward ? First() : Last();
  // The base IndexOf is named explicitly, so the object is found by pointer with a linear scan
  // instead of the key search of a sorted override.
  const int i = TObjectList::IndexOf(object);
  if (i < 0) {
    // The message names the object's class; a TZipHeaderInfo outside the list reports that name.
    const char* name = dynamic_cast<TZipHeaderInfo*>(object) != nullptr
                           ? "TZipHeaderInfo"
                           : "TObject";
    throw platform::EListError(platform::Format(kSNotInList, {name}));
  }
  const int j = forward ? i + 1 : i - 1;
  // Stepping past either end gives nullptr rather than an error.
  if (j < 0 || j >= Count()) return nullptr;
  return items_[static_cast<size_t>(j)];
}

// ---- TSortedObjectList ----

void TSortedObjectList::Put(int, platform::TObject*) {
  throw platform::EListError(kSSortedPut);
}

// Compare gets the list item first and the key second, and c < 0 means the item sorts before the
// key. With dupAccept the loop keeps narrowing left after a match and ends at the first equal
// item. Under any other policy it stops at the first match it meets and reports that position.
bool TSortedObjectList::Search(const platform::TObject* key, int* index) const {
  int lo = 0;
  int hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = Compare(KeyOf(items_[static_cast<size_t>(mid)]), key);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (duplicates_ != platform::TDuplicates::dupAccept) {
          lo = mid;
          break;
        }
      }
    }
  }
  *index = lo;
  return found;
}

int TSortedObjectList::Insert(int, platform::TObject* object) {
  int index = 0;
  // Under dupAccept a match changes nothing: the new object goes before its equals, so a later
  // duplicate is listed first.
  if (Search(KeyOf(object), &index)) {
    // A refused object is neither stored nor deleted; the caller keeps it.
    if (duplicates_ == platform::TDuplicates::dupIgnore) return -1;
    if (duplicates_ == platform::TDuplicates::dupError)
      throw platform::EListError(kSDuplicateObject);
  }
  return TObjectList::Insert(index, object);
}

int TSortedObjectList::IndexOf(platform::TObject* object) const {
  int index = 0;
  // Search reports a match only when Compare returns 0. In modes whose Compare never returns 0,
  // this gives -1.
  if (!Search(KeyOf(object), &index)) return -1;
  // Among equal keys, find the object itself.
  for (int i = index; i < Count(); ++i) {
    if (items_[static_cast<size_t>(i)] == object) return i;
    if (Compare(KeyOf(items_[static_cast<size_t>(i)]), KeyOf(object)) != 0)
      break;
  }
  return index;
}

// ---- TSortedZip ----

int TSortedZip::Compare(const platform::TObject* key1,
                        const platform::TObject* key2) const {
  // Callers pass TZipHeaderInfo objects, and the casts are unchecked.
  const auto* a = static_cast<const TZipHeaderInfo*>(key1);
  const auto* b = static_cast<const TZipHeaderInfo*>(key2);
  auto date_of = [](const TZipHeaderInfo* e) {
    platform::TDateTime d = 0;
    // A DOS stamp that does not convert counts as date 0 and sorts as the oldest.
    if (!DosDateTimeToDateTime(e->FileDateTime, d)) d = 0;
    return d;
  };
  auto rate_of = [](const TZipHeaderInfo* e) {
    if (e->UncompressedSize <= 0) return 0;
    // Damaged sizes may give negative rates; kept at 0 so that the
    // difference below cannot overflow.
    return std::max(0, Percent(e->UncompressedSize, e->CompressedSize));
  };
  switch (SortMode) {
    case TZipSortMode::ByName:
      return CompareNoCase(a->FullName(), b->FullName());
    case TZipSortMode::ByFileName:
      return CompareNoCase(a->FileName(), b->FileName());
    case TZipSortMode::ByDirectoryName:
      return CompareNoCase(a->Directory(), b->Directory());
    case TZipSortMode::ByDate:
      // The date and size modes return 1 when the key is greater and -1 otherwise, never 0. Newer
      // or larger entries come first, and equal values go after those already listed, so ties keep
      // insertion order and never count as duplicates.
      return date_of(b) > date_of(a) ? 1 : -1;
    case TZipSortMode::ByCompressedSize:
      return b->CompressedSize > a->CompressedSize ? 1 : -1;
    case TZipSortMode::ByUnCompressedSize:
      return b->UncompressedSize > a->UncompressedSize ? 1 : -1;
    case TZipSortMode::ByRate:
      // Both rates are non-negative ints, so the difference puts higher rates first. Equal rates
      // return 0 and fall under the Duplicates policy.
      return rate_of(b) - rate_of(a);
    case TZipSortMode::ByNone:
      break;
  }
  // ByNone orders by physical position, disk first and then local header offset; entries equal in
  // both compare as duplicates.
  if (a->DiskNumberStart != b->DiskNumberStart)
    return a->DiskNumberStart < b->DiskNumberStart ? -1 : 1;
  if (a->LocalHeaderOffset != b->LocalHeaderOffset)
    return a->LocalHeaderOffset < b->LocalHeaderOffset ? -1 : 1;
  return 0;
}

}  // namespace archive
