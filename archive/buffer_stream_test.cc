/*
 * Exercises the buffered stream over in-memory sources and over an in-memory Env. It covers write
 * buffering and switching between reading and writing, Size with unflushed bytes, end-relative and
 * invalid seeks, reads across many small refills with PutBack, and opening, committing and failing
 * to open a file-owning stream.
 */
#include "archive/buffer_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace archive {
namespace {

using platform::TSeekOrigin;

TEST(BufferStreamTest, WritesStayBufferedUntilFlush) {
  platform::TMemoryStream source(std::string("0123456789ABCDEFGHIJ"));
  {
    TS_BufferStream s(&source, 8192);
    EXPECT_EQ(s.Write("abcdefghij", 10), 10);
    EXPECT_EQ(s.State(), TBufferState::Writing);
    // The source is untouched while the ten written bytes sit only in the buffer.
    EXPECT_EQ(std::string(source.Bytes()), "0123456789ABCDEFGHIJ");
    EXPECT_EQ(s.Size(), 20);
    EXPECT_EQ(s.Position(), 10);
    // Reading after writing returns the bytes after the written ones.
    char buf[5] = {};
    EXPECT_EQ(s.Read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "ABCDE");
    // The read flushed the ten pending bytes first and then filled the buffer from offset 10.
    EXPECT_EQ(std::string(source.Bytes()), "abcdefghijABCDEFGHIJ");
    // Writing after reading writes at the logical position.
    EXPECT_EQ(s.Write("xy", 2), 2);
    // The read left the logical position at 15, and the two written bytes move it to 17.
    EXPECT_EQ(s.Position(), 17);
  }
  // The destructor flushed 'xy' at offsets 15 and 16.
  EXPECT_EQ(std::string(source.Bytes()), "abcdefghijABCDExyHIJ");
}

TEST(BufferStreamTest, SizeCountsUnflushedBytes) {
  platform::TMemoryStream source;
  TS_BufferStream s(&source, 8192);
  s.Write("0123456789", 10);
  EXPECT_EQ(source.Size(), 0);
  EXPECT_EQ(s.Size(), 10);
}

TEST(BufferStreamTest, SeekFromEndUsesTheMagnitude) {
  platform::TMemoryStream source(std::string(100, 'x'));
  TS_BufferStream s(&source, 16);
  EXPECT_EQ(s.Seek(22, TSeekOrigin::soEnd), 78);
  EXPECT_EQ(s.Seek(-22, TSeekOrigin::soEnd), 78);
  EXPECT_THROW_MESSAGE(s.Seek(0, static_cast<TSeekOrigin>(7)),
                       platform::Exception, "Invalid seek origin (7)");
}

TEST(BufferStreamTest, ReadsAcrossSmallBuffersAndPutBack) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
  platform::TMemoryStream source(data);
  TS_BufferStream s(&source, 64);
  int fills = 0;
  s.OnFillBuffer = [&](platform::TObject*) { ++fills; };
  // Nothing has been read yet, so there is no slot to put a byte back into.
  EXPECT_THROW_MESSAGE(s.PutBack(1), platform::EStreamError,
                       "Putback overflow");
  std::string got(1000, '\0');
  EXPECT_EQ(s.Read(got.data(), 1000), 1000);
  EXPECT_EQ(got, data);
  // 1000 bytes through a 64-byte buffer need 16 fills: 15 full ones and one partial.
  EXPECT_GE(fills, 16);
  s.Seek(10, TSeekOrigin::soBeginning);
  char c = 0;
  s.Read(&c, 1);
  // PutBack replaces the byte just read at offset 10, so the next read returns 'Z' and ends at 11.
  s.PutBack(static_cast<uint8_t>('Z'));
  s.Read(&c, 1);
  EXPECT_EQ(c, 'Z');
  EXPECT_EQ(s.Position(), 11);
}

TEST(BufferStreamTest, FileStreamOverTheEnv) {
  test_support::MemoryEnv env;
  {
    TLFNFileStream f("/out.bin", 8192, true, platform::fmCreate, &env);
    f.Write("hello", 5);
    EXPECT_TRUE(f.Commit());
  }
  EXPECT_EQ(*env.FileContents("/out.bin"), "hello");
  TLFNFileStream r("/out.bin", 8192, false,
                   platform::fmOpenRead | platform::fmShareDenyWrite, &env);
  char buf[5];
  EXPECT_EQ(r.Read(buf, 5), 5);
  // Opening a missing file for reading raises EFOpenError.
  EXPECT_THROW(
      TLFNFileStream("/missing", 8192, false, platform::fmOpenRead, &env),
      platform::EFOpenError);
}

}  // namespace
}  // namespace archive
