/*
 * Helpers for the archive code: percentage rounding, byte-wise name and slash handling, conversion
 * between packed DOS date-times and platform date-times, and file operations that go through a
 * platform::Env. The date functions are layered: FileDateTimeOf encodes a file time to DOS form,
 * clamps it with FixDosDateTime and decodes it again. The file helpers take the Env as a parameter
 * and keep no state between calls. MoveFileTo is the one helper that also talks to the user,
 * through the host UI.
 */
#include "archive/zip_lib.h"

#include "archive/messages.h"
#include "platform/os/host_ui.h"
#include "platform/os/side_file_names.h"
#include "platform/text/ansi_text.h"
#include "platform/text/string_utils.h"

namespace archive {
namespace {

// round(part * 100 / whole), halves to even, at most 100; whole > 0.
int64_t RoundedPercent(__int128 whole, __int128 part) {
  // Widening to 128 bits keeps part * 100 from overflowing even for INT64_MAX. Example: whole 8,
  // part 3 gives num 300, q 37, r 4; twice equals whole and q is odd, so the result is 38.
  const __int128 num = part * 100;
  __int128 q = num / whole;
  __int128 r = num % whole;
  // C++ division truncates toward zero. For part -1 and whole 3, q -33 and r -1 become q -34 and r
  // 2, and the rounding step then brings q back to -33.
  if (r < 0) {  // floor division for negative parts
    q -= 1;
    r += whole;
  }
  const __int128 twice = r * 2;
  if (twice > whole || (twice == whole && (q & 1) != 0)) q += 1;
  if (q > 100) q = 100;
  // Clamping at the low end keeps the later narrowing to int32 in Percent and Percent64 from
  // wrapping around.
  if (q < INT32_MIN) q = INT32_MIN;
  return static_cast<int64_t>(q);
}

}  // namespace

int32_t Percent(int32_t whole, int32_t part) {
  // Guarding whole <= 0 here means RoundedPercent never divides by zero and never sees a negative
  // divisor.
  if (whole <= 0) return 0;
  return static_cast<int32_t>(RoundedPercent(whole, part));
}

int32_t Percent64(int64_t whole, int64_t part) {
  if (whole <= 0) return 0;
  return static_cast<int32_t>(RoundedPercent(whole, part));
}

// StringReplace matches on character boundaries only, so the trail byte
// of a double-byte character (which may be 5Ch, "\") is never replaced.
void SlashesFromBackslashes(std::string& text) {
  text = platform::StringReplace(text, "\\", "/",
                                 {platform::TReplaceFlag::rfReplaceAll});
}

void BackslashesFromSlashes(std::string& text) {
  text = platform::StringReplace(text, "/", "\\",
                                 {platform::TReplaceFlag::rfReplaceAll});
}

std::string RightStr(std::string_view text, int32_t n) {
  if (n <= 0) return {};
  // A count at or beyond the length returns the whole text, so substr is never given a start
  // position below zero.
  if (static_cast<size_t>(n) >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - static_cast<size_t>(n)));
}

std::string LeftStr(std::string_view text, int32_t n) {
  if (n <= 0) return {};
  // substr shortens a count that is too long to the text length, so an n past the end yields the
  // whole text.
  return std::string(text.substr(0, static_cast<size_t>(n)));
}

bool HasWildcard(std::string_view text) {
  // The set includes the '<' and '>' that Match uses for character sets.
  return text.find_first_of("*?<>|") != std::string_view::npos;
}

uint32_t FixDosDateTime(uint32_t value) {
  uint32_t hours = (value >> 11) & 0x1F;
  uint32_t minutes = (value >> 5) & 0x3F;
  // The field stores seconds halved, so 31 reads as 62 and is clamped to 59 below.
  uint32_t seconds = (value & 0x1F) * 2;
  uint32_t year = ((value >> 25) & 0x7F) + 1980;
  uint32_t month = (value >> 21) & 0x0F;
  uint32_t day = (value >> 16) & 0x1F;
  bool clamped = false;
  auto clamp = [&clamped](uint32_t& v, uint32_t limit) {
    if (v > limit) {
      v = limit;
      clamped = true;
    }
  };
  clamp(hours, 23);
  clamp(minutes, 59);
  clamp(seconds, 59);
  // The 7-bit year field can reach 127, which is 2107, so the year is clamped.
  clamp(year, 2099);
  clamp(month, 12);
  if (month == 0) {
    month = 1;
    clamped = true;
  }
  if (day == 0) {
    day = 1;
    clamped = true;
  }
  // When nothing was clamped the input comes back unchanged; otherwise it is re-packed, and
  // seconds 59 are stored as 29.
  if (!clamped) return value;
  return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hours << 11) |
         (minutes << 5) | (seconds / 2);
}

