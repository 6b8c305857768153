// Helpers for the container tests: logical images in and out of part files
// held in an in-memory Env.
#ifndef CONTAINER_INTERNAL_CONTAINER_TEST_UTIL_H_
#define CONTAINER_INTERNAL_CONTAINER_TEST_UTIL_H_

#include <string>

#include "container/huge_file.h"
#include "container/huge_file_format.h"
#include "testing/memory_env.h"

namespace container::test_util {

// The logical bytes of a single-part container file.
inline std::string Logical(test_support::MemoryEnv& env,
                           const std::string& path) {
  auto text = env.FileContents(path);
  if (!text.ok()) return std::string();
  return text.value().substr(kPartHeaderSize);
}

// Writes image as the logical bytes of a new single-part file.
inline void PutImage(platform::Env* env, const std::string& path,
                     const std::string& image) {
  TCFSHugeFile file(env, path, false, true, false, -1);
  file.Open(true, false);
  if (!image.empty()) {
    file.WriteBuffer(image.data(), static_cast<int32_t>(image.size()));
  }
  file.Close();
}

}  // namespace container::test_util

#endif  // CONTAINER_INTERNAL_CONTAINER_TEST_UTIL_H_
