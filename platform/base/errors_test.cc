#include "platform/base/errors.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ErrorsTest, HierarchyCatchesByBaseAndKeepsMessageBytes) {
  // Message bytes are kept as they are (code page 936 text included).
  const std::string message = "\xB6\xC1\xCE\xC4\xBC\xFE - x";
  try {
    throw EReadError(message);
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), message);
    EXPECT_STREQ(e.what(), message.c_str());
  }
  EXPECT_THROW(throw ERangeError("r"), EIntError);
  EXPECT_THROW(throw EDatabaseError("d"), Exception);
}

}  // namespace
}  // namespace platform
