/*
 * Checks the filer value encoding end to end: writer output against exact bytes, round trips
 * through many buffer sizes, refusal of malformed or truncated input, giving back read-ahead,
 * write failures and a large random round trip. Written is the shared write path: it runs a lambda
 * on a TWriter over a fresh memory stream and returns the stream's bytes. Reader tests build their
 * input either through Written or with ParseHex. They wrap it in a read-only memory stream and
 * read it back with TReader, usually at more than one buffer size so that values straddle buffer
 * refills.
 */
#include "platform/class_library/filer.h"

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "platform/base/errors.h"
#include "platform/text/ansi_text.h"
#include "testing/byte_builder.h"

namespace platform {
namespace {

using test_support::ParseHex;
using test_support::ToHex;

// Runs write on a fresh writer and returns what reached the stream. The explicit FlushBuffer makes
// a write failure raise here instead of being swallowed by the destructor. The inner scope ends
// the writer before the bytes are copied.
std::string Written(const std::function<void(TWriter&)>& write,
                    int32_t buffer_size = 16384) {
  TMemoryStream stream;
  {
    TWriter writer(stream, buffer_size);
    write(writer);
    writer.FlushBuffer();
  }
  return std::string(stream.Bytes());
}

// One writer golden case; a null hex marks a case whose bytes are checked separately after the
// loop.
struct WriteCase {
  const char* name;
  std::function<void(TWriter&)> write;
  const char* hex;
};

// Byte-exact golden forms of every tag and width the writer produces. The
// extended forms were computed independently with Python's math.frexp.
TEST(FilerTest, WriterGoldenBytes) {
  // 300 bytes is over the 255-byte limit of tag 06, so it takes tag 0C with length 300 = 0x12C,
  // written as "2c 01 00 00".
  const std::string long7(300, 'a');
  // Integers pick the narrowest tag. For example, 128 does not fit int8, so it becomes tag 03 with
  // 0x0080 as "80 00", and -129 is 0xFF7F as "7f ff". Floats show the 80-bit form: 1.0 is mantissa
  // 0x8000000000000000 with its explicit integer bit, and exponent 0x3FFF. The smallest subnormal
  // double 2^-1074 becomes a normal extended with exponent 16383 - 1074 = 15309 = 0x3BCD.
  const WriteCase cases[] = {
      {"signature", [](TWriter& w) { w.WriteSignature(); }, "54 50 46 30"},
      {"list",
       [](TWriter& w) {
         w.WriteListBegin();
         w.WriteListEnd();
       },
       "01 00"},
      {"int 0", [](TWriter& w) { w.WriteInteger(0); }, "02 00"},
      {"int 100", [](TWriter& w) { w.WriteInteger(100); }, "02 64"},
      {"int 127", [](TWriter& w) { w.WriteInteger(127); }, "02 7f"},
      {"int -128", [](TWriter& w) { w.WriteInteger(-128); }, "02 80"},
      {"int 128", [](TWriter& w) { w.WriteInteger(128); }, "03 80 00"},
      {"int -129", [](TWriter& w) { w.WriteInteger(-129); }, "03 7f ff"},
      {"int 1000", [](TWriter& w) { w.WriteInteger(1000); }, "03 e8 03"},
      {"int 32767", [](TWriter& w) { w.WriteInteger(32767); }, "03 ff 7f"},
      {"int -32768", [](TWriter& w) { w.WriteInteger(-32768); }, "03 00 80"},
      {"int 32768", [](TWriter& w) { w.WriteInteger(32768); },
       "04 00 80 00 00"},
      {"int -32769", [](TWriter& w) { w.WriteInteger(-32769); },
       "04 ff 7f ff ff"},
      {"int 70000", [](TWriter& w) { w.WriteInteger(70000); },
       "04 70 11 01 00"},
      {"int max", [](TWriter& w) { w.WriteInteger(2147483647); },
       "04 ff ff ff 7f"},
      {"int min",
       [](TWriter& w) { w.WriteInteger(std::numeric_limits<int32_t>::min()); },
       "04 00 00 00 80"},
      {"int64 small", [](TWriter& w) { w.WriteInt64(5); }, "02 05"},
      {"int64 2^32", [](TWriter& w) { w.WriteInt64(int64_t{1} << 32); },
       "13 00 00 00 00 01 00 00 00"},
      {"int64 -2^31-1", [](TWriter& w) { w.WriteInt64(-2147483649LL); },
       "13 ff ff ff 7f ff ff ff ff"},
      {"true", [](TWriter& w) { w.WriteBoolean(true); }, "09"},
      {"false", [](TWriter& w) { w.WriteBoolean(false); }, "08"},
      {"float 1", [](TWriter& w) { w.WriteFloat(1.0); },
       "05 00 00 00 00 00 00 00 80 ff 3f"},
      {"float -0", [](TWriter& w) { w.WriteFloat(-0.0); },
       "05 00 00 00 00 00 00 00 00 00 80"},
      {"float 0.1", [](TWriter& w) { w.WriteFloat(0.1); },
       "05 00 d0 cc cc cc cc cc cc fb 3f"},
      {"float 12.3456", [](TWriter& w) { w.WriteFloat(12.3456); },
       "05 00 28 f6 97 dd 93 87 c5 02 40"},
      {"float 1e308", [](TWriter& w) { w.WriteFloat(1e308); },
       "05 00 00 45 5e 2f 9c 67 8e fe 43"},
      {"float min subnormal",
       [](TWriter& w) {
         // A subnormal double has no integer bit of its own, so this case checks that it is
         // normalised into the extended form.
         w.WriteFloat(std::numeric_limits<double>::denorm_min());
       },
       "05 00 00 00 00 00 00 00 80 cd 3b"},
      {"empty string", [](TWriter& w) { w.WriteString(""); }, "06 00"},
      {"string ab", [](TWriter& w) { w.WriteString("ab"); }, "06 02 61 62"},
      {"string 255", [](TWriter& w) { w.WriteString(std::string(255, 'x')); },
       nullptr},
      {"chinese", [](TWriter& w) { w.WriteString(Ansi(u8"数据")); },
       "14 06 00 00 00 e6 95 b0 e6 8d ae"},
      {"euro byte", [](TWriter& w) { w.WriteString("\x80"); },
       "14 03 00 00 00 e2 82 ac"},
      {"cut double byte raw", [](TWriter& w) { w.WriteString("a\xca"); },
       "06 02 61 ca"},
      {"raw string", [](TWriter& w) { w.WriteRawString("\xca\xfd"); },
       "06 02 ca fd"},
      {"binary", [](TWriter& w) { w.WriteBinary("\x01\x02"); },
       "0a 02 00 00 00 01 02"},
      {"currency",
       [](TWriter& w) { w.WriteCurrency(Currency::FromRaw(123456)); },
       "10 40 e2 01 00 00 00 00 00"},
      {"date", [](TWriter& w) { w.WriteDate(1.5); },
       "11 00 00 00 00 00 00 f8 3f"},
  };
  // Each case is written twice, through the default buffer and through a one-byte buffer.
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The 255-byte case would make an unreadable hex literal; it is compared directly below.
    if (c.hex == nullptr) continue;
    // Comparing hex text rather than raw bytes makes a mismatch readable in the failure message.
    EXPECT_EQ(ToHex(Written(c.write)), ToHex(ParseHex(c.hex)));
    // A tiny buffer gives the same bytes.
    EXPECT_EQ(ToHex(Written(c.write, 1)), ToHex(ParseHex(c.hex)));
  }
  // 255 is the largest length the one-byte count of tag 06 can hold, so it is written as "06 ff".
  EXPECT_EQ(Written([](TWriter& w) { w.WriteString(std::string(255, 'x')); }),
            "\x06\xff" + std::string(255, 'x'));
  // One byte over that limit, the writer switches to tag 0C with a 32-bit length.
  EXPECT_EQ(Written([&](TWriter& w) { w.WriteString(long7); }),
            ParseHex("0c 2c 01 00 00") + long7);
}

// The reader gets back what the writer put, through buffers of every size.
TEST(FilerTest, RoundTripThroughSmallAndLargeBuffers) {
  // Mixed double-byte and ASCII text is not pure 7-bit, so it travels as tag 14 UTF-8 and must
  // convert back to the same ANSI bytes.
  const std::string chinese = Ansi(u8"混合文字 mixed 汉字");
  // 70000 bytes is larger than every buffer size used below, so reading it needs many refills.
  const std::string memo(70000, 'm');
  // One list holding every kind of value, with integers at each width boundary.
  const std::string bytes = Written([&](TWriter& w) {
    w.WriteSignature();
    w.WriteListBegin();
    for (int32_t v : {0, -1, 127, -128, 128, 32767, -32768, 65536,
                      std::numeric_limits<int32_t>::min()}) {
      w.WriteInteger(v);
    }
    w.WriteInt64(-(int64_t{1} << 40));
    w.WriteBoolean(true);
    w.WriteBoolean(false);
    w.WriteFloat(0.1);
    w.WriteFloat(-0.0);
    w.WriteString(chinese);
    w.WriteString(memo);
    w.WriteString("a\xca");
    w.WriteBinary(std::string("\0\1", 2));
    w.WriteCurrency(Currency::FromRaw(-5));
    w.WriteDate(-700.25);
    w.WriteListEnd();
  });
  // Sizes 1, 16 and 17 put buffer boundaries inside almost every value; 16384 holds the whole
  // sequence at once.
  for (int32_t buffer : {1, 16, 17, 100, 16384}) {
    SCOPED_TRACE(buffer);
    // A new stream and reader for each buffer size, so every pass starts at offset 0.
    TReadOnlyMemoryStream stream(bytes);
    TReader r(stream, buffer);
    r.ReadSignature();
    r.ReadListBegin();
    for (int32_t v : {0, -1, 127, -128, 128, 32767, -32768, 65536,
                      std::numeric_limits<int32_t>::min()}) {
      EXPECT_EQ(r.ReadInteger(), v);
    }
    EXPECT_EQ(r.ReadInt64(), -(int64_t{1} << 40));
    EXPECT_TRUE(r.ReadBoolean());
    EXPECT_FALSE(r.ReadBoolean());
    // Exact equality holds because the extended form represents every double exactly.
    EXPECT_EQ(r.ReadFloat(), 0.1);
    const double z = r.ReadFloat();
    // -0.0 compares equal to 0.0, so the sign bit is checked separately on the next line.
    EXPECT_EQ(z, 0.0);
    EXPECT_TRUE(std::signbit(z));
    EXPECT_EQ(r.ReadString(), chinese);
    EXPECT_EQ(r.ReadString(), memo);
    // The cut double-byte text went out raw with tag 06 and must come back byte for byte.
    EXPECT_EQ(r.ReadString(), "a\xca");
    EXPECT_EQ(r.ReadBinary(), std::string("\0\1", 2));
    EXPECT_EQ(r.ReadCurrency().raw(), -5);
    EXPECT_EQ(r.ReadDate(), -700.25);
    EXPECT_TRUE(r.EndOfList());
    r.ReadListEnd();
    // The logical position subtracts read-ahead, so it equals the full size only when every byte
    // has been consumed.
    EXPECT_EQ(r.Position(), static_cast<int64_t>(bytes.size()));
  }
}

// Feeds tags the writer does not produce, and tags of one kind to readers of another, to check the
// reader's conversions.
TEST(FilerTest, ReaderAcceptsUtf16AndOtherIntegerTagsForFloats) {
  const std::string bytes = ParseHex(
      "12 02 00 00 00 49 6c 57 5b  # UTF-16 \"汉字\"\n"
      "14 01 00 00 00 41           # UTF-8 \"A\"\n"
      "13 00 00 00 00 00 00 10 00  # int64 2^52 read as float\n"
      "03 e8 03                    # integer 1000 read as float\n"
      "02 fe                       # -2 read as int64\n"
      "05 00 28 f6 97 dd 93 87 c5 02 40  # 12.3456 as currency\n"
      "14 03 00 00 00 e2 82 ac     # euro sign as its ANSI byte\n");
  TReadOnlyMemoryStream stream(bytes);
  TReader r(stream, 16384);
  EXPECT_EQ(r.ReadString(), Ansi(u8"汉字"));
  EXPECT_EQ(r.ReadString(), "A");
  // The int64 payload 0x0010000000000000 is 2^52 = 4503599627370496, converted to double.
  EXPECT_EQ(r.ReadFloat(), 4503599627370496.0);
  EXPECT_EQ(r.ReadFloat(), 1000.0);
  EXPECT_EQ(r.ReadInt64(), -2);
  // 12.3456 as currency is 12.3456 x 10000 = 123456 in raw units.
  EXPECT_EQ(r.ReadCurrency().raw(), 123456);
  // UTF-8 text converts back to ANSI, where the euro sign is the single byte 0x80.
  EXPECT_EQ(r.ReadString(), "\x80");
}

// One malformed input, the read applied to it, and the EReadError message it must raise.
struct BadCase {
  const char* name;
  const char* hex;
  std::function<void(TReader&)> read;
  const char* message;
};

// Hostile inputs give the filer's errors, never an overread or an
// allocation sized by the stream.
TEST(FilerTest, HostileInputs) {
  // Lengths such as ff ff ff ff claim about 4 GB with no bytes behind them, so the reader must
  // report a read error from the remaining-byte check before allocating anything. In "skip
  // unterminated list" three lists open, and "02 00" is one int8 value, not a list end, so the
  // stream ends with three lists still open.
  const BadCase cases[] = {
      {"empty signature", "", [](TReader& r) { r.ReadSignature(); },
       kSReadError},
      {"short signature", "54 50 46", [](TReader& r) { r.ReadSignature(); },
       kSReadError},
      {"wrong signature", "54 50 46 31", [](TReader& r) { r.ReadSignature(); },
       kSInvalidImage},
      {"string where integer", "06 00", [](TReader& r) { r.ReadInteger(); },
       kSInvalidPropertyValue},
      {"int64 where integer", "13 00 00 00 00 00 00 00 00",
       [](TReader& r) { r.ReadInteger(); }, kSInvalidPropertyValue},
      {"integer where string", "02 05", [](TReader& r) { r.ReadString(); },
       kSInvalidPropertyValue},
      {"boolean tag 02", "02 00", [](TReader& r) { r.ReadBoolean(); },
       kSInvalidPropertyValue},
      {"boolean tag 00", "00", [](TReader& r) { r.ReadBoolean(); },
       kSInvalidPropertyValue},
      {"tag past the last", "15", [](TReader& r) { r.ReadValue(); },
       kSInvalidPropertyValue},
      {"tag ff", "ff", [](TReader& r) { r.SkipValue(); },
       kSInvalidPropertyValue},
      {"list start expected", "02 01", [](TReader& r) { r.ReadListBegin(); },
       kSInvalidPropertyValue},
      {"list end expected", "09", [](TReader& r) { r.ReadListEnd(); },
       kSInvalidPropertyValue},
      {"string where float", "06 00", [](TReader& r) { r.ReadFloat(); },
       kSInvalidPropertyValue},
      {"unnormal extended", "05 00 00 00 00 00 00 00 00 ff 3f",
       [](TReader& r) { r.ReadFloat(); }, kSInvalidPropertyValue},
      {"extended beyond double", "05 00 00 00 00 00 00 00 80 fe 7f",
       [](TReader& r) { r.ReadFloat(); }, kSInvalidPropertyValue},
      {"extended too large", "05 00 00 00 00 00 00 00 80 00 44",
       [](TReader& r) { r.ReadFloat(); }, kSInvalidPropertyValue},
      {"empty", "", [](TReader& r) { r.ReadInteger(); }, kSReadError},
      {"short int16", "03 01", [](TReader& r) { r.ReadInteger(); },
       kSReadError},
      {"short int32", "04 01 02 03", [](TReader& r) { r.ReadInteger(); },
       kSReadError},
      {"short extended", "05 00 00", [](TReader& r) { r.ReadFloat(); },
       kSReadError},
      {"short string", "06 05 61", [](TReader& r) { r.ReadString(); },
       kSReadError},
      {"huge long string", "0c ff ff ff ff", [](TReader& r) { r.ReadString(); },
       kSReadError},
      {"huge utf8 string", "14 00 00 00 80 41",
       [](TReader& r) { r.ReadString(); }, kSReadError},
      {"huge utf16 string", "12 ff ff ff 7f 41 00",
       [](TReader& r) { r.ReadString(); }, kSReadError},
      {"huge binary", "0a ff ff ff ff", [](TReader& r) { r.ReadBinary(); },
       kSReadError},
      {"skip huge string", "0c ff ff ff 0f", [](TReader& r) { r.SkipValue(); },
       kSReadError},
      {"skip unterminated list", "01 01 01 02 00",
       [](TReader& r) { r.SkipValue(); }, kSReadError},
  };
  // Each case runs with a one-byte buffer, which forces a refill per byte, and with a buffer that
  // takes in the whole input at once.
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = ParseHex(c.hex);
    for (int32_t buffer : {1, 16384}) {
      TReadOnlyMemoryStream stream(bytes);
      TReader r(stream, buffer);
      try {
        c.read(r);
        // Reached only when the read returned normally. An exception of any other type escapes the
        // catch and fails the test.
        ADD_FAILURE() << "no error";
      } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
    }
  }
}

