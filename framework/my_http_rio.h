// SOAP over HTTP: the transport (THTTPReqResp, a POST over a plain TCP
// connection), the registry of invokable interfaces, the remote-interface
// proxy THTTPRIO and TMyHTTPRIO, the proxy with one time-out in seconds for
// connecting, sending and receiving.
//
// Time-outs: the transport has its own connect, send and receive time-outs
// in milliseconds; a request handle may carry options that override them for
// that request (set by the OnBeforePost handler). A time-out of 0 or less
// means "not set"; where nothing is set the transport waits kDefaultWaitMs,
// so no call can hang forever.
//
// http:// and https:// addresses are served. An https request travels over
// TLS with the server's certificate and host name verified against the
// system's trust store and the transport's extra CA file (ExtraCAFile); a
// failed verification raises ESOAPHTTPException and nothing is sent, never
// falling back to plain http. The connect time-out bounds each TCP
// connection attempt and, on its own, the TLS handshake. The URL comes from
// the caller; it is never written into a message (it may carry secrets), and
// nothing is logged.
#ifndef FRAMEWORK_MY_HTTP_RIO_H_
#define FRAMEWORK_MY_HTTP_RIO_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/internal/soap_envelope.h"
#include "platform/class_library/component.h"

namespace framework {

// Request options of the HTTP library (values as in the Windows headers).
inline constexpr uint32_t INTERNET_OPTION_CONNECT_TIMEOUT = 2;
inline constexpr uint32_t INTERNET_OPTION_CONTROL_SEND_TIMEOUT = 5;
inline constexpr uint32_t INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT = 6;

inline constexpr int32_t kDefaultWaitMs = 60000;
// The largest answer body the transport accepts.
inline constexpr size_t kMaxSoapAnswerSize = size_t{32} << 20;
// The largest extra CA file read.
inline constexpr uint64_t kMaxCAFileSize = uint64_t{16} << 20;

// The extra CA file (a path, PEM certificates) new transports start with;
// "" (the default) for none. Process-wide, thread-safe.
std::string DefaultExtraCAFile();
void SetDefaultExtraCAFile(const std::string& path);

// One request being prepared: the options set on it, in order.
class HttpRequest {
 public:
  // Sets a 4-byte time-out option; false for another option or size.
  bool SetOption(uint32_t option, const void* buffer, uint32_t length);
  // The value of option (milliseconds), 0 when not set.
  uint32_t Option(uint32_t option) const;
  const std::vector<std::pair<uint32_t, uint32_t>>& OptionsSet() const {
    return options_;
  }

 private:
  std::vector<std::pair<uint32_t, uint32_t>> options_;
};
using HINTERNET = HttpRequest*;

// Sets an option on a request handle; false when it cannot be set.
bool InternetSetOption(HINTERNET handle, uint32_t option, const void* buffer,
                       uint32_t length);

// The HTTP transport of the proxy.
class THTTPReqResp {
 public:
  using TBeforePostEvent =
      std::function<void(THTTPReqResp* HTTPReqResp, HINTERNET Data)>;

  // ExtraCAFile starts as DefaultExtraCAFile().
  THTTPReqResp();

  const std::string& URL() const { return url_; }
  void SetURL(std::string url) { url_ = std::move(url); }
  const std::string& SoapAction() const { return soap_action_; }
  void SetSoapAction(std::string action) { soap_action_ = std::move(action); }
  bool UseUTF8InHeader() const { return use_utf8_in_header_; }
  void SetUseUTF8InHeader(bool v) { use_utf8_in_header_ = v; }

  int32_t ConnectTimeout() const { return connect_timeout_; }
  void SetConnectTimeout(int32_t ms) { connect_timeout_ = ms; }
  int32_t SendTimeout() const { return send_timeout_; }
  void SetSendTimeout(int32_t ms) { send_timeout_ = ms; }
  int32_t ReceiveTimeout() const { return receive_timeout_; }
  void SetReceiveTimeout(int32_t ms) { receive_timeout_ = ms; }

  // Certificates (PEM file) trusted for https besides the system's trust
  // store; "" for none. Read at each https request: a file that cannot be
  // read or holds no certificate raises ESOAPHTTPException.
  const std::string& ExtraCAFile() const { return extra_ca_file_; }
  void SetExtraCAFile(std::string path) { extra_ca_file_ = std::move(path); }

  const TBeforePostEvent& OnBeforePost() const { return on_before_post_; }
  void SetOnBeforePost(TBeforePostEvent e) { on_before_post_ = std::move(e); }

