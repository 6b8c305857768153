/*
 * Implements the SOAP-over-HTTP transport, the interface registry and the two proxies. Execute
 * validates the URL and SOAPAction and, for https, reads the extra CA file, all before connecting.
 * It then runs OnBeforePost on a fresh request and derives three waits from its options, the
 * transport's time-outs or kDefaultWaitMs. Next it connects over TCP, wrapping the connection in
 * TLS for https, sends the POST and reads a size-limited answer. The registry is a mutex-guarded
 * map shared process-wide. THTTPRIO::Invoke looks an interface up and maps status and SOAP fault
 * to exceptions. TMyHTTPRIO turns its seconds into both transport time-outs and per-request
 * options.
 */
#include "framework/my_http_rio.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "framework/internal/http_wire.h"
#include "framework/internal/text_setting.h"
#include "framework/messages.h"
#include "platform/base/library_lifetime.h"
#include "platform/os/env.h"
#include "platform/os/net.h"
#include "platform/os/tls_stream.h"

namespace framework {

namespace {

// Only these three options are accepted by HttpRequest::SetOption, each as a 4-byte value.
bool IsTimeoutOption(uint32_t option) {
  return option == INTERNET_OPTION_CONNECT_TIMEOUT ||
         option == INTERNET_OPTION_CONTROL_SEND_TIMEOUT ||
         option == INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT;
}

// The wait of one step: the request's option, else the transport's own
// time-out, else the default.
int32_t Effective(const HttpRequest& request, uint32_t option, int32_t own) {
  // 0 means not set. A set value above INT32_MAX, e.g. 0xFFFFFFFF, is clamped to 2147483647. With
  // nothing set and own = 0 or negative, the wait is kDefaultWaitMs.
  const uint32_t set = request.Option(option);
  if (set > 0) {
    return static_cast<int32_t>(
        std::min<uint32_t>(set, std::numeric_limits<int32_t>::max()));
  }
  return own > 0 ? own : kDefaultWaitMs;
}

int32_t SecondsToMs(int32_t seconds) {
  // The product is taken in 64 bits and clamped: 3000000 s gives 3e9 ms, which becomes 2147483647.
  // Negative seconds stay negative, which the transport treats as not set.
  const int64_t ms = int64_t{seconds} * 1000;
  return static_cast<int32_t>(
      std::clamp<int64_t>(ms, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool HttpRequest::SetOption(uint32_t option, const void* buffer,
                            uint32_t length) {
  if (!IsTimeoutOption(option) || buffer == nullptr || length != 4)
    return false;
  uint32_t value;
  // memcpy reads the value without needing an aligned buffer. Each call appends, so OptionsSet
  // keeps every setting in call order, duplicates included.
  std::memcpy(&value, buffer, 4);
  options_.emplace_back(option, value);
  return true;
}

// Scans all entries and keeps the last match, so a later setting of the same option wins. A stored
// 0 reads the same as unset.
uint32_t HttpRequest::Option(uint32_t option) const {
  uint32_t value = 0;
  for (const auto& [o, v] : options_) {
    if (o == option) value = v;
  }
  return value;
}

bool InternetSetOption(HINTERNET handle, uint32_t option, const void* buffer,
                       uint32_t length) {
  // A null handle gives false without touching any request.
  return handle != nullptr && handle->SetOption(option, buffer, length);
}

namespace {

internal::TextSetting& CAFile() {
  // Created once on first use (a thread-safe static); the setting backs DefaultExtraCAFile and
  // SetDefaultExtraCAFile.
  static auto* path = platform::KeepUntilUnload(new internal::TextSetting(""));
  return *path;
}

}  // namespace

std::string DefaultExtraCAFile() { return CAFile().Get(); }

void SetDefaultExtraCAFile(const std::string& path) { CAFile().Set(path); }

// The default is copied at construction; later SetDefaultExtraCAFile calls reach only transports
// built afterwards.
THTTPReqResp::THTTPReqResp() : extra_ca_file_(DefaultExtraCAFile()) {}

void THTTPReqResp::Check(bool failed, const std::string& what) const {
  if (failed) throw ESOAPHTTPException("HTTP request failed: " + what);
}

// Every check that can fail on the caller's settings comes before any connection, so such a
// failure raises with nothing sent. The CA file is read again on each https call, only for https.
THTTPReqResp::Answer THTTPReqResp::Execute(const std::string& body) {
  platform::Result<internal::HttpUrl> url = internal::ParseHttpUrl(url_);
  if (!url.ok()) throw ESOAPHTTPException(url.status().message());
  if (platform::Status s = internal::CheckSoapAction(soap_action_); !s.ok()) {
    throw ESOAPHTTPException(s.message());
  }
  platform::TlsClientOptions tls_options;
  if (url.value().tls && !extra_ca_file_.empty()) {
    platform::Result<std::string> pem = platform::ReadFileContents(
        platform::Env::Default(), extra_ca_file_, kMaxCAFileSize);
    if (!pem.ok()) {
      throw ESOAPHTTPException("CA file: " + pem.status().message());
    }
    tls_options.extra_ca_pem = std::move(pem.value());
  }

  HttpRequest request;
  // A new request per call; an exception from the handler leaves Execute before connecting. The
  // options the handler sets take precedence over the transport's own time-outs below.
  if (on_before_post_) on_before_post_(this, &request);

  const int32_t connect_ms =
      Effective(request, INTERNET_OPTION_CONNECT_TIMEOUT, connect_timeout_);
  const int32_t send_ms =
      Effective(request, INTERNET_OPTION_CONTROL_SEND_TIMEOUT, send_timeout_);
  const int32_t receive_ms = Effective(
      request, INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, receive_timeout_);

  // Where the error happened is named by host and port only.
  const std::string where =
      " (" + url.value().host + ":" + std::to_string(url.value().port) + ")";
  // Error messages get only host and port appended, never the URL, whose path or query may hold
  // secrets.
  auto connection = platform::TcpStream::Connect(url.value().host,
                                                 url.value().port, connect_ms);
  if (!connection.ok()) {
    throw ESOAPHTTPException(connection.status().message() + where);
  }
  std::unique_ptr<platform::NetStream> connected;
  // The TCP stream moves into the TLS stream, which performs the handshake and verification,
  // bounded by connect_ms alone. A TLS failure raises here, so there is no plain-http retry.
  // connected owns whichever stream results, and stream refers into it.
  if (url.value().tls) {
    auto tls = platform::TlsStream::Connect(std::move(connection.value()),
                                            url.value().host, tls_options,
                                            connect_ms);
    if (!tls.ok()) throw ESOAPHTTPException(tls.status().message() + where);
    connected = std::move(tls.value());
  } else {
    connected = std::move(connection.value());
  }
  platform::NetStream& stream = *connected;
  const std::string content_type =
      use_utf8_in_header_ ? "text/xml; charset=\"utf-8\"" : "text/xml";
  const std::string wire =
      internal::BuildHttpPost(url.value(), content_type, soap_action_, body);
  if (platform::Status s = stream.SendAll(wire, send_ms); !s.ok()) {
    throw ESOAPHTTPException(s.message() + where);
  }
  // The reader pulls bytes through this callback, each Receive bounded by receive_ms, and rejects
  // answers beyond kMaxSoapAnswerSize. Any HTTP status is returned; Invoke judges it.
  auto answer = internal::ReadHttpAnswer(
      [&](char* buffer, size_t n) {
        return stream.Receive(buffer, n, receive_ms);
      },
      kMaxSoapAnswerSize);
  if (!answer.ok()) throw ESOAPHTTPException(answer.status().message() + where);
  Answer out;
  out.status = answer.value().status;
  out.content_type = std::move(answer.value().content_type);
  out.body = std::move(answer.value().body);
  return out;
}

namespace {

// The shared state behind TInvokableRegistry, which holds none itself; every access takes mu.
struct Registry {
  std::mutex mu;
  std::map<std::string, TInvokableInfo> entries;
};

Registry& GetRegistry() {
  static Registry* registry = platform::KeepUntilUnload(new Registry());
  return *registry;
}

}  // namespace

void TInvokableRegistry::RegisterInterface(const TInvokableInfo& info) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  // operator[] inserts or overwrites, so registering the same Name again replaces the earlier
  // info.
  r.entries[info.Name] = info;
}

bool TInvokableRegistry::Lookup(const std::string& name,
                                TInvokableInfo* info) const {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.entries.find(name);
  if (it == r.entries.end()) return false;
  *info = it->second;
  return true;
}

TInvokableRegistry& InvRegistry() {
  static TInvokableRegistry registry;
  return registry;
}

THTTPRIO::THTTPRIO(platform::TComponent* AOwner,
                   std::unique_ptr<THTTPReqResp> web_node)
    : platform::TComponent(AOwner),
      web_node_(web_node ? std::move(web_node)
                         : std::make_unique<THTTPReqResp>()) {}

std::string THTTPRIO::Invoke(const std::string& interface_name,
                             const std::string& method,
                             const internal::SoapArguments& arguments) {
  TInvokableInfo info;
  if (!InvRegistry().Lookup(interface_name, &info)) {
    throw ESOAPHTTPException("Interface not registered: " + interface_name);
  }
  // The SOAPAction on the transport is overwritten at each call with the interface's default.
  web_node_->SetSoapAction(info.DefaultSOAPAction);
  const std::string request =
      internal::BuildSoapRequest(info.Namespace, method, arguments);
  const THTTPReqResp::Answer answer = web_node_->Execute(request);
  // 500 is let through because a SOAP fault arrives with it. A parsed fault raises
  // ERemotableException with its fault string. A 500 whose body does not parse, or that is not a
  // fault, raises "HTTP status 500". A 200 with an unparsable body raises the parser's message.
  if (answer.status != 200 && answer.status != 500) {
    throw ESOAPHTTPException("HTTP status " + std::to_string(answer.status));
  }
  platform::Result<internal::SoapAnswer> parsed =
      internal::ParseSoapAnswer(answer.body);
  if (!parsed.ok()) {
    if (answer.status == 500) throw ESOAPHTTPException("HTTP status 500");
    throw ESOAPHTTPException(parsed.status().message());
  }
  if (parsed.value().fault)
    throw ERemotableException(parsed.value().fault_string);
  if (answer.status != 200) throw ESOAPHTTPException("HTTP status 500");
  return parsed.value().result;
}

TMyHTTPRIO::TMyHTTPRIO(platform::TComponent* AOwner,
                       std::unique_ptr<THTTPReqResp> web_node)
    : THTTPRIO(AOwner, std::move(web_node)) {
  // The transport's own time-outs are set even when a handler already exists, so a transport
  // keeping a foreign handler still waits 60 s per step.
  SetTimeOut(60);
  if (!HTTPWebNode()->OnBeforePost()) {
    // The lambda captures this, so it calls this proxy's WebNodeBeforePost with the current
    // FTimeOut at each request.
    HTTPWebNode()->SetOnBeforePost([this](THTTPReqResp* node, HINTERNET data) {
      WebNodeBeforePost(node, data);
    });
  }
}

void TMyHTTPRIO::SetTimeOut(int32_t value) {
  FTimeOut = value;
  const int32_t ms = SecondsToMs(value);
  HTTPWebNode()->SetConnectTimeout(ms);
  HTTPWebNode()->SetSendTimeout(ms);
  HTTPWebNode()->SetReceiveTimeout(ms);
}

void TMyHTTPRIO::WebNodeBeforePost(THTTPReqResp* HTTPReqResp, HINTERNET Data) {
  // TimeOut 0 or less sets no options, so the transport's own time-outs or kDefaultWaitMs apply.
  if (FTimeOut <= 0) return;
  const uint32_t ms = static_cast<uint32_t>(SecondsToMs(FTimeOut));
  // Check raises at the first failed option, so later options are not set and Execute sends
  // nothing.
  HTTPReqResp->Check(
      !InternetSetOption(Data, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, 4),
      "INTERNET_OPTION_CONNECT_TIMEOUT");
  HTTPReqResp->Check(
      !InternetSetOption(Data, INTERNET_OPTION_CONTROL_SEND_TIMEOUT, &ms, 4),
      "INTERNET_OPTION_CONTROL_SEND_TIMEOUT");
  HTTPReqResp->Check(
      !InternetSetOption(Data, INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, &ms, 4),
      "INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT");
}

}  // namespace framework
