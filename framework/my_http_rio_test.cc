/*
 * Tests the https path of the transport against a loopback SOAP server. A trusted server must
 * receive the same request head as over plain http. Each verification failure or unusable CA file
 * must raise with a message starting with the platform's text, and the server must record no
 * request. A stall must run into the time-out either in the handshake or after the request. A TLS
 * stream must end only on a close notification, and a SOAPAction that would alter the head must be
 * refused before sending. The fixture makes a test authority and writes its certificate to a
 * scratch CA file.
 */
#include "framework/my_http_rio.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/internal/certificates_test_support.h"
#include "framework/internal/loopback_soap_server_test_support.h"
#include "framework/messages.h"
#include "framework/service_call.h"
#include "platform/os/env.h"
#include "platform/os/tls_stream.h"
#include "testing/disk_files.h"

namespace framework {
namespace {

using internal::LoopbackSoapServer;
using internal::TestAuthority;

// A test authority whose certificate lies in a CA file, and files the
// tests write (in a scratch folder removed with them).
class HttpsTest : public testing::Test {
 protected:
  HttpsTest() : ca_("Loopback Test CA") {
    ca_file_ = WriteTemp(ca_.CertificatePem());
  }
  // One test sets the process-wide default CA file; resetting it here keeps it from leaking into
  // later tests.
  ~HttpsTest() override { SetDefaultExtraCAFile(""); }
  // Creates a file in the scratch folder; failures are recorded with EXPECT so the test reports
  // them.
  std::string WriteTemp(const std::string& content) {
    auto path = env_->CreateTempFile(scratch_.path(), "https_test");
    EXPECT_TRUE(path.ok());
    EXPECT_TRUE(
        platform::ReplaceFileContents(env_, path.value(), content).ok());
    return path.value();
  }
  LoopbackSoapServer::Tls ServerOf(platform::TlsServerIdentity identity,
                                   bool stall_before_handshake = false) {
    return LoopbackSoapServer::Tls{std::move(identity), stall_before_handshake};
  }
  // Posts through a transport; the exception's message, "" when none.
  std::string PostFails(const std::string& url, const std::string& ca_file,
                        int32_t timeout_ms = 5000) {
    // A bare transport with no OnBeforePost handler, so the given time-out applies to all three
    // steps unchanged.
    THTTPReqResp node;
    node.SetURL(url);
    node.SetExtraCAFile(ca_file);
    node.SetConnectTimeout(timeout_ms);
    node.SetSendTimeout(timeout_ms);
    node.SetReceiveTimeout(timeout_ms);
    try {
      node.Execute("<b/>");
    } catch (const ESOAPHTTPException& e) {
      return e.Message();
    }
    return "";
  }

