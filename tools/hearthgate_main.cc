// Hearthgate: the framework units from the command line.
//
//   Hearthgate call URL SERVICE [--company C] [--timeout SECONDS] [--encrypt]
//                               [--namespace URI] [--ca-file FILE]
//                               [KEY=TYPE:VALUE ...]
//   Hearthgate compress      < text      (string compression, stdin to stdout)
//   Hearthgate decompress    < packed
//   Hearthgate hostname
//   Hearthgate hostip [NAME]
//   Hearthgate permissions
//
// URL may be http:// or https://. The service namespace (the operation's
// namespace and SOAPAction) is --namespace, else the environment variable
// HEARTHGATE_NAMESPACE, else the built-in placeholder. An https server's
// certificate must be trusted by the system or by the PEM file --ca-file,
// else HEARTHGATE_CA_FILE.
//
// Arguments and output are UTF-8; the framework works on ANSI (code page
// 936) texts, converted on the way in and out. Exit status: 0 done, 1 the
// service answered without success, 2 bad usage or an error.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/app_message_box.h"
#include "framework/in_put_permission.h"
#include "framework/lib_global.h"
#include "framework/lib_utils.h"
#include "framework/lib_zip.h"
#include "framework/service_call.h"
#include "platform/ansi_text.h"
#include "platform/errors.h"
#include "platform/string_utils.h"

namespace {

using framework::TServiceParam;
using framework::TServiceParamType;

std::string In(const std::string& utf8) {
  return platform::Utf8ToAnsiLossy(utf8);
}
std::string Out(const std::string& ansi) {
  return platform::AnsiToUtf8Lossy(ansi);
}

int Usage() {
  std::cerr
      << "usage: Hearthgate call URL SERVICE [--company C] [--timeout SECONDS]"
         " [--encrypt] [--namespace URI] [--ca-file FILE] [KEY=TYPE:VALUE "
         "...]\n"
         "       Hearthgate compress | decompress | hostname | hostip [NAME]"
         " | permissions\n";
  return 2;
}

// The value of an environment variable, "" when unset.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool ParseType(const std::string& text, TServiceParamType* type) {
  for (TServiceParamType t :
       {TServiceParamType::spString, TServiceParamType::spXml,
        TServiceParamType::spInteger, TServiceParamType::spNumber,
        TServiceParamType::spBoolean, TServiceParamType::spDate}) {
    if (platform::SameText(text, framework::ServiceParamTypeKeyword(t))) {
      *type = t;
      return true;
    }
  }
  return false;
}

int Call(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage();
  std::string company;
  int32_t timeout = 0;
  bool encrypt = false;
  std::string service_namespace = Environment("HEARTHGATE_NAMESPACE");
  std::string ca_file = Environment("HEARTHGATE_CA_FILE");
  std::vector<TServiceParam> params;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--encrypt") {
      encrypt = true;
    } else if (a == "--company" && i + 1 < args.size()) {
      company = In(args[++i]);
    } else if (a == "--timeout" && i + 1 < args.size()) {
      if (!platform::TryStrToInt(args[++i], &timeout)) return Usage();
    } else if (a == "--namespace" && i + 1 < args.size()) {
      service_namespace = args[++i];
    } else if (a == "--ca-file" && i + 1 < args.size()) {
      ca_file = args[++i];
    } else {
      const size_t eq = a.find('=');
      const size_t colon = a.find(':', eq == std::string::npos ? 0 : eq);
      TServiceParam p;
      if (eq == std::string::npos || colon == std::string::npos ||
          !ParseType(a.substr(eq + 1, colon - eq - 1), &p.ParamType)) {
        return Usage();
      }
      p.Key = In(a.substr(0, eq));
      p.Value = In(a.substr(colon + 1));
      params.push_back(std::move(p));
    }
  }
  if (!service_namespace.empty()) {
    if (!framework::IsValidServiceNamespace(service_namespace)) {
      std::cerr << "Hearthgate: invalid service namespace\n";
      return 2;
    }
    framework::RegisterIService(service_namespace);
  }
  if (!ca_file.empty()) framework::SetDefaultExtraCAFile(In(ca_file));
  framework::TExecuteInfo info;
  framework::ExecuteService(args[0], In(args[1]), company, info, timeout,
                            encrypt, params);
  std::cout << "Success: " << (info.Success ? "True" : "False") << "\n"
            << "Message: " << Out(info.Message) << "\n";
  for (const TServiceParam& p : info.OutParams) {
    std::cout << "Param: " << Out(p.Key) << " ("
              << framework::ServiceParamTypeKeyword(p.ParamType)
              << ") = " << Out(p.Value) << "\n";
  }
  return info.Success ? 0 : 1;
}

std::string ReadStdin() {
  std::cin >> std::noskipws;
  return std::string(std::istreambuf_iterator<char>(std::cin),
                     std::istreambuf_iterator<char>());
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "call") return Call(rest);
  if (command == "compress" && rest.empty()) {
    std::cout << framework::CompressString(ReadStdin());
    return 0;
  }
  if (command == "decompress" && rest.empty()) {
    std::cout << framework::DecompressString(ReadStdin());
    return 0;
  }
  if (command == "hostname" && rest.empty()) {
    std::cout << framework::GetLocalHostName() << "\n";
    return 0;
  }
  if (command == "hostip" && rest.size() <= 1) {
    std::cout << framework::GetHostIP(rest.empty() ? "" : rest[0]) << "\n";
    return 0;
  }
  if (command == "permissions" && rest.empty()) {
    for (const auto& row : framework::PermissionTable()) {
      std::cout << row[0] << "\t" << row[1] << "\t" << Out(row[2]) << "\n";
    }
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  framework::TLibGlobal globals;
  framework::SetApplicationTitle("Hearthgate");
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return Run(args);
  } catch (const platform::Exception& e) {
    std::cerr << "Hearthgate: " << Out(e.Message()) << "\n";
  } catch (const std::exception& e) {
    std::cerr << "Hearthgate: " << e.what() << "\n";
  }
  return 2;
}
