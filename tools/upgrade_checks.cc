#include "tools/upgrade_checks.h"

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

int32_t TargetVersion(ContainerUpgrade upgrade) {
  return upgrade == ContainerUpgrade::kProject ? kProjectTargetVersion
                                               : kReferenceNewVersion;
}

}  // namespace

bool IsProjectSourceVersion(int32_t version) {
  for (int32_t s : kProjectSourceVersions) {
    if (s == version) return true;
  }
  return false;
}

ContainerCheck CheckContainerFile(platform::Env* env, ContainerUpgrade upgrade,
                                  std::optional<int32_t> given_source,
                                  const std::string& file) {
  const bool project = upgrade == ContainerUpgrade::kProject;
  ContainerCheck check;
  check.source = given_source.value_or(0);
  int32_t version = 0;
  try {
    version = ContainerHeaderVersion(file, env);
  } catch (const std::exception& e) {
    if (project && !given_source)
      check.why = std::string("cannot read the header version: ") + e.what();
    return check;
  }
  if (version == TargetVersion(upgrade) && HasUpgradeFiles(env, file)) {
    check.finishing = true;
    if (project) check.source = kLastProjectSourceVersion;
    return check;
  }
  const std::string shown = Quoted(file);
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

bool IsFinished(platform::Env* env, ContainerUpgrade upgrade,
                const std::string& file) {
  try {
    return ContainerHeaderVersion(file, env) == TargetVersion(upgrade) &&
           !HasUpgradeFiles(env, file);
  } catch (const std::exception&) {
    return false;
  }
}

bool IsArchiveSourceVersion(std::string_view version) {
  return version.size() >= 2 && version[0] == '1' && version[1] >= '0' &&
         version[1] <= '7';
}

ArchiveCheck CheckArchiveFile(platform::Env* env,
                              const std::optional<std::string>& given_source,
                              const std::string& file,
                              const std::string& data_path) {
  ArchiveCheck check;
  if (!env->FileExists(LinkTarget(env, file)) && HasUpgradeFiles(env, file)) {
    check.source = given_source.value_or(kAnyArchiveSourceVersion);
    return check;
  }
  std::optional<std::string> stated;
  try {
    stated = ArchiveProfileVersion(file, data_path, env);
  } catch (const std::exception& e) {
    if (given_source) {
      check.source = *given_source;
    } else {
      check.why = e.what();
    }
    return check;
  }
  const std::string shown = Quoted(file);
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
