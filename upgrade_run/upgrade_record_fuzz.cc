// Fuzz target for the upgrade records an upgrade reads back from a file's
// folder: any bytes read as a record give its fields or none, never a crash
// or an overread. The fields of a record that is read, written as a new
// record, read back as the same fields.
//
// Input: one mode byte, then the file's bytes. With the mode's low bit set
// the file gets a valid closing line (the digest of the bytes before it),
// so that the fields' grammar is explored beyond the digest check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "testing/fuzz_check.h"
#include "testing/memory_env.h"
#include "upgrade_run/sha256.h"
#include "upgrade_run/upgrade_files.h"

namespace {

std::string Sha256Of(std::string_view bytes) {
  upgrade_run::Sha256 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.HexDigest();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using test_support::FuzzCheck;
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) bytes += "end " + Sha256Of(bytes) + "\n";

  test_support::MemoryEnv env;
  const std::string file = "/d/a.VHM";
  const std::string path = "/d/a.VHM.~upgrade-000000";
  FuzzCheck(env.SetFileContents(path, bytes).ok());

  const auto fields = upgrade_run::ReadUpgradeRecord(&env, path);
  if (!fields) return 0;
  const auto written = upgrade_run::WriteUpgradeRecord(&env, file, *fields);
  FuzzCheck(written.ok());
  const auto again = upgrade_run::ReadUpgradeRecord(&env, written.value());
  FuzzCheck(again && *again == *fields);
  return 0;
}
