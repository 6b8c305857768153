/*
 * Tests the zip reader TZRUnPack by writing archive images into an in-memory file environment,
 * pointing a reader at the path, and checking what ReadDirectory and the extract calls return,
 * write and report through events. Images come from fixture::Build or from hand-laid bytes. Many
 * tests patch single header fields or truncate the image to drive the reader into rescanning local
 * headers, into its incomplete-archive modes and into premature-end errors. A reader always gets
 * its archive name before any directory read or extraction, and event handlers are assigned before
 * the call they observe. The later suites use TZRPack to check which entries an extraction chooses
 * and the ToExtract and Selected flags it leaves.
 */
#include "archive/zr_unpack.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/internal/archive_fixture_test_support.h"
#include "archive/messages.h"
#include "archive/zr_pack.h"
#include "testing/byte_builder.h"
#include "testing/fault_injection_env.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"
#include "testing/recording_host_ui.h"

namespace archive {
namespace {

using fixture::Entry;
using test_support::ParseHex;

// Default archive path for Put and Reader; DirectoryIsReusedUntilTheFileChanges checks that this
// exact spelling survives a rename in capitals.
constexpr char kPath[] = "/data/project.vkz";

// One stored entry "DIR/A.TXT" holding "hi", laid out by hand.
constexpr char kOneEntryHex[] = R"(
  # local entry header at 0
  00 60 8C 5A   # FileDateTime: 2025-04-12 12:00:00
  02 00 00 00   # UncompressedSize 2
  00 00         # Flags
  02 00 00 00   # CompressedSize 2
  18 10 18 10   # local signature 10181018h
  14 00         # VersionNeeded 20
  AC 2A 93 D8   # Crc32 of "hi" D8932AACh
  00 00         # CompressionMethod stored
  09 00         # FileNameLength 9
  00 00         # extra-field length
  44 49 52 2F 41 2E 54 58 54   # "DIR/A.TXT"
  68 69                        # data "hi"
  # central directory header at 41
  00 60 8C 5A  02 00 00 00  00 00  02 00 00 00
  18 10 08 04   # central signature 04081018h
  14 00  AC 2A 93 D8  00 00  09 00  00 00
  14 00         # VersionMadeBy 20 (MS-DOS)
  00 00         # FileCommentLength
  00 00         # DiskNumberStart
  01 00         # InternalAttributes
  20 00 00 00   # ExternalAttributes
  00 00 00 00   # LocalHeaderOffset 0
  44 49 52 2F 41 2E 54 58 54
  # end-of-directory record at 96
  18 10 31 41   # end signature 41311018h
  00 00 00 00   # ThisDisk, CentralStartDisk
  01 00 01 00   # EntriesThisDisk, TotalEntries
  37 00 00 00   # CentralSize 55
  29 00 00 00   # CentralOffset 41
  00 00         # CommentLength
)";

// All tests of this fixture share one MemoryEnv: Put overwrites a file in it and every reader from
// Reader reads it, so a later Put changes what an existing reader finds.
class ZrUnpackTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE inside a helper only returns from the helper, so the calling test runs on after a
  // failed write.
  void Put(const std::string& bytes, const std::string& path = kPath) {
    ASSERT_TRUE(env_.SetFileContents(path, bytes).ok());
  }
  // No directory is read here; tests that extract straight away depend on the extract calls
  // loading the directory themselves.
  std::unique_ptr<TZRUnPack> Reader(const std::string& path = kPath) {
    auto r = std::make_unique<TZRUnPack>(nullptr, &env_);
    r->SetZipName(path);
    return r;
  }
  // Runs a name or pattern extraction into a fresh memory stream and returns everything written to
  // it; the count of extracted entries goes to done when one is given.
  static std::string Extract(TZRUnPack& r, const std::string& name,
                             int32_t* done = nullptr) {
    platform::TMemoryStream out;
    const int32_t n = r.ExtractToStream(&out, name);
    if (done) *done = n;
    return std::string(out.Bytes());
  }
  // The index refers to the reader's current view, so it follows any sort mode applied before.
  static std::string ExtractIndex(TZRUnPack& r, int32_t index,
                                  int32_t* done = nullptr) {
    platform::TMemoryStream out;
    const int32_t n = r.ExtractIndexToStream(&out, index);
    if (done) *done = n;
    return std::string(out.Bytes());
  }
  test_support::MemoryEnv env_;
};

// Checks the reader against an image built without fixture::Build, so the field layout itself is
// tested and not only agreement with the test writer.
TEST_F(ZrUnpackTest, HandBuiltFixture) {
  const std::string image = ParseHex(kOneEntryHex);
  // 30 header bytes, 9 of name and 2 of data put the central header at 41; its 46 fixed bytes plus
  // the 9-byte name make 55, ending at 96, and the 22-byte end record brings the total to 118.
  ASSERT_EQ(image.size(), 118u);
  Put(image);
  auto r = Reader();
  r->ReadDirectory();
  ASSERT_EQ(r->EntryCount(), 1);
  // The stored '/' becomes a backslash, and the name splits after the last one into EntryPath
  // "DIR\" and EntryName "A.TXT".
  EXPECT_EQ(r->EntryName(0), "A.TXT");
  EXPECT_EQ(r->EntryPath(0), "DIR\\");
  EXPECT_EQ(r->EntryFullName(0), "DIR\\A.TXT");
  EXPECT_EQ(r->Entry(0).Crc32, 0xD8932AACu);
  EXPECT_EQ(r->Entry(0).CentralHeaderOffset, 41);
  // With the default keep-open setting the archive stream is closed again once the directory is
  // read.
  EXPECT_FALSE(r->ArchiveStreamOpen());
  int32_t done = 0;
  // Name matching ignores letter case, so "dir\a.txt" finds "DIR\A.TXT" and one entry is counted.
  EXPECT_EQ(Extract(*r, "dir\\a.txt", &done), "hi");
  EXPECT_EQ(done, 1);
  EXPECT_EQ(ExtractIndex(*r, 0, &done), "hi");
  EXPECT_EQ(done, 1);
  // A name that matches nothing writes nothing and reports zero entries rather than throwing.
  EXPECT_EQ(Extract(*r, "dir\\b.txt", &done), "");
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(r->ArchiveStreamOpen());
  EXPECT_TRUE(r->FilesList().Count() == 0);
}