// Deep nesting is skipped without recursion.
TEST(FilerTest, SkipsDeepNestingWithoutRecursion) {
  // One million nested list starts and their ends, followed by a True tag. After the skip, exactly
  // that True tag must remain.
  const std::string bytes =
      std::string(1000000, '\x01') + std::string(1000000, '\x00') + "\x09";
  TReadOnlyMemoryStream stream(bytes);
  TReader r(stream, 16384);
  r.SkipValue();
  EXPECT_TRUE(r.ReadBoolean());
}

// A wrong tag where a list end is due is skipped before the error.
TEST(FilerTest, WrongListTagIsSkipped) {
  // Tag 03 with payload e8 03 is integer 1000. ReadListEnd must skip all three bytes before
  // raising, so the next read lands on 09.
  const std::string bytes = ParseHex("03 e8 03 09");
  TReadOnlyMemoryStream stream(bytes);
  TReader r(stream, 16384);
  EXPECT_THROW(r.ReadListEnd(), EReadError);
  EXPECT_TRUE(r.ReadBoolean());
}

// The reader gives back its read-ahead, so what follows a value sequence can
// be read by the next reader (two tables appended in one stream).
TEST(FilerTest, GivesBackUnreadBufferedBytes) {
  // Eight bytes: integer 5, string "ab", then two trailing bytes that belong to no value.
  const std::string bytes = ParseHex("02 05 06 02 61 62 ff ee");
  TReadOnlyMemoryStream stream(bytes);
  {
    TReader r(stream, 16384);
    EXPECT_EQ(r.ReadInteger(), 5);
    EXPECT_EQ(r.Position(), 2);
    // The large buffer took all 8 bytes ahead, so the stream stands at 8 while the reader is
    // logically at 2.
    EXPECT_EQ(stream.Position(), 8);
  }
  // The destructor moved the stream back over the 6 unread bytes.
  EXPECT_EQ(stream.Position(), 2);
  {
    TReader r(stream, 16);
    EXPECT_EQ(r.ReadString(), "ab");
  }
  // The second reader consumed "06 02 61 62" and gave back "ff ee", leaving the stream at 6.
  EXPECT_EQ(stream.Position(), 6);
}

