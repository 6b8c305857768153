/*
 * Exercises the stream classes through their public calls: TMemoryStream's seeking, growth and
 * truncation, the read-only memory view, the base TStream's Size and CopyFrom built on Read, Write
 * and Seek, and TFileStream against an in-memory environment and then against the real disk. The
 * memory and file cases share the helpers Pattern and ReadAll. The file cases share a fixture
 * whose environment already holds the directory /d. Error cases check both the exception class and
 * its exact message, so the message texts are part of what these tests pin down.
 */
#include "platform/class_library/stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/errors.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace platform {
namespace {

// Builds n bytes that do not repeat every 256 bytes: i*7 alone would cycle with period 256, and
// i/251 adds one more every 251 bytes. For example, i=1 gives 7 and i=251 gives (1757+1)&0xFF =
// 222. A copy that drops, repeats or shifts a round therefore fails the comparison.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Rewinds first, so the result is the whole stream wherever the caller left the position.
// ReadBuffer raises if fewer than Size bytes come back.
std::string ReadAll(TStream& s) {
  s.SetPosition(0);
  std::string out(static_cast<size_t>(s.Size()), '\0');
  s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

// Each row sets a start position, seeks, and checks that the returned value and the new Position
// agree. The rows show that a position may land past the end (14) or before the start (-2) without
// an error. The reads afterwards show what such positions mean.
TEST(MemoryStreamTest, SeekOriginsTable) {
  TMemoryStream s(std::string_view("0123456789"));
  struct Case {
    int64_t start;
    int64_t offset;
    TSeekOrigin origin;
    int64_t expected;
  };
  // From position 5 on the 10-byte stream, soFromCurrent -5 gives 0, soFromEnd -4 gives 10-4 = 6,
  // and soFromEnd +4 gives 14, beyond Size.
  const Case cases[] = {
      {5, 3, soFromBeginning, 3}, {5, 2, soFromCurrent, 7},
      {5, -5, soFromCurrent, 0},  {5, 0, soFromEnd, 10},
      {5, -4, soFromEnd, 6},      {5, 4, soFromEnd, 14},  // past the end
      {5, -7, soFromCurrent, -2},  // before the start: reads nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " from " +
                 std::to_string(static_cast<int>(c.origin)));
    s.SetPosition(c.start);
    EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected);
    EXPECT_EQ(s.Position(), c.expected);
  }
  // A negative position reads and writes nothing, and a position past the end reads nothing. From
  // 8, a 4-byte read returns only the 2 bytes left and leaves the position at the end, 10. A
  // negative count returns 0 rather than raising.
  char b[4];
  s.SetPosition(-2);
  EXPECT_EQ(s.Read(b, 4), 0);
  EXPECT_EQ(s.Write("x", 1), 0);
  s.SetPosition(14);
  EXPECT_EQ(s.Read(b, 4), 0);
  s.SetPosition(8);
  EXPECT_EQ(s.Read(b, 4), 2);
  EXPECT_EQ(std::string(b, 2), "89");
  EXPECT_EQ(s.Position(), 10);
  EXPECT_EQ(s.Read(b, -1), 0);
}

TEST(MemoryStreamTest, WritesGrowAndSetSizeClampsThePosition) {
  TMemoryStream s;
  EXPECT_EQ(s.Size(), 0);
  s.WriteBuffer("abc", 3);
  // Writing at 6 into the 3-byte stream makes Size 7: the 3 written bytes, a 3-byte gap, then Z.
  s.SetPosition(6);
  s.WriteBuffer("Z", 1);  // the gap reads as zeros
  EXPECT_EQ(s.Size(), 7);
  EXPECT_EQ(s.Bytes(), std::string_view("abc\0\0\0Z", 7));
  s.SetPosition(1);
  s.WriteBuffer("BC", 2);  // overwrite inside
  EXPECT_EQ(s.Bytes(), std::string_view("aBC\0\0\0Z", 7));
  EXPECT_EQ(s.Position(), 3);
  s.SetSize(10);  // growing keeps the position
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.Size(), 10);
  s.SetPosition(8);
  s.SetSize(2);  // shrinking below the position moves it to the end
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Bytes(), "aB");
  // Clear resets both Size and Position to 0. A negative size raises EStreamError with
  // kSMemoryStreamError.
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_THROW_MESSAGE(s.SetSize(-1), EStreamError, kSMemoryStreamError);
}

// Bytes cut off by a smaller size are gone: growing again, by SetSize or by
// a write past the end, gives zeros, not the old bytes.
TEST(MemoryStreamTest, RegrownBytesReadAsZeros) {
  TMemoryStream s;
  s.WriteBuffer("abcdefgh", 8);
  s.SetSize(2);
  s.SetSize(4);
  EXPECT_EQ(s.Bytes(), std::string_view("ab\0\0", 4));
  // After shrinking to 1, a write at 5 fills bytes 1 to 4 with zeros instead of restoring the old
  // 'b'.
  s.SetSize(1);
  s.SetPosition(5);
  s.WriteBuffer("Z", 1);
  EXPECT_EQ(s.Bytes(), std::string_view("a\0\0\0\0Z", 6));
}