TEST_F(ZrUnpackTest, MethodsAndCipher) {
  // Raw deflate of "abc" x 100 made by Python's zlib (wbits -15).
  Entry deflated;
  deflated.name = "abc.txt";
  for (int i = 0; i < 100; ++i) deflated.plain += "abc";
  deflated.data = ParseHex("4b4c4a4e1c45c42100");
  // Method 8 is deflate in the zip format; the CRC comes from the plain text, so the check after
  // inflating must pass.
  deflated.method = 8;
  deflated.crc = fixture::Crc(deflated.plain);

  // Encrypted stored entry whose bytes an independent Python implementation
  // produced (see zip_crypt_test.cc).
  Entry encrypted;
  encrypted.name = "t.bin";
  encrypted.plain = "Hello, archive! \xd6\xd0\xce\xc4 table bytes";
  encrypted.data = ParseHex(
      "a2b2447284b3bb66827109c63856f586889f27a88f9eccb955c823ba0a5895"
      "2741f8c0b6a86b2230adb9eff4");
  // Flag bit 0 marks the entry as encrypted; the CRC is given outright because these bytes were
  // not produced by the fixture writer.
  encrypted.flags = 1;
  encrypted.crc = 0xFF595E53u;

  // Encrypted deflated entry with bit 3: the check byte is the time's high
  // byte (60h of 6000h).
  Entry encrypted_bit3 = fixture::Encrypted(
      fixture::Deflated("e3.txt", std::string(500, 'q')), "secret", 0x60);
  encrypted_bit3.flags |= 8;
  // A zero-length stored entry still counts as one extracted entry below.
  Entry empty = fixture::Stored("empty", "");
  Entry plain = fixture::Stored("plain.txt", "not encrypted");

  Put(fixture::Build({deflated, encrypted, encrypted_bit3, empty, plain})
          .bytes);
  auto r = Reader();
  // The password the `encrypted` entry's bytes were made with; e3.txt uses "secret", so it fails
  // until a handler supplies that.
  r->SetPassword("qpwnrv#(*%7315");
  r->ReadDirectory();
  ASSERT_EQ(r->EntryCount(), 5);
  int32_t done = 0;
  EXPECT_EQ(Extract(*r, "abc.txt", &done), deflated.plain);
  EXPECT_EQ(done, 1);
  // Capitals in the request match the lower-case stored name.
  EXPECT_EQ(Extract(*r, "T.BIN", &done), encrypted.plain);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(Extract(*r, "empty", &done), "");
  EXPECT_EQ(done, 1);
  EXPECT_EQ(Extract(*r, "plain.txt", &done), "not encrypted");
  EXPECT_EQ(done, 1);

  // Wrong password: skipped, nothing written.
  std::vector<TSkipReason> skipped;
  // With no OnBadPassword handler the wrong password leads straight to a skip, reported once with
  // srBadPassword and e3.txt's name.
  r->OnSkippingFile = [&](TObject*, TSkipReason reason, const std::string& name,
                          int32_t, bool&) {
    skipped.push_back(reason);
    EXPECT_EQ(name, "e3.txt");
  };
  EXPECT_EQ(Extract(*r, "e3.txt", &done), "");
  EXPECT_EQ(done, 0);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0], TSkipReason::srBadPassword);

  // A handler supplying the right password: accepted and kept.
  r->OnBadPassword = [](TObject*, int32_t, std::string& pw) { pw = "secret"; };
  EXPECT_EQ(Extract(*r, "e3.txt", &done), encrypted_bit3.plain);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(r->Password(), "secret");
}

// Covers each incomplete-archive mode on a file that has neither an end record nor a local header.
TEST_F(ZrUnpackTest, NotAnArchive) {
  Put("this is certainly not an archive, only some text bytes");
  {
    auto r = Reader();
    r->ReadDirectory();  // default izAssumeMulti without handler: no error
    EXPECT_EQ(r->EntryCount(), 0);
  }
  {
    auto r = Reader();
    r->SetIncompleteZipMode(TIncompleteZipMode::izAssumeNotAZip);
    // izAssumeNotAZip turns the missing structure into ENotAZipFile and resets the archive,
    // clearing ZipName.
    EXPECT_THROW_MESSAGE(r->ReadDirectory(), ENotAZipFile,
                         "Not a valid zip file!");
    EXPECT_EQ(r->ZipName(), "");  // ResetArchive
  }
  {
    auto r = Reader();
    // izAssumeBad raises EBadZipFile, with the same message text as ENotAZipFile.
    r->SetIncompleteZipMode(TIncompleteZipMode::izAssumeBad);
    EXPECT_THROW_MESSAGE(r->ReadDirectory(), EBadZipFile,
                         "Not a valid zip file!");
  }
  {
    // A handler that changes nothing does not make the reader loop.
    auto r = Reader();
    int calls = 0;
    // The handler runs once; since it leaves the mode unchanged, the reader returns an empty
    // directory without calling it again.
    r->OnInCompleteZip = [&](TObject*, TIncompleteZipMode&) { ++calls; };
    r->ReadDirectory();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r->EntryCount(), 0);
  }
  {
    // A handler that switches to izAssumeNotAZip gets that error next time.
    auto r = Reader();
    // A mode changed inside the handler takes effect within the same ReadDirectory call.
    r->OnInCompleteZip = [](TObject*, TIncompleteZipMode& m) {
      m = TIncompleteZipMode::izAssumeNotAZip;
    };
    EXPECT_THROW_MESSAGE(r->ReadDirectory(), ENotAZipFile,
                         "Not a valid zip file!");
  }
  {
    // A missing file raises EFOpenError even under the default mode, which stays silent for a file
    // that is merely not an archive.
    auto r = Reader("/data/missing.vkz");
    EXPECT_THROW(r->ReadDirectory(), platform::EFOpenError);
  }
}

// A zero-byte file reads as an archive with no entries, even in the mode that rejects other
// non-archives.
TEST_F(ZrUnpackTest, EmptyFileIsEmptyArchive) {
  Put("");
  auto r = Reader();
  r->SetIncompleteZipMode(TIncompleteZipMode::izAssumeNotAZip);
  r->ReadDirectory();
  EXPECT_EQ(r->EntryCount(), 0);
}