// Truncating a valid sequence at every offset gives "Stream read error".
TEST(FilerTest, TruncationAtEveryOffset) {
  const std::string bytes = Written([](TWriter& w) {
    w.WriteSignature();
    w.WriteListBegin();
    w.WriteInteger(70000);
    w.WriteFloat(3.25);
    w.WriteString(Ansi(u8"表"));
    w.WriteString(std::string(300, 'z'));
    w.WriteInt64(int64_t{1} << 40);
    w.WriteListEnd();
  });
  // Every prefix shorter than the full sequence loses at least the final list end, so each read
  // sequence must fail.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string head = bytes.substr(0, cut);
    TReadOnlyMemoryStream stream(head);
    // A 16-byte buffer puts the cuts both inside a buffered block and across refills.
    TReader r(stream, 16);
    try {
      r.ReadSignature();
      r.ReadListBegin();
      r.ReadInteger();
      r.ReadFloat();
      r.ReadString();
      r.ReadString();
      r.ReadInt64();
      r.ReadListEnd();
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      // Truncation must always be a read error, never "Invalid property value" from a misread tag.
      EXPECT_EQ(e.Message(), kSReadError);
    }
  }
}

// Writes go to the stream in buffer-sized pieces and a flush; a failing
// stream raises "Stream write error".
TEST(FilerTest, WriteToReadOnlyStreamFails) {
  // A zero-length read-only stream refuses every write.
  TReadOnlyMemoryStream stream("", 0);
  TWriter w(stream, 16);
  // One integer fits in the 16-byte buffer, so nothing reaches the stream and no error is raised
  // until the flush.
  w.WriteInteger(1);
  try {
    w.FlushBuffer();
    ADD_FAILURE() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), kSWriteError);
  }
}

