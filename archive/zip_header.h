// In-memory records of an archive: one entry (TZipHeaderInfo), the
// end-of-directory record (TEndCentral), and the entry list kept in one
// order (TSortedZip over the object containers TObjectList and
// TSortedObjectList). The byte layouts are in zip_format.h.
//
// Reading headers never fails by exception: a short read or another
// signature restores the stream position and returns false, and the reader
// decides what that means. Every length is taken from the header and read
// through the stream, so a damaged header cannot cause an overread; names
// are at most 65535 bytes.
#ifndef ARCHIVE_ZIP_HEADER_H_
#define ARCHIVE_ZIP_HEADER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/class_library/component.h"
#include "platform/class_library/stream.h"
#include "platform/class_library/string_list.h"

namespace archive {

class TZipHeaderInfo;

// Replaces *stream by the next disk's stream of a multi-disk archive (the
// reader owns the streams) and returns it; raises when none can be had.
using TNextDiskProc = std::function<platform::TStream*(TZipHeaderInfo*)>;

class TZipHeaderInfo : public platform::TObject {
 public:
  TZipHeaderInfo() { Clear(); }

  // The defaults: VersionMadeBy and VersionNeeded 20, method 8, Crc32
  // FFFFFFFFh, InternalAttributes 1, ExternalAttributes 32, everything else
  // 0 / empty / false.
  void Clear();
  // Copies every numeric field, the names, ToExtract and Selected, and a
  // loaded comment when FileCommentLength is not 0; OemConvert stays.
  void Assign(const TZipHeaderInfo& source);
  void AssignTo(TZipHeaderInfo& target) const { target.Assign(*this); }

  // SetDirectory appends '\' to a non-empty value lacking it. Both recompute
  // FileNameLength (the byte length of Directory + FileName, cut to 65535).
  void SetFileName(const std::string& value);
  void SetDirectory(const std::string& value);
  // Stores a copy (none for an empty text) and sets FileCommentLength.
  void SetFileComment(const std::string& text);
  const std::optional<std::string>& FileComment() const {
    return file_comment_;
  }
  const std::string& FileName() const { return file_name_; }
  const std::string& Directory() const { return directory_; }
  std::string FullName() const { return directory_ + file_name_; }

  bool HasComment() const { return FileCommentLength != 0; }
  bool IsEncrypted() const { return (Flags & 1) != 0; }
  bool HasDataDescriptor() const { return (Flags & 8) != 0; }
  int64_t LocalHeaderSize() const;
  int64_t CentralHeaderSize() const;

  void ToOem(std::string& name) const;
  void FromOem(std::string& name) const;

  // See the class comment. The stream stands after the name on success.
  bool ReadLocalHeader(platform::TStream& stream);
  // next_disk (may be empty) supplies the rest of a header cut at the end of
  // a disk; *stream then names the new disk's stream.
  bool ReadCentralHeader(platform::TStream*& stream,
                         const TNextDiskProc& next_disk);
  // Write the headers (LocalHeaderOffset := the position for the local
  // one); WriteBuffer raises on a short write.
  void WriteLocalHeader(platform::TStream& stream);
  void WriteCentralHeader(platform::TStream& stream);

  int16_t VersionMadeBy = 20;
  int16_t VersionNeeded = 20;
  int16_t Flags = 0;
  uint16_t CompressionMethod = 8;
  uint32_t FileDateTime = 0;
  uint32_t Crc32 = 0xFFFFFFFFu;
  int32_t CompressedSize = 0;
  int32_t UncompressedSize = 0;
  uint16_t FileNameLength = 0;
  uint16_t CentralExtraLength = 0;
  uint16_t LocalExtraLength = 0;
  uint16_t FileCommentLength = 0;
  uint16_t DiskNumberStart = 0;
  int16_t InternalAttributes = 1;
  int32_t ExternalAttributes = 32;
  int32_t LocalHeaderOffset = 0;
  int32_t CentralHeaderOffset = 0;
  bool ToExtract = false;
  bool Selected = false;
  bool OemConvert = false;

 private:
  void SplitName(std::string name);
  std::string StoredName() const;

  std::string file_name_;
  std::string directory_;
  std::optional<std::string> file_comment_;
};

class TEndCentral : public platform::TObject {
 public:
  TEndCentral() { Clear(); }

  void Clear();
  // Copies the signature, the numeric fields, a loaded comment (then
  // CommentLength := its length) and CommentPosition; not DirectoryModified.
  void Assign(const TEndCentral& source);

