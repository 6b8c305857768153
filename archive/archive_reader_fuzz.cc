// Fuzz target for the archive reader: arbitrary bytes are read as an
// archive (with and without the local-header scan), every entry is
// extracted (stored, deflated and methods 1-6 alike), the comments are
// read, and an update copies every entry into a new archive. Nothing may
// crash, overread or hang; failures must be the component's exceptions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/zr_pack.h"
#include "archive/zr_unpack.h"
#include "platform/base/errors.h"
#include "platform/class_library/stream.h"
#include "testing/memory_env.h"

namespace {

constexpr char kPath[] = "/f/fuzz.vkz";

void ReadAll(archive::TZRUnPack& r) {
  try {
    r.ReadDirectory();
  } catch (const platform::Exception&) {
    return;
  }
  const int32_t count = r.EntryCount();
  for (int32_t i = 0; i < count && i < r.EntryCount(); ++i) {
    try {
      (void)r.EntryFullName(i);
      (void)r.EntryComment(i);
      platform::TMemoryStream out;
      (void)r.ExtractIndexToStream(&out, i);
      // An entry never yields more than it declares.
      if (out.Size() > std::max<int64_t>(r.Entry(i).UncompressedSize, 0))
        std::abort();
    } catch (const platform::Exception&) {
    }
  }
  try {
    (void)r.ArchiveComment();
  } catch (const platform::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_support::MemoryEnv env;
  if (!env.SetFileContents(
              kPath, std::string(reinterpret_cast<const char*>(data), size))
           .ok())
    return 0;
  for (archive::TIncompleteZipMode mode :
       {archive::TIncompleteZipMode::izAssumeMulti,
        archive::TIncompleteZipMode::izAssumeBad}) {
    archive::TZRUnPack reader(nullptr, &env);
    reader.SetZipName(kPath);
    reader.SetIncompleteZipMode(mode);
    reader.SetPassword("qpwnrv#(*%7315");
    ReadAll(reader);
  }
  {
    archive::TZRPack pack(nullptr, &env);
    pack.SetZipName(kPath);
    pack.SetIncompleteZipMode(archive::TIncompleteZipMode::izAssumeBad);
    platform::TMemoryStream s(std::string("fuzz entry"));
    try {
      (void)pack.AddStreamEntry(&s, "\\00\\NEW");
    } catch (const platform::Exception&) {
    }
  }
  return 0;
}