// The central header claims 9 extra bytes that were never written, so the next central header
// starts 9 bytes before where the claim puts it.
TEST_F(ZrUnpackTest, ClaimedCentralExtraThatIsAbsent) {
  Entry a = fixture::Stored("A.DAT", "first");
  a.central_extra_claim = 9;  // claimed, not written
  Entry b = fixture::Stored("B.DAT", "second");
  Put(fixture::Build({a, b}).bytes);
  auto r = Reader();
  r->ReadDirectory();
  ASSERT_EQ(r->EntryCount(), 2);
  // Scanned stays false: the directory still comes from the central headers, and the absent extra
  // is recorded as length 0.
  EXPECT_FALSE(r->Scanned());
  EXPECT_EQ(r->Entry(0).CentralExtraLength, 0);
  EXPECT_EQ(Extract(*r, "B.DAT"), "second");
}

TEST_F(ZrUnpackTest, BrokenCentralDirectoryIsRebuiltFromLocalHeaders) {
  fixture::Image image = fixture::Build({fixture::Stored("A.DAT", "first"),
                                         fixture::Deflated("B.DAT", "second")});
  // Flip the second central header's signature.
  image.bytes[image.central_offsets[1] + 14] ^= 0x01;
  // Offset 14 in a central header is its signature: date, uncompressed size, flags and compressed
  // size take 4, 4, 2 and 4 bytes before it, as in kOneEntryHex.
  Put(image.bytes);
  auto r = Reader();
  r->ReadDirectory();
  // Scanned reports that the directory was rebuilt by walking local headers; both entries, stored
  // and deflated, still extract.
  EXPECT_TRUE(r->Scanned());
  ASSERT_EQ(r->EntryCount(), 2);
  EXPECT_EQ(Extract(*r, "A.DAT"), "first");
  EXPECT_EQ(Extract(*r, "B.DAT"), "second");
}

TEST_F(ZrUnpackTest, DuplicateLocalOffsetsAreRebuilt) {
  fixture::Image image = fixture::Build(
      {fixture::Stored("A.DAT", "first"), fixture::Stored("B.DAT", "second")});
  // Point the second central header at the first local header.
  test_support::ByteBuilder b;
  // Offset 42 in a central header is LocalHeaderOffset, after 38 fixed bytes and the 4-byte
  // external attributes; writing 0 makes both central headers claim the first local header, and
  // the reader then rescans.
  b.Bytes(image.bytes).PatchU32(image.central_offsets[1] + 42, 0);
  Put(b.Build());
  auto r = Reader();
  r->ReadDirectory();
  EXPECT_TRUE(r->Scanned());
  ASSERT_EQ(r->EntryCount(), 2);
  // The central header claiming offset 0 was merged into the entry found
  // there; the entry found at the second local header keeps its own data.
  EXPECT_EQ(r->EntryName(1), "B.DAT");
  EXPECT_EQ(ExtractIndex(*r, 1), "second");
}

// The header is 30 bytes plus 5 of name, so a compressed size of -35 puts the next header back at
// offset 0, where this one starts; a scan that only added sizes would never end.
TEST_F(ZrUnpackTest, ScanStopsOnBackwardSize) {
  // No end record and a local header whose size points back at itself.
  test_support::ByteBuilder b;
  // Same field order as the local header in kOneEntryHex: time, uncompressed size 1, flags,
  // compressed size, signature, version 20, CRC, method, name length 5 and extra length 0.
  b.U32(0x5A8C6000u)
      .U32(1)
      .U16(0)
      .U32(static_cast<uint32_t>(-35))
      .U32(0x10181018u)
      .U16(20)
      .U32(0)
      .U16(0)
      .U16(5)
      .U16(0)
      .String("A.DAT");
  Put(b.Build());
  auto r = Reader();
  // Even under izAssumeBad no exception follows, since the scan finds the one local header.
  r->SetIncompleteZipMode(TIncompleteZipMode::izAssumeBad);
  r->ReadDirectory();
  EXPECT_TRUE(r->Scanned());
  EXPECT_EQ(r->EntryCount(), 1);
}

struct FieldCorruption {
  const char* what;
  size_t (*offset)(const fixture::Image&);
  uint32_t value;
  int width;
};

TEST_F(ZrUnpackTest, CorruptedFields) {
  const std::string plain(3000, 'z');
  const fixture::Image base =
      fixture::Build({fixture::Deflated("X.DAT", plain)});
  // Each case overwrites one field of the base image with `value`, 4 or 2 bytes wide by `width`,
  // and states the outcome: an exception message, or the entry count and whether OnBadCRC fires.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    int width;
    const char* error;  // nullptr: no exception
    int32_t want_done;
    bool want_bad_crc;
  } cases[] = {
      {"central compressed size past the end", base.central_offsets[0] + 10,
       0x7FFFFFF0u, 4, kSPrematureEnd, 0, false},
      {"central local header offset past the end", base.central_offsets[0] + 42,
       0x00FFFFFFu, 4, kSPrematureEnd, 0, false},
      {"central crc", base.central_offsets[0] + 20, 0x12345678u, 4, nullptr, 0,
       true},
      {"central uncompressed size too small", base.central_offsets[0] + 4, 100,
       4, nullptr, 0, true},
      {"central uncompressed size too large", base.central_offsets[0] + 4, 3001,
       4, nullptr, 0, true},
      {"central uncompressed size negative", base.central_offsets[0] + 4,
       0xFFFFFFFFu, 4, nullptr, 0, true},
      {"central method unknown", base.central_offsets[0] + 24, 7, 2, nullptr, 0,
       true},
      {"deflate data garbage", base.local_offsets[0] + 30 + 5, 0xFFFFFFFFu, 4,
       nullptr, 0, true},
  };
  // Offsets follow kOneEntryHex's layout: in a central header uncompressed size at 4, compressed
  // size at 10, CRC at 20, method at 24 and local header offset at 42; local data starts after the
  // 30-byte header and the 5-byte name X.DAT.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ByteBuilder b;
    // Each case patches a fresh copy of the base bytes, so corruptions never accumulate.
    b.Bytes(base.bytes);
    if (c.width == 4) {
      b.PatchU32(c.offset, c.value);
    } else {
      b.PatchU16(c.offset, static_cast<uint16_t>(c.value));
    }
    Put(b.Build());
    // The recording UI is installed only for this iteration's scope and captures the message box
    // an unknown method raises.
    test_support::RecordingHostUi ui;
    platform::ScopedHostUi install(&ui);
    auto r = Reader();
    r->ReadDirectory();
    ASSERT_EQ(r->EntryCount(), 1);
    int bad_crc = 0;
    r->OnBadCRC = [&](TObject*, int32_t, int32_t, int32_t) { ++bad_crc; };
    platform::TMemoryStream out;
    if (c.error != nullptr) {
      // Sizes or offsets beyond the file end raise EFatalUnzipError carrying kSPrematureEnd, and
      // no archive stream may stay open afterwards.
      EXPECT_THROW_MESSAGE(r->ExtractIndexToStream(&out, 0), EFatalUnzipError,
                           c.error);
      EXPECT_FALSE(r->ArchiveStreamOpen());
      continue;
    }
    EXPECT_EQ(r->ExtractIndexToStream(&out, 0), c.want_done);
    EXPECT_EQ(bad_crc > 0, c.want_bad_crc);
    // Output never exceeds the declared size, with a negative size counting as 0: 0xFFFFFFFF reads
    // as -1, and max(-1, 0) allows no bytes.
    EXPECT_LE(out.Size(), std::max<int64_t>(r->Entry(0).UncompressedSize, 0));
    // Method 7 is not one the reader decodes; it shows exactly one message box with this text and
    // caption.
    if (std::string(c.what) == "central method unknown") {
      ASSERT_EQ(
          ui.CountOf(test_support::RecordingHostUi::CallKind::kMessageBox), 1u);
      EXPECT_EQ(ui.calls().back().text, "Unknown Compression Method");
      EXPECT_EQ(ui.calls().back().caption, "Zip Error");
    }
  }
}

