// The generic web-service call: a service name and typed parameters travel
// as an XML request document through the SOAP operation InvokeSrv of
// IService, optionally compressed, and the XML response document is
// unpacked into a success flag, a message and output parameters.
//
// Request document (compact, no declaration):
//   <request reqid="{GUID}"><host prod="Tavix" ip="a.b.c.d"/>
//   <service name="..." Company="..."/><payload><param key=".." type="..">
//   value</param>...</payload></request>
// an spXml value standing in a CDATA section, the param's only child.
// Response document: any root with "srvcode" ("000" = success), "srvmsg"
// and "payload" of "param" elements and bare CDATA sections.
#ifndef FRAMEWORK_SERVICE_CALL_H_
#define FRAMEWORK_SERVICE_CALL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/lib_define.h"
#include "framework/my_http_rio.h"
#include "framework/service_intf.h"

namespace framework {

inline constexpr int32_t DefaultTimeOut = 60;

// A proxy for IService at URL with TimeOut seconds (DefaultTimeOut for 0).
std::unique_ptr<IService> GetIService(const std::string& URL, int32_t TimeOut);
// The SOAP client GetIService wraps: NewHTTPRIO with the time-out and URL set.
std::unique_ptr<TMyHTTPRIO> NewServiceHTTPRIO(const std::string& URL,
                                              int32_t TimeOut);

// Calls ServiceName. Info is reset first. An empty URL, an empty ServiceName
// and an empty answer are reported in Info.Message with Success false;
// errors of the SOAP transport and of the XML parser (EXmlError) propagate
// as exceptions. Info.RequestXml and Info.ResponseXml hold the documents
// (ANSI) as sent before compression and as received after decompression.
void ExecuteService(const std::string& URL, const std::string& ServiceName,
                    const std::string& Company, TExecuteInfo& Info,
                    int32_t TimeOut, bool Encrypt,
                    const std::vector<TServiceParam>& Params);
// The same with one spString parameter without key per value.
void ExecuteService(const std::string& URL, const std::string& ServiceName,
                    const std::string& Company, TExecuteInfo& Info,
                    int32_t TimeOut, bool Encrypt,
                    const std::vector<std::string>& Values);

// The request document for the given request id and host address.
std::string BuildRequestXml(const std::string& ReqId, const std::string& HostIp,
                            const std::string& ServiceName,
                            const std::string& Company,
                            const std::vector<TServiceParam>& Params);

// Fills Success, Message and OutParams of Info from a response document.
// Raises EXmlError for a malformed or oversized document.
void ParseResponseXml(const std::string& ResponseXml, TExecuteInfo& Info);

// A new GUID in its text form: braces, upper-case hexadecimal digits.
std::string NewGuidText();

}  // namespace framework

#endif  // FRAMEWORK_SERVICE_CALL_H_
