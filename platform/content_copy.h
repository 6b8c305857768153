// The copying of a file's whole content into another file, synced, with
// the digest of what was copied.
#ifndef PLATFORM_CONTENT_COPY_H_
#define PLATFORM_CONTENT_COPY_H_

#include <string>

#include "platform/env.h"
#include "platform/status.h"

namespace platform {

// Copies the whole content of source into the existing file to (which it
// replaces byte for byte) and syncs it. sha256, when given, receives the
// digest of the bytes copied.
Status CopyContentsInto(Env* env, RandomAccessFile& source,
                        const std::string& to, std::string* sha256 = nullptr);
// The same into a file open for writing (which stays open).
Status CopyContents(RandomAccessFile& source, RandomAccessFile& out,
                    std::string* sha256 = nullptr);

}  // namespace platform

#endif  // PLATFORM_CONTENT_COPY_H_