bool DosDateTimeToDateTime(uint32_t value, platform::TDateTime& out) {
  const int32_t year = static_cast<int32_t>((value >> 25) & 0x7F) + 1980;
  const int32_t month = static_cast<int32_t>((value >> 21) & 0x0F);
  const int32_t day = static_cast<int32_t>((value >> 16) & 0x1F);
  const int32_t hours = static_cast<int32_t>((value >> 11) & 0x1F);
  const int32_t minutes = static_cast<int32_t>((value >> 5) & 0x3F);
  const int32_t seconds = static_cast<int32_t>(value & 0x1F) * 2;
  platform::TDateTime date = 0;
  platform::TDateTime time = 0;
  // TryEncodeDate rejects dates that do not exist, such as day 31 of month 2, and out is written
  // only on success.
  if (!platform::TryEncodeDate(year, month, day, date)) return false;
  if (!platform::TryEncodeTime(hours, minutes, seconds, 0, time)) return false;
  out = date + time;
  return true;
}

uint32_t DateTimeToDosDateTime(platform::TDateTime value) {
  uint16_t year = 0, month = 0, day = 0;
  uint16_t hour = 0, minute = 0, second = 0, msec = 0;
  platform::DecodeDate(value, year, month, day);
  // A year before 1980 cannot be stored, so it becomes year field 0, month 1, day 1, time 0.
  if (month == 0 || year < 1980) return (1u << 21) | (1u << 16);
  platform::DecodeTime(value, hour, minute, second, msec);
  // 1980 + 127 is the largest year the 7-bit field can hold. An odd second is rounded down when it
  // is halved.
  if (year > 1980 + 127) year = 1980 + 127;
  return (static_cast<uint32_t>(year - 1980) << 25) |
         (static_cast<uint32_t>(month) << 21) |
         (static_cast<uint32_t>(day) << 16) |
         (static_cast<uint32_t>(hour) << 11) |
         (static_cast<uint32_t>(minute) << 5) | (second / 2u);
}

uint32_t NowDosDateTime(platform::Env& env) {
  return DateTimeToDosDateTime(platform::Now(env));
}

platform::TDateTime FileDateTimeOf(platform::Env& env,
                                   const std::string& file_name) {
  auto micros = env.GetFileModificationTime(file_name);
  if (micros.ok()) {
    // The local offset is taken for the file's own instant, not for the present. The DOS round
    // trip then gives the value 2-second granularity and the same bounds as a stored header time.
    const platform::TDateTime local = platform::UnixMicrosToDateTime(
        *micros, env.LocalUtcOffsetSeconds(*micros));
    platform::TDateTime out = 0;
    if (DosDateTimeToDateTime(FixDosDateTime(DateTimeToDosDateTime(local)),
                              out))
      return out;
  }
  // Used when the time cannot be read, or when the clamped DOS value still fails to decode.
  return platform::Now(env);
}

bool ForceFolder(platform::Env& env, const std::string& path) {
  return env.CreateDirectories(path).ok();
}

bool FolderExists(platform::Env& env, const std::string& path) {
  return env.DirectoryExists(path);
}

bool FileExistsCheck(platform::Env& env, const std::string& name) {
  return env.FileExists(name);
}

bool MoveFileTo(platform::Env& env, const std::string& source,
                const std::string& dest) {
  // After a successful rename the directory holding dest is synced so that the rename persists;
  // the sync result is ignored.
  if (env.RenameFile(source, dest, /*replace_existing=*/true).ok()) {
    (void)env.SyncDirectory(platform::DirectoryOf(dest));
    return true;
  }
  // On this path source is left in place.
  if (env.CopyFile(source, dest, /*fail_if_exists=*/false).ok()) return true;
  platform::GetHostUi().MessageBox(
      std::string(kSCouldNotCopy) + source + " to " + dest, kSErrorCaption,
      platform::MB_OK);
  return false;
}

std::string MakeTempFileName(platform::Env& env, const std::string& folder) {
  // An empty folder means the current directory.
  auto name = env.CreateTempFile(folder.empty() ? "." : folder,
                                 platform::kArchiveTempPrefix);
  return name.ok() ? *name : std::string();
}

void OemRoundTrip(std::string& text) {
  // Converts to the OEM form and back in place.
  text = platform::OemToChar(platform::CharToOem(text));
}

std::string ShortPathOf(platform::Env& /*env*/, const std::string& path) {
  std::string p = path;
  // A drive letter with ':' and no delimiter after it gets one.
  if (p.size() > 2 && p[1] == ':' && p[2] != '\\' && p[2] != '/')
    p = p.substr(0, 2) + std::string(1, '\\') + p.substr(2);
  return p;
}

bool SetVolumeLabel(const std::string& /*root*/, const std::string& /*label*/) {
  // Always reports failure; no label is written.
  return false;
}

std::string GetVolumeLabel(const std::string& /*root*/) { return {}; }

bool IsRemovableDrive(const std::string& /*root*/) { return false; }

}  // namespace archive
