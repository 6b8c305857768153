// Exception classes and fixed messages of the framework units, built in one
// place.
#ifndef FRAMEWORK_MESSAGES_H_
#define FRAMEWORK_MESSAGES_H_

#include "platform/base/errors.h"

namespace framework {

using platform::Exception;

// Raised by the string decompressor for a stream that zlib rejects or that
// inflates past kMaxDecompressedSize.
PLATFORM_DECLARE_EXCEPTION(EZDecompressionError, Exception);
// Raised by the string compressor when zlib fails (out of memory).
PLATFORM_DECLARE_EXCEPTION(EZCompressionError, Exception);
// Raised by the XML parser for a malformed document or one past its limits.
PLATFORM_DECLARE_EXCEPTION(EXmlError, Exception);
// Raised by the HTTP transport: bad URL, connection failure, time-out, a
// failed request option, an HTTP status other than 200 without a SOAP fault,
// a malformed or oversized HTTP answer.
PLATFORM_DECLARE_EXCEPTION(ESOAPHTTPException, Exception);
// Raised by the SOAP client when the server answers with a SOAP fault; the
// message is the fault string.
PLATFORM_DECLARE_EXCEPTION(ERemotableException, Exception);

// Texts of the web-service call's result record (ANSI bytes are built from
// these UTF-8 literals with platform::Ansi).
inline constexpr char8_t kMsgMissingUrl[] = u8"WebService 调用地址不可空白!";
inline constexpr char8_t kMsgMissingServiceName[] = u8"调用的服务名称不可空白!";
inline constexpr char8_t kMsgEmptyAnswer[] = u8"WebService 返回空白!";

}  // namespace framework

#endif  // FRAMEWORK_MESSAGES_H_