  platform::Env* env_ = platform::Env::Default();
  test_support::ScratchFolder scratch_;
  TestAuthority ca_;
  std::string ca_file_;
};

TEST_F(HttpsTest, ATrustedServerAnswersTheSameRequestOverTls) {
  LoopbackSoapServer server(
      LoopbackSoapServer::OkAnswer,
      ServerOf(ca_.Issue({"IP:127.0.0.1", "DNS:localhost"})));
  // ExecuteService builds its own transport, so the CA file reaches it only through this
  // process-wide default.
  SetDefaultExtraCAFile(ca_file_);  // the library's setting
  // The certificate lists both an IP and a DNS name, so each host form must verify.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    TExecuteInfo info;
    ExecuteService(server.Url("/smb/service", host), "S", "C", info, 5, false,
                   std::vector<std::string>{"v"});
    EXPECT_TRUE(info.Success);
    EXPECT_EQ(info.Message, "ok");
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The request head is the one plain http sends.
  const std::string port = server.Url().substr(
      server.Url().rfind(':') + 1,
      server.Url().find('/', 8) - server.Url().rfind(':') - 1);
  // The head is compared only up to Content-Length, which depends on the body; the Host line shows
  // the first request's address.
  EXPECT_EQ(requests[0].head.substr(0, requests[0].head.find("Content-Length")),
            "POST /smb/service HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: "
                "\"" +
                std::string(kDefaultServiceNamespace) + "\"\r\n");
}

TEST_F(HttpsTest, VerificationFailuresAreClearAndSendNothing) {
  TestAuthority stranger("Unknown CA");
  struct Case {
    const char* name;
    platform::TlsServerIdentity identity;
    std::string host;
    std::string ca_file;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"issued by an unknown authority", stranger.Issue({"IP:127.0.0.1"}),
       "127.0.0.1", ca_file_, platform::kTlsUntrusted},
      {"self-signed", TestAuthority::SelfSigned({"IP:127.0.0.1"}), "127.0.0.1",
       ca_file_, platform::kTlsUntrusted},
      {"test authority not trusted (no CA file)", ca_.Issue({"IP:127.0.0.1"}),
       "127.0.0.1", "", platform::kTlsUntrusted},
      {"address not in the certificate", ca_.Issue({"DNS:other.example"}),
       "127.0.0.1", ca_file_, platform::kTlsNameMismatch},
      {"name not in the certificate", ca_.Issue({"IP:127.0.0.1"}), "localhost",
       ca_file_, platform::kTlsNameMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackSoapServer server(LoopbackSoapServer::OkAnswer,
                              ServerOf(c.identity));
    const std::string message =
        PostFails(server.Url("/smb/service", c.host), c.ca_file);
    // rfind(expected, 0) == 0 checks that the message begins with the expected text.
    EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
    // Verification failed before anything was written, so the server saw no request.
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST_F(HttpsTest, AServerThatStallsRunsIntoTheTimeOut) {
  // The time-out of the stall after the request leaves the handshake ample
  // time on a loaded machine, so the call reaches the stage the case tests.
  struct Case {
    const char* name;
    bool stall_before_handshake;
    int timeout_ms;
    std::string expected;
  };
  // A short wait suffices when the stall comes before the handshake. The second case allows 5000
  // ms so the handshake completes first. The expected message differs by stage: "(TLS handshake)"
  // versus host and port.
  for (const Case& c :
       {Case{"in the handshake", true, 1000,
             std::string(platform::kTimedOut) + " (TLS handshake)"},
        Case{"after the request", false, 5000,
             std::string(platform::kTimedOut) + " (127.0.0.1:"}}) {
    SCOPED_TRACE(c.name);
    LoopbackSoapServer server(
        [](const LoopbackSoapServer::Request&) { return std::string(); },
        ServerOf(ca_.Issue({"IP:127.0.0.1"}), c.stall_before_handshake));
    const std::string message =
        PostFails(server.Url(), ca_file_, c.timeout_ms);
    EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
  }
}

TEST_F(HttpsTest, AnUnusableCAFileStopsTheCall) {
  LoopbackSoapServer server(LoopbackSoapServer::OkAnswer,
                            ServerOf(ca_.Issue({"IP:127.0.0.1"})));
  struct Case {
    const char* name;
    std::string ca_file;
    std::string expected;
  };
  for (const Case& c :
       {Case{"missing", scratch_.path() + "/no_such_ca_file.pem", "CA file: "},
        Case{"no certificate", WriteTemp("just text\n"),
             platform::kTlsNoCertificate}}) {
    SCOPED_TRACE(c.name);
    const std::string message = PostFails(server.Url(), c.ca_file);
    EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
  }
  // Neither case reached the server.
  EXPECT_TRUE(server.Requests().empty());
}

// The end of a TLS stream: the peer's close notification reads as the end;
// a connection cut without it is an error, never a short answer.
TEST(TlsStreamTest, OnlyAClosedSessionEndsTheStream) {
  TestAuthority ca("Loopback Test CA");
  const platform::TlsServerIdentity identity = ca.Issue({"IP:127.0.0.1"});
  platform::TlsClientOptions options;
  options.extra_ca_pem = ca.CertificatePem();
  // true: the server sends a close notification before its stream is destroyed; false: the socket
  // simply closes.
  for (bool close_session : {true, false}) {
    SCOPED_TRACE(close_session);
    auto listener = platform::TcpListener::ListenLoopback();
    ASSERT_TRUE(listener.ok());
    std::thread server([&] {
      auto tcp = listener.value()->Accept(5000);
      ASSERT_TRUE(tcp.ok());
      auto tls =
          platform::TlsStream::Accept(std::move(tcp.value()), identity, 5000);
      ASSERT_TRUE(tls.ok()) << tls.status().message();
      ASSERT_TRUE(tls.value()->SendAll("hello", 5000).ok());
      if (close_session) tls.value()->ShutdownSend();
    });  // the stream goes here, closing the socket
    auto tcp = platform::TcpStream::Connect("127.0.0.1",
                                            listener.value()->port(), 5000);
    ASSERT_TRUE(tcp.ok());
    auto client = platform::TlsStream::Connect(std::move(tcp.value()),
                                               "127.0.0.1", options, 5000);
    ASSERT_TRUE(client.ok()) << client.status().message();
    std::string got;
    platform::Status end = platform::Status::Ok();
    // Reads until Receive reports 0 (orderly end) or an error, which is kept in end.
    for (;;) {
      char buffer[64];
      auto n = client.value()->Receive(buffer, sizeof(buffer), 5000);
      if (!n.ok()) {
        end = n.status();
        break;
      }
      if (n.value() == 0) break;
      got.append(buffer, n.value());
    }
    server.join();
    EXPECT_EQ(got, "hello");
    if (close_session) {
      EXPECT_TRUE(end.ok()) << end.message();
    } else {
      EXPECT_EQ(end.message(), platform::kTlsUnexpectedEnd);
    }
  }
}

// The three actions hold CR LF, a quote and a tab. Execute checks the SOAPAction before
// connecting, so the server records no request.
TEST(HttpTransportTest, ASoapActionThatWouldChangeTheHeadIsRefused) {
  LoopbackSoapServer server(LoopbackSoapServer::OkAnswer);
  for (const std::string& action :
       {std::string("urn:a\r\nX-Injected: 1"), std::string("urn:\"a"),
        std::string("urn:a\tb")}) {
    SCOPED_TRACE(action);
    THTTPReqResp node;
    node.SetURL(server.Url());
    node.SetSoapAction(action);
    EXPECT_THROW(node.Execute("<b/>"), ESOAPHTTPException);
  }
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace framework
