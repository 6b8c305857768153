// Physical files of a container. The container engine sees its file as one
// logical byte stream with a 64-bit position and size; TCFSHugeFile keeps it
// in a chain of part files (layout in huge_file_format.h) so that it can grow
// past the largest file the volume accepts. Parts are disk files
// (TCFSDiskFile, through platform::Env) or, when the container is worked on
// wholly in memory, memory files (TCFSMemoryFile).
//
// Failures raise platform::Exception with the messages below, except that a
// refused file-size change raises platform::EOSError; ordinary outcomes
// (missing file, short read) are Boolean or count results.
#ifndef CONTAINER_HUGE_FILE_H_
#define CONTAINER_HUGE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/class_library/stream.h"
#include "platform/os/env.h"

namespace container {

// Origin of a Seek.
enum class SeekOrigin : int32_t { kBeginning = 0, kCurrent = 1, kEnd = 2 };

// One physical file with a current position.
class TCFSAbstractFile {
 public:
  TCFSAbstractFile(std::string file_name, bool read_only, bool exclusive);
  virtual ~TCFSAbstractFile() = default;
  TCFSAbstractFile(const TCFSAbstractFile&) = delete;
  TCFSAbstractFile& operator=(const TCFSAbstractFile&) = delete;

  virtual void SetExclusive(bool value);
  void SetPosition(int64_t value) { Seek(value, SeekOrigin::kBeginning); }
  int64_t GetPosition() { return Seek(0, SeekOrigin::kCurrent); }
  virtual void SetReadOnly(bool value);
  // Sets the physical size and moves the position there.
  virtual void SetSize(int64_t new_size) = 0;
  // The size; the position is kept.
  virtual int64_t GetSize();
  virtual void Close() = 0;
  virtual void Flush() = 0;
  // Opens the file (create: a new empty file). True on success.
  virtual bool Open(bool create) = 0;
  // Count read (0 at the end), -1 on failure or when closed.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // The new position, -1 on failure (position unchanged).
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  // Count written, -1 on failure.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual bool IsOpen() const = 0;

  // Raise "TCFSAbstractFile.ReadBuffer - Stream read error" /
  // "TCFSAbstractFile.WriteBuffer - Stream write error" on a short transfer.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies count bytes from source's position (0: the whole source from its
  // beginning) through a buffer of at most 61,440 bytes; returns the count.
  int64_t CopyFrom(TCFSAbstractFile& source, int64_t count);
  // Close and Open(false), keeping the position.
  void Reopen();

  const std::string& FileName() const { return file_name_; }
  void SetFileName(std::string name) { file_name_ = std::move(name); }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return read_only_; }

 protected:
  std::string file_name_;
  bool read_only_;
  bool exclusive_;
};

// A disk file through the Env: opened with random access, read-only or
// read-write, exclusive (no sharing) or shared for reading and writing.
class TCFSDiskFile : public TCFSAbstractFile {
 public:
  TCFSDiskFile(platform::Env* env, std::string file_name, bool read_only,
               bool exclusive);
  ~TCFSDiskFile() override;

  void SetExclusive(bool value) override;
  void SetReadOnly(bool value) override;
  // Raises platform::EOSError when the file system refuses.
  void SetSize(int64_t new_size) override;
  // Flushes first; a refused flush is not reported here.
  void Close() override;
  // False for names longer than 255 characters and when the Env refuses
  // (missing file, share conflict).
  bool Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  // A count of 0 cuts the file at the position and returns 0.
  int32_t Write(const void* buffer, int32_t count) override;
  bool IsOpen() const override { return handle_ != nullptr; }
  // Raises platform::EOSError when the file system refuses the sync.
  void Flush() override;
  // True when the last Open failed because another open holds the file
  // without sharing it.
  bool ShareConflict() const { return share_conflict_; }
  // Makes the file, open for reading and writing, where nothing is at its
  // name: never through a symbolic link, never over a file or folder.
  // False when the Env refuses; NameWasTaken then tells whether an entry
  // was at the name.
  bool CreateNew();
  bool NameWasTaken() const { return name_taken_; }

 private:
  platform::Env* env_;
  std::unique_ptr<platform::RandomAccessFile> handle_;
  int64_t position_ = 0;
  bool share_conflict_ = false;
  bool name_taken_ = false;
};

// A file held in memory; only creation opens it.
class TCFSMemoryFile : public TCFSAbstractFile {
 public:
  TCFSMemoryFile(std::string file_name, bool read_only, bool exclusive);

