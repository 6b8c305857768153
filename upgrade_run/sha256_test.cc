/*
 * Checks Sha256 against the standard test vectors, fed once in a single update and once in
 * seven-byte pieces.
 */
#include "upgrade_run/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace upgrade_run {
namespace {

// The FIPS 180-2 examples.
TEST(Sha256Test, KnownDigests) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Tags each failure with its expected digest, so the failing case can be told apart.
    SCOPED_TRACE(c.digest);
    Sha256 whole;
    whole.Update(c.text.data(), c.text.size());
    EXPECT_EQ(whole.HexDigest(), c.digest);
    Sha256 pieces;
    // Seven-byte pieces straddle the hash's block boundaries. The last piece may be short: "abc"
    // is one 3-byte piece, the million 'a's end with a 1-byte piece, and the empty text gets no
    // update at all.
    for (size_t at = 0; at < c.text.size(); at += 7)
      pieces.Update(c.text.data() + at,
                    std::min<size_t>(7, c.text.size() - at));
    EXPECT_EQ(pieces.HexDigest(), c.digest);
  }
}

}  // namespace
}  // namespace upgrade_run