// For every prefix of a two-entry image with an archive comment, under each incomplete-archive
// mode, the only accepted outcomes are the two "not valid" errors, a premature-end error while
// extracting, or exact bytes when extraction reports success.
TEST_F(ZrUnpackTest, TruncatedAtEveryOffset) {
  const Entry a = fixture::Stored("D\\A.DAT", "first entry bytes");
  const Entry b = fixture::Deflated("B.DAT", std::string(200, 'b') + "end");
  const std::string full = fixture::Build({a, b}, "comment").bytes;
  // len stops one short of full.size(), so no image is complete.
  for (size_t len = 0; len < full.size(); ++len) {
    SCOPED_TRACE("length " + std::to_string(len));
    Put(full.substr(0, len));
    for (TIncompleteZipMode mode :
         {TIncompleteZipMode::izAssumeMulti, TIncompleteZipMode::izAssumeBad,
          TIncompleteZipMode::izAssumeNotAZip}) {
      auto r = Reader();
      r->SetIncompleteZipMode(mode);
      try {
        r->ReadDirectory();
      } catch (const EBadZipFile& e) {
        EXPECT_EQ(e.Message(), "Not a valid zip file!");
        continue;
      } catch (const ENotAZipFile& e) {
        EXPECT_EQ(e.Message(), "Not a valid zip file!");
        continue;
      }
      for (int32_t i = 0; i < r->EntryCount(); ++i) {
        const std::string name = r->EntryFullName(i);
        // Any subset of the entries may be found, so the expected text is picked by full name.
        const std::string want = name == "D\\A.DAT" ? a.plain : b.plain;
        try {
          int32_t done = 0;
          const std::string got = ExtractIndex(*r, i, &done);
          // A result of 0 with partial output is allowed; only a reported success must carry the
          // exact bytes.
          if (done == 1) {
            EXPECT_EQ(got, want);
          }
        } catch (const EFatalUnzipError& e) {
          EXPECT_EQ(e.Message(), "Premature end of file reached");
        }
      }
    }
  }
}

TEST_F(ZrUnpackTest, SortModesAndIndexChecks) {
  Put(fixture::Build({fixture::Stored("b.dat", "2"),
                      fixture::Stored("C.dat", "3"),
                      fixture::Stored("A.dat", "1")})
          .bytes);
  auto r = Reader();
  r->ReadDirectory();
  EXPECT_EQ(r->EntryName(0), "b.dat");  // ByNone: physical order
  // ByName compares without letter case, giving A, b, C.
  r->ApplySortMode(TZipSortMode::ByName);
  EXPECT_EQ(r->EntryName(0), "A.dat");
  EXPECT_EQ(r->EntryName(1), "b.dat");
  EXPECT_EQ(r->EntryName(2), "C.dat");
  // Index 2 now means C.dat in the sorted view.
  EXPECT_EQ(ExtractIndex(*r, 2), "3");
  // Out-of-range indexes, -1 included, raise EListError from EntryName and ExtractIndexToStream
  // alike.
  EXPECT_THROW_MESSAGE(r->EntryName(3), platform::EListError,
                       "Index 3 is out of range");
  platform::TMemoryStream out;
  EXPECT_THROW_MESSAGE(r->ExtractIndexToStream(&out, -1), platform::EListError,
                       "Index -1 is out of range");
  EXPECT_FALSE(r->ArchiveStreamOpen());
}

TEST_F(ZrUnpackTest, PatternChoosesSeveralEntriesInViewOrder) {
  Put(fixture::Build(
          {fixture::Stored("T1.DAT", "one"), fixture::Stored("T2.DAT", "two")})
          .bytes);
  // No ReadDirectory call here: the extraction loads the directory itself.
  auto r = Reader();
  int32_t done = 0;
  // Each entry is capped by its own size, not by the stream's position.
  EXPECT_EQ(Extract(*r, "t?.dat", &done), "onetwo");
  EXPECT_EQ(done, 2);
  // A name of only blanks and a tab matches nothing.
  EXPECT_EQ(Extract(*r, " \t ", &done), "");
  EXPECT_EQ(done, 0);
}

// Neither a blank name nor a null stream opens the archive, so the missing file raises no
// EFOpenError and both calls return 0.
TEST_F(ZrUnpackTest, BlankNameDoesNotOpenTheArchive) {
  auto r = Reader("/data/missing.vkz");
  platform::TMemoryStream out;
  EXPECT_EQ(r->ExtractToStream(&out, "   "), 0);
  EXPECT_EQ(r->ExtractToStream(nullptr, "x"), 0);
}