  void SetSize(int64_t new_size) override;
  void Close() override;
  void Flush() override {}
  // Open(false) raises "TCFSMemoryFile.Open - File cannot be open, only
  // creation is available."; Open(true) makes a new empty stream.
  bool Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  bool IsOpen() const override { return open_; }

  const std::vector<uint8_t>& Bytes() const { return stream_; }

 private:
  bool open_ = false;
  std::vector<uint8_t> stream_;
  int64_t position_ = 0;
};

// The container's physical file: a chain of part files seen as one stream.
//
// States: closed (no parts; in memory mode the parts of the last opening
// are kept, so that a later Open(false) finds the data again) and opened
// (at least one part; part 0 is FileName, part i+1 is named in part i's
// header). RenameFile and DeleteAllPartFiles work on the closed chain in disk
// mode. Used by one thread at a time.
//
// Where this departs from the plain reading to keep data safe:
// - next-part names from headers are used only when they are bare file
//   names (no folder, not "." or ".."); the chain is followed inside the
//   folder of FileName (of PartBase) only, and a name seen before ends the
//   chain;
// - deleting or renaming a chain touches a later file only when it carries a
//   part header; deleting takes it only as a plain file (not a link) of the
//   user or of the first part's owner that does not begin a container of
//   its own, or as such a file that is empty (a part cut short);
// - a new later part is named in the part before it, and that part synced,
//   before the new file is made, so that a crash never leaves a part file
//   that no chain names (see AddPartFile);
// - a first header whose part size is below 380, or leaves no room behind
//   its header offset, is refused like a wrong header;
// - a chain that is not open is never written or resized (Write returns 0,
//   SetSize raises), so a stray write cannot create the first part anew;
// - a later part that exists but cannot be opened (held elsewhere, refused)
//   fails the open even when a partial chain is accepted: writing to the
//   chain cut short there would orphan the parts behind it;
// - a new later part (and the first part of a copy made under a part base)
//   is made only where no entry is at its name, a folder or a link that
//   leads nowhere included, so another's entry is never written through
//   and never blocks the chain: the part takes the next free name;
// - SaveToStream states a part size large enough for the single-part copy
//   to open again.
class TCFSHugeFile {
 public:
  // part_size -1 takes the part size from the volume (GetVolumePartSize;
  // 0 or less there becomes 2,147,483,647). Raises "File part size is too
  // small. Minimal part size is 380" when part_size - 280 < 100.
  // part_base (empty: file_name) is the path whose folder holds the later
  // parts and whose name followed by a number names new ones: a rebuild's
  // copy is made beside the file it replaces but names its later parts as
  // the container it replaces does, so they keep their names when it takes
  // that container's place.
  TCFSHugeFile(platform::Env* env, std::string file_name, bool read_only,
               bool exclusive, bool in_memory, int64_t part_size = -1,
               std::string part_base = std::string());
  ~TCFSHugeFile();
  TCFSHugeFile(const TCFSHugeFile&) = delete;
  TCFSHugeFile& operator=(const TCFSHugeFile&) = delete;

  // Opens the chain (create: delete an existing chain, start a new one).
  // False when the first part is missing, unreadable or has no valid header;
  // a missing or broken later part ends the chain there, which opens when
  // accept_partial_chain is set; a later part that exists but cannot be
  // opened fails the whole open. Raises "InternalOpen - 文件已被打开." when
  // already opened.
  bool Open(bool create, bool accept_partial_chain);
  // True when the last Open failed because another open holds a part
  // without sharing it (a share conflict, not a missing or bad file).
  bool ShareConflict() const { return share_conflict_; }
  void Close();

