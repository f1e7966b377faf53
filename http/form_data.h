// CKelHttpFormData: an application/x-www-form-urlencoded body, built in
// memory and sent in one call. The login posts one.
#pragma once

#include <string>
#include <string_view>

#include "http/form_data_base.h"
#include "platform/secret.h"
#include "platform/wide.h"

class CKelHttpFormData : public CKelHttpFormDataBase {
 public:
  // Appends name=value, after an "&" when the body already holds a pair.
  // The name goes out in the system ANSI code page as it is; the value as
  // UTF-8 escaped by EscapeFormValue. False only when the memory for the
  // escaped value cannot be had.
  bool AddField(platform::WStringView name, platform::WStringView value);

  // Sends the body with its Content-Type header; a body without fields goes
  // out as an empty request without a Content-Type. Logs
  // "HttpSendRequest failed!" when the request cannot be sent.
  bool Send(platform::HINTERNET request, IKelHttpWriteFileProgress* progress) override;

  // The body built so far.
  std::string_view GetBody() const { return body_; }
  // Overwrites the body and empties it. The login's body holds the clear
  // password, which should not linger in freed memory; the body is wiped
  // when the form goes in any case. Send hands the transfer this very
  // buffer, so wipe only after the request is closed.
  void Wipe();

 private:
  // A secret, as is every buffer a value passes through on its way here
  // (its UTF-8 bytes and escaped forms).
  platform::SecretString body_;
};

// The escaped form of a UTF-8 value: the URL path segment escaping
// (UrlEscapeA with URL_ESCAPE_SEGMENT_ONLY), which escapes "&" already, and
// on top of it "%", "=" and "+", which that escaping leaves alone but which
// a form decoder would read as an escape, a name/value separator and a
// space. Without them a password such as "a&b=c+d%41" would reach the
// server altered; a value without them is escaped exactly as the segment
// escaping alone does it. Escaping stops at a NUL byte. The result, and
// every buffer on the way, is a secret.
platform::SecretString EscapeFormValue(std::string_view utf8);
