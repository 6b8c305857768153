/*
 * Decides, before an upgrade library is called, whether a file is taken and with which source
 * version, and afterwards what the call did. CheckContainerFile and CheckArchiveFile classify the
 * file with FormOf, look for a stopped run's record with HasUpgradeRecord, then read the file's
 * facts; they either refuse it with an InvalidArgument status whose text names the quoted file, or
 * return the version to hand on. ContainerCallDone and IsFinished judge a container call
 * afterwards, CallUpgrades and SilentReason word what a FLAG did, and ReadArchiveReport parses the
 * archive library's report. No state is kept between calls; every read goes through env.
 */
#include "tools/upgrade_checks.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "tools/file_versions.h"
#include "tools/run_files.h"

namespace tools {
namespace {

// The header versions a project upgrade starts from; refusals quote the same set through
// kProjectSourceVersionList.
constexpr int32_t kProjectSourceVersions[] = {0, 100, 110, 120, 130};
// Price files and material libraries.
constexpr int32_t kReferenceOldVersion = 0;
// The target of a price or material upgrade; TargetVersion returns it for every kind but a
// project.
constexpr int32_t kReferenceNewVersion = 100;
// A version whose steps find a finished file's work done.
constexpr int32_t kLastProjectSourceVersion = 130;
// Handed on when an archive is gone while a stopped run's record is there and no SOURCE_VERSION
// was given; IsArchiveSourceVersion accepts it, since its first two characters are "17".
constexpr char kAnyArchiveSourceVersion[] = "17.00";

std::string Quoted(const std::string& file) { return "\"" + file + "\""; }

// The check refuses the file for why.
platform::Status Refused(std::string why) {
  // Every refusal carries this code, so callers and tests tell refusals apart only by the message.
  return platform::Status::InvalidArgument(std::move(why));
}

// Whether two version texts state the same number ("10" and "10.00").
bool SameVersion(const std::string& a, const std::string& b) {
  // A text counts as a number only when from_chars takes all of it: "10" and "10.00" both give
  // 10.0 and match, while "10.0x" is not fully parsed, so the two texts are compared as they
  // stand.
  double x = 0;
  double y = 0;
  const auto ra = std::from_chars(a.data(), a.data() + a.size(), x);
  const auto rb = std::from_chars(b.data(), b.data() + b.size(), y);
  const bool numbers = ra.ec == std::errc() && ra.ptr == a.data() + a.size() &&
                       rb.ec == std::errc() && rb.ptr == b.data() + b.size();
  return numbers ? x == y : a == b;
}

// The kind as a user names it, and the command that upgrades it.
struct KindWords {
  const char* name;
  const char* command;
};

KindWords WordsOf(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::kProject:
      return {"a project", "project"};
    case ContainerKind::kPrice:
      return {"a price file", "price"};
    case ContainerKind::kMaterial:
      return {"a material library", "material"};
  }
  // Reached only for a value outside the listed kinds; the empty words then show in the refusal
  // text.
  return {"", ""};
}

constexpr char kDamaged[] = " is damaged or cut short: ";

// 140 for a project, 100 for a price file or a material library.
int32_t TargetVersion(ContainerKind upgrade) {
  return upgrade == ContainerKind::kProject ? kProjectTargetVersion
                                            : kReferenceNewVersion;
}

}  // namespace

bool IsProjectSourceVersion(int32_t version) {
  for (int32_t s : kProjectSourceVersions) {
    if (s == version) return true;
  }
  return false;
}

