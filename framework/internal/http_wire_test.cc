/*
 * Exercises the HTTP wire helpers against fixed inputs. Answers reach the reader through a receive
 * callback that hands out a few bytes at a time, so every parser state meets input split at odd
 * places. URLs are checked for the forms they accept and the forms they reject, and the built POST
 * and the SOAPAction check are compared with exact expectations. Each table-driven test loops over
 * its cases and uses SCOPED_TRACE to name the input that failed.
 */
#include "framework/internal/http_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace framework::internal {
namespace {

// Feeds data in pieces of at most step bytes, then the end of the stream.
platform::Result<HttpAnswer> Read(const std::string& data,
                                  size_t max_body = 1000, size_t step = 3) {
  // pos is captured by reference, so each call continues where the previous one stopped.
  size_t pos = 0;
  return ReadHttpAnswer(
      [&](char* out, size_t n) -> platform::Result<size_t> {
        // Taking the smallest of the caller's room, step and what is left means a 3-byte step
        // splits even the status line. Once pos reaches data.size(), k is 0, which the reader
        // takes as the end of the stream.
        const size_t k = std::min({n, step, data.size() - pos});
        data.copy(out, k, pos);
        pos += k;
        return k;
      },
      max_body);
}

TEST(HttpWireTest, ReadsTheBodyForms) {
  struct Case {
    std::string wire;
    int status;
    std::string body;
  };
  for (const Case& c : {
           // The cases cover header names in any case, with or without a space after the colon,
           // and bytes past Content-Length left unread (abcEXTRA gives abc). They also cover a
           // chunk extension and a trailer being skipped (4 + 5 bytes give wikipedia), a body with
           // no length read to the end of the stream, an interim 100 answer being skipped, and an
           // empty body.
           Case{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: "
                "text/xml\r\n\r\nhello",
                200, "hello"},
           Case{"HTTP/1.1 200 OK\r\ncontent-length:3\r\n\r\nabcEXTRA", 200,
                "abc"},
           Case{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                "4\r\nwiki\r\n5;ext=1\r\npedia\r\n0\r\nX-Trailer: y\r\n\r\n",
                200, "wikipedia"},
           Case{"HTTP/1.0 500 Error\r\n\r\nuntil close", 500, "until close"},
           Case{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 "
                "OK\r\nContent-Length: 2\r\n\r\nok",
                200, "ok"},
           Case{"HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
       }) {
    SCOPED_TRACE(c.wire);
    auto answer = Read(c.wire);
    ASSERT_TRUE(answer.ok()) << answer.status().message();
    EXPECT_EQ(answer.value().status, c.status);
    EXPECT_EQ(answer.value().body, c.body);
  }
}

TEST(HttpWireTest, RejectsMalformedAndOversizedAnswers) {
  // One header line is longer than kMaxHeadSize on its own, so the head overflows whatever else it
  // holds.
  const std::string big_head =
      "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxHeadSize, 'a') + "\r\n\r\n";
  for (const std::string& wire : {
           // Each input breaks one rule: an empty stream, or a body shorter than its
           // Content-Length. Others exceed the 1000-byte max_body: a length of 1001, a chunk size
           // of 3E9 hex (1001), or 1001 bytes up to the end of the stream. The rest are a negative
           // or doubled Content-Length, an unknown transfer coding, a too large or non-hex chunk
           // size, chunk data without its CRLF, a chunked body ending before the last chunk, an
           // HTTP/2 status line, a four-digit status and a header line without a colon.
           std::string(""),
           std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc"),
           std::string("HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n"),
           std::string("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"),
           std::string("HTTP/1.1 200 OK\r\nContent-Length: "
                       "2\r\nContent-Length: 3\r\n\r\nabc"),
           std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n"),
           std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                       "chunked\r\n\r\nFFFFFFFFF\r\n"),
           std::string(
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3E9\r\n"),
           std::string(
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
           std::string(
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX"),
           std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                       "chunked\r\n\r\n2\r\nab\r\n"),
           std::string("HTTP/1.1 200 OK\r\n\r\n") + std::string(1001, 'x'),
           std::string("HTTP/2 200 OK\r\n\r\n"),
           std::string("HTTP/1.1 2000 OK\r\n\r\n"),
           std::string("HTTP/1.1 200 OK\r\nno colon\r\n\r\n"),
           big_head,
       }) {
    // Only the first 80 characters are traced, which keeps the input of kMaxHeadSize bytes out of
    // the log.
    SCOPED_TRACE(wire.substr(0, 80));
    EXPECT_FALSE(Read(wire).ok());
  }
}

TEST(HttpWireTest, ParsesUrls) {
  struct Case {
    std::string url;
    bool ok;
    std::string host;
    uint16_t port;
    std::string path;
    bool tls = false;
  };
  // The accepted cases show the scheme in any case, brackets removed from an IPv6 host, the
  // fragment dropped while the query stays, a query with no path getting the path "/", and https
  // defaulting to port 443 and setting tls. The rejected cases show user information under either
  // scheme, a single slash, another scheme, an empty host, the ports 0, 65536 or one with a
  // non-digit, and a space or CR LF in the host or path.
  for (const Case& c : {
           Case{"http://127.0.0.1:8080/smb/svc?x=1", true, "127.0.0.1", 8080,
                "/smb/svc?x=1"},
           Case{"HTTP://Example.com", true, "Example.com", 80, "/"},
           Case{"http://[::1]:81/a#frag", true, "::1", 81, "/a"},
           Case{"http://host?q", true, "host", 80, "/?q"},
           Case{"https://host/", true, "host", 443, "/", true},
           Case{"HTTPS://127.0.0.1:8443/smb/", true, "127.0.0.1", 8443, "/smb/",
                true},
           Case{"https://user:pw@host/", false, "", 0, ""},
           Case{"https:/host/", false, "", 0, ""},
           Case{"ftp://host/", false, "", 0, ""},
           Case{"http://user:pw@host/", false, "", 0, ""},
           Case{"http://:80/", false, "", 0, ""},
           Case{"http://host:0/", false, "", 0, ""},
           Case{"http://host:65536/", false, "", 0, ""},
           Case{"http://host:8x/", false, "", 0, ""},
           Case{"http://ho st/", false, "", 0, ""},
           Case{"http://host/a b", false, "", 0, ""},
           Case{"http://host/a\r\nX: y", false, "", 0, ""},
       }) {
    SCOPED_TRACE(c.url);
    auto url = ParseHttpUrl(c.url);
    ASSERT_EQ(url.ok(), c.ok);
    if (!c.ok) {
      // A failed parse must not echo the URL: the user-information cases carry pw, which would
      // show up here if the message quoted them.
      EXPECT_EQ(url.status().message().find("pw"), std::string::npos);
      continue;
    }
    EXPECT_EQ(url.value().host, c.host);
    EXPECT_EQ(url.value().port, c.port);
    EXPECT_EQ(url.value().path, c.path);
    EXPECT_EQ(url.value().tls, c.tls);
  }
}

TEST(HttpWireTest, BuildsThePost) {
  // The aggregate order is host, port, path, tls, so this URL is plain http on port 8080.
  HttpUrl url{"127.0.0.1", 8080, "/smb/"};
  EXPECT_EQ(
      BuildHttpPost(url, "text/xml; charset=\"utf-8\"", "urn:x", "<b/>"),
      "POST /smb/ HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
      "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"urn:x\"\r\n"
      "Content-Length: 4\r\nConnection: close\r\nCache-Control: "
      "no-cache\r\n\r\n<b/>");
  // The Host header leaves out the scheme's default port only.
  struct Case {
    HttpUrl url;
    std::string host_line;
  };
  // The port is left out only when it equals the default for the tls flag, 80 without TLS and 443
  // with it, so the number alone does not decide. An IPv6 host is written in brackets.
  for (const Case& c :
       {Case{{"h", 80, "/", false}, "Host: h\r\n"},
        Case{{"h", 443, "/", false}, "Host: h:443\r\n"},
        Case{{"h", 443, "/", true}, "Host: h\r\n"},
        Case{{"h", 80, "/", true}, "Host: h:80\r\n"},
        Case{{"::1", 8443, "/", true}, "Host: [::1]:8443\r\n"}}) {
    SCOPED_TRACE(c.host_line);
    const std::string post = BuildHttpPost(c.url, "t", "a", "");
    // Skipping past the first CRLF passes over the request line, so the compared text starts at
    // the Host header, which comes second.
    EXPECT_EQ(post.substr(post.find("\r\n") + 2, c.host_line.size()),
              c.host_line);
  }
}

TEST(HttpWireTest, ChecksTheSoapAction) {
  EXPECT_TRUE(CheckSoapAction("").ok());
  EXPECT_TRUE(CheckSoapAction("http://tempuri.org/smb/").ok());
  // CR LF, a quote, a tab, DEL and NUL are each rejected. The NUL case passes the length 3 so the
  // string keeps the byte after the NUL.
  for (const std::string& bad :
       {std::string("a\r\nX: y"), std::string("a\"b"), std::string("a\tb"),
        std::string("a\x7F"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(CheckSoapAction(bad).ok());
  }
}

}  // namespace
}  // namespace framework::internal
