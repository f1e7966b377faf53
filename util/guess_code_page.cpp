// GuessTextCodePage: system ANSI code page or UTF-8 for undeclared web text.
#include <cstring>

#include "platform/acp.h"
#include "platform/codepage.h"
#include "util/url.h"

using namespace platform;

namespace {

bool HasHighByte(std::string_view s) {
  for (unsigned char b : s)
    if (b >= 0x80) return true;
  return false;
}

int Length(std::string_view s) { return s.size() > INT32_MAX ? INT32_MAX : static_cast<int>(s.size()); }

}  // namespace

uint32_t GuessTextCodePage(std::string_view bytes) {
  if (const void* nul = std::memchr(bytes.data(), 0, bytes.size()))
    bytes = bytes.substr(0, static_cast<const char*>(nul) - bytes.data());
  const uint32_t ansi = GetACP();
  if (MultiByteToWideChar(ansi, MB_ERR_INVALID_CHARS, bytes.data(), Length(bytes), nullptr, 0) > 0) {
    // A single-byte code page accepts (almost) every byte, so validity in it
    // says nothing. Legacy single-byte text practically never forms valid
    // UTF-8 multibyte sequences, while UTF-8 text always does.
    if (IsSingleByteCodePage(ansi) && HasHighByte(bytes) &&
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), Length(bytes), nullptr, 0) > 0)
      return CP_UTF8;
    return ansi;
  }
  if (GetLastError() != ERROR_NO_UNICODE_TRANSLATION) return ansi;
  if (MultiByteToWideChar(CP_UTF8, 0, bytes.data(), Length(bytes), nullptr, 0) == 0 &&
      GetLastError() == ERROR_NO_UNICODE_TRANSLATION)
    return ansi;
  return CP_UTF8;
}