platform::Result<ContainerCheck> CheckContainerFile(
    platform::Env* env, ContainerKind upgrade,
    std::optional<int32_t> given_source, const std::string& file) {
  const bool project = upgrade == ContainerKind::kProject;
  const std::string shown = Quoted(file);
  ContainerCheck check;
  // Holds the given SOURCE, or 0, for the paths that return before the header is read.
  check.source = given_source.value_or(0);
  const FileForm form = FormOf(file, env);
  if (form == FileForm::kFolder) return Refused(shown + " is a folder");
  if (form == FileForm::kArchive)
    return Refused(shown + " is a project archive; use cairnlift-upgrade");
  const bool stopped = HasUpgradeRecord(env, file);
  // Starts as false so that a missing file skips the password check; an error from
  // IsPasswordProtected becomes the read's status, so the file is treated as unreadable.
  platform::Result<bool> unopenable = false;
  if (form != FileForm::kMissing) unopenable = IsPasswordProtected(file, env);
  // The upgrade gives no password: the library could not open it.
  if (unopenable.ok() && unopenable.value())
    return Refused(shown + kPasswordProtected);
  platform::Result<ContainerFacts> read =
      unopenable.ok() ? ReadContainerFacts(file, env) : unopenable.status();
  if (!read.ok()) {
    const std::string& reason = read.status().message();
    // A missing or stopped file is left to the library, except a project without SOURCE, whose
    // version has nowhere to come from.
    if (form == FileForm::kMissing || stopped) {
      if (project && !given_source)
        return Refused("cannot read the header version: " + reason);
      return check;
    }
    if (form == FileForm::kUnreadable)
      return Refused(reason);  // the reason it cannot be opened
    if (form == FileForm::kContainer) return Refused(shown + kDamaged + reason);
    return Refused(shown +
                   " is no container file (project, price file or material "
                   "library), or" +
                   kDamaged + reason);
  }
  const ContainerFacts& facts = read.value();
  // A stopped file at another version skips the cut-short and kind checks below and goes straight
  // to the version checks.
  if (stopped) {
    if (facts.version == TargetVersion(upgrade)) {
      check.finishing = true;
      // With 130 the library runs only the last steps, which find a finished file's work done.
      if (project) check.source = kLastProjectSourceVersion;
      return check;
    }
  } else if (facts.cut_short) {
    return Refused(shown + kDamaged + *facts.cut_short);
  } else if (!facts.kinds.empty() &&
             std::find(facts.kinds.begin(), facts.kinds.end(), upgrade) ==
                 facts.kinds.end()) {
    // When the kinds hold the upgrade's own kind among others, the file passes; otherwise the
    // first kind found is named, with its command.
    const KindWords is = WordsOf(facts.kinds.front());
    return Refused(shown + " is " + is.name + ", not " + WordsOf(upgrade).name +
                   "; use barrowlift-upgrade " + is.command);
  } else if (facts.kinds.empty() && facts.version == kReferenceOldVersion &&
             upgrade != ContainerKind::kPrice) {
    // Nothing in it tells its kind: a new price file holds no table yet,
    // while a project or a material library holds its own, and this
    // command would stamp the file as one of those.
    return Refused(shown +
                   " holds no table that tells its kind; a new price file "
                   "holds none, " +
                   WordsOf(upgrade).name +
                   " does: use barrowlift-upgrade price");
  }
  const int32_t version = facts.version;
  if (!project) {
    // For example version 100 is refused as upgraded already, and 50 as not 0.
    if (version != kReferenceOldVersion) {
      return Refused(shown + " has version " + std::to_string(version) +
                     (version == kReferenceNewVersion
                          ? ", it is upgraded already"
                          : "; only version 0 is upgraded"));
    }
    return check;
  }
  // Reached for a stopped project only when it was not finishing, so a record does not let 140
  // through.
  if (version == kProjectTargetVersion)
    return Refused(shown + " has header version 140, it is upgraded already");
  if (!IsProjectSourceVersion(version)) {
    return Refused(shown + " has header version " + std::to_string(version) +
                   "; the upgrade takes " + kProjectSourceVersionList);
  }
  if (given_source && *given_source != version) {
    return Refused("SOURCE " + std::to_string(*given_source) +
                   " contradicts the header version of " + shown +
                   ", which is " + std::to_string(version));
  }
  // The header wins; a given SOURCE only has to agree with it.
  check.source = version;
  return check;
}

bool IsFinished(platform::Env* env, ContainerKind upgrade,
                const std::string& file) {
  const platform::Result<int32_t> version = ContainerHeaderVersion(file, env);
  // A header that cannot be read counts as not finished.
  return version.ok() && version.value() == TargetVersion(upgrade) &&
         !HasUpgradeRecord(env, file);
}

bool ContainerCallDone(platform::Env* env, ContainerKind upgrade,
                       const ContainerCheck& check, const std::string& file,
                       bool returned) {
  // A call that returned false counts as done only when it was finishing and the file now has the
  // target version and no record.
  return returned || (check.finishing && IsFinished(env, upgrade, file));
}

bool CallUpgrades(ContainerKind upgrade, int32_t flag) {
  // For example material with FLAG 1 gives false, while price with FLAG 1 or project with -1 gives
  // true.
  return upgrade != ContainerKind::kMaterial || flag == 0;
}

std::string LeftAloneReason(int32_t flag, bool check) {
  return "FLAG " + std::to_string(flag) + ": only FLAG 0 upgrades; the file " +
         (check ? "would be" : "was") + " left alone";
}

std::string SilentReason(ContainerKind upgrade, int32_t flag) {
  return CallUpgrades(upgrade, flag) ? kLibraryGaveNoReason
                                     : LeftAloneReason(flag, /*check=*/false);
}

