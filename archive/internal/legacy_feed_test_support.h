// Test and fuzz helper: runs a decoder of methods 1 to 6 on bytes in
// memory handed out a few at a time, and records what it did with its
// input and output.
#ifndef ARCHIVE_INTERNAL_LEGACY_FEED_TEST_SUPPORT_H_
#define ARCHIVE_INTERNAL_LEGACY_FEED_TEST_SUPPORT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archive/internal/legacy_stream.h"
#include "platform/base/status.h"

namespace archive::legacy_test {

struct Decoded {
  platform::Status status;
  std::string out;
  int sink_calls = 0;
  int bad_blocks = 0;  // sink calls outside 1 to 32768 bytes
  int source_calls = 0;
  size_t consumed = 0;      // input bytes handed to the decoder
  int calls_after_end = 0;  // source calls after it reported the end
};

using Decoder = std::function<platform::Status(const internal::ByteSource&,
                                               const internal::ByteSink&)>;

// Runs decoder on input handed out piece bytes at a time.
inline Decoded Run(const Decoder& decoder, std::string_view input,
                   int32_t piece = 3) {
  Decoded d;
  bool ended = false;
  internal::ByteSource source = [&](uint8_t* buffer, int32_t max) {
    ++d.source_calls;
    if (ended) ++d.calls_after_end;
    const size_t n =
        std::min<size_t>({static_cast<size_t>(max), static_cast<size_t>(piece),
                          input.size() - d.consumed});
    std::copy_n(input.data() + d.consumed, n, buffer);
    d.consumed += n;
    if (n == 0) ended = true;
    return static_cast<int32_t>(n);
  };
  internal::ByteSink sink = [&](uint8_t* data, int32_t count) {
    ++d.sink_calls;
    if (count <= 0 || count > internal::BitReader::kBlockSize) {
      ++d.bad_blocks;
      return;
    }
    d.out.append(reinterpret_cast<const char*>(data),
                 static_cast<size_t>(count));
  };
  d.status = decoder(source, sink);
  return d;
}

}  // namespace archive::legacy_test

#endif  // ARCHIVE_INTERNAL_LEGACY_FEED_TEST_SUPPORT_H_
