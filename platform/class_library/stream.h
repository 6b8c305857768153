// Byte streams of the class library: the abstract TStream with a 64-bit
// position, the memory streams (growable, or a read-only view over bytes
// owned elsewhere) and TFileStream over a file of the Env.
//
// Failure surface (as the class library's): Read and Write return the
// count they moved (0 at the end, on a refused write or on an I/O error);
// ReadBuffer and WriteBuffer raise EReadError "Stream read error" and
// EWriteError "Stream write error" when fewer bytes moved; opening a file
// stream raises EFCreateError / EFOpenError.
#ifndef PLATFORM_CLASS_LIBRARY_STREAM_H_
#define PLATFORM_CLASS_LIBRARY_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/class_library/component.h"
#include "platform/os/env.h"

namespace platform {

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
// The class library's word constants for the same origins.
inline constexpr TSeekOrigin soFromBeginning = TSeekOrigin::soBeginning;
inline constexpr TSeekOrigin soFromCurrent = TSeekOrigin::soCurrent;
inline constexpr TSeekOrigin soFromEnd = TSeekOrigin::soEnd;

// File stream modes: one access mode or'ed with one share mode, or fmCreate
// alone (create or empty the file, read and write, no sharing).
inline constexpr uint16_t fmCreate = 0xFFFF;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

// Messages of the class library's streams (kSReadError and kSWriteError are
// in errors.h). The %s are the file name and the system's error text.
inline constexpr char kSFCreateErrorEx[] = "Cannot create file \"%s\". %s";
inline constexpr char kSFOpenErrorEx[] = "Cannot open file \"%s\". %s";
inline constexpr char kSMemoryStreamError[] =
    "Out of memory while expanding memory stream";
inline constexpr char kSReadOnlyMemoryStream[] =
    "Can't write to a read-only memory stream";

// The system's error text for a failed Env call, in the words the host's
// system uses (no trailing period): "The system cannot find the file
// specified" for kNotFound, "The process cannot access the file because it
// is being used by another process" for kLocked, "The file exists" for
// kAlreadyExists, "There is not enough space on the disk" for kNoSpace,
// else the status message.
std::string SystemErrorText(const Status& status);

class TStream : public TObject {
 public:
  // Copies up to count bytes from the position to buffer; returns the count
  // copied (0 for count <= 0 or at/after the end).
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes up to count bytes at the position; returns the count written.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Moves the position relative to origin and returns the new position
  // (file streams: -1 when the target is refused, position unchanged).
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) {
    Seek(position, TSeekOrigin::soBeginning);
  }
  // Base: seeks to the end and back. Descendants answer directly.
  virtual int64_t Size();
  // Base: does nothing (streams without a settable size).
  virtual void SetSize(int64_t new_size);

  // Read/Write that raise EReadError kSReadError / EWriteError kSWriteError
  // when count is not 0 and fewer bytes moved (negative counts included).
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);

  // Copies count bytes from source's position to this stream's position
  // through a buffer of at most 61,440 bytes; count 0 copies the whole
  // source from its beginning (source is positioned at 0 first). Returns
  // the count copied. A short source raises EReadError; a negative count
  // raises EReadError before anything moves.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over a block of memory. The position may be set anywhere,
// negative or past the end; reads there return 0. The base class refuses
// writes (Write returns 0, SetSize raises EStreamError).
class TCustomMemoryStream : public TStream {
 public:
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  void SetSize(int64_t new_size) override;

  const uint8_t* Memory() const { return memory_; }
  std::string_view Bytes() const {
    return std::string_view(reinterpret_cast<const char*>(memory_),
                            static_cast<size_t>(size_));
  }

  // Writes the whole content at stream's position (this position unchanged).
  void SaveToStream(TStream& stream);
  // Replaces file_name with the whole content: written to a temporary file
  // in the same folder, synced and renamed into place, so a failure leaves
  // an existing file as it was. Raises EFCreateError when the file cannot
  // be written (also while another open holds it exclusively).
  void SaveToFile(const std::string& file_name, Env* env = nullptr);

 protected:
  void SetPointer(const uint8_t* memory, int64_t size) {
    memory_ = memory;
    size_ = size;
  }
  int64_t position_ = 0;

 private:
  const uint8_t* memory_ = nullptr;
  int64_t size_ = 0;
};

// A growable memory stream that owns its bytes. Writing past the end grows
// it (a gap reads as zeros); SetSize keeps the position unless it lies past
// the new end. Allocation failure raises EStreamError kSMemoryStreamError.
class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() = default;
  // A stream holding a copy of bytes, positioned at 0.
  explicit TMemoryStream(std::string_view bytes);

  int32_t Write(const void* buffer, int32_t count) override;
  void SetSize(int64_t new_size) override;

  uint8_t* Memory() { return buffer_.get(); }
  const uint8_t* Memory() const { return buffer_.get(); }
  void Clear();
  // Replaces the content with the whole of stream (read from its
  // beginning); the position stays unless it lies past the new end.
  void LoadFromStream(TStream& stream);
  // Loads a whole file (opened fmOpenRead | fmShareDenyWrite).
  void LoadFromFile(const std::string& file_name, Env* env = nullptr);

 private:
  // Sets the size to new_size; the bytes it adds before `zeros_to` are
  // zeroed, those from it on are left for the caller to write (a write does
  // not pay for zeroing what it fills at once).
  void Grow(int64_t new_size, int64_t zeros_to);
  struct FreeBytes {
    void operator()(uint8_t* p) const;
  };
  // Held through malloc and realloc, which can often grow a large block in
  // place rather than copy it.
  std::unique_ptr<uint8_t, FreeBytes> buffer_;
  size_t capacity_ = 0;
};

// A read-only stream over bytes owned by the caller, which must outlive it.
// Write returns 0 (so WriteBuffer raises EWriteError); SetSize raises
// EStreamError kSReadOnlyMemoryStream.
class TReadOnlyMemoryStream : public TCustomMemoryStream {
 public:
  TReadOnlyMemoryStream(const void* data, int64_t size);
  explicit TReadOnlyMemoryStream(std::string_view bytes)
      : TReadOnlyMemoryStream(bytes.data(),
                              static_cast<int64_t>(bytes.size())) {}
};

// A stream over a file of the Env (Env::Default() when env is null).
//
// Modes: fmCreate creates the file or empties an existing one, for reading
// and writing, without sharing. Otherwise mode & 3 is the access
// (fmOpenRead, fmOpenWrite, fmOpenReadWrite) and mode & 0xF0 the sharing:
// fmShareDenyNone and fmShareDenyWrite as named; fmShareExclusive,
// fmShareCompat and fmShareDenyRead take the file exclusively (the emulated
// share modes have no "deny read only"; see env.h). A write-only stream
// reads nothing; a read-only stream writes nothing.
//
// Failures: EFCreateError kSFCreateErrorEx (fmCreate) or EFOpenError
// kSFOpenErrorEx with the file name and SystemErrorText; SetSize and Size
// raise EOSError when the system refuses. Every Read and Write goes to the
// file (no buffering).
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& file_name, uint16_t mode, Env* env = nullptr);
  ~TFileStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  // Sets the end of the file at new_size and the position there.
  void SetSize(int64_t new_size) override;

  const std::string& FileName() const { return file_name_; }
  // Flushes the file to the disk.
  Status Sync();
  // The open file (valid while the stream lives).
  RandomAccessFile* Handle() const { return file_.get(); }

 private:
  std::string file_name_;
  std::unique_ptr<RandomAccessFile> file_;
  int64_t position_ = 0;
  bool can_read_ = true;
  bool can_write_ = true;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_STREAM_H_
