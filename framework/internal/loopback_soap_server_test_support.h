// Test helper: a SOAP server on 127.0.0.1 in a thread of its own. Each
// connection's request is read (head and Content-Length body), recorded, and
// answered by the handler; a handler may also stall until the server stops,
// to exercise client time-outs. With a TLS identity the server speaks https
// (and may stall before the handshake instead).
#ifndef FRAMEWORK_INTERNAL_LOOPBACK_SOAP_SERVER_TEST_SUPPORT_H_
#define FRAMEWORK_INTERNAL_LOOPBACK_SOAP_SERVER_TEST_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/internal/xml.h"
#include "platform/os/net.h"
#include "platform/os/tls_stream.h"

namespace framework::internal {

class LoopbackSoapServer {
 public:
  struct Request {
    std::string head;  // request line and headers
    std::string body;  // the SOAP envelope (UTF-8)
  };
  // Returns the raw HTTP answer bytes; an empty string means: stall (send
  // nothing until the server stops).
  using Handler = std::function<std::string(const Request&)>;

  struct Tls {
    platform::TlsServerIdentity identity;
    bool stall_before_handshake = false;
  };

  explicit LoopbackSoapServer(Handler handler,
                              std::optional<Tls> tls = std::nullopt)
      : handler_(std::move(handler)), tls_(std::move(tls)) {
    auto listener = platform::TcpListener::ListenLoopback();
    if (listener.ok()) listener_ = std::move(listener.value());
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackSoapServer() {
    stop_ = true;
    thread_.join();
  }

  std::string Url(const std::string& path = "/smb/service",
                  const std::string& host = "127.0.0.1") const {
    return (tls_ ? "https://" : "http://") + host + ":" +
           std::to_string(listener_ ? listener_->port() : 0) + path;
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  // An HTTP 200 answer carrying body.
  static std::string HttpOk(
      const std::string& body,
      const std::string& content_type = "text/xml; charset=utf-8") {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }
  // The SOAP answer envelope of InvokeSrv whose result is result (UTF-8).
  static std::string SoapResult(const std::string& result) {
    XmlNode env = XmlNode::Element("soap:Envelope");
    env.SetAttribute("xmlns:soap", "http://schemas.xmlsoap.org/soap/envelope/");
    XmlNode& r = env.AddElement("soap:Body").AddElement("InvokeSrvResponse");
    r.SetAttribute("xmlns", "http://tempuri.org/smb/");
    XmlNode& v = r.AddElement("InvokeSrvResult");
    if (!result.empty()) v.AddText(result);
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>" +
           WriteXml(env, XmlCharset::kUtf8);
  }
  // A handler answering every request with the service's success
  // ("000", "ok").
  static std::string OkAnswer(const Request&) {
    return HttpOk(SoapResult(
        "<response><srvcode>000</srvcode><srvmsg>ok</srvmsg></response>"));
  }
  // The Xml and Encrypt arguments of an InvokeSrv envelope.
  static bool Arguments(const std::string& envelope, std::string* xml,
                        std::string* encrypt) {
    auto doc = ParseXml(envelope, XmlCharset::kUtf8);
    if (!doc.ok()) return false;
    const XmlNode* call = InvokeSrv(doc.value());
    const XmlNode* x = call ? call->FindChild("Xml") : nullptr;
    const XmlNode* e = call ? call->FindChild("Encrypt") : nullptr;
    if (x == nullptr || e == nullptr) return false;
    *xml = x->Text();
    *encrypt = e->Text();
    return true;
  }
  // The namespace of the InvokeSrv element of an envelope, "" when it has
  // none.
  static std::string EnvelopeNamespace(const std::string& envelope) {
    auto doc = ParseXml(envelope, XmlCharset::kUtf8);
    const XmlNode* call = doc.ok() ? InvokeSrv(doc.value()) : nullptr;
    const std::string* ns = call ? call->Attribute("xmlns") : nullptr;
    return ns != nullptr ? *ns : "";
  }

 private:
  static const XmlNode* InvokeSrv(const XmlNode& envelope) {
    const XmlNode* body = envelope.FindChild("SOAP-ENV:Body");
    return body ? body->FindChild("InvokeSrv") : nullptr;
  }

  void Run() {
    while (!stop_ && listener_) {
      auto accepted = listener_->Accept(50);
      if (!accepted.ok()) continue;
      std::unique_ptr<platform::NetStream> conn;
      if (!tls_) {
        conn = std::move(accepted.value());
      } else {
        if (tls_->stall_before_handshake) {
          while (!stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return;
        }
        auto secured = platform::TlsStream::Accept(std::move(accepted.value()),
                                                   tls_->identity, 5000);
        if (!secured.ok()) continue;
        conn = std::move(secured.value());
      }
      Request request;
      if (!ReadRequest(*conn, &request)) continue;
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(request);
      }
      const std::string answer = handler_(request);
      if (answer.empty()) {
        while (!stop_)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
      }
      (void)conn->SendAll(answer, 5000);
      conn->ShutdownSend();
    }
  }

  bool ReadRequest(platform::NetStream& s, Request* request) {
    std::string data;
    char buffer[4096];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      auto n = s.Receive(buffer, sizeof(buffer), 5000);
      if (!n.ok() || n.value() == 0 || data.size() > (1 << 20)) return false;
      data.append(buffer, n.value());
    }
    request->head = data.substr(0, head_end);
    size_t length = 0;
    const size_t cl = request->head.find("Content-Length: ");
    if (cl != std::string::npos)
      length = std::stoul(request->head.substr(cl + 16));
    std::string body = data.substr(head_end + 4);
    while (body.size() < length) {
      auto n = s.Receive(buffer, sizeof(buffer), 5000);
      if (!n.ok() || n.value() == 0) return false;
      body.append(buffer, n.value());
    }
    request->body = body;
    return true;
  }

  Handler handler_;
  std::optional<Tls> tls_;
  std::unique_ptr<platform::TcpListener> listener_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace framework::internal

#endif  // FRAMEWORK_INTERNAL_LOOPBACK_SOAP_SERVER_TEST_SUPPORT_H_