  // Raises "TCFSHugeFile.Read - Stream read error." when the position is
  // past the size; returns the count read (0 at the end).
  int32_t Read(void* buffer, int32_t count);
  void ReadBuffer(void* buffer, int32_t count);
  int32_t Write(const void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Raises "TCFSHugeFile.Seek - Offset < 0 from file beginning." for a
  // position below 0 (the position stays as it was).
  int64_t Seek(int64_t offset, SeekOrigin origin);
  int64_t Position() { return Seek(0, SeekOrigin::kCurrent); }
  void SetPosition(int64_t value) { Seek(value, SeekOrigin::kBeginning); }
  int64_t Size() const { return size_; }
  // Raises platform::EOSError when the chain is not open.
  void SetSize(int64_t new_size);
  // Flushes every part; raises platform::EOSError when one is refused.
  void Flush();

  // Renames the chain to the file name of new_name (its folder is ignored),
  // rewriting the next-part names. False at the first failure; renames done
  // before it stay done.
  bool RenameFile(const std::string& new_name);
  // Drops the last part (deleting its file in disk mode). Raises
  // "TCFSHugeFile.DeleteLastPartFile - No parts to delete." with fewer than
  // two parts.
  void DeleteLastPartFile();
  bool DeleteAllPartFiles();
  // The same, leaving keep (bare names in the chain's folder: the parts of
  // another chain that must stay) and what a chain names past them.
  bool DeleteAllPartFiles(const std::set<std::string>& keep);
  // Writes a single-part copy (header and the whole logical data) at the
  // stream's position; both positions are restored afterwards.
  void SaveToStream(platform::TStream& stream);
  void SaveToStream(TCFSAbstractFile& stream);

  const std::string& FileName() const { return file_name_; }
  const std::string& PartBase() const;
  bool ReadOnly() const { return read_only_; }
  bool Exclusive() const { return exclusive_; }
  bool InMemory() const { return in_memory_; }
  bool Opened() const { return opened_; }
  int64_t PartSize() const { return part_size_; }
  int64_t PartDataSize() const { return part_data_size_; }
  int64_t HeaderOffset() const { return header_offset_; }
  size_t PartCount() const { return parts_.size(); }
  TCFSAbstractFile& Part(size_t index) { return *parts_[index]; }

 private:
  struct Location {
    uint64_t index;     // part index
    int64_t physical;   // position in the part file
    int64_t available;  // data bytes from there to the end of the part
  };
  Location Map(int64_t position) const;

  bool InternalOpen(bool create, bool accept_partial_chain);
  // False when the chain ends before a part without an empty next name;
  // *unopenable tells that the part it ended at exists but did not open.
  bool OpenPartFiles(bool* any_opened, bool* unopenable);
  int64_t FindHeaderOffset(TCFSAbstractFile& part);
  // The name of the next later part: one the last part names already while
  // nothing is at it (an empty file of the user's there is deleted first),
  // else PartBase() and the smallest number from the part count on at which
  // no entry is.
  std::string NextPartName();
  bool AddPartFile();
  bool AddFirstPart();
  // Makes part's file (see TCFSDiskFile::CreateNew); *taken tells that an
  // entry was at its name.
  bool CreatePart(TCFSAbstractFile& part, bool* taken);
  // Flushes part; false when that is refused.
  static bool Synced(TCFSAbstractFile& part);
  std::unique_ptr<TCFSAbstractFile> MakePart(const std::string& path);
  bool WriteHeaderOf(TCFSAbstractFile& part, bool first,
                     const std::string& next_name);
  int64_t PhysicalOffsetOfHeader(size_t index) const {
    return index == 0 ? header_offset_ : 0;
  }
  std::string Folder() const;
  // SaveToStream's body over a sink: write raises on a short write.
  void SaveTo(const std::function<void(const void*, int32_t)>& write);

  platform::Env* env_;
  std::string file_name_;
  std::string part_base_;  // empty: file_name_
  bool read_only_;
  bool exclusive_;
  bool in_memory_;
  int64_t position_ = 0;
  int64_t size_ = 0;
  int64_t part_size_ = 0;
  int64_t part_data_size_ = 0;
  std::vector<std::unique_ptr<TCFSAbstractFile>> parts_;
  bool opened_ = false;
  bool share_conflict_ = false;
  int64_t header_offset_ = 0;
};

// The part size for a file on the volume of file_name: FAT 4,294,967,295,
// ISO 9660 2,147,483,647, any other file system 7FFFFFFFFFFFFFFEh, 0 when
// the volume cannot be asked. A size forced with SetForcedPartSize wins.
int64_t GetVolumePartSize(platform::Env* env, const std::string& file_name);

// Forces the part size that GetVolumePartSize returns (tests; 0 restores
// the volume's choice). Process-wide.
void SetForcedPartSize(int64_t part_size);

// True when name is a bare part-file name: non-empty, at most 260 bytes, no
// folder separator '/', not "." or "..". (On this platform '\' is an
// ordinary character of a file name.)
bool IsBarePartName(const std::string& name);

// True when name is base followed by a decimal number, as the later parts
// of a container whose file is named base are named.
bool IsNumberedPartName(const std::string& name, const std::string& base);

// True when the file at path begins as a later part of a container does: a
// part header not followed by the signature that begins a container (the
// first part of a container of its own is not a later part).
bool IsLaterPartFile(platform::Env* env, const std::string& path);

}  // namespace container

#endif  // CONTAINER_HUGE_FILE_H_
