// Small helpers of the archive component: numbers and percentages, names,
// DOS dates and times, and file operations through the Env.
//
// Drives and volumes: the host system's drive letters, volume labels,
// removable drives and short (8.3) names do not exist on this platform.
// GetVolumeLabel answers an empty label, SetVolumeLabel fails, IsRemovableDrive
// is false and ShortPathOf keeps every component as given; multi-disk
// archives are therefore always numbered block files here.
#ifndef ARCHIVE_ZIP_LIB_H_
#define ARCHIVE_ZIP_LIB_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/env.h"
#include "platform/text/date_time.h"

namespace archive {

inline int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }

// 0 when whole <= 0, else part * 100 / whole rounded to the nearest integer
// (halves to even), at most 100.
int32_t Percent(int32_t whole, int32_t part);
int32_t Percent64(int64_t whole, int64_t part);

// Replace every '\' by '/', or every '/' by '\', in place. Names are code
// page 936 text: the bytes of a double-byte character are never replaced
// (its trail byte may be 5Ch).
void SlashesFromBackslashes(std::string& text);
void BackslashesFromSlashes(std::string& text);

// The last / first n bytes (the whole text when n >= its length; empty for
// n <= 0).
std::string RightStr(std::string_view text, int32_t n);
std::string LeftStr(std::string_view text, int32_t n);

// True when text contains '*', '?', '<', '>' or '|'.
bool HasWildcard(std::string_view text);

// Clamps a DOS date and time (time in the low 16 bits, date in the high 16
// bits): hours to 23, minutes and seconds to 59, the year to 2099, the month
// to 1..12 and day 0 to 1. A valid value comes back bit for bit.
uint32_t FixDosDateTime(uint32_t value);

// DOS date and time <-> date-time values. DosDateTimeToDateTime fails for a
// value that does not name a real date and time. DateTimeToDosDateTime
// clamps years before 1980 to 1 January 1980, 00:00.
bool DosDateTimeToDateTime(uint32_t value, platform::TDateTime& out);
uint32_t DateTimeToDosDateTime(platform::TDateTime value);
// The Env's local date and time now, in DOS form.
uint32_t NowDosDateTime(platform::Env& env);

// The file's last-write date and time (local, through the DOS form and
// FixDosDateTime); the current date and time when it cannot be had or does
// not convert.
platform::TDateTime FileDateTimeOf(platform::Env& env,
                                   const std::string& file_name);

bool ForceFolder(platform::Env& env, const std::string& path);
bool FolderExists(platform::Env& env, const std::string& path);
bool FileExistsCheck(platform::Env& env, const std::string& name);

// Puts source in dest's place: an atomic rename that replaces dest when
// possible (dest is never lost half-way), else a copy (written beside dest
// and renamed into place by the Env), after which source is kept. A failed
// copy shows the message box "Could not copy from <source> to <dest>"
// (caption "Error", OK). Returns whether dest now holds source's bytes
// (the original returned nothing; callers that must know use the result).
bool MoveFileTo(platform::Env& env, const std::string& source,
                const std::string& dest);

// A new, empty, uniquely named file in folder (prefix "QVJ"); empty when the
// folder cannot take one.
std::string MakeTempFileName(platform::Env& env, const std::string& folder);

// ANSI -> OEM -> ANSI in place. The hosts' OEM code page is 936, as is
// their ANSI code page, so this keeps every byte.
void OemRoundTrip(std::string& text);

// The path with every component in its short (8.3) form where it has one.
// This platform keeps no short names: the components stay as given; the
// drive and delimiter handling is kept.
std::string ShortPathOf(platform::Env& env, const std::string& path);

// Volume labels (stand-ins: no labels on this platform).
bool SetVolumeLabel(const std::string& root, const std::string& label);
std::string GetVolumeLabel(const std::string& root);
// Whether root ("A:\") names a removable drive; always false here.
bool IsRemovableDrive(const std::string& root);

inline void DebugMessage(std::string_view) {}

}  // namespace archive

#endif  // ARCHIVE_ZIP_LIB_H_