TEST_F(ZrUnpackTest, DirectoryIsReusedUntilTheFileChanges) {
  Put(fixture::Build({fixture::Stored("A.DAT", "1")}).bytes);
  auto r = Reader();
  r->ReadDirectory();
  ASSERT_EQ(r->EntryCount(), 1);
  // Same size and time: the loaded directory stays.
  Put(fixture::Build({fixture::Stored("B.DAT", "2")}).bytes);
  // Both images hold one one-byte entry with a five-letter name, so their sizes are equal and only
  // the write time can show the change.
  r->ReadDirectory();
  EXPECT_EQ(r->EntryName(0), "A.DAT");
  // A later write time: read again.
  env_.SetNowMicros(1700000000000000 + 5000000);
  Put(fixture::Build({fixture::Stored("B.DAT", "2")}).bytes);
  r->ReadDirectory();
  EXPECT_EQ(r->EntryName(0), "B.DAT");
  // The same name in other letter case keeps the directory and spelling.
  r->SetZipName("/DATA/PROJECT.VKZ");
  EXPECT_EQ(r->ZipName(), kPath);
  EXPECT_EQ(r->EntryCount(), 1);
  // A different name drops the loaded directory.
  r->SetZipName("/data/other.vkz");
  EXPECT_EQ(r->EntryCount(), 0);
  // A name containing '?' is refused with EUserCanceled.
  EXPECT_THROW_MESSAGE(r->SetZipName("/data/x?"), EUserCanceled,
                       "User canceled setting zip file name.");
}

// A reader that keeps the archive open reads the new file when another
// writer has replaced the archive, not the old file its handle still shows.
TEST_F(ZrUnpackTest, KeptOpenArchiveIsReopenedWhenReplaced) {
  const std::string one = fixture::Build({fixture::Stored("A.DAT", "1")}).bytes;
  const std::string two = fixture::Build({fixture::Stored("A.DAT", "1"),
                                          fixture::Stored("B.DAT", "two")})
                              .bytes;
  // Counts replacements so each one moves the clock one more second and every new file has a later
  // write time.
  int64_t second = 0;
  // What a second writer does: a new file, later, renamed over the archive.
  auto replace = [&](const std::string& bytes) {
    env_.SetNowMicros(1700000000000000 + ++second * 1000000);
    Put(bytes, "/data/new.tmp");
    // The third argument lets the rename replace the existing archive file.
    ASSERT_TRUE(env_.RenameFile("/data/new.tmp", kPath, true).ok());
  };
  for (bool extract : {false, true}) {
    SCOPED_TRACE(extract ? "ExtractToStream" : "ReadDirectory");
    replace(one);
    auto r = Reader();
    // KeepZipOpen leaves the archive stream open after ReadDirectory, as the next asserts check.
    r->SetKeepZipOpen(true);
    r->ReadDirectory();
    ASSERT_EQ(r->EntryCount(), 1);
    ASSERT_TRUE(r->ArchiveStreamOpen());
    replace(two);
    if (extract) {
      // B.DAT exists only in the replacement, so this passes only if the extraction reloads the
      // directory.
      EXPECT_EQ(Extract(*r, "B.DAT"), "two");
    } else {
      // ReadDirectory on its own must also notice the replacement and reload.
      r->ReadDirectory();
    }
    ASSERT_EQ(r->EntryCount(), 2);
    EXPECT_EQ(r->EntryName(1), "B.DAT");
  }
}

TEST_F(ZrUnpackTest, Comments) {
  Entry a = fixture::Stored("A.DAT", "1");
  a.comment = "entry comment";
  // 65535 is the largest length the end record's 16-bit comment-length field can hold.
  const std::string archive_comment(65535, 'c');
  Put(fixture::Build({a}, archive_comment).bytes);
  auto r = Reader();
  r->ReadDirectory();
  ASSERT_EQ(r->EntryCount(), 1);
  EXPECT_EQ(r->EntryComment(0), "entry comment");
  EXPECT_EQ(r->ArchiveComment(), archive_comment);
  // DirectoryModified starts false; setting an entry comment to its current text leaves it false,
  // and only a different text sets it.
  EXPECT_FALSE(r->EndRecord().DirectoryModified);
  r->SetEntryComment(0, "entry comment");
  EXPECT_FALSE(r->EndRecord().DirectoryModified);
  r->SetEntryComment(0, "new");
  EXPECT_TRUE(r->EndRecord().DirectoryModified);
}

// In block mode disk 3 is found by swapping the archive's extension for a three-digit number, and
// the reader's ZipName switches to that file.
TEST_F(ZrUnpackTest, BlockFilesAreRequestedByNumber) {
  Put("block three", "/data/project.003");
  auto r = Reader();
  r->SetMultiMode(TMultiMode::mmBlocks);
  platform::TStream* s = r->RequestDisk(3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(r->ZipName(), "/data/project.003");
  // CurrentDisk counts from zero, so requesting disk 3 leaves it at 2.
  EXPECT_EQ(r->CurrentDisk(), 2);
  auto missing = Reader();
  missing->SetMultiMode(TMultiMode::mmBlocks);
  // Without a handler, a missing block file ends in EUserCanceled.
  EXPECT_THROW_MESSAGE(missing->RequestDisk(4), EUserCanceled,
                       "User canceled loading new disk.");
}

}  // namespace
}  // namespace archive

