// GUIDs from the kernel's random source.
#include "platform/guid.h"

#include <cstdio>
#include <sys/random.h>

namespace platform {

HRESULT CoCreateGuid(GUID* out) {
  if (!out) return E_POINTER;
  uint8_t b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n <= 0) return E_FAIL;
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  out->Data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  out->Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  out->Data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  for (int i = 0; i < 8; ++i) out->Data4[i] = b[8 + i];
  return S_OK;
}

WString GuidToText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return AsciiToWide(buf);
}

bool TextToGuid(WStringView t, GUID* out) {
  if (t.size() != 38 || t[0] != u'{' || t[37] != u'}') return false;
  static constexpr int kDash[] = {9, 14, 19, 24};
  uint8_t bytes[16];
  int n = 0;
  for (size_t i = 1; i < 37;) {
    bool dash = false;
    for (int d : kDash) dash |= (static_cast<int>(i) == d);
    if (dash) {
      if (t[i] != u'-') return false;
      ++i;
      continue;
    }
    int v = 0;
    for (int k = 0; k < 2; ++k, ++i) {
      char16_t c = t[i];
      int h = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10
            : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
      if (h < 0) return false;
      v = v * 16 + h;
    }
    if (n >= 16) return false;
    bytes[n++] = static_cast<uint8_t>(v);
  }
  if (n != 16) return false;
  out->Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  out->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  out->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) out->Data4[i] = bytes[8 + i];
  return true;
}

}  // namespace platform
