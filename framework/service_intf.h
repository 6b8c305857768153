// The SOAP interface of the outside business service and its registration
// with the registry of invokable interfaces.
#ifndef FRAMEWORK_SERVICE_INTF_H_
#define FRAMEWORK_SERVICE_INTF_H_

#include <string>

namespace framework {

inline constexpr char kIServiceName[] = "IService";
inline constexpr char kIServiceGuid[] =
    "{18FDFA4B-9E1A-4834-A228-FF69C2D938B9}";
// The service's namespace URI (a setting): the default names a placeholder
// host with the service path "/smb/"; hosts set the real one with
// RegisterIService before the first call. It names the operation's element
// in the request envelope and is the SOAPAction of every call.
inline constexpr char kDefaultServiceNamespace[] = "http://tempuri.org/smb/";

// The remote operation. Wide strings are carried as UTF-8.
class IService {
 public:
  virtual ~IService() = default;
  virtual std::string InvokeSrv(const std::string& Xml, bool Encrypt) = 0;
};

// Registers IService with namespace_uri, WSDL encoding "UTF-8", the same URI
// as default SOAPAction and document-style invocation (replacing an earlier
// registration).
void RegisterIService(
    const std::string& namespace_uri = kDefaultServiceNamespace);
// Registers with the default namespace unless IService is registered.
void EnsureIServiceRegistered();
// The namespace IService is registered with (the default when it is not).
std::string ServiceNamespace();
// True when uri can serve as the namespace: not empty, and no blank,
// control character or '"' (the SOAPAction header carries it as a quoted
// string; a call with another namespace raises ESOAPHTTPException).
bool IsValidServiceNamespace(const std::string& uri);

}  // namespace framework

#endif  // FRAMEWORK_SERVICE_INTF_H_
