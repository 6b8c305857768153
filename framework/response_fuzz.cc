// Fuzz target: an answer from the network through every parser it meets:
// the HTTP answer reader, the SOAP envelope, the response document and the
// string decompressor.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/internal/http_wire.h"
#include "framework/internal/soap_envelope.h"
#include "framework/lib_zip.h"
#include "framework/service_call.h"
#include "platform/base/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  auto answer = framework::internal::ReadHttpAnswer(
      [&](char* out, size_t n) -> platform::Result<size_t> {
        const size_t k = std::min(n, input.size() - pos);
        input.copy(out, k, pos);
        pos += k;
        return k;
      },
      size_t{1} << 20);
  const std::string body = answer.ok() ? answer.value().body : input;
  auto soap = framework::internal::ParseSoapAnswer(body);
  framework::TExecuteInfo info;
  try {
    framework::ParseResponseXml(soap.ok() ? soap.value().result : body, info);
  } catch (const platform::Exception&) {
  }
  try {
    (void)framework::DecompressString(input);
  } catch (const platform::Exception&) {
  }
  return 0;
}
