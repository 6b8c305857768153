#include "framework/service_call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/internal/loopback_soap_server_test_support.h"
#include "framework/lib_utils.h"
#include "framework/lib_zip.h"
#include "framework/messages.h"
#include "platform/text/ansi_text.h"

namespace framework {
namespace {

using internal::LoopbackSoapServer;
using platform::Ansi;
using P = TServiceParam;
using T = TServiceParamType;

TEST(ServiceCallTest, RequestDocumentByteForByte) {
  const std::vector<TServiceParam> params = {
      {"name", T::spString, Ansi(u8"商品 & <价格>")},
      {"doc", T::spXml, "<a x=\"1\">b</a>"},
      {"n", T::spInteger, "42"},
      {"", T::spNumber, ""},
      {"flag", T::spBoolean, "true"},
      {"day", T::spDate, "2026-12-14"},
      {"odd", static_cast<T>(9), "v\"q"},
      {"empty", T::spXml, ""},
  };
  EXPECT_EQ(
      BuildRequestXml("{00000000-0000-4000-8000-000000000001}", "10.0.0.7",
                      "GetPrice", Ansi(u8"公司\"A\""), params),
      "<request reqid=\"{00000000-0000-4000-8000-000000000001}\">"
      "<host prod=\"Tavix\" ip=\"10.0.0.7\"/>"
      "<service name=\"GetPrice\" Company=\"" +
          Ansi(u8"公司") +
          "&quot;A&quot;\"/>"
          "<payload>"
          "<param key=\"name\" type=\"string\">" +
          Ansi(u8"商品") + " &amp; &lt;" + Ansi(u8"价格") +
          "&gt;</param>"
          "<param key=\"doc\" type=\"xml\"><![CDATA[<a x=\"1\">b</a>]]></param>"
          "<param key=\"n\" type=\"integer\">42</param>"
          "<param key=\"\" type=\"number\"/>"
          "<param key=\"flag\" type=\"boolean\">true</param>"
          "<param key=\"day\" type=\"date\">2026-12-14</param>"
          "<param key=\"odd\" type=\"string\">v\"q</param>"
          "<param key=\"empty\" type=\"xml\"><![CDATA[]]></param>"
          "</payload></request>");
  EXPECT_EQ(BuildRequestXml("{X}", "", "S", "", {}),
            "<request reqid=\"{X}\"><host prod=\"Tavix\" ip=\"\"/>"
            "<service name=\"S\" Company=\"\"/><payload/></request>");
}

// True for "{XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX}", upper-case hex.
bool IsGuidText(const std::string& s) {
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash != (s[i] == '-')) return false;
    if (!dash &&
        !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F'))) {
      return false;
    }
  }
  return s[15] == '4' && std::string("89AB").find(s[20]) != std::string::npos;
}

TEST(ServiceCallTest, GuidText) {
  const std::string a = NewGuidText();
  EXPECT_TRUE(IsGuidText(a)) << a;
  EXPECT_NE(a, NewGuidText());
}

