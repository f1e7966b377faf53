// CKelHttpServer: the program's one HTTP client object. It holds one
// Internet session and one connection to a single host and port, posts
// form bodies to paths on that host and hands back each response body
// decoded to text. Status codes are not judged here: whatever body comes
// back is the caller's to read. Failures are logged and answered with
// false; nothing is shown to the user.
//
// Calling order: Init, Open, any number of Request calls, Close (or
// destruction). Open may follow Close to reconnect.
#pragma once

#include <cstdint>

#include "http/form_data_base.h"
#include "http/write_file_progress.h"
#include "platform/inet.h"
#include "platform/secret.h"
#include "platform/stream.h"
#include "platform/wide.h"

class CKelHttpServer {
 public:
  CKelHttpServer() = default;
  virtual ~CKelHttpServer();
  CKelHttpServer(const CKelHttpServer&) = delete;
  CKelHttpServer& operator=(const CKelHttpServer&) = delete;

  // Stores the settings for the next Open (null strings count as empty);
  // the session uses the system's proxy settings. Always true.
  bool Init(const char16_t* agent, const char16_t* proxy_name, const char16_t* proxy_bypass,
            const char16_t* server_name, uint16_t port);
  // Opens the session and the connection; contacts nobody yet. False, and
  // closed, when either cannot be opened; logs "Data not initialized!" when
  // Init has not given an agent.
  bool Open();
  // Closes the connection, then the session. Always true; a failure to
  // close is logged ("Failed to close connection", "Failed to close
  // session") and the handle dropped all the same.
  bool Close();

  // Posts `form` to `object_name` (such as "/qsweb/api/login.jsp") and
  // stores the decoded response body in `response`. `progress` (may be
  // null) goes to the form's Send. True when the request was sent, the
  // response read completely and decoded; an empty body counts as a
  // failure without a logged text. Logs "SendRequest failed!" after the
  // failing step's own text. The session stays usable after a failure.
  bool Request(platform::WStringView object_name, CKelHttpFormDataBase& form, platform::WString& response,
               IKelHttpWriteFileProgress* progress);
  // The inner step of Request: one POST whose response body is appended to
  // `response` raw.
  bool SendRequest(platform::WStringView object_name, CKelHttpFormDataBase& form, platform::IStream* response,
                   IKelHttpWriteFileProgress* progress);

 private:
  // An empty agent means Init has not been called.
  platform::WString agent_;
  uint32_t access_type_ = platform::INTERNET_OPEN_TYPE_PRECONFIG;
  platform::WString proxy_name_;
  // The worker passes its proxy password in this place: a secret.
  platform::SecretWString proxy_bypass_;
  uint32_t open_flags_ = 0;
  platform::WString server_name_;
  uint16_t port_ = 0;
  platform::HINTERNET session_ = nullptr;
  platform::HINTERNET connection_ = nullptr;
};
