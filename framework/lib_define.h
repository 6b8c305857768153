// The types the web-service call exchanges with its callers.
#ifndef FRAMEWORK_LIB_DEFINE_H_
#define FRAMEWORK_LIB_DEFINE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace framework {

enum class TServiceParamType : uint8_t {
  spString = 0,
  spXml = 1,
  spInteger = 2,
  spNumber = 3,
  spBoolean = 4,
  spDate = 5,
};
static_assert(sizeof(TServiceParamType) == 1);

// The XML type keyword of a kind: "string", "xml", "integer", "number",
// "boolean", "date"; "string" for a value outside the six kinds.
const char* ServiceParamTypeKeyword(TServiceParamType type);

struct TServiceParam {
  std::string Key;
  TServiceParamType ParamType = TServiceParamType::spString;
  std::string Value;  // the value as text (ANSI)

  bool operator==(const TServiceParam&) const = default;
};

struct TExecuteInfo {
  bool Success = false;
  std::string Message;
  std::vector<TServiceParam> InParams;   // a copy of the parameters sent
  std::vector<TServiceParam> OutParams;  // the parameters received
  std::string RequestXml;                // the request document as built (ANSI)
  std::string ResponseXml;  // the response document after decompression
};

}  // namespace framework

#endif  // FRAMEWORK_LIB_DEFINE_H_
