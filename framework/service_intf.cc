/*
 * Registers the IService interface with the invokable registry and reads back or checks the
 * namespace it carries. EnsureIServiceRegistered and ServiceNamespace both look the interface up
 * by kIServiceName, so a host's RegisterIService call made before them decides the namespace.
 */
#include "framework/service_intf.h"

#include "framework/internal/http_wire.h"
#include "framework/my_http_rio.h"

namespace framework {

void RegisterIService(const std::string& namespace_uri) {
  TInvokableInfo info;
  info.Name = kIServiceName;
  info.Guid = kIServiceGuid;
  info.Namespace = namespace_uri;
  info.WSDLEncoding = "UTF-8";
  // The namespace doubles as the SOAPAction, which is why IsValidServiceNamespace also runs the
  // SOAPAction check.
  info.DefaultSOAPAction = namespace_uri;
  info.DocumentStyle = true;
  InvRegistry().RegisterInterface(info);
}

void EnsureIServiceRegistered() {
  TInvokableInfo info;
  if (!InvRegistry().Lookup(kIServiceName, &info)) RegisterIService();
}

std::string ServiceNamespace() {
  TInvokableInfo info;
  return InvRegistry().Lookup(kIServiceName, &info) ? info.Namespace
                                                    : kDefaultServiceNamespace;
}

bool IsValidServiceNamespace(const std::string& uri) {
  return !uri.empty() && uri.find(' ') == std::string::npos &&
         internal::CheckSoapAction(uri).ok();
}

}  // namespace framework
