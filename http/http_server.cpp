// CKelHttpServer on the WinINet stand-in.
#include "http/http_server.h"

#include "http/read_response.h"
#include "util/kel_global.h"
#include "util/text_decode.h"

using platform::AsciiToWide;

namespace {

platform::WString OrEmpty(const char16_t* text) { return text ? platform::WString(text) : platform::WString(); }

}  // namespace

CKelHttpServer::~CKelHttpServer() { Close(); }

bool CKelHttpServer::Init(const char16_t* agent, const char16_t* proxy_name, const char16_t* proxy_bypass,
                          const char16_t* server_name, uint16_t port) {
  agent_ = OrEmpty(agent);
  access_type_ = platform::INTERNET_OPEN_TYPE_PRECONFIG;
  proxy_name_ = OrEmpty(proxy_name);
  proxy_bypass_.assign(proxy_bypass ? proxy_bypass : u"");
  open_flags_ = 0;
  server_name_ = OrEmpty(server_name);
  port_ = port;
  return true;
}

bool CKelHttpServer::Open() {
  if (agent_.empty()) {
    KelWriteLog(AsciiToWide("Data not initialized!"));
    return false;
  }
  // Opening again while open replaces the handles; the old ones go first.
  Close();
  session_ = platform::InternetOpenW(agent_.c_str(), access_type_, proxy_name_.c_str(), proxy_bypass_.c_str(),
                                     open_flags_);
  if (session_) {
    connection_ = platform::InternetConnectW(session_, server_name_.c_str(), port_, nullptr, nullptr,
                                             platform::INTERNET_SERVICE_HTTP, 0, 0);
  }
  if (session_ && connection_) return true;
  Close();
  return false;
}

bool CKelHttpServer::Close() {
  if (connection_) {
    if (!platform::InternetCloseHandle(connection_)) KelWriteLog(AsciiToWide("Failed to close connection"));
    connection_ = nullptr;
  }
  if (session_) {
    if (!platform::InternetCloseHandle(session_)) KelWriteLog(AsciiToWide("Failed to close session"));
    session_ = nullptr;
  }
  return true;
}

bool CKelHttpServer::Request(platform::WStringView object_name, CKelHttpFormDataBase& form,
                             platform::WString& response, IKelHttpWriteFileProgress* progress) {
  platform::IStream* raw = nullptr;
  if (platform::Failed(platform::CreateStreamOnHGlobal(nullptr, true, &raw)) || !raw) {
    KelWriteLog(AsciiToWide("CreateStreamOnHGlobal failed!"));
    return false;
  }
  auto stream = platform::ComPtr<platform::IStream>::Attach(raw);
  if (!SendRequest(object_name, form, stream.Get(), progress)) {
    KelWriteLog(AsciiToWide("SendRequest failed!"));
    return false;
  }
  return StreamToText(stream.Get(), response);
}

bool CKelHttpServer::SendRequest(platform::WStringView object_name, CKelHttpFormDataBase& form,
                                 platform::IStream* response, IKelHttpWriteFileProgress* progress) {
  platform::WString object(object_name);
  platform::CInternetHandle request(platform::HttpOpenRequestW(connection_, u"POST", object.c_str(), nullptr,
                                                               nullptr, nullptr,
                                                               platform::INTERNET_FLAG_NO_CACHE_WRITE, 0));
  if (!request) {
    KelWriteLog(AsciiToWide("HttpOpenRequest failed"));
    return false;
  }
  bool result = form.Send(request.Get(), progress) && ReadResponse(request.Get(), response);
  if (!request.Close()) {
    KelWriteLog(AsciiToWide("InternetCloseHandle failed"));
    return false;
  }
  return result;
}
