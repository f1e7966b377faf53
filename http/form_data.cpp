// The URL-encoded form body.
#include "http/form_data.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/url_escape.h"
#include "util/charset.h"
#include "util/kel_global.h"

namespace {

constexpr uint32_t kUtf8CodePage = 65001;
constexpr uint32_t kAnsiCodePage = 0;

}  // namespace

std::string EscapeFormValue(std::string_view utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  utf8 = utf8.substr(0, utf8.find('\0'));
  std::string separators_escaped;
  separators_escaped.reserve(utf8.size());
  for (char c : utf8) {
    if (c == '%' || c == '&' || c == '=' || c == '+') {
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
  std::vector<char> buffer(3 * utf8.size() + 1, '\0');
  auto size = static_cast<uint32_t>(buffer.size());
  platform::UrlEscapeA(separators_escaped.c_str(), buffer.data(), &size, platform::URL_ESCAPE_SEGMENT_ONLY);
  return std::string(buffer.data());
}

bool CKelHttpFormData::AddField(platform::WStringView name, platform::WStringView value) {
  std::string escaped;
  try {
    escaped = EscapeFormValue(TextToBytes(value, kUtf8CodePage));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!body_.empty()) body_ += '&';
  body_ += TextToBytes(name, kAnsiCodePage);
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

void CKelHttpFormData::Wipe() {
  volatile char* p = body_.data();
  for (size_t i = 0; i < body_.size(); ++i) p[i] = 0;
  body_.clear();
}