bool IsArchiveSourceVersion(std::string_view version) {
  // "10.00" to "17.99" pass, as does "10abc"; "9.5", "18.00" and the one-character "1" do not.
  return version.size() >= 2 && version[0] == '1' && version[1] >= '0' &&
         version[1] <= '7';
}

platform::Result<ArchiveCheck> CheckArchiveFile(
    platform::Env* env, const std::optional<std::string>& given_source,
    const std::string& file, const std::string& data_path) {
  const std::string shown = Quoted(file);
  ArchiveCheck check;
  const FileForm form = FormOf(file, env);
  if (form == FileForm::kFolder) return Refused(shown + " is a folder");
  // Read before the form checks, since a gone file with a record is handed on rather than refused.
  const bool stopped = HasUpgradeRecord(env, file);
  // FormOf follows a link: kMissing is a file (or link target) that is gone.
  if (form == FileForm::kMissing && stopped) {
    check.source = given_source.value_or(kAnyArchiveSourceVersion);
    return check;
  }
  // A container is refused before its profile is read, so the archive reader never sees it.
  if (form == FileForm::kContainer) {
    return Refused(shown +
                   " is a container file (project, price file or material "
                   "library); use barrowlift-upgrade");
  }
  const platform::Result<std::optional<std::string>> read =
      ArchiveProfileVersion(file, data_path, env);
  if (!read.ok()) {
    const std::string& reason = read.status().message();
    if (read.status().code() == platform::StatusCode::kCorruption) {
      // The archive's directory cannot be read.
      if (stopped && given_source) {
        check.source = *given_source;
        return check;
      }
      if (form == FileForm::kUnreadable)  // the reason it cannot be opened
        return Refused(UnreadableArchive(file, reason));
      if (form == FileForm::kArchive || stopped)
        return Refused(shown + kDamaged + reason);
      return Refused(shown + " is no project archive, or" + kDamaged + reason);
    }
    // Any other read error, such as an unreadable profile, is left to the library when
    // SOURCE_VERSION is given; without it the reader's reason is the refusal.
    if (!given_source) return Refused(reason);
    check.source = *given_source;
    return check;
  }
  const std::optional<std::string>& stated = read.value();
  if (!stated) {
    if (!given_source) {
      return Refused(shown +
                     " states no version ([FILEINFO] VERSION of "
                     "PROFILE.INI); give SOURCE_VERSION");
    }
    check.source = *given_source;
  } else if (!IsArchiveSourceVersion(*stated)) {
    return Refused(shown + " has version " + *stated + "; the upgrade takes " +
                   kArchiveSourceVersions);
  } else if (given_source && !SameVersion(*given_source, *stated)) {
    return Refused("SOURCE_VERSION " + *given_source +
                   " contradicts the version of " + shown + ", which is " +
                   *stated);
  } else {
    check.source = *stated;
  }
  return check;
}

namespace {

// The values of the library's report by key.
std::map<std::string, std::string> ReportValues(const std::string& report) {
  std::map<std::string, std::string> values;
  size_t at = 0;
  for (;;) {
    // Scans key, zero byte, value, zero byte in turn and stops at the first missing zero, so
    // "Backup\0b\0File\0/d/b.VHMX" yields only Backup=b; a later key overwrites an earlier one.
    const size_t key_end = report.find('\0', at);
    if (key_end == std::string::npos) break;
    const size_t value_end = report.find('\0', key_end + 1);
    if (value_end == std::string::npos) break;
    values[report.substr(at, key_end - at)] =
        report.substr(key_end + 1, value_end - key_end - 1);
    at = value_end + 1;
  }
  return values;
}

}  // namespace

ArchiveOutcome ReadArchiveReport(const std::string& report,
                                 const std::string& target) {
  const std::map<std::string, std::string> values = ReportValues(report);
  ArchiveOutcome outcome;
  // The library renames a file within its folder.
  const auto file = values.find("File");
  // A different base name puts the new name in the target's folder: File "/elsewhere/a.VLRX" with
  // target "/d/a.VLR" gives "/d/a.VLRX".
  if (file != values.end() &&
      platform::BaseNameOf(file->second) != platform::BaseNameOf(target)) {
    outcome.renamed =
        platform::DirectoryOf(target) + platform::BaseNameOf(file->second);
  }
  // Only the key's presence counts, so an empty Backup value still means a backup.
  outcome.backup = values.count("Backup") != 0;
  const auto why = values.find("BackupError");
  if (why != values.end()) outcome.backup_error = why->second;
  return outcome;
}

}  // namespace tools