  // The error check after a call of the HTTP library: raises
  // ESOAPHTTPException naming what when failed is true.
  void Check(bool failed, const std::string& what) const;

  struct Answer {
    int status = 0;
    std::string content_type;
    std::string body;
  };
  // Posts body to URL() and returns the answer of any HTTP status. Calls
  // OnBeforePost with the new request first; an exception from it means the
  // request is not sent. Raises ESOAPHTTPException for a bad URL, a
  // SoapAction holding a control character or '"', a connection failure, a
  // TLS failure (untrusted certificate, host name mismatch, handshake), a
  // time-out, or a malformed or oversized answer.
  Answer Execute(const std::string& body);

 private:
  std::string url_;
  std::string soap_action_;
  std::string extra_ca_file_;
  bool use_utf8_in_header_ = false;
  int32_t connect_timeout_ = 0;
  int32_t send_timeout_ = 0;
  int32_t receive_timeout_ = 0;
  TBeforePostEvent on_before_post_;
};

// Converter options of the SOAP client (a small set).
enum class TSOAPConvertOption : uint8_t {
  soSendUntyped,
  soUTF8InHeader,
  soUTF8EncodeXML,
  soDocument,
};
class TSOAPConvertOptions {
 public:
  constexpr bool Contains(TSOAPConvertOption o) const { return bits_ & Bit(o); }
  constexpr void Include(TSOAPConvertOption o) { bits_ |= Bit(o); }

 private:
  static constexpr uint8_t Bit(TSOAPConvertOption o) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(o));
  }
  uint8_t bits_ = 0;
};

struct TOPToSoapDomConvert {
  std::string Encoding;
  TSOAPConvertOptions Options;
};

// An interface registered for remote invocation.
struct TInvokableInfo {
  std::string Name;
  std::string Guid;
  std::string Namespace;
  std::string WSDLEncoding;
  std::string DefaultSOAPAction;
  bool DocumentStyle = false;
};

// The registry of invokable interfaces (process-wide, thread-safe).
class TInvokableRegistry {
 public:
  // Adds or replaces the entry of info.Name.
  void RegisterInterface(const TInvokableInfo& info);
  // The entry of name; false when none is registered.
  bool Lookup(const std::string& name, TInvokableInfo* info) const;
};
TInvokableRegistry& InvRegistry();

// The remote-interface proxy: calls operations of a registered interface
// through its transport. Owns its transport.
class THTTPRIO : public platform::TComponent {
 public:
  explicit THTTPRIO(platform::TComponent* AOwner,
                    std::unique_ptr<THTTPReqResp> web_node = nullptr);

  const std::string& URL() const { return web_node_->URL(); }
  void SetURL(std::string url) { web_node_->SetURL(std::move(url)); }
  THTTPReqResp* HTTPWebNode() const { return web_node_.get(); }
  TOPToSoapDomConvert& Converter() { return converter_; }

  // Calls method of the registered interface interface_name with the
  // arguments (UTF-8) and returns the result (UTF-8). Raises
  // ESOAPHTTPException for transport failures and malformed answers and
  // ERemotableException for a SOAP fault.
  std::string Invoke(const std::string& interface_name,
                     const std::string& method,
                     const internal::SoapArguments& arguments);

 private:
  std::unique_ptr<THTTPReqResp> web_node_;
  TOPToSoapDomConvert converter_;
};

// The proxy with a time-out in seconds (default 60) applied to connecting,
// sending and receiving.
class TMyHTTPRIO : public THTTPRIO {
 public:
  // Sets TimeOut 60; when the transport has no OnBeforePost handler, installs
  // WebNodeBeforePost. A transport passed in keeps a handler it already has.
  explicit TMyHTTPRIO(platform::TComponent* AOwner,
                      std::unique_ptr<THTTPReqResp> web_node = nullptr);

  int32_t TimeOut() const { return FTimeOut; }
  // Stores value and sets the transport's three time-outs to value x 1000
  // ms (saturated at the 32-bit maximum).
  void SetTimeOut(int32_t value);

  // Before each request: when TimeOut > 0, sets the connect, send and
  // receive time-out options of the request, in this order, to TimeOut x
  // 1000 ms, each followed by the transport's error check (a failure raises
  // and the request is not sent).
  void WebNodeBeforePost(THTTPReqResp* HTTPReqResp, HINTERNET Data);

 private:
  int32_t FTimeOut = 60;
};

}  // namespace framework

#endif  // FRAMEWORK_MY_HTTP_RIO_H_
