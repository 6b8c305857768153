#include "container/internal/page_crypto.h"

#include "platform/errors.h"

namespace container::internal {

bool PageCryptoAvailable() { return false; }

void CreatePasswordRecordBytes(uint8_t*, std::string_view, std::string_view,
                               std::string_view) {
  throw platform::Exception("Password protection is not available.");
}

bool OpenPasswordRecordBytes(const uint8_t*, std::string_view, std::string*) {
  return false;
}

bool EncryptPageBytes(std::string_view, uint8_t*, int32_t) { return false; }
bool DecryptPageBytes(std::string_view, uint8_t*, int32_t) { return false; }

}  // namespace container::internal
