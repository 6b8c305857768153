/*
 * Tests conversion between the locale's character set and code page 936 text, the naming of
 * character sets by kind, general conversion between two named sets, and how the locale's set is
 * read from the environment. Each test runs a table of cases in a loop under SCOPED_TRACE, so a
 * failure names its case. Conversion into code page 936 refuses text that has no such form, cut
 * UTF-8 and unknown set names with kInvalidArgument. The reverse direction never fails: unmappable
 * characters become '?', and text behind kNativeNameMark is copied as its bytes.
 */
#include "platform/text/locale_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/os/env.h"
#include "platform/text/ansi_text.h"
#include "testing/scoped_environment.h"

namespace platform {
namespace {

using test_support::ScopedEnvironment;

TEST(LocaleTextTest, LocaleTextBecomesCodePage936) {
  struct Case {
    const char* charset;
    std::string text;
    // Because an empty value marks a refusal, no case can expect a successful empty result.
    std::string ansi;  // "" for a refusal
  };
  // The ANSI_X3.4-1968 case reads its input as UTF-8, matching the kUtf8 kind that
  // CharacterSetsAreTakenByKind expects for that name.
  const Case cases[] = {
      {"UTF-8", "\xE9\xA1\xB9\xE7\x9B\xAE.RMWT", Ansi(u8"项目.RMWT")},
      {"utf8", "plain", "plain"},
      {"ANSI_X3.4-1968", "\xE9\xA1\xB9\xE7\x9B\xAE", Ansi(u8"项目")},
      {"GBK", "\xCF\xEE\xC4\xBF", Ansi(u8"项目")},
      {"ISO-8859-1", "caf\xE9", Ansi(u8"café")},
      {"UTF-8", "\xE2\x9C\x93", ""},  // a check mark: no such form
      {"UTF-8", "\xE9\xA1", ""},      // cut UTF-8
      {"ISO-8859-1", "\xFE", ""},     // a thorn: no such form
      {"no-such-charset", "a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.text);
    Result<std::string> ansi = LocaleToAnsi(c.text, c.charset);
    if (c.ansi.empty()) {
      // ASSERT_FALSE returns from the whole test, so reading status() below happens only on a
      // refused result.
      ASSERT_FALSE(ansi.ok());
      EXPECT_EQ(ansi.status().code(), StatusCode::kInvalidArgument);
    } else {
      ASSERT_TRUE(ansi.ok()) << ansi.status().message();
      EXPECT_EQ(ansi.value(), c.ansi);
    }
  }
}

TEST(LocaleTextTest, CodePage936BecomesLocaleText) {
  struct Case {
    const char* charset;
    std::string ansi;
    std::string text;
  };
  const Case cases[] = {
      {"UTF-8", Ansi(u8"抹零权限"),
       "\xE6\x8A\xB9\xE9\x9B\xB6\xE6\x9D\x83"
       "\xE9\x99\x90"},
      {"GBK", Ansi(u8"项目"), "\xCF\xEE\xC4\xBF"},
      {"ISO-8859-1", Ansi(u8"项目 é"), "?? \xE9"},
      {"no-such-charset", Ansi(u8"项目"), "\xE9\xA1\xB9\xE7\x9B\xAE"},
      // A name on disk carried as it is shows as those bytes, to the end
      // of its path component or quote.
      {"UTF-8", "/" + std::string(kNativeNameMark) + "\xF0\x9F\x98\x80/a",
       "/\xF0\x9F\x98\x80/a"},
      {"GBK",
       "\"" + std::string(kNativeNameMark) + "caf\xE9\" " + Ansi(u8"项目"),
       "\"caf\xE9\" \xCF\xEE\xC4\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(AnsiToLocaleLossy(c.ansi, c.charset), c.text);
  }
}

TEST(LocaleTextTest, CharacterSetsAreTakenByKind) {
  // GB2312 is expected as kOther, not grouped with GBK and cp936 under kCodePage936.
  const std::pair<const char*, CharacterSetKind> cases[] = {
      {"UTF-8", CharacterSetKind::kUtf8},
      {"ANSI_X3.4-1968", CharacterSetKind::kUtf8},
      {"GBK", CharacterSetKind::kCodePage936},
      {"cp936", CharacterSetKind::kCodePage936},
      {"GB18030", CharacterSetKind::kGb18030},
      {"GB2312", CharacterSetKind::kOther},
      {"ISO-8859-1", CharacterSetKind::kOther},
  };
  for (const auto& [charset, kind] : cases) {
    SCOPED_TRACE(charset);
    EXPECT_EQ(KindOfCharacterSet(charset), kind);
  }
}

TEST(LocaleTextTest, TextConvertsBetweenCharacterSets) {
  struct Case {
    const char* from;
    const char* to;
    std::string text;
    std::string converted;  // "" for a refusal
  };
  // The emoji case converts to a four-byte GB18030 sequence, and the euro case goes both ways.
  const Case cases[] = {
      {"UTF-8", "GB18030", "\xE2\x82\xAC", "\xA2\xE3"},
      {"GB18030", "UTF-8", "\xA2\xE3", "\xE2\x82\xAC"},
      {"UTF-8", "GB18030", "\xF0\x9F\x98\x80", "\x94\x39\xFC\x36"},
      {"UTF-8", "ISO-8859-1", "\xE9\xA1\xB9", ""},  // no such form
      {"UTF-8", "GBK", "\xE9\xA1", ""},             // cut UTF-8
      {"UTF-8", "no-such-charset", "a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.to + " " + c.text);
    Result<std::string> converted = ConvertCharacterSet(c.text, c.from, c.to);
    if (c.converted.empty()) {
      EXPECT_EQ(converted.status().code(), StatusCode::kInvalidArgument);
    } else {
      ASSERT_TRUE(converted.ok()) << converted.status().message();
      EXPECT_EQ(converted.value(), c.converted);
    }
  }
}

TEST(LocaleTextTest, TheCharacterSetComesFromTheEnvironment) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const char* charset;
  };
  // zh_CN.GBK need not be installed: its name says what the terminal uses.
  const Case cases[] = {
      {"C.UTF-8", nullptr, nullptr, "UTF-8"},
      {"C", nullptr, nullptr, "UTF-8"},
      {nullptr, nullptr, nullptr, "UTF-8"},
      {"zh_CN.GBK", nullptr, nullptr, "GBK"},
      {nullptr, "zh_CN.GBK", "C.UTF-8", "GBK"},
      {nullptr, nullptr, "zh_CN.GBK", "GBK"},
      {"", nullptr, "zh_CN.GB18030@mod", "GB18030"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " +
                 (c.lc_ctype ? c.lc_ctype : "-") + " " +
                 (c.lang ? c.lang : "-"));
    // A fresh ScopedEnvironment is created for each case inside the loop.
    ScopedEnvironment env;
    // The strings are held in this array so the pointers handed to env.Set stay valid. nullptr is
    // passed for a variable the case leaves out, as distinct from the empty LC_ALL in the last
    // case.
    const std::string values[] = {c.lc_all ? c.lc_all : "",
                                  c.lc_ctype ? c.lc_ctype : "",
                                  c.lang ? c.lang : ""};
    env.Set("LC_ALL", c.lc_all ? &values[0] : nullptr);
    env.Set("LC_CTYPE", c.lc_ctype ? &values[1] : nullptr);
    env.Set("LANG", c.lang ? &values[2] : nullptr);
    EXPECT_EQ(LocaleCharacterSet(), c.charset);
  }
}

}  // namespace
}  // namespace platform
