// The copying of a file's whole content into another file, synced, with
// the digest of what was copied.
#ifndef UPGRADE_RUN_CONTENT_COPY_H_
#define UPGRADE_RUN_CONTENT_COPY_H_

#include <string>

#include "platform/base/status.h"
#include "platform/os/env.h"

namespace upgrade_run {

// Copies the whole content of source into the existing file to (which it
// replaces byte for byte) and syncs it. sha256, when given, receives the
// digest of the bytes copied.
platform::Status CopyContentsInto(platform::Env* env,
                                  platform::RandomAccessFile& source,
                                  const std::string& to,
                                  std::string* sha256 = nullptr);
// The same into a file open for writing (which stays open).
platform::Status CopyContents(platform::RandomAccessFile& source,
                              platform::RandomAccessFile& out,
                              std::string* sha256 = nullptr);

}  // namespace upgrade_run

#endif  // UPGRADE_RUN_CONTENT_COPY_H_
