/*
 * Exercises the blob stream through a memory table with an integer field K and a memo field M. The
 * tests cover null handling of empty writes, reads of unset values, the writing-mode checks,
 * partial overwrites, the compress and decompress events, and the deferral of a failed write-back
 * to Post.
 */
#include "table_engine/blob_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "table_engine/mem_table.h"

namespace table_engine {
namespace {

using platform::TBlobStreamMode;
using platform::TFieldType;
using platform::TMemoryStream;
using platform::TStream;

class BlobStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.SetName("T");
    t_.FieldDefs().Add("K", TFieldType::ftInteger);
    t_.FieldDefs().Add("M", TFieldType::ftMemo);
    t_.Open();
  }
  platform::TField* M() { return t_.FieldByName("M"); }
  // Rewinds first and skips ReadBuffer for an empty stream, so a zero-size stream yields an empty
  // string.
  std::string ReadAll(TStream& s) {
    std::string out(static_cast<size_t>(s.Size()), '\0');
    s.SetPosition(0);
    if (!out.empty())
      s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    return out;
  }
  TmtMemTable t_;
};

TEST_F(BlobStreamTest, ZeroBytesWrittenStoreNull) {
  t_.Append();
  { auto s = t_.CreateBlobStream(M(), TBlobStreamMode::bmWrite); }
  t_.Post();
  EXPECT_TRUE(M()->IsNull());
  t_.Edit();
  M()->SetAsString("x");
  t_.Post();
  EXPECT_FALSE(M()->IsNull());
  t_.Edit();
  { auto s = t_.CreateBlobStream(M(), TBlobStreamMode::bmWrite); }
  t_.Post();
  EXPECT_TRUE(M()->IsNull());
}

TEST_F(BlobStreamTest, ReadOfUnsetMemoIsEmpty) {
  t_.Append();
  t_.Post();
  auto s = t_.CreateBlobStream(M(), TBlobStreamMode::bmRead);
  char c;
  // The flag byte of an unset memo is 0, so no block is loaded and the stream has size 0.
  EXPECT_EQ(s->Size(), 0);
  EXPECT_EQ(s->Read(&c, 1), 0);
}

TEST_F(BlobStreamTest, ReadWriteStreamOnlyReadChangesNothing) {
  t_.Append();
  M()->SetAsString("keep");
  t_.Post();
  // Resets the table's modified mark, so the check after the stream shows that reading through a
  // bmReadWrite stream neither committed nor raised a change.
  t_.MarkModified(false);
  t_.Edit();
  {
    auto s = t_.CreateBlobStream(M(), TBlobStreamMode::bmReadWrite);
    EXPECT_EQ(ReadAll(*s), "keep");
    EXPECT_FALSE(static_cast<TmtBlobStream&>(*s).Modified());
  }
  EXPECT_FALSE(t_.Modified());
  t_.Post();
  EXPECT_FALSE(t_.GetDataChanged());
  EXPECT_EQ(M()->AsString(), "keep");
}

TEST_F(BlobStreamTest, WritingNeedsEditStateAndWritableField) {
  t_.Append();
  t_.Post();
  try {
    t_.CreateBlobStream(M(), TBlobStreamMode::bmWrite);
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Dataset is not in edit mode.");
  }
  // Reading is fine in browse state.
  EXPECT_NO_THROW(t_.CreateBlobStream(M(), TBlobStreamMode::bmRead));
  M()->SetReadOnly(true);
  t_.Edit();
  try {
    t_.CreateBlobStream(M(), TBlobStreamMode::bmReadWrite);
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field M is read only");
  }
  // With edit state cancelled, a blob stream on the integer field K is refused with EInvalidCast
  // even in bmRead.
  t_.Cancel();
  EXPECT_THROW(
      t_.CreateBlobStream(t_.FieldByName("K"), TBlobStreamMode::bmRead),
      platform::EInvalidCast);
}

TEST_F(BlobStreamTest, CancelDiscardsTheWrittenValue) {
  t_.Append();
  M()->SetAsString("old");
  t_.Post();
  t_.Edit();
  M()->SetAsString("abc");
  EXPECT_EQ(M()->AsString(), "abc");
  // SetAsString changed only the record buffer; Cancel drops it and the stored "old" is seen
  // again.
  t_.Cancel();
  EXPECT_EQ(M()->AsString(), "old");
}