TEST(ServiceCallTest, ParsesResponses) {
  struct Case {
    std::string xml;
    bool success;
    std::string message;
    std::vector<TServiceParam> out;
  };
  const std::vector<Case> cases = {
      {"<response><srvcode>000</srvcode><srvmsg>ok</srvmsg></response>",
       true,
       "ok",
       {}},
      {"<r><srvcode>0000</srvcode></r>", false, "", {}},
      {"<r><srvcode> 000</srvcode><srvmsg>" + Ansi(u8"失败") + "</srvmsg></r>",
       false,
       Ansi(u8"失败"),
       {}},
      {"<r><srvmsg>no code</srvmsg></r>", false, "no code", {}},
      {"<r><srvcode>000</srvcode><payload>\n"
       "  <param key=\"a\" type=\"INTEGER\">1</param>\n"
       "  <![CDATA[<raw/>]]>\n"
       "  <other key=\"x\">skip</other>\n"
       "  <param key=\"b\" "
       "type=\"Xml\">text<![CDATA[<x>]]><![CDATA[]]]]><![CDATA[>]]></param>\n"
       "  <param key=\"c\" type=\"unknown\">&lt;v&gt;</param>\n"
       "  <param type=\"xml\">no cdata</param>\n"
       "  <Param key=\"case\">skip</Param>\n"
       "</payload></r>",
       true,
       "",
       {{"a", T::spInteger, "1"},
        {"", T::spXml, "<raw/>"},
        {"b", T::spXml, "<x>]]>"},
        {"c", T::spString, "<v>"},
        {"", T::spXml, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    TExecuteInfo info;
    info.OutParams.push_back({"stale", T::spString, ""});
    ParseResponseXml(c.xml, info);
    EXPECT_EQ(info.Success, c.success);
    EXPECT_EQ(info.Message, c.message);
    EXPECT_EQ(info.OutParams, c.out);
  }
}

TEST(ServiceCallTest, MalformedResponsesRaise) {
  for (const char* bad :
       {"<response><srvcode>000</srvcode>", "not xml",
        "<r><srvcode>000</srvcode></r><x/>",
        "<!DOCTYPE r [<!ENTITY e \"000\">]><r><srvcode>&e;</srvcode></r>",
        "<r>&unknown;</r>"}) {
    SCOPED_TRACE(bad);
    TExecuteInfo info;
    EXPECT_THROW(ParseResponseXml(bad, info), EXmlError);
  }
}

TEST(ServiceCallTest, HttpRioTimeOuts) {
  auto rio = NewServiceHTTPRIO("http://127.0.0.1:1/", 0);
  EXPECT_EQ(rio->TimeOut(), 60);  // 0 means DefaultTimeOut
  EXPECT_EQ(rio->URL(), "http://127.0.0.1:1/");
  EXPECT_TRUE(rio->HTTPWebNode()->UseUTF8InHeader());
  EXPECT_EQ(rio->Converter().Encoding, "UTF-8");
  EXPECT_TRUE(
      rio->Converter().Options.Contains(TSOAPConvertOption::soUTF8InHeader));
  EXPECT_TRUE(
      rio->Converter().Options.Contains(TSOAPConvertOption::soUTF8EncodeXML));

  rio->SetTimeOut(90);
  EXPECT_EQ(rio->HTTPWebNode()->ConnectTimeout(), 90000);
  EXPECT_EQ(rio->HTTPWebNode()->SendTimeout(), 90000);
  EXPECT_EQ(rio->HTTPWebNode()->ReceiveTimeout(), 90000);
  HttpRequest request;
  rio->HTTPWebNode()->OnBeforePost()(rio->HTTPWebNode(), &request);
  using Opt = std::pair<uint32_t, uint32_t>;
  EXPECT_THAT(request.OptionsSet(),
              testing::ElementsAre(
                  Opt{INTERNET_OPTION_CONNECT_TIMEOUT, 90000},
                  Opt{INTERNET_OPTION_CONTROL_SEND_TIMEOUT, 90000},
                  Opt{INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, 90000}));

  for (int32_t t : {0, -5}) {
    rio->SetTimeOut(t);
    HttpRequest none;
    rio->WebNodeBeforePost(rio->HTTPWebNode(), &none);
    EXPECT_TRUE(none.OptionsSet().empty());
  }
  rio->SetTimeOut(3000000);  // saturates instead of overflowing
  EXPECT_EQ(rio->HTTPWebNode()->ConnectTimeout(), 2147483647);

  // A failed option raises through the transport's check.
  EXPECT_THROW(rio->WebNodeBeforePost(rio->HTTPWebNode(), nullptr),
               ESOAPHTTPException);
}

TEST(ServiceCallTest, TransportKeepsAHandlerItAlreadyHas) {
  auto node = std::make_unique<THTTPReqResp>();
  int calls = 0;
  node->SetOnBeforePost([&](THTTPReqResp*, HINTERNET) { ++calls; });
  TMyHTTPRIO rio(nullptr, std::move(node));
  EXPECT_EQ(rio.HTTPWebNode()->ConnectTimeout(), 60000);
  HttpRequest request;
  rio.HTTPWebNode()->OnBeforePost()(rio.HTTPWebNode(), &request);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(request.OptionsSet().empty());
}

TEST(ServiceCallTest, FailingBeforePostHandlerStopsTheRequest) {
  LoopbackSoapServer server([](const LoopbackSoapServer::Request&) {
    return LoopbackSoapServer::HttpOk(LoopbackSoapServer::SoapResult("x"));
  });
  EnsureIServiceRegistered();
  auto node = std::make_unique<THTTPReqResp>();
  node->SetOnBeforePost([](THTTPReqResp* self, HINTERNET) {
    self->Check(true, "refused option");
  });
  TMyHTTPRIO rio(nullptr, std::move(node));
  rio.SetURL(server.Url());
  EXPECT_THROW(rio.Invoke(kIServiceName, "InvokeSrv", {{"Xml", "<r/>"}}),
               ESOAPHTTPException);
  EXPECT_TRUE(server.Requests().empty());
  // Without the failing handler the same proxy reaches the server.
  rio.HTTPWebNode()->SetOnBeforePost(nullptr);
  EXPECT_EQ(rio.Invoke(kIServiceName, "InvokeSrv", {{"Xml", "<r/>"}}), "x");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// The canned service: answers with response (ANSI), compressed when the
// request asked for it; remembers the request document it received.
struct CannedService {
  std::string response;
  std::string received_xml;  // as received (UTF-8)
  std::string received_encrypt;

  std::string operator()(const LoopbackSoapServer::Request& r) {
    LoopbackSoapServer::Arguments(r.body, &received_xml, &received_encrypt);
    std::string answer = response;
    if (received_encrypt == "true") answer = CompressString(answer);
    return LoopbackSoapServer::HttpOk(
        LoopbackSoapServer::SoapResult(platform::AnsiToUtf8Lossy(answer)));
  }
};

TEST(ServiceCallTest, EndToEndOverLoopback) {
  const std::string response =
      "<response><srvcode>000</srvcode><srvmsg>" + Ansi(u8"成功") +
      "</srvmsg><payload><param key=\"total\" type=\"number\">12.5</param>"
      "<![CDATA[<rows n=\"2\"/>]]><param key=\"doc\" "
      "type=\"xml\"><![CDATA[<d/>]]>"
      "</param></payload></response>";
  for (bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt);
    CannedService canned{response, "", ""};
    std::string received;
    LoopbackSoapServer server(
        [&](const LoopbackSoapServer::Request& r) { return canned(r); });
    const std::vector<TServiceParam> params = {
        {"code", T::spString, Ansi(u8"编号1")}, {"q", T::spXml, "<q a='1'/>"}};
    TExecuteInfo info;
    ExecuteService(server.Url(), "QueryStock", Ansi(u8"总店"), info, 5, encrypt,
                   params);

    EXPECT_TRUE(info.Success);
    EXPECT_EQ(info.Message, Ansi(u8"成功"));
    EXPECT_EQ(info.InParams, params);
    EXPECT_EQ(info.ResponseXml, response);
    EXPECT_EQ(info.OutParams,
              (std::vector<TServiceParam>{{"total", T::spNumber, "12.5"},
                                          {"", T::spXml, "<rows n=\"2\"/>"},
                                          {"doc", T::spXml, "<d/>"}}));
    // The server saw the request document exactly as recorded.
    EXPECT_EQ(canned.received_encrypt, encrypt ? "true" : "false");
    const std::string sent =
        encrypt ? DecompressString(canned.received_xml)
                : platform::Utf8ToAnsiLossy(canned.received_xml);
    EXPECT_EQ(sent, info.RequestXml);
    const std::string expected_tail =
        "<host prod=\"Tavix\" ip=\"" + GetHostIP("") +
        "\"/><service name=\"QueryStock\" Company=\"" + Ansi(u8"总店") +
        "\"/><payload><param key=\"code\" type=\"string\">" + Ansi(u8"编号1") +
        "</param><param key=\"q\" type=\"xml\"><![CDATA[<q a='1'/>]]></param>"
        "</payload></request>";
    ASSERT_GT(info.RequestXml.size(), expected_tail.size());
    EXPECT_EQ(
        info.RequestXml.substr(info.RequestXml.size() - expected_tail.size()),
        expected_tail);
    EXPECT_EQ(info.RequestXml.substr(0, 16), "<request reqid=\"");
    EXPECT_TRUE(IsGuidText(info.RequestXml.substr(16, 38))) << info.RequestXml;
    EXPECT_EQ(info.RequestXml.substr(54, 2), "\">");
    // HTTP: a POST to the path with the UTF-8 content type and the action.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head.substr(0, 28), "POST /smb/service HTTP/1.1\r\n");
    EXPECT_NE(
        requests[0].head.find("Content-Type: text/xml; charset=\"utf-8\""),
        std::string::npos);
    EXPECT_NE(requests[0].head.find("SOAPAction: \"http://tempuri.org/smb/\""),
              std::string::npos);
  }
}

TEST(ServiceCallTest, TheNamespaceSettingReachesEnvelopeAndAction) {
  CannedService canned{"<r><srvcode>000</srvcode></r>", "", ""};
  LoopbackSoapServer server(
      [&](const LoopbackSoapServer::Request& r) { return canned(r); });
  EXPECT_EQ(ServiceNamespace(), kDefaultServiceNamespace);
  const std::vector<std::string> namespaces = {"http://erp.example.com/smb/",
                                               kDefaultServiceNamespace};
  for (const std::string& ns : namespaces) {
    SCOPED_TRACE(ns);
    RegisterIService(ns);
    EXPECT_EQ(ServiceNamespace(), ns);
    TExecuteInfo info;
    ExecuteService(server.Url(), "S", "C", info, 5, false,
                   std::vector<std::string>{});
    EXPECT_TRUE(info.Success);
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(LoopbackSoapServer::EnvelopeNamespace(requests.back().body), ns);
    EXPECT_NE(requests.back().head.find("\r\nSOAPAction: \"" + ns + "\"\r\n"),
              std::string::npos)
        << requests.back().head;
  }
}

TEST(ServiceCallTest, NamespacesThatCannotBeSentAreRecognised) {
  EXPECT_TRUE(IsValidServiceNamespace(kDefaultServiceNamespace));
  EXPECT_TRUE(IsValidServiceNamespace("urn:erp:smb"));
  for (const std::string& bad :
       {std::string(""), std::string("http://a b/"), std::string("urn:\"x"),
        std::string("urn:x\r\nX-Injected: 1"), std::string("urn:\tx")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsValidServiceNamespace(bad));
  }
  // Registered anyway, such a namespace stops the call before it is sent.
  LoopbackSoapServer server(
      [](const LoopbackSoapServer::Request&) { return std::string(); });
  RegisterIService("urn:x\r\nX-Injected: 1");
  TExecuteInfo info;
  EXPECT_THROW(ExecuteService(server.Url(), "S", "C", info, 5, false,
                              std::vector<std::string>{}),
               ESOAPHTTPException);
  RegisterIService();
  EXPECT_TRUE(server.Requests().empty());
}

TEST(ServiceCallTest, ValuesOverloadSendsKeylessStrings) {
  CannedService canned{"<r><srvcode>1</srvcode><srvmsg>bad</srvmsg></r>", "",
                       ""};
  LoopbackSoapServer server(
      [&](const LoopbackSoapServer::Request& r) { return canned(r); });
  TExecuteInfo info;
  ExecuteService(server.Url(), "S", "C", info, 0, false,
                 std::vector<std::string>{"a", "b"});
  EXPECT_FALSE(info.Success);
  EXPECT_EQ(info.Message, "bad");
  EXPECT_EQ(info.InParams,
            (std::vector<TServiceParam>{{"", T::spString, "a"},
                                        {"", T::spString, "b"}}));
}

TEST(ServiceCallTest, MissingAddressAndServiceName) {
  struct Case {
    std::string url, service;
    std::string message;
  };
  for (const Case& c :
       {Case{"", "S", Ansi(u8"WebService 调用地址不可空白!")},
        Case{"", "", Ansi(u8"WebService 调用地址不可空白!")},
        Case{"http://127.0.0.1:1/", "", Ansi(u8"调用的服务名称不可空白!")}}) {
    SCOPED_TRACE(c.url + "|" + c.service);
    TExecuteInfo info;
    info.Success = true;
    info.RequestXml = "stale";
    ExecuteService(c.url, c.service, "C", info, 0, false,
                   std::vector<TServiceParam>{{"k", T::spString, "v"}});
    EXPECT_FALSE(info.Success);
    EXPECT_EQ(info.Message, c.message);
    EXPECT_TRUE(info.RequestXml.empty());
    EXPECT_TRUE(info.InParams.empty());
  }
}

TEST(ServiceCallTest, EmptyAnswer) {
  for (bool encrypt : {false, true}) {
    LoopbackSoapServer server([](const LoopbackSoapServer::Request&) {
      return LoopbackSoapServer::HttpOk(LoopbackSoapServer::SoapResult(""));
    });
    TExecuteInfo info;
    ExecuteService(server.Url(), "S", "C", info, 5, encrypt,
                   std::vector<std::string>{});
    EXPECT_FALSE(info.Success);
    EXPECT_EQ(info.Message, Ansi(u8"WebService 返回空白!"));
    EXPECT_FALSE(info.RequestXml.empty());
  }
}

TEST(ServiceCallTest, TimeOutRaises) {
  LoopbackSoapServer server([](const LoopbackSoapServer::Request&) {
    return std::string();  // never answers
  });
  TExecuteInfo info;
  try {
    ExecuteService(server.Url(), "S", "C", info, 1, false,
                   std::vector<std::string>{});
    FAIL() << "no exception";
  } catch (const ESOAPHTTPException& e) {
    EXPECT_NE(e.Message().find("timed out"), std::string::npos) << e.Message();
  }
}

TEST(ServiceCallTest, TransportAndSoapErrorsRaise) {
  LoopbackSoapServer fault([](const LoopbackSoapServer::Request&) {
    const std::string body =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<s:Body><s:Fault><faultcode>s:Server</faultcode>"
        "<faultstring>no such service</faultstring></s:Fault></s:Body>"
        "</s:Envelope>";
    return "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  });
  TExecuteInfo info;
  std::vector<std::string> none;
  try {
    ExecuteService(fault.Url(), "S", "C", info, 5, false, none);
    FAIL();
  } catch (const ERemotableException& e) {
    EXPECT_EQ(e.Message(), "no such service");
  }

  struct Case {
    std::string answer;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       "HTTP status 404"},
      {"garbage\r\n\r\n", "bad status line"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", "truncated"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n",
       "Content-Length"},
      {LoopbackSoapServer::HttpOk("<notsoap/>"), "not a SOAP envelope"},
      {LoopbackSoapServer::HttpOk("<s:Envelope><s:Body>"), "XML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackSoapServer server(
        [&](const LoopbackSoapServer::Request&) { return c.answer; });
    try {
      ExecuteService(server.Url(), "S", "C", info, 5, false, none);
      FAIL();
    } catch (const ESOAPHTTPException& e) {
      EXPECT_NE(e.Message().find(c.what), std::string::npos) << e.Message();
    }
  }

  // Nobody listening; an https address; an address with a password, which
  // the message does not repeat.
  for (const std::string& url :
       {std::string("http://127.0.0.1:1/"), std::string("https://127.0.0.1/"),
        std::string("http://user:secret@127.0.0.1/")}) {
    SCOPED_TRACE(url);
    try {
      ExecuteService(url, "S", "C", info, 5, false, none);
      FAIL();
    } catch (const ESOAPHTTPException& e) {
      EXPECT_EQ(e.Message().find("secret"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace framework
