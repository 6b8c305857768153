// Fuzz target: opens arbitrary bytes as a container (password "fuzz" for
// encrypted ones; files with passwords of their own are refused). The input
// is the logical content of a single-part container file held in a small
// in-memory Env; the container is opened read only and every file is read
// through a file stream, then opened read/write and changed (write, rename,
// delete, folders). Acceptable outcomes are anything but a crash, a hang, an
// overrun or an unbounded allocation; raised platform::Exception is fine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/container_file_system.h"
#include "container/container_stream.h"
#include "container/huge_file.h"
#include "platform/base/errors.h"
#include "testing/memory_env.h"

namespace {

constexpr uint64_t kMaxFileBytes = uint64_t{1} << 24;


// Reads at most 4 MB of each live file.
void ReadEveryFile(container::TContainerFileSystem& fs) {
  const container::TDIRManager& dir = fs.Directory();
  std::vector<uint8_t> buffer(65536);
  for (int32_t i = 0; i < dir.DirItemCount(); ++i) {
    const container::TDirEntry& e = dir.ReadItem(i);
    if (e.Deleted() || e.IsDirectory()) continue;
    const std::string path = dir.GetPath(i);
    try {
      container::TCFSFileStream s(&fs, path, container::kModeRead);
      int64_t total = 0;
      while (total < (4 << 20)) {
        const int32_t n =
            s.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (n <= 0) break;
        total += n;
      }
    } catch (const platform::Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  test_support::MemoryEnv env;
  env.SetCapacity(kMaxFileBytes);
  if (!env.CreateDirectories("/d").ok()) return 0;
  try {
    container::TCFSHugeFile file(&env, "/d/c", false, true, false, -1);
    if (!file.Open(true, false)) return 0;
    if (size > 0) file.WriteBuffer(data, static_cast<int32_t>(size));
    file.Close();
  } catch (const platform::Exception&) {
    return 0;
  }
  try {
    container::TContainerFileSystem fs(&env, "/d/c", container::kModeRead,
                                       "fuzz");
    ReadEveryFile(fs);
  } catch (const platform::Exception&) {
  }
  try {
    container::TContainerFileSystem fs(&env, "/d/c", container::kModeReadWrite,
                                       "fuzz");
    ReadEveryFile(fs);
    {
      container::TCFSFileStream s(&fs, "\\fuzz\\new", container::kModeCreate,
                                  "", "", "", 1);
      const std::string text(5000, 'z');
      s.Write(text.data(), static_cast<int32_t>(text.size()));
      s.Flush();
    }
    (void)fs.ForceDirectories("\\fuzz\\a\\b");
    (void)fs.RenameFile("\\fuzz\\new", "\\fuzz\\a\\renamed");
    const container::TDIRManager& dir = fs.Directory();
    for (int32_t i = 0; i < dir.DirItemCount() && i < 16; ++i) {
      if (dir.ReadItem(i).Deleted()) continue;
      (void)fs.DeleteFile(dir.GetPath(i));
    }
  } catch (const platform::Exception&) {
  }
  return 0;
}
