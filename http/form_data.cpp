// The URL-encoded form body.
#include "http/form_data.h"

#include <cstring>
#include <new>

#include "platform/url_escape.h"
#include "util/charset.h"
#include "util/kel_global.h"

namespace {

constexpr uint32_t kUtf8CodePage = 65001;
constexpr uint32_t kAnsiCodePage = 0;

}  // namespace

platform::SecretString EscapeFormValue(std::string_view utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  utf8 = utf8.substr(0, utf8.find('\0'));
  // Every buffer here may hold a password: each is a secret, sized once.
  platform::SecretString separators_escaped;
  separators_escaped.reserve(3 * utf8.size());
  for (char c : utf8) {
    if (c == '%' || c == '=' || c == '+') {
      separators_escaped += '%';
      separators_escaped += kHex[static_cast<uint8_t>(c) >> 4];
      separators_escaped += kHex[static_cast<uint8_t>(c) & 0x0F];
    } else {
      separators_escaped += c;
    }
  }
  // The segment escaping leaves "%" and hexadecimal digits alone, so the
  // escapes made above pass unchanged and every input byte still takes at
  // most three output bytes.
  platform::SecretBytes buffer(3 * utf8.size() + 1, 0);
  auto size = static_cast<uint32_t>(buffer.size());
  platform::UrlEscapeA(separators_escaped.c_str(), reinterpret_cast<char*>(buffer.data()), &size,
                       platform::URL_ESCAPE_SEGMENT_ONLY);
  return platform::SecretString(reinterpret_cast<const char*>(buffer.data()));
}

bool CKelHttpFormData::AddField(platform::WStringView name, platform::WStringView value) {
  platform::SecretString escaped;
  try {
    escaped = EscapeFormValue(SecretTextToBytes(value, kUtf8CodePage));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::string ansi_name = TextToBytes(name, kAnsiCodePage);
  // Sized once: a body that grew by doubling would give up blocks, each
  // wiped by the allocator, but there is no need for more than one.
  body_.reserve(body_.size() + 1 + ansi_name.size() + 1 + escaped.size());
  if (!body_.empty()) body_ += '&';
  body_ += ansi_name;
  body_ += '=';
  body_ += escaped;
  return true;
}

bool CKelHttpFormData::Send(platform::HINTERNET request, IKelHttpWriteFileProgress*) {
  bool sent;
  if (!body_.empty()) {
    static constexpr char16_t kHeader[] = u"Content-Type: application/x-www-form-urlencoded";
    sent = platform::HttpSendRequestW(request, kHeader, static_cast<uint32_t>(std::size(kHeader) - 1), body_.data(),
                                      static_cast<uint32_t>(body_.size()));
  } else {
    sent = platform::HttpSendRequestW(request, nullptr, 0, nullptr, 0);
  }
  if (!sent) {
    KelWriteLog(platform::AsciiToWide("HttpSendRequest failed!"));
    return false;
  }
  return true;
}

void CKelHttpFormData::Wipe() { body_.Wipe(); }