TEST_F(BlobStreamTest, PartialOverwriteInReadWriteMode) {
  t_.Append();
  M()->SetAsString("hello world");
  t_.Post();
  t_.Edit();
  {
    auto s = t_.CreateBlobStream(M(), TBlobStreamMode::bmReadWrite);
    // Writing 5 bytes at position 6 of the 11-byte value overwrites "world" and keeps the length
    // at 11.
    s->SetPosition(6);
    s->WriteBuffer("there", 5);
  }
  t_.Post();
  EXPECT_EQ(M()->AsString(), "hello there");
  EXPECT_TRUE(t_.GetDataChanged());
}

TEST_F(BlobStreamTest, CompressionEventsRoundTrip) {
  // Stored form: the bytes reversed.
  auto reverse = [](platform::TDataSet*, TStream& from, TStream& to) {
    std::string b(static_cast<size_t>(from.Size()), '\0');
    from.SetPosition(0);
    if (!b.empty()) from.ReadBuffer(b.data(), static_cast<int32_t>(b.size()));
    std::string r(b.rbegin(), b.rend());
    if (!r.empty()) to.WriteBuffer(r.data(), static_cast<int32_t>(r.size()));
  };
  // The same reversing function serves both events, so reading back undoes the stored reversal.
  t_.SetOnCompressBlobStream(reverse);
  t_.SetOnDecompressBlobStream(reverse);
  t_.Append();
  M()->SetAsString("abcdef");
  t_.Post();
  EXPECT_EQ(M()->AsString(), "abcdef");
  // Slot 0 holds the stored record, whose block keeps the compressed (reversed) bytes.
  TmtRecord* r = t_.Store()->SlotRecord(0);
  const uint8_t* entry = t_.Store()->FieldValuePtr(r, M());
  VarBlock b = GetVarRef(entry);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(
      std::string(reinterpret_cast<char*>(VarBlockData(b)), VarBlockLength(b)),
      "fedcba");
}

TEST_F(BlobStreamTest, FailedWriteBackIsRaisedByThePost) {
  t_.Append();
  M()->SetAsString("stored");
  t_.Post();
  t_.SetOnCompressBlobStream([](platform::TDataSet*, TStream&, TStream&) {
    throw platform::EOutOfMemory("compressor failed");
  });
  t_.Edit();
  {
    auto s = t_.CreateBlobStream(M(), TBlobStreamMode::bmWrite);
    // Write sets modified_, so the destructor runs StoreBlob, whose compress event throws; the
    // exception goes to the table instead of leaving the destructor.
    s->WriteBuffer("new", 3);
    // The destructor cannot raise; the failure waits for the post.
  }
  try {
    t_.Post();
    FAIL() << "post without the blob value";
  } catch (const platform::EOutOfMemory& e) {
    EXPECT_EQ(e.Message(), "compressor failed");
  }
  // After Cancel, and with the event removed, the stored value is untouched by the failed write.
  t_.Cancel();
  t_.SetOnCompressBlobStream(nullptr);
  EXPECT_EQ(M()->AsString(), "stored");
  // Commit raises at once.
  t_.SetOnCompressBlobStream([](platform::TDataSet*, TStream&, TStream&) {
    throw platform::EOutOfMemory("again");
  });
  t_.Edit();
  auto s = t_.CreateBlobStream(M(), TBlobStreamMode::bmWrite);
  s->WriteBuffer("x", 1);
  EXPECT_THROW(static_cast<TmtBlobStream&>(*s).Commit(),
               platform::EOutOfMemory);
  // Commit cleared modified_ before failing, so the destructor does not call the throwing event
  // again.
  s.reset();
  t_.Cancel();
}

TEST_F(BlobStreamTest, LoadAndSaveThroughStreams) {
  TMemoryStream src;
  const std::string data(10000, 'q');
  src.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  t_.Append();
  static_cast<platform::TBlobField*>(M())->LoadFromStream(src);
  t_.Post();
  // A 10000-byte value goes in through LoadFromStream and comes back whole through SaveToStream.
  EXPECT_EQ(static_cast<platform::TBlobField*>(M())->BlobSize(), 10000);
  TMemoryStream dst;
  static_cast<platform::TBlobField*>(M())->SaveToStream(dst);
  EXPECT_EQ(ReadAll(dst), data);
}

}  // namespace
}  // namespace table_engine
