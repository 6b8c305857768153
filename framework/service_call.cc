#include "framework/service_call.h"

#include <cstdio>

#include "framework/internal/xml.h"
#include "framework/lib_utils.h"
#include "framework/lib_zip.h"
#include "framework/messages.h"
#include "platform/os/env.h"
#include "platform/text/ansi_text.h"
#include "platform/text/string_utils.h"

namespace framework {

using internal::XmlCharset;
using internal::XmlNode;

const char* ServiceParamTypeKeyword(TServiceParamType type) {
  switch (type) {
    case TServiceParamType::spString:
      return "string";
    case TServiceParamType::spXml:
      return "xml";
    case TServiceParamType::spInteger:
      return "integer";
    case TServiceParamType::spNumber:
      return "number";
    case TServiceParamType::spBoolean:
      return "boolean";
    case TServiceParamType::spDate:
      return "date";
  }
  return "string";
}

namespace {

// The proxy as IService; owns the SOAP client.
class ServiceProxy : public IService {
 public:
  explicit ServiceProxy(std::unique_ptr<TMyHTTPRIO> rio)
      : rio_(std::move(rio)) {}
  std::string InvokeSrv(const std::string& Xml, bool Encrypt) override {
    return rio_->Invoke(
        kIServiceName, "InvokeSrv",
        {{"Xml", Xml}, {"Encrypt", Encrypt ? "true" : "false"}});
  }