// Random values of every kind survive a round trip.
TEST(FilerTest, RandomRoundTrip) {
  // A fixed seed keeps the run reproducible.
  std::mt19937_64 rng(7);
  std::vector<int64_t> ints;
  std::vector<double> floats;
  for (int i = 0; i < 20000; ++i) {
    // A random right shift of 0..63 spreads magnitudes, so int8, int16, int32 and int64 tags all
    // occur.
    const int shift = static_cast<int>(rng() % 64);
    ints.push_back(static_cast<int64_t>(rng()) >> shift);
    // Random bit patterns cover subnormals, infinities and negative zero. NaNs are replaced so
    // that each kept value has one exact bit pattern to compare.
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    if (std::isnan(d)) d = 1.5;
    floats.push_back(d);
  }
  // A 100-byte buffer on both sides makes most values cross a buffer boundary somewhere.
  const std::string bytes = Written(
      [&](TWriter& w) {
        for (size_t i = 0; i < ints.size(); ++i) {
          w.WriteInt64(ints[i]);
          w.WriteFloat(floats[i]);
        }
      },
      100);
  TReadOnlyMemoryStream stream(bytes);
  TReader r(stream, 100);
  for (size_t i = 0; i < ints.size(); ++i) {
    ASSERT_EQ(r.ReadInt64(), ints[i]);
    const double d = r.ReadFloat();
    // A bitwise compare tells -0 from 0 and catches any lost mantissa bit.
    ASSERT_EQ(std::memcmp(&d, &floats[i], 8), 0) << floats[i];
  }
}

}  // namespace
}  // namespace platform
