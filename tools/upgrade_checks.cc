#include "tools/upgrade_checks.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "tools/file_versions.h"
#include "tools/run_files.h"

namespace tools {
namespace {

constexpr int32_t kProjectSourceVersions[] = {0, 100, 110, 120, 130};
// Price files and material libraries.
constexpr int32_t kReferenceOldVersion = 0;
constexpr int32_t kReferenceNewVersion = 100;
// A version whose steps find a finished file's work done.
constexpr int32_t kLastProjectSourceVersion = 130;
constexpr char kAnyArchiveSourceVersion[] = "17.00";

std::string Quoted(const std::string& file) { return "\"" + file + "\""; }

// Whether two version texts state the same number ("10" and "10.00").
bool SameVersion(const std::string& a, const std::string& b) {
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
  return {"", ""};
}

constexpr char kDamaged[] = " is damaged or cut short: ";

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

ContainerCheck CheckContainerFile(platform::Env* env, ContainerKind upgrade,
                                  std::optional<int32_t> given_source,
                                  const std::string& file) {
  const bool project = upgrade == ContainerKind::kProject;
  const std::string shown = Quoted(file);
  ContainerCheck check;
  check.source = given_source.value_or(0);
  const FileForm form = FormOf(file, env);
  if (form == FileForm::kFolder) {
    check.why = shown + " is a folder";
    return check;
  }
  if (form == FileForm::kArchive) {
    check.why = shown + " is a project archive; use cairnlift-upgrade";
    return check;
  }
  const bool stopped = HasUpgradeRecord(env, file);
  ContainerFacts facts;
  try {
    if (form != FileForm::kMissing && IsPasswordProtected(file, env)) {
      // The upgrade gives no password: the library could not open it.
      check.why = shown + kPasswordProtected;
      return check;
    }
    facts = ReadContainerFacts(file, env);
  } catch (const std::exception& e) {
    if (form == FileForm::kMissing || stopped) {
      if (project && !given_source)
        check.why = std::string("cannot read the header version: ") + e.what();
    } else if (form == FileForm::kUnreadable) {
      check.why = e.what();  // the reason it cannot be opened
    } else if (form == FileForm::kContainer) {
      check.why = shown + kDamaged + e.what();
    } else {
      check.why = shown +
                  " is no container file (project, price file or material "
                  "library), or" +
                  kDamaged + e.what();
    }
    return check;
  }
  if (stopped) {
    if (facts.version == TargetVersion(upgrade)) {
      check.finishing = true;
      if (project) check.source = kLastProjectSourceVersion;
      return check;
    }
  } else if (!facts.cut_short.empty()) {
    check.why = shown + kDamaged + facts.cut_short;
    return check;
  } else if (!facts.kinds.empty() &&
             std::find(facts.kinds.begin(), facts.kinds.end(), upgrade) ==
                 facts.kinds.end()) {
    const KindWords is = WordsOf(facts.kinds.front());
    check.why = shown + " is " + is.name + ", not " + WordsOf(upgrade).name +
                "; use barrowlift-upgrade " + is.command;
    return check;
  } else if (facts.kinds.empty() && facts.version == kReferenceOldVersion &&
             upgrade != ContainerKind::kPrice) {
    // Nothing in it tells its kind: a new price file holds no table yet,
    // while a project or a material library holds its own, and this
    // command would stamp the file as one of those.
    check.why = shown +
                " holds no table that tells its kind; a new price file holds "
                "none, " +
                WordsOf(upgrade).name + " does: use barrowlift-upgrade price";
    return check;
  }
  const int32_t version = facts.version;
  if (!project) {
    if (version != kReferenceOldVersion) {
      check.why =
          shown + " has version " + std::to_string(version) +
          (version == kReferenceNewVersion ? ", it is upgraded already"
                                           : "; only version 0 is upgraded");
    }
    return check;
  }
  if (version == kProjectTargetVersion) {
    check.why = shown + " has header version 140, it is upgraded already";
  } else if (!IsProjectSourceVersion(version)) {
    check.why = shown + " has header version " + std::to_string(version) +
                "; the upgrade takes " + kProjectSourceVersionList;
  } else if (given_source && *given_source != version) {
    check.why = "SOURCE " + std::to_string(*given_source) +
                " contradicts the header version of " + shown + ", which is " +
                std::to_string(version);
  } else {
    check.source = version;
  }
  return check;
}

bool IsFinished(platform::Env* env, ContainerKind upgrade,
                const std::string& file) {
  try {
    return ContainerHeaderVersion(file, env) == TargetVersion(upgrade) &&
           !HasUpgradeRecord(env, file);
  } catch (const std::exception&) {
    return false;
  }
}

bool ContainerCallDone(platform::Env* env, ContainerKind upgrade,
                       const ContainerCheck& check, const std::string& file,
                       bool returned) {
  return returned || (check.finishing && IsFinished(env, upgrade, file));
}

bool IsArchiveSourceVersion(std::string_view version) {
  return version.size() >= 2 && version[0] == '1' && version[1] >= '0' &&
         version[1] <= '7';
}

ArchiveCheck CheckArchiveFile(platform::Env* env,
                              const std::optional<std::string>& given_source,
                              const std::string& file,
                              const std::string& data_path) {
  const std::string shown = Quoted(file);
  ArchiveCheck check;
  const FileForm form = FormOf(file, env);
  if (form == FileForm::kFolder) {
    check.why = shown + " is a folder";
    return check;
  }
  const bool stopped = HasUpgradeRecord(env, file);
  // FormOf follows a link: kMissing is a file (or link target) that is gone.
  if (form == FileForm::kMissing && stopped) {
    check.source = given_source.value_or(kAnyArchiveSourceVersion);
    return check;
  }
  if (form == FileForm::kContainer) {
    check.why = shown +
                " is a container file (project, price file or material "
                "library); use barrowlift-upgrade";
    return check;
  }
  std::optional<std::string> stated;
  try {
    stated = ArchiveProfileVersion(file, data_path, env);
  } catch (const UnreadableArchive& e) {
    if (stopped && given_source) {
      check.source = *given_source;
    } else if (form == FileForm::kUnreadable) {
      check.why = e.what();  // the reason it cannot be opened
    } else if (form == FileForm::kArchive || stopped) {
      check.why = shown + kDamaged + e.reason();
    } else {
      check.why = shown + " is no project archive, or" + kDamaged + e.reason();
    }
    return check;
  } catch (const std::exception& e) {
    if (given_source) {
      check.source = *given_source;
    } else {
      check.why = e.what();
    }
    return check;
  }
  if (!stated) {
    if (given_source) {
      check.source = *given_source;
    } else {
      check.why = shown +
                  " states no version ([FILEINFO] VERSION of PROFILE.INI); " +
                  "give SOURCE_VERSION";
    }
  } else if (!IsArchiveSourceVersion(*stated)) {
    check.why = shown + " has version " + *stated + "; the upgrade takes " +
                kArchiveSourceVersions;
  } else if (given_source && !SameVersion(*given_source, *stated)) {
    check.why = "SOURCE_VERSION " + *given_source +
                " contradicts the version of " + shown + ", which is " +
                *stated;
  } else {
    check.source = *stated;
  }
  return check;
}

}  // namespace tools