// On "abc", a 0-byte ReadBuffer does nothing and 2 bytes succeed. The next 2 find only 1 byte and
// raise. A negative count also raises, unlike Read, which returns 0 for it.
TEST(MemoryStreamTest, ReadBufferPastTheEndRaisesStreamReadError) {
  TMemoryStream s(std::string_view("abc"));
  char b[8];
  s.ReadBuffer(b, 0);  // nothing asked, nothing raised
  s.ReadBuffer(b, 2);
  EXPECT_THROW_MESSAGE(s.ReadBuffer(b, 2), EReadError, "Stream read error");
  // The short read still moved what was there.
  EXPECT_EQ(s.Position(), 3);
  EXPECT_THROW_MESSAGE(s.ReadBuffer(b, -1), EReadError, "Stream read error");
  // EReadError is a filer error and a stream error.
  EXPECT_THROW(s.ReadBuffer(b, 1), EFilerError);
}

// TReadOnlyMemoryStream reads the caller's string in place: Memory() is bytes.data() itself, so
// the string has to outlive the stream. Write returns 0, WriteBuffer raises EWriteError and
// SetSize raises EStreamError. The last check confirms that the viewed string was not changed.
TEST(MemoryStreamTest, ReadOnlyViewRefusesWrites) {
  const std::string bytes = "view bytes";
  TReadOnlyMemoryStream s(bytes);
  EXPECT_EQ(s.Memory(), reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(ReadAll(s), bytes);
  s.SetPosition(0);
  EXPECT_EQ(s.Write("x", 1), 0);
  EXPECT_THROW_MESSAGE(s.WriteBuffer("x", 1), EWriteError,
                       "Stream write error");
  EXPECT_THROW_MESSAGE(s.SetSize(1), EStreamError, kSReadOnlyMemoryStream);
  EXPECT_EQ(bytes, "view bytes");
}

// A stream that only implements the three primitives, to check the base
// class's Size.
class PrimitiveStream : public TStream {
 public:
  // Read, Write and Seek go to an inner TMemoryStream. Everything else, Size and SetSize included,
  // comes from the TStream base.
  explicit PrimitiveStream(std::string data) : inner_(data) {}
  int32_t Read(void* b, int32_t n) override { return inner_.Read(b, n); }
  int32_t Write(const void* b, int32_t n) override {
    return inner_.Write(b, n);
  }
  int64_t Seek(int64_t o, TSeekOrigin origin) override {
    ++seeks;
    return inner_.Seek(o, origin);
  }
  int seeks = 0;

 private:
  TMemoryStream inner_;
};

// The base Size has to report the end offset yet leave the position where it was: starting at 4,
// Size reports 6 and Position is still 4. The base SetSize leaves the length untouched.
TEST(StreamTest, BaseSizeSeeksToTheEndAndBack) {
  PrimitiveStream s("123456");
  s.SetPosition(4);
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(s.Position(), 4);
  s.SetSize(2);  // the base does nothing
  EXPECT_EQ(s.Size(), 6);
}

// With count 0, CopyFrom rewinds the source and copies all of it, ignoring the position 12345. The
// bytes are appended at the target's current position, after "head". The 200,000 bytes take three
// full 61,440-byte rounds plus one of 15,680.
TEST(StreamTest, CopyFromCountZeroCopiesTheWholeSourceFromItsStart) {
  const std::string data = Pattern(200000);  // several 61,440-byte rounds
  TMemoryStream source(data);
  source.SetPosition(12345);
  TMemoryStream target;
  target.WriteBuffer("head", 4);
  EXPECT_EQ(target.CopyFrom(source, 0), 200000);
  EXPECT_EQ(source.Position(), 200000);
  EXPECT_EQ(target.Bytes(), "head" + data);
}

// A positive count copies from where the source stands. 65,000 bytes from offset 100 take one full
// round and one of 3,560, leaving the source at 65,100. Only 4,900 bytes then remain, so asking
// for 5,000 raises, and a negative count raises too.
TEST(StreamTest, CopyFromCountCopiesFromTheCurrentPosition) {
  const std::string data = Pattern(70000);
  TMemoryStream source(data);
  source.SetPosition(100);
  TMemoryStream target;
  EXPECT_EQ(target.CopyFrom(source, 65000), 65000);
  EXPECT_EQ(target.Bytes(), data.substr(100, 65000));
  EXPECT_EQ(source.Position(), 65100);
  // Asking for more than is left raises, after copying whole rounds.
  TMemoryStream short_target;
  EXPECT_THROW_MESSAGE(short_target.CopyFrom(source, 5000), EReadError,
                       "Stream read error");
  EXPECT_THROW_MESSAGE(short_target.CopyFrom(source, -1), EReadError,
                       "Stream read error");
}

class FileStreamTest : public ::testing::Test {
 protected:
  // Each test gets a fresh MemoryEnv in which /d exists. ASSERT_OK stops the test if the directory
  // cannot be made.
  void SetUp() override { ASSERT_OK(env_.CreateDirectories("/d")); }
  test_support::MemoryEnv env_;
};

TEST_F(FileStreamTest, CreateWriteReopenRead) {
  {
    // Each block scopes one TFileStream, so the file is closed before the next open and before
    // FileContents reads it.
    TFileStream f("/d/a.bin", fmCreate, &env_);
    f.WriteBuffer("hello world", 11);
    EXPECT_EQ(f.Size(), 11);
    // On the 11-byte file, -5 from the end is 6. The 6 bytes written there overrun the end by one,
    // so Size becomes 12.
    EXPECT_EQ(f.Seek(-5, soFromEnd), 6);
    f.WriteBuffer("WORLD!", 6);
    EXPECT_EQ(f.Size(), 12);
    EXPECT_OK(f.Sync());
  }
  EXPECT_EQ(env_.FileContents("/d/a.bin").value(), "hello WORLD!");
  {
    TFileStream f("/d/a.bin", fmOpenRead | fmShareDenyWrite, &env_);
    char b[32];
    EXPECT_EQ(f.Read(b, 32), 12);
    EXPECT_EQ(f.Read(b, 32), 0);
    EXPECT_EQ(f.Write("x", 1), 0);  // read-only stream
    EXPECT_THROW_MESSAGE(f.WriteBuffer("x", 1), EWriteError,
                         "Stream write error");
    // Unlike TMemoryStream, which accepts a negative position, the file stream refuses the seek
    // and returns -1. The position stays at the end, where the reads left it.
    EXPECT_EQ(f.Seek(-1, soFromBeginning), -1);  // refused, position kept
    EXPECT_EQ(f.Position(), 12);
  }
  {
    TFileStream f("/d/a.bin", fmOpenReadWrite | fmShareExclusive, &env_);
    // SetSize(5) cuts the 12 bytes to "hello" and leaves the position at 5, so the following write
    // appends '!'.
    f.SetSize(5);
    EXPECT_EQ(f.Position(), 5);
    f.WriteBuffer("!", 1);
  }
  EXPECT_EQ(env_.FileContents("/d/a.bin").value(), "hello!");
  {
    TFileStream f("/d/a.bin", fmOpenWrite | fmShareDenyNone, &env_);
    char b[4];
    EXPECT_EQ(f.Read(b, 4), 0);  // write-only stream
  }
  {
    TFileStream f("/d/a.bin", fmCreate, &env_);  // empties the file
  }
  EXPECT_EQ(env_.FileContents("/d/a.bin").value(), "");
}

TEST_F(FileStreamTest, OpenAndCreateErrorsFollowTheClassLibrary) {
  // A missing file raises EFOpenError and a missing directory on create raises EFCreateError. Both
  // messages carry the path and the system text, and the open failure is also caught as
  // EFileStreamError.
  EXPECT_THROW_MESSAGE(
      TFileStream("/d/missing", fmOpenRead, &env_), EFOpenError,
      "Cannot open file \"/d/missing\". The system cannot find the file "
      "specified");
  EXPECT_THROW_MESSAGE(
      TFileStream("/nodir/x", fmCreate, &env_), EFCreateError,
      "Cannot create file \"/nodir/x\". The system cannot find the file "
      "specified");
  EXPECT_THROW(TFileStream("/d/missing", fmOpenRead, &env_), EFileStreamError);
  ASSERT_OK(env_.SetFileContents("/d/f", "x"));
  // Extra bits ORed into the mode make the open fail even though /d/f exists.
  EXPECT_THROW(TFileStream("/d/f", fmOpenRead | 0x3, &env_), EFOpenError);
}

TEST_F(FileStreamTest, ShareModesTable) {
  ASSERT_OK(env_.SetFileContents("/d/f", "data"));
  const std::string kBusy =
      "Cannot open file \"/d/f\". The process cannot access the file because "
      "it is being used by another process";
  struct Case {
    uint16_t first;
    uint16_t second;
    bool second_opens;
  };
  // A DenyWrite holder admits other readers but refuses a writer. A DenyNone holder admits a
  // writer. Exclusive, DenyRead and no share flag refuse even a reader. A read-write holder with
  // DenyWrite still admits a reader.
  const Case cases[] = {
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyNone, false},
      {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
      {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
      {fmOpenRead, fmOpenRead | fmShareDenyNone, false},  // compat: exclusive
      {fmOpenRead | fmShareDenyRead, fmOpenRead | fmShareDenyNone, false},
      {fmOpenReadWrite | fmShareDenyWrite, fmOpenRead | fmShareDenyNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    // The first stream stays open while the second is tried and closes at the end of the
    // iteration, so the rows do not affect each other.
    TFileStream first("/d/f", c.first, &env_);
    if (c.second_opens) {
      TFileStream second("/d/f", c.second, &env_);
    } else {
      EXPECT_THROW_MESSAGE(TFileStream("/d/f", c.second, &env_), EFOpenError,
                           kBusy);
    }
  }
  // Creating over a file held exclusively raises EFCreateError, not EFOpenError.
  TFileStream holder("/d/f", fmOpenRead | fmShareExclusive, &env_);
  EXPECT_THROW_MESSAGE(
      TFileStream("/d/f", fmCreate, &env_), EFCreateError,
      "Cannot create file \"/d/f\". The process cannot access the file "
      "because it is being used by another process");
}

TEST_F(FileStreamTest, SaveToFileAndLoadFromFile) {
  const std::string data = Pattern(100000);
  TMemoryStream out(data);
  out.SetPosition(7);
  // SaveToFile writes every byte whatever the position, 7, and keeps that position. LoadFromFile
  // reads the file back whole.
  out.SaveToFile("/d/saved", &env_);
  EXPECT_EQ(out.Position(), 7);
  EXPECT_EQ(env_.FileContents("/d/saved").value(), data);
  TMemoryStream in;
  in.LoadFromFile("/d/saved", &env_);
  EXPECT_EQ(in.Bytes(), data);
  // The listing holds only "saved", so saving leaves no other file in the directory.
  EXPECT_THAT(env_.GetChildren("/d").value(), ::testing::ElementsAre("saved"));

  // A file held exclusively is not replaced.
  auto held = env_.OpenFile("/d/saved", OpenDisposition::kOpenExisting,
                            FileAccess::kRead, ShareMode::kExclusive);
  ASSERT_OK(held);
  TMemoryStream other(std::string_view("other"));
  // While another handle holds the file exclusively, saving raises EFCreateError and loading
  // raises EFOpenError. After the handle closes, the file still has its first contents.
  EXPECT_THROW(other.SaveToFile("/d/saved", &env_), EFCreateError);
  EXPECT_THROW(in.LoadFromFile("/d/saved", &env_), EFOpenError);
  ASSERT_OK((*held)->Close());
  EXPECT_EQ(env_.FileContents("/d/saved").value(), data);
  EXPECT_THROW_MESSAGE(
      other.SaveToFile("/nodir/x", &env_), EFCreateError,
      "Cannot create file \"/nodir/x\". The system cannot find the file "
      "specified");
}

TEST_F(FileStreamTest, LoadFromStreamReplacesContentAndKeepsPosition) {
  TMemoryStream target(std::string_view("0123456789"));
  target.SetPosition(4);
  TMemoryStream source(std::string_view("abcdef"));
  source.SetPosition(3);
  // The target takes the source's whole content, not only what follows its position 3, and it
  // keeps its own position 4.
  target.LoadFromStream(source);
  EXPECT_EQ(target.Bytes(), "abcdef");
  EXPECT_EQ(target.Position(), 4);
}

TEST(PosixFileStreamTest, RoundTripOnDisk) {
  // Without an environment argument the streams use the real filesystem. The process id in the
  // directory name keeps separate processes apart, and the directory is removed at the end.
  const std::string dir = std::filesystem::temp_directory_path().string() +
                          "/bl_stream_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/f.bin";
  const std::string data = Pattern(150000);
  {
    TFileStream f(path, fmCreate);
    TMemoryStream source(data);
    // 150,000 bytes take two full 61,440-byte rounds and one of 27,120.
    EXPECT_EQ(f.CopyFrom(source, 0), 150000);
  }
  EXPECT_EQ(std::filesystem::file_size(path), 150000u);
  {
    TFileStream f(path, fmOpenRead | fmShareDenyWrite);
    TMemoryStream m;
    m.LoadFromStream(f);
    EXPECT_EQ(m.Bytes(), data);
  }
  std::filesystem::remove_all(dir);
}

// NotFound and AlreadyExists map to fixed texts, while an IoError yields its own message
// unchanged.
TEST(SystemErrorTextTest, KnownCodes) {
  EXPECT_EQ(SystemErrorText(Status::NotFound("x")),
            "The system cannot find the file specified");
  EXPECT_EQ(SystemErrorText(Status::AlreadyExists("x")), "The file exists");
  EXPECT_EQ(SystemErrorText(Status::IoError("raw message")), "raw message");
}

}  // namespace
}  // namespace platform