  // Finds the last end record in the final 65557 bytes. An empty stream is
  // an empty archive (true, values cleared); 1..21 bytes have none. The
  // comment is not read; CommentPosition is the byte after the record.
  bool FindEndRecord(platform::TStream& stream);
  // The same search, telling a file that holds no end record from one whose
  // last bytes could not be read (a seek or read that gives less than the
  // stream's size promises), which the reader must not take for a file
  // that is no archive.
  enum class TEndSearch { kFound, kNotFound, kUnreadable };
  TEndSearch SearchEndRecord(platform::TStream& stream);
  void WriteEndRecord(platform::TStream& stream);

  void SetComment(const std::string& text);
  const std::optional<std::string>& Comment() const { return comment_; }
  bool HasComment() const { return CommentLength != 0; }
  int64_t EndRecordSize() const { return 22 + CommentLength; }

  uint32_t Signature = 0;
  uint16_t ThisDisk = 0;
  uint16_t CentralStartDisk = 0;
  int16_t EntriesThisDisk = 0;
  uint16_t TotalEntries = 0;
  uint32_t CentralSize = 0;
  int32_t CentralOffset = 0;
  uint16_t CommentLength = 0;
  int32_t CommentPosition = 0;
  bool DirectoryModified = false;

 private:
  std::optional<std::string> comment_;
};

// An ordered list of objects that owns them by default (the destructor
// frees them; Clear only empties the list).
class TObjectList : public platform::TObject {
 public:
  explicit TObjectList(bool owns_objects = true) : OwnsObjects(owns_objects) {}
  ~TObjectList() override;
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // EListError "List index out of bounds (%d)" outside 0..Count-1.
  platform::TObject* Items(int index) const;
  virtual void Put(int index, platform::TObject* object);
  virtual int Add(platform::TObject* object);
  virtual void Clear();
  virtual int IndexOf(platform::TObject* object) const;
  // Returns the position taken, or -1 when the object was not taken (it then
  // stays with the caller).
  virtual int Insert(int index, platform::TObject* object);
  // Takes the object at index out of the list without freeing it.
  platform::TObject* Extract(int index);
  platform::TObject* First() const;
  platform::TObject* Last() const;
  // With no object: First (forward) or Last; else the neighbour or none.
  // EListError "tObject %s not in item list" for a foreign object.
  virtual platform::TObject* Neighbour(platform::TObject* object,
                                       bool forward) const;

  bool OwnsObjects;

 protected:
  virtual void Error(int index) const;
  virtual void FreeObject(platform::TObject* object);
  std::vector<platform::TObject*> items_;
};

class TSortedObjectList : public TObjectList {
 public:
  TSortedObjectList(platform::TDuplicates duplicates, bool owns_objects)
      : TObjectList(owns_objects), duplicates_(duplicates) {}

  // EListError "Cannot <Put> an Object in a sorted list!".
  void Put(int index, platform::TObject* object) override;
  // The index argument is ignored: the object goes to its sorted place
  // under the Duplicates policy (dupError raises EListError "Duplicate
  // Object index"; dupIgnore returns -1 and leaves the object to the caller).
  int Insert(int index, platform::TObject* object) override;
  int IndexOf(platform::TObject* object) const override;
  // Binary search; with dupAccept *index is the first position whose item
  // does not sort before key.
  bool Search(const platform::TObject* key, int* index) const;

  platform::TDuplicates Duplicates() const { return duplicates_; }

 protected:
  virtual const platform::TObject* KeyOf(const platform::TObject* o) const {
    return o;
  }
  virtual int Compare(const platform::TObject* key1,
                      const platform::TObject* key2) const = 0;

 private:
  platform::TDuplicates duplicates_;
};

enum class TZipSortMode {
  ByName,
  ByFileName,
  ByDirectoryName,
  ByDate,
  ByCompressedSize,
  ByUnCompressedSize,
  ByRate,
  ByNone,
};

class TSortedZip : public TSortedObjectList {
 public:
  TSortedZip(platform::TDuplicates duplicates, bool owns_objects = true)
      : TSortedObjectList(duplicates, owns_objects) {}

  TZipHeaderInfo* Entry(int index) const {
    return static_cast<TZipHeaderInfo*>(Items(index));
  }

  TZipSortMode SortMode = TZipSortMode::ByNone;

 protected:
  int Compare(const platform::TObject* key1,
              const platform::TObject* key2) const override;
};

}  // namespace archive

#endif  // ARCHIVE_ZIP_HEADER_H_