namespace archive {
namespace {

// An encrypted entry whose size cannot even hold the 12-byte header (found
// by fuzzing: the size once underflowed) reads no data and fails its check.
TEST(ZrUnpackDamageTest, EncryptedEntryTooSmallForItsHeader) {
  test_support::MemoryEnv env;
  fixture::Entry e = fixture::Stored("E", std::string(20, 'e'));
  e.flags = 1;
  fixture::Image image = fixture::Build({e});
  test_support::ByteBuilder b;
  // Offset 10 is the central compressed size; 0x80000002 has the top bit set, so as a signed
  // 32-bit value it is negative.
  b.Bytes(image.bytes).PatchU32(image.central_offsets[0] + 10, 0x80000002u);
  ASSERT_TRUE(env.SetFileContents("/x.vkz", b.Build()).ok());
  TZRUnPack r(nullptr, &env);
  r.SetZipName("/x.vkz");
  // The handler answers every password request; the entry must still give zero entries and no
  // output.
  r.OnBadPassword = [](TObject*, int32_t, std::string& pw) { pw = "other"; };
  platform::TMemoryStream out;
  EXPECT_EQ(r.ExtractIndexToStream(&out, 0), 0);
  EXPECT_EQ(out.Size(), 0);
}

// An entry whose output is not exactly its declared size is damaged, even
// when the CRC of the bytes it did yield matches: it fails its check like a
// CRC failure (OnBadCRC, or the password events of an encrypted entry).
TEST(ZrUnpackDamageTest, OutputOfAnotherSizeThanDeclaredFails) {
  auto encrypted_header_only = [] {
    // A 12-byte encryption header whose check byte is 0 (the high byte of
    // CRC 0) and no data after it.
    fixture::Entry e;
    e.name = "E";
    e = fixture::Encrypted(e, "pw", 0);
    e.crc = 0;
    // No data follows the header, so the declared 10 bytes can never be produced.
    e.uncompressed_size = 10;
    return e;
  };
  // Copies an entry and overrides only its declared uncompressed size and CRC, leaving its data as
  // built.
  auto claiming = [](fixture::Entry e, int32_t size, uint32_t crc) {
    e.uncompressed_size = size;
    e.crc = crc;
    return e;
  };
  struct Case {
    const char* what;
    fixture::Entry entry;
    std::string want_output;
    int32_t want_done;
  } cases[] = {
      {"stored, no data, claims 10 bytes, CRC 0",
       claiming(fixture::Stored("S", ""), 10, 0), "", 0},
      {"stored, 5 of 10 bytes, CRC of the 5",
       claiming(fixture::Stored("S", "hello"), 10, fixture::Crc("hello")),
       "hello", 0},
      {"deflated, 3 of 6 bytes, CRC of the 3",
       claiming(fixture::Deflated("D", "abc"), 6, fixture::Crc("abc")), "abc",
       0},
      {"stored, more than the 3 bytes claimed, CRC 0",
       claiming(fixture::Stored("L", "hello"), 3, 0), "", 0},
      {"encrypted stored, header only, claims 10 bytes, CRC 0",
       encrypted_header_only(), "", 0},
      {"deflated, more than the 3 bytes claimed, CRC 0",
       claiming(fixture::Deflated("L", fixture::Text(5000)), 3, 0), "", 0},
      {"control: deflated data cut to the none it claims, CRC of none",
       claiming(fixture::Deflated("Z", "abc"), 0, 0), "", 1},
      {"control: stored, exactly its size", fixture::Stored("S", "hello"),
       "hello", 1},
      {"control: deflated, longer than a read block",
       fixture::Deflated("B", fixture::Text(100000)), fixture::Text(100000), 1},
      {"control: deflated, one byte", fixture::Deflated("O", "x"), "x", 1},
  };
  // Each case gets a fresh environment and reader, so counters, handlers and passwords never carry
  // over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::MemoryEnv env;
    ASSERT_TRUE(
        env.SetFileContents("/s.vkz", fixture::Build({c.entry}).bytes).ok());
    TZRUnPack r(nullptr, &env);
    r.SetZipName("/s.vkz");
    // Password for the encrypted case; the other cases carry no encryption flag.
    r.SetPassword("pw");
    int failed = 0;
    // Both handlers add to one counter, since an encrypted entry reports the failure as a
    // bad-password skip and the others through OnBadCRC.
    r.OnBadCRC = [&](TObject*, int32_t, int32_t, int32_t) { ++failed; };
    r.OnSkippingFile = [&](TObject*, TSkipReason reason, const std::string&,
                           int32_t, bool&) {
      EXPECT_EQ(reason, TSkipReason::srBadPassword);
      ++failed;
    };
    platform::TMemoryStream out;
    EXPECT_EQ(r.ExtractIndexToStream(&out, 0), c.want_done);
    // A control case has want_done 1 and must report no failure; every damaged case reports
    // exactly 1 - 0 = 1.
    EXPECT_EQ(failed, 1 - c.want_done);
    // Bytes written before the check fails stay in the stream: the stored case with 5 of 10 bytes
    // leaves "hello".
    EXPECT_EQ(std::string(out.Bytes()), c.want_output);
  }
}

}  // namespace
}  // namespace archive

