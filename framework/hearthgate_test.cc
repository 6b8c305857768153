// The Hearthgate program against loopback servers: the namespace and CA file
// settings from its command line and its environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/internal/certificates_test_support.h"
#include "framework/internal/loopback_soap_server_test_support.h"
#include "framework/service_intf.h"
#include "platform/os/env.h"
#include "platform/os/process.h"
#include "testing/disk_files.h"
#include "testing/scoped_environment.h"

namespace framework {
namespace {

using internal::LoopbackSoapServer;
using test_support::ScopedEnvironment;

platform::ProgramOutput RunHearthgate(const std::vector<std::string>& args) {
  auto run = platform::RunProgram(BL_HEARTHGATE, args, 60000);
  EXPECT_TRUE(run.ok()) << run.status().message();
  return run.ok() ? run.value() : platform::ProgramOutput{-1, "", ""};
}

std::string SoapAction(const std::string& head) {
  const std::string key = "\r\nSOAPAction: \"";
  const size_t at = head.find(key);
  if (at == std::string::npos) return "<none>";
  const size_t start = at + key.size();
  return head.substr(start, head.find('"', start) - start);
}

TEST(HearthgateTest, TheNamespaceComesFromTheOptionOrTheEnvironment) {
  const std::string from_env = "http://env.example.com/smb/";
  const std::string from_option = "http://option.example.com/smb/";
  struct Case {
    const char* name;
    const std::string* environment;
    std::vector<std::string> options;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"default", nullptr, {}, kDefaultServiceNamespace},
      {"environment", &from_env, {}, from_env},
      {"option", nullptr, {"--namespace", from_option}, from_option},
      {"option over environment",
       &from_env,
       {"--namespace", from_option},
       from_option},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment env;
    env.Set("HEARTHGATE_NAMESPACE", c.environment);
    LoopbackSoapServer server(LoopbackSoapServer::OkAnswer);
    std::vector<std::string> args = {"call", server.Url(), "QueryStock"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("code=string:A1");
    const platform::ProgramOutput out = RunHearthgate(args);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "Success: True\nMessage: ok\n");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(SoapAction(requests[0].head), c.expected);
    EXPECT_EQ(LoopbackSoapServer::EnvelopeNamespace(requests[0].body),
              c.expected);
  }
}

TEST(HearthgateTest, AnInvalidNamespaceIsRefusedBeforeAnythingIsSent) {
  LoopbackSoapServer server(LoopbackSoapServer::OkAnswer);
  const platform::ProgramOutput out =
      RunHearthgate({"call", server.Url(), "S", "--namespace", "urn:a\"b"});
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_EQ(out.err,
            "Hearthgate: --namespace 'urn:a\"b': allowed: a URI without "
            "blanks, control characters or '\"'\n"
            "Try 'Hearthgate --help' for more.\n");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HearthgateTest, TheCAFileComesFromTheOptionOrTheEnvironment) {
  internal::TestAuthority ca("Loopback Test CA");
  platform::Env* fs = platform::Env::Default();
  test_support::ScratchFolder scratch;  // removed with the CA file
  auto ca_file = fs->CreateTempFile(scratch.path(), "hearthgate_ca");
  ASSERT_TRUE(ca_file.ok());
  ASSERT_TRUE(
      platform::ReplaceFileContents(fs, ca_file.value(), ca.CertificatePem())
          .ok());
  LoopbackSoapServer server(
      LoopbackSoapServer::OkAnswer,
      LoopbackSoapServer::Tls{ca.Issue({"IP:127.0.0.1"}), false});
  struct Case {
    const char* name;
    const std::string* environment;
    std::vector<std::string> options;
    int exit_code;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {"untrusted without a CA file",
       nullptr,
       {},
       1,
       "Hearthgate: TLS: the server's certificate is not trusted"},
      {"environment", &ca_file.value(), {}, 0, ""},
      {"option", nullptr, {"--ca-file", ca_file.value()}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment env;
    env.Set("HEARTHGATE_CA_FILE", c.environment);
    std::vector<std::string> args = {"call", server.Url(), "S"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const platform::ProgramOutput out = RunHearthgate(args);
    EXPECT_EQ(out.exit_code, c.exit_code) << out.err;
    EXPECT_EQ(out.err.rfind(c.err_start, 0), 0u) << out.err;
  }
  EXPECT_EQ(server.Requests().size(), 2u);
}

}  // namespace
}  // namespace framework
