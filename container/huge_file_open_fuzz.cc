// Fuzz target for opening a chain of part files from untrusted bytes. The
// input is cut at every "PART" marker into the files /d/F, /d/F1, /d/F2, ...
// (the names the writer gives), held in a small in-memory Env. The chain is
// opened (first byte odd: memory mode), read whole, written to, shrunk,
// renamed and deleted. Acceptable outcomes are anything but a crash, a hang,
// an overrun, or a logical size larger than the bytes the files hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "container/huge_file.h"
#include "platform/base/errors.h"
#include "testing/memory_env.h"

namespace {


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool in_memory = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  test_support::MemoryEnv env;
  env.SetCapacity(uint64_t{1} << 24);
  uint64_t total = 0;
  for (int index = 0; index < 8; ++index) {
    const size_t cut = rest.find("PART");
    const std::string_view piece = rest.substr(0, cut);
    const std::string name =
        "/d/F" + (index == 0 ? std::string() : std::to_string(index));
    if (!env.SetFileContents(name, piece).ok()) return 0;
    total += piece.size();
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 4);
  }
  try {
    container::TCFSHugeFile f(&env, "/d/F", false, false, in_memory, 1000);
    if (f.Open(false, true)) {
      if (static_cast<uint64_t>(f.Size()) > total) std::abort();
      std::vector<uint8_t> buffer(4096);
      while (f.Position() < f.Size()) {
        if (f.Read(buffer.data(), 4096) <= 0) break;
      }
      f.SetPosition(f.Size());
      (void)f.Write("appended", 8);
      if (f.Size() > 10) f.SetSize(f.Size() / 2);
      f.Close();
    }
    container::TCFSHugeFile g(&env, "/d/F", false, false, false, 1000);
    (void)g.RenameFile("/d/G");
    (void)g.DeleteAllPartFiles();
  } catch (const platform::Exception&) {
    // Raised failures are fine; crashes are not.
  }
  return 0;
}