namespace archive {
namespace {

// Every read of a directory read and an extraction fails in turn: the
// outcome is the exact error of the component or of the file, or the right
// bytes, never anything else.
TEST(ZrUnpackFaultTest, FailedReads) {
  test_support::MemoryEnv mem;
  // 70000 bytes make the clean extraction take more than two reads, as asserted below.
  const std::string plain(70000, 'r');
  ASSERT_TRUE(
      mem.SetFileContents("/r.vkz",
                          fixture::Build({fixture::Deflated("R", plain)}).bytes)
          .ok());
  int64_t reads = 0;
  {
    // First pass counts the reads of a clean extraction; the loop then fails each of those reads
    // in turn.
    test_support::FaultInjectionEnv counting(&mem);
    TZRUnPack r(nullptr, &counting);
    r.SetZipName("/r.vkz");
    platform::TMemoryStream out;
    ASSERT_EQ(r.ExtractToStream(&out, "R"), 1);
    reads = counting.CallCount(test_support::FaultKind::kRead);
  }
  ASSERT_GT(reads, 2);
  for (int64_t n = 1; n <= reads; ++n) {
    SCOPED_TRACE("read #" + std::to_string(n));
    test_support::FaultInjectionEnv faulty(&mem);
    // Only the n-th read fails; all the others succeed.
    faulty.FailNth(test_support::FaultKind::kRead, n);
    TZRUnPack r(nullptr, &faulty);
    r.SetZipName("/r.vkz");
    // In this mode a read failure mistaken for a non-archive would surface as ENotAZipFile, which
    // no catch below accepts, so the test would fail.
    r.SetIncompleteZipMode(TIncompleteZipMode::izAssumeNotAZip);
    platform::TMemoryStream out;
    try {
      const int32_t done = r.ExtractToStream(&out, "R");
      if (done == 1) {
        EXPECT_EQ(std::string(out.Bytes()), plain);
      }
    } catch (const EFatalUnzipError& e) {
      EXPECT_EQ(e.Message(), "Premature end of file reached");
    } catch (const platform::EReadError& e) {
      // The end record could not be read: a read error, not "no archive".
      EXPECT_EQ(e.Message(), "Stream read error");
    } catch (const EBadZipFile& e) {
      EXPECT_EQ(e.Message(), "Not a valid zip file!");
    }
  }
}

TEST(ZrUnpackEventsTest, ProgressAndDecryptHook) {
  test_support::MemoryEnv env;
  fixture::Entry e = fixture::Deflated("P", std::string(100000, 'p'));
  ASSERT_TRUE(env.SetFileContents("/p.vkz", fixture::Build({e}).bytes).ok());
  TZRUnPack r(nullptr, &env);
  r.SetZipName("/p.vkz");
  std::vector<int32_t> file_percent;
  int32_t info_files = -1;
  int64_t info_bytes = -1;
  int32_t complete = -1;
  // Called before extracting with the number of chosen entries and their total uncompressed bytes.
  r.OnStartUnZipInfo = [&](TObject*, int32_t files, int64_t bytes, bool&) {
    info_files = files;
    info_bytes = bytes;
  };
  r.OnFilePercentDone = [&](TObject*, int32_t p) { file_percent.push_back(p); };
  r.OnUnZipComplete = [&](TObject*, int32_t n) { complete = n; };
  platform::TMemoryStream out;
  EXPECT_EQ(r.ExtractToStream(&out, "p"), 1);
  EXPECT_EQ(info_files, 1);
  EXPECT_EQ(info_bytes, 100000);
  EXPECT_EQ(complete, 1);
  ASSERT_FALSE(file_percent.empty());
  // The last percentage reported for the file is 100.
  EXPECT_EQ(file_percent.back(), 100);
  // OnStartUnZip may skip an entry: nothing is counted or written.
  r.OnStartUnZip = [](TObject*, int32_t, std::string&, bool& skip) {
    skip = true;
  };
  platform::TMemoryStream skipped;
  EXPECT_EQ(r.ExtractToStream(&skipped, "p"), 0);
  EXPECT_EQ(skipped.Size(), 0);
}

// Which entries an extraction takes, in which order, and the ToExtract and
// Selected flags it leaves on every entry, over sequences of calls that
// change the view, the selection and the names in between.
struct ChoiceCase {
  const char* name;
  // Runs on the pack after its directory is read and before the OnStartUnZipInfo handler is
  // attached, so extractions made here are not recorded.
  std::function<void(TZRPack&)> before;
  // The extraction under test: a name, or else the entry of full name
  // `index_of` (its index in the view as it then is).
  const char* pattern;
  const char* index_of;
  std::string bytes;
  // Value the extraction call must return.
  int32_t done;
  // Full names of the entries whose flag is set afterwards.
  std::set<std::string> to_extract;
  std::set<std::string> selected;
  int32_t info_files;  // as OnStartUnZipInfo reported them
  int64_t info_bytes;
};

// Exact, case-sensitive search over full names in the current view; -1 when absent, which
// ExtractIndexToStream rejects with EListError.
int32_t IndexOf(const TZRUnPack& r, const std::string& full_name) {
  for (int32_t i = 0; i < r.EntryCount(); ++i)
    if (r.EntryFullName(i) == full_name) return i;
  return -1;
}

// Extracts and discards the count; used in `before` steps to leave earlier choices behind.
std::string ExtractInto(TZRUnPack& r, const char* pattern) {
  platform::TMemoryStream out;
  r.ExtractToStream(&out, pattern);
  return std::string(out.Bytes());
}

class ExtractionChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ExtractionChoiceTest, TakesTheEntriesInViewOrder) {
  const ChoiceCase& c = GetParam();
  test_support::MemoryEnv env;
  // Two names equal but for ASCII case, a folder entry, two double-byte
  // names whose trail bytes differ only as 'A' and 'a' would, and an entry
  // in a folder; sizes 1, 0, 2, 3, 4 and 5.
  ASSERT_TRUE(
      env.SetFileContents(
             kPath, fixture::Build({fixture::Stored("a.dat", "1"),
                                    fixture::Stored("DIR/", ""),
                                    fixture::Deflated("A.DAT", "22"),
                                    fixture::Stored("\x81\x41.dat", "333"),
                                    fixture::Stored("\x81\x61.dat", "4444"),
                                    fixture::Deflated("sub/b.dat", "55555")})
                        .bytes)
          .ok());
  // TZRPack serves as the reader here and is passed where a TZRUnPack is expected.
  TZRPack r(nullptr, &env);
  r.SetZipName(kPath);
  r.ReadDirectory();
  ASSERT_EQ(r.EntryCount(), 6);
  if (c.before) c.before(r);
  int32_t info_files = -1;
  int64_t info_bytes = -1;
  r.OnStartUnZipInfo = [&](TObject*, int32_t files, int64_t bytes, bool&) {
    info_files = files;
    info_bytes = bytes;
  };
  platform::TMemoryStream out;
  // Pattern cases go by name; otherwise the index is looked up after `before` ran, so it matches
  // the view as changed by sorts or renames.
  const int32_t done = c.pattern != nullptr ? r.ExtractToStream(&out, c.pattern)
                                            : r.ExtractIndexToStream(
                                                  &out, IndexOf(r, c.index_of));
  EXPECT_EQ(std::string(out.Bytes()), c.bytes);
  EXPECT_EQ(done, c.done);
  EXPECT_EQ(info_files, c.info_files);
  EXPECT_EQ(info_bytes, c.info_bytes);
  std::set<std::string> to_extract;
  std::set<std::string> selected;
  for (int32_t i = 0; i < r.EntryCount(); ++i) {
    if (r.Entry(i).ToExtract) to_extract.insert(r.EntryFullName(i));
    if (r.Entry(i).Selected) selected.insert(r.EntryFullName(i));
  }
  EXPECT_EQ(to_extract, c.to_extract);
  EXPECT_EQ(selected, c.selected);
}

void Select(TZRPack& r, const char* full_name) {
  r.EntrySelected(IndexOf(r, full_name), true);
}

// "Wildcard" matches the five .dat entries but not DIR\, writing sizes 1+2+3+4+5 = 15 bytes in
// physical order. Under DoAll the folder entry raises the count to 6, while OnStartUnZipInfo still
// reports 5 files and 15 bytes and the folder is not flagged. IndexTakesEarlierSelections yields
// "1"+"333"+"55555" in view order, 9 bytes, and leaves no entry Selected.
const ChoiceCase kChoiceCases[] = {
    {"NameTakesEveryCaseVariant",
     nullptr,
     "A.dat",
     nullptr,
     "122",
     2,
     {"a.dat", "A.DAT"},
     {},
     2,
     3},
    {"TrailBytesAreNotFolded",
     nullptr,
     "\x81\x41.DAT",
     nullptr,
     "333",
     1,
     {"\x81\x41.dat"},
     {},
     1,
     3},
    {"NameInAFolder",
     nullptr,
     "SUB\\B.dat",
     nullptr,
     "55555",
     1,
     {"sub\\b.dat"},
     {},
     1,
     5},
    {"NoSuchName", nullptr, "b.dat", nullptr, "", 0, {}, {}, 0, 0},
    {"FolderEntryTakesNoPart", nullptr, "dir\\", nullptr, "", 0, {}, {}, 0, 0},
    {"FolderEntryWithRecreateDirs",
     [](TZRPack& r) { r.SetRecreateDirs(true); },
     "dir\\",
     nullptr,
     "",
     1,
     {"DIR\\"},
     {},
     1,
     0},
    {"Wildcard",
     nullptr,
     "*.dat",
     nullptr,
     "122333444455555",
     5,
     {"a.dat", "A.DAT", "\x81\x41.dat", "\x81\x61.dat", "sub\\b.dat"},
     {},
     5,
     15},
    {"DoAllTakesEveryEntry",
     [](TZRPack& r) { r.SetDoAll(true); },
     "zzz",
     nullptr,
     "122333444455555",
     6,
     {"a.dat", "A.DAT", "\x81\x41.dat", "\x81\x61.dat", "sub\\b.dat"},
     {},
     5,
     15},
    {"Index", nullptr, nullptr, "A.DAT", "22", 1, {"A.DAT"}, {}, 1, 2},
    {"IndexTakesEarlierSelections",
     [](TZRPack& r) {
       // Selections made out of view order still come out in view order.
       Select(r, "sub\\b.dat");
       Select(r, "a.dat");
     },
     nullptr,
     "\x81\x41.dat",
     "133355555",
     3,
     {"a.dat", "\x81\x41.dat", "sub\\b.dat"},
     {},
     3,
     9},
    {"UnselectedEntryIsNotTaken",
     [](TZRPack& r) {
       Select(r, "a.dat");
       // Deselecting a selected entry removes it from the next index extraction.
       r.EntrySelected(IndexOf(r, "a.dat"), false);
     },
     nullptr,
     "A.DAT",
     "22",
     1,
     {"A.DAT"},
     {},
     1,
     2},
    {"SelectedFolderStaysSelected",
     [](TZRPack& r) { Select(r, "DIR\\"); },
     nullptr,
     "a.dat",
     "1",
     1,
     {"a.dat"},
     {"DIR\\"},
     1,
     1},
    {"EarlierWildcardChoiceIsCleared",
     [](TZRPack& r) { ExtractInto(r, "*.dat"); },
     nullptr,
     "A.DAT",
     "22",
     1,
     {"A.DAT"},
     {},
     1,
     2},
    {"EarlierDoAllChoiceIsCleared",
     [](TZRPack& r) {
       // DoAll is reset before the extraction under test, so only flags left by the earlier run
       // could interfere.
       r.SetDoAll(true);
       ExtractInto(r, "zzz");
       r.SetDoAll(false);
     },
     "a.dat",
     nullptr,
     "122",
     2,
     {"a.dat", "A.DAT"},
     {},
     2,
     3},
    {"EarlierNameChoiceIsCleared",
     [](TZRPack& r) { ExtractInto(r, "a.dat"); },
     "sub\\b.dat",
     nullptr,
     "55555",
     1,
     {"sub\\b.dat"},
     {},
     1,
     5},
    // Under ByName the entry added later sorts first among equal names.
    {"NameFollowsTheSortedView",
     [](TZRPack& r) {
       ExtractInto(r, "a.dat");
       r.ApplySortMode(TZipSortMode::ByName);
     },
     "a.dat",
     nullptr,
     "221",
     2,
     {"a.dat", "A.DAT"},
     {},
     2,
     3},
    {"SelectionSurvivesAnotherSortOrder",
     [](TZRPack& r) {
       Select(r, "sub\\b.dat");
       // A selection survives a sort; in the ByName view b.dat comes before the name starting with
       // byte 81h, giving "22"+"55555"+"4444".
       r.ApplySortMode(TZipSortMode::ByName);
       Select(r, "\x81\x61.dat");
     },
     nullptr,
     "A.DAT",
     "22555554444",
     3,
     {"A.DAT", "sub\\b.dat", "\x81\x61.dat"},
     {},
     3,
     11},
    {"RenamedEntryIsFoundByItsNewName",
     [](TZRPack& r) {
       ExtractInto(r, "a.dat");
       // The rename keeps the folder, so the new full name is sub\C.DAT, found by a request in
       // other letter case.
       r.SetEntryName(IndexOf(r, "sub\\b.dat"), "C.DAT");
     },
     "sub\\c.dat",
     nullptr,
     "55555",
     1,
     {"sub\\C.DAT"},
     {},
     1,
     5},
    {"RenamedEntryIsGoneUnderItsOldName",
     [](TZRPack& r) {
       ExtractInto(r, "sub\\b.dat");
       // After the rename no entry answers to the old name, so nothing is chosen.
       r.SetEntryName(IndexOf(r, "sub\\b.dat"), "C.DAT");
     },
     "sub\\b.dat",
     nullptr,
     "",
     0,
     {},
     {},
     0,
     0},
};

// Test names come from each case's `name` field.
INSTANTIATE_TEST_SUITE_P(Cases, ExtractionChoiceTest,
                         ::testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return info.param.name; });

// The writer carries the records over with their flags: a selection made
// before an entry was added is still taken.
TEST_F(ZrUnpackTest, SelectionSurvivesARewrite) {
  Put(fixture::Build(
          {fixture::Stored("a.dat", "1"), fixture::Stored("b.dat", "22")})
          .bytes);
  TZRPack r(nullptr, &env_);
  r.SetZipName(kPath);
  r.ReadDirectory();
  r.EntrySelected(0, true);
  // Memory stream that starts out holding the two bytes "xx".
  platform::TMemoryStream added(std::string("xx"));
  // The new entry appears at index 2, after the two entries read before.
  ASSERT_EQ(r.AddStreamEntry(&added, "x.dat"), 1);
  ASSERT_EQ(r.EntryFullName(2), "x.dat");
  int32_t done = 0;
  // The index request takes x.dat and the still-selected a.dat in view order, "1" then "xx", so
  // two entries.
  EXPECT_EQ(ExtractIndex(r, 2, &done), "1xx");
  EXPECT_EQ(done, 2);
  // Extraction clears the Selected flag it used.
  EXPECT_FALSE(r.Entry(0).Selected);
}

}  // namespace
}  // namespace archive