 private:
  std::unique_ptr<TMyHTTPRIO> rio_;
};

TServiceParamType TypeOfKeyword(const std::string& keyword) {
  for (TServiceParamType t :
       {TServiceParamType::spXml, TServiceParamType::spInteger,
        TServiceParamType::spNumber, TServiceParamType::spBoolean,
        TServiceParamType::spDate}) {
    if (platform::SameText(keyword, ServiceParamTypeKeyword(t))) return t;
  }
  return TServiceParamType::spString;
}

// The value of an "xml" param: its first CDATA child, joined with the CDATA
// sections directly after it (a writer splits a value holding "]]>" that
// way; taking only the first would cut the value).
std::string FirstCDataRun(const XmlNode& node) {
  std::string out;
  bool in_run = false;
  for (const XmlNode& c : node.children) {
    if (c.kind == XmlNode::Kind::kCData) {
      out += c.text;
      in_run = true;
    } else if (in_run) {
      break;
    }
  }
  return out;
}

}  // namespace

std::string NewGuidText() {
  uint8_t b[16];
  platform::Env::Default()->RandomBytes(b, sizeof(b));
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  char text[39];
  std::snprintf(
      text, sizeof(text),
      "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
      b[12], b[13], b[14], b[15]);
  return text;
}

std::unique_ptr<TMyHTTPRIO> NewServiceHTTPRIO(const std::string& URL,
                                              int32_t TimeOut) {
  std::unique_ptr<TMyHTTPRIO> rio = NewHTTPRIO();
  rio->SetTimeOut(TimeOut == 0 ? DefaultTimeOut : TimeOut);
  rio->SetURL(URL);
  return rio;
}

std::unique_ptr<IService> GetIService(const std::string& URL, int32_t TimeOut) {
  EnsureIServiceRegistered();
  return std::make_unique<ServiceProxy>(NewServiceHTTPRIO(URL, TimeOut));
}

std::string BuildRequestXml(const std::string& ReqId, const std::string& HostIp,
                            const std::string& ServiceName,
                            const std::string& Company,
                            const std::vector<TServiceParam>& Params) {
  XmlNode root = XmlNode::Element("request");
  root.SetAttribute("reqid", ReqId);
  XmlNode& host = root.AddElement("host");
  host.SetAttribute("prod", "Tavix");
  host.SetAttribute("ip", HostIp);
  XmlNode& service = root.AddElement("service");
  service.SetAttribute("name", ServiceName);
  service.SetAttribute("Company", Company);
  XmlNode& payload = root.AddElement("payload");
  for (const TServiceParam& p : Params) {
    XmlNode& param = payload.AddElement("param");
    param.SetAttribute("key", p.Key);
    param.SetAttribute("type", ServiceParamTypeKeyword(p.ParamType));
    if (p.ParamType == TServiceParamType::spXml) {
      param.AddCData(p.Value);
    } else if (!p.Value.empty()) {
      param.AddText(p.Value);
    }
  }
  return internal::WriteXml(root, XmlCharset::kAnsi);
}

void ParseResponseXml(const std::string& ResponseXml, TExecuteInfo& Info) {
  platform::Result<XmlNode> doc =
      internal::ParseXml(ResponseXml, XmlCharset::kAnsi);
  if (!doc.ok()) throw EXmlError(doc.status().message());
  const XmlNode& root = doc.value();
  const XmlNode* code = root.FindChild("srvcode");
  Info.Success = code != nullptr && code->Text() == "000";
  const XmlNode* msg = root.FindChild("srvmsg");
  Info.Message = msg != nullptr ? msg->Text() : std::string();
  Info.OutParams.clear();
  const XmlNode* payload = root.FindChild("payload");
  if (payload == nullptr) return;
  for (const XmlNode& c : payload->children) {
    if (c.kind == XmlNode::Kind::kCData) {
      Info.OutParams.push_back({"", TServiceParamType::spXml, c.text});
    } else if (c.kind == XmlNode::Kind::kElement && c.name == "param") {
      TServiceParam p;
      if (const std::string* key = c.Attribute("key")) p.Key = *key;
      const std::string* type = c.Attribute("type");
      p.ParamType =
          type != nullptr ? TypeOfKeyword(*type) : TServiceParamType::spString;
      p.Value =
          p.ParamType == TServiceParamType::spXml ? FirstCDataRun(c) : c.Text();
      Info.OutParams.push_back(std::move(p));
    }
  }
}

void ExecuteService(const std::string& URL, const std::string& ServiceName,
                    const std::string& Company, TExecuteInfo& Info,
                    int32_t TimeOut, bool Encrypt,
                    const std::vector<TServiceParam>& Params) {
  Info = TExecuteInfo();
  if (URL.empty()) {
    Info.Message = platform::Ansi(kMsgMissingUrl);
    return;
  }
  if (ServiceName.empty()) {
    Info.Message = platform::Ansi(kMsgMissingServiceName);
    return;
  }
  Info.RequestXml = BuildRequestXml(NewGuidText(), GetHostIP(""), ServiceName,
                                    Company, Params);
  Info.InParams = Params;

  std::unique_ptr<IService> service = GetIService(URL, TimeOut);
  // The documents are ANSI; the operation takes and gives wide strings.
  if (Encrypt) {
    const std::string answer = service->InvokeSrv(
        platform::AnsiToUtf8Lossy(CompressString(Info.RequestXml)), true);
    Info.ResponseXml = DecompressString(platform::Utf8ToAnsiLossy(answer));
  } else {
    const std::string answer =
        service->InvokeSrv(platform::AnsiToUtf8Lossy(Info.RequestXml), false);
    Info.ResponseXml = platform::Utf8ToAnsiLossy(answer);
  }
  if (Info.ResponseXml.empty()) {
    Info.Message = platform::Ansi(kMsgEmptyAnswer);
    return;
  }
  ParseResponseXml(Info.ResponseXml, Info);
}

void ExecuteService(const std::string& URL, const std::string& ServiceName,
                    const std::string& Company, TExecuteInfo& Info,
                    int32_t TimeOut, bool Encrypt,
                    const std::vector<std::string>& Values) {
  std::vector<TServiceParam> params;
  params.reserve(Values.size());
  for (const std::string& v : Values) {
    params.push_back({"", TServiceParamType::spString, v});
  }
  ExecuteService(URL, ServiceName, Company, Info, TimeOut, Encrypt, params);
}

}  // namespace framework
