// Code-page conversions on ICU converters, one kept open per code page and
// thread.
#include "platform/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/acp.h"

namespace platform {

namespace {

struct NameRow {
  UINT code_page;
  const char* name;
};

// Windows code page -> ICU converter name. "windows-N" opens the Windows
// table for the code pages that have one in ICU; the others need ICU's own
// name for the same character set.
constexpr NameRow kConverterNames[] = {
    {437, "ibm-437"},          {720, "ibm-720"},
    {737, "ibm-737"},          {775, "ibm-775"},
    {850, "ibm-850"},          {852, "ibm-852"},
    {855, "ibm-855"},          {857, "ibm-857"},
    {858, "ibm-858"},          {860, "ibm-860"},
    {861, "ibm-861"},          {862, "ibm-862"},
    {863, "ibm-863"},          {864, "ibm-864"},
    {865, "ibm-865"},          {866, "ibm-866"},
    {869, "ibm-869"},          {874, "windows-874"},
    {932, "windows-932"},      {936, "windows-936"},
    {949, "windows-949"},      {950, "windows-950"},
    {1200, "utf-16le"},        {1201, "utf-16be"},
    {1250, "windows-1250"},    {1251, "windows-1251"},
    {1252, "windows-1252"},    {1253, "windows-1253"},
    {1254, "windows-1254"},    {1255, "windows-1255"},
    {1256, "windows-1256"},    {1257, "windows-1257"},
    {1258, "windows-1258"},    {10000, "macintosh"},
    {10006, "x-mac-greek"},    {10007, "x-mac-cyrillic"},
    {10029, "x-mac-ce"},       {10081, "x-mac-turkish"},
    {20127, "us-ascii"},       {20866, "koi8-r"},
    {21866, "koi8-u"},         {28591, "iso-8859-1"},
    {28592, "iso-8859-2"},     {28593, "iso-8859-3"},
    {28594, "iso-8859-4"},     {28595, "iso-8859-5"},
    {28596, "iso-8859-6"},     {28597, "iso-8859-7"},
    {28598, "iso-8859-8"},     {28599, "iso-8859-9"},
    {28603, "iso-8859-13"},    {28605, "iso-8859-15"},
    {38598, "iso-8859-8-i"},   {50220, "iso-2022-jp"},
    {50221, "iso-2022-jp"},    {50222, "iso-2022-jp"},
    {50225, "iso-2022-kr"},    {50227, "iso-2022-cn"},
    {51932, "euc-jp"},         {51936, "windows-936"},
    {51949, "euc-kr"},         {52936, "hz"},
    {54936, "windows-54936"},  {65000, "utf-7"},
    {65001, "utf-8"},
};

// Stateful encodings: Windows refuses MB_ERR_INVALID_CHARS for them.
bool RefusesErrorFlag(UINT cp) {
  return cp == 50220 || cp == 50221 || cp == 50222 || cp == 50225 || cp == 50227 || cp == 50229 || cp == 52936 ||
         (cp >= 57002 && cp <= 57011) || cp == 65000 || cp == 42;
}

// UTF-16 and UTF-32 are Unicode forms, not multibyte code pages.
bool IsUnicodeForm(UINT cp) { return cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001; }

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

struct Converter {
  std::unique_ptr<UConverter, ConverterCloser> cnv;
  bool single_byte = false;
  // ICU's tables of the IBM-derived code pages (932 and the OEM ones) swap
  // three control codes: 0x1A is U+001C, 0x1C is U+007F and 0x7F is U+001A.
  // Windows keeps the bytes below 0x80 as ASCII in every one of them, and a
  // text that is ASCII must read the same in any such code page, so the
  // three are put back (SwapControls).
  bool ibm_controls = false;
  // Lead bytes of two-byte characters (ucnv_getStarters), for whole-character
  // stepping through 8-bit text.
  std::array<bool, 256> leads{};
};

// The converters of this thread, opened on first use and closed with the
// thread. ICU converters carry state, so they are never shared across threads.
Converter* GetConverter(UINT code_page) {
  thread_local std::unordered_map<UINT, std::unique_ptr<Converter>> cache;
  auto it = cache.find(code_page);
  if (it != cache.end()) return it->second.get();
  const char* name = CodePageConverterName(code_page);
  if (!name) return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* raw = ucnv_open(name, &err);
  if (U_FAILURE(err) || !raw) {
    if (raw) ucnv_close(raw);
    return nullptr;
  }
  auto conv = std::make_unique<Converter>();
  conv->cnv.reset(raw);
  conv->single_byte = ucnv_getMaxCharSize(raw) == 1;
  UConverterType type = ucnv_getType(raw);
  if (type == UCNV_MBCS || type == UCNV_DBCS) {
    UBool starters[256] = {};
    UErrorCode serr = U_ZERO_ERROR;
    ucnv_getStarters(raw, starters, &serr);
    if (U_SUCCESS(serr))
      for (int i = 0; i < 256; ++i) conv->leads[i] = starters[i] != 0;
  }
  if (type == UCNV_MBCS || type == UCNV_SBCS || type == UCNV_DBCS) {
    const char sub = 0x1A;
    UChar u[2] = {};
    UErrorCode uerr = U_ZERO_ERROR;
    conv->ibm_controls = ucnv_toUChars(raw, u, 2, &sub, 1, &uerr) == 1 && u[0] == 0x1C;
    ucnv_reset(raw);
  }
  // Windows writes "?" for characters a code page lacks, after trying its
  // best-fit table; ICU's fallback mappings play the best-fit role. The
  // Unicode forms keep ICU's own substitute (U+FFFD).
  err = U_ZERO_ERROR;
  ucnv_setFallback(raw, true);
  if (type != UCNV_UTF8 && type != UCNV_UTF16_LittleEndian && type != UCNV_UTF16_BigEndian && type != UCNV_UTF7)
    ucnv_setSubstChars(raw, "?", 1, &err);
  Converter* result = conv.get();
  cache.emplace(code_page, std::move(conv));
  return result;
}

// Between ICU's reading of the three swapped control codes and Windows'
// (see Converter::ibm_controls). `to_windows` turns what ICU read into
// what Windows reads; otherwise the other way, for text to be written.
char16_t SwapControl(char16_t c, bool to_windows) {
  if (to_windows) return c == 0x1C ? 0x1A : c == 0x7F ? 0x1C : c == 0x1A ? 0x7F : c;
  return c == 0x1A ? 0x1C : c == 0x1C ? 0x7F : c == 0x7F ? 0x1A : c;
}

bool IsSwappedControl(char16_t c) { return c == 0x1A || c == 0x1C || c == 0x7F; }

// Counts or writes the UTF-16 form of `src`. `dst` null counts only.
// Returns the units, or -1 with `*error` set.
int64_t ToUnicode(UConverter* cnv, bool strict, const char* src, size_t len, char16_t* dst, size_t cap,
                  DWORD* error) {
  UErrorCode err = U_ZERO_ERROR;
  ucnv_resetToUnicode(cnv);
  if (strict)
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  else
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  const char* source = src;
  const char* source_end = src + len;
  if (dst) {
    UChar* target = reinterpret_cast<UChar*>(dst);
    err = U_ZERO_ERROR;
    ucnv_toUnicode(cnv, &target, target + cap, &source, source_end, nullptr, true, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // Stateful converters stop at a full buffer even when what is left is
      // only a closing shift sequence; the buffer is too small only when the
      // rest still gives characters.
      UChar scratch[64];
      UChar* spare = scratch;
      err = U_ZERO_ERROR;
      ucnv_toUnicode(cnv, &spare, scratch + 64, &source, source_end, nullptr, true, &err);
      if (spare != scratch || err == U_BUFFER_OVERFLOW_ERROR) {
        *error = ERROR_INSUFFICIENT_BUFFER;
        return -1;
      }
    }
    if (U_FAILURE(err)) {
      *error = ERROR_NO_UNICODE_TRANSLATION;
      return -1;
    }
    return target - reinterpret_cast<UChar*>(dst);
  }
  // Size query: convert through a scratch buffer and count.
  UChar scratch[1024];
  int64_t total = 0;
  for (;;) {
    UChar* target = scratch;
    err = U_ZERO_ERROR;
    ucnv_toUnicode(cnv, &target, scratch + 1024, &source, source_end, nullptr, true, &err);
    total += target - scratch;
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(err)) {
      *error = ERROR_NO_UNICODE_TRANSLATION;
      return -1;
    }
    return total;
  }
}

int64_t FromUnicode(UConverter* cnv, const char16_t* src, size_t len, char* dst, size_t cap, DWORD* error) {
  UErrorCode err = U_ZERO_ERROR;
  ucnv_resetFromUnicode(cnv);
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  const UChar* source = reinterpret_cast<const UChar*>(src);
  const UChar* source_end = source + len;
  if (dst) {
    char* target = dst;
    err = U_ZERO_ERROR;
    ucnv_fromUnicode(cnv, &target, dst + cap, &source, source_end, nullptr, true, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      *error = ERROR_INSUFFICIENT_BUFFER;
      return -1;
    }
    if (U_FAILURE(err)) {
      *error = ERROR_INVALID_PARAMETER;
      return -1;
    }
    return target - dst;
  }
  char scratch[2048];
  int64_t total = 0;
  for (;;) {
    char* target = scratch;
    err = U_ZERO_ERROR;
    ucnv_fromUnicode(cnv, &target, scratch + sizeof scratch, &source, source_end, nullptr, true, &err);
    total += target - scratch;
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(err)) {
      *error = ERROR_INVALID_PARAMETER;
      return -1;
    }
    return total;
  }
}

size_t WideLength(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

UINT ResolveCodePage(UINT code_page) {
  return (code_page == CP_ACP || code_page == CP_THREAD_ACP) ? GetACP() : code_page;
}

const char* CodePageConverterName(UINT code_page) {
  code_page = ResolveCodePage(code_page);
  for (const NameRow& row : kConverterNames)
    if (row.code_page == code_page) return row.name;
  return nullptr;
}

BOOL IsValidCodePage(UINT code_page) { return GetConverter(ResolveCodePage(code_page)) != nullptr; }

bool IsSingleByteCodePage(UINT code_page) {
  Converter* c = GetConverter(ResolveCodePage(code_page));
  return c && c->single_byte;
}

BOOL IsDBCSLeadByteEx(UINT code_page, BYTE byte) {
  Converter* c = GetConverter(ResolveCodePage(code_page));
  return c && c->leads[byte];
}

int MultiByteToWideChar(UINT code_page, DWORD flags, const char* src, int src_len, char16_t* dst, int dst_len) {
  code_page = ResolveCodePage(code_page);
  if (!src || src_len == 0 || src_len < -1 || dst_len < 0 || (!dst && dst_len != 0) || IsUnicodeForm(code_page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~MB_ERR_INVALID_CHARS) != 0 || (flags != 0 && RefusesErrorFlag(code_page))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  Converter* c = GetConverter(code_page);
  if (!c) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = src_len == -1 ? std::strlen(src) + 1 : static_cast<size_t>(src_len);
  DWORD error = ERROR_SUCCESS;
  int64_t n = ToUnicode(c->cnv.get(), (flags & MB_ERR_INVALID_CHARS) != 0, src, len, dst_len ? dst : nullptr,
                        static_cast<size_t>(dst_len), &error);
  if (n < 0) {
    SetLastError(error);
    return 0;
  }
  if (c->ibm_controls && dst_len) {
    for (int64_t i = 0; i < n; ++i) dst[i] = SwapControl(dst[i], true);
  }
  if (n > INT32_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return static_cast<int>(n);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, const char16_t* src, int src_len, char* dst, int dst_len,
                        const char* default_char, BOOL* used_default_char) {
  code_page = ResolveCodePage(code_page);
  if (!src || src_len == 0 || src_len < -1 || dst_len < 0 || (!dst && dst_len != 0) || IsUnicodeForm(code_page) ||
      default_char || used_default_char) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  Converter* c = GetConverter(code_page);
  if (!c) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = src_len == -1 ? WideLength(src) + 1 : static_cast<size_t>(src_len);
  std::u16string swapped;
  if (c->ibm_controls && std::any_of(src, src + len, IsSwappedControl)) {
    swapped.assign(src, len);
    for (char16_t& ch : swapped) ch = SwapControl(ch, false);
    src = swapped.data();
  }
  DWORD error = ERROR_SUCCESS;
  int64_t n = FromUnicode(c->cnv.get(), src, len, dst_len ? dst : nullptr, static_cast<size_t>(dst_len), &error);
  if (n < 0) {
    SetLastError(error);
    return 0;
  }
  if (n > INT32_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return static_cast<int>(n);
}

HRESULT ConvertINetMultiByteToUnicode(DWORD* /*mode*/, DWORD encoding, const char* src, int* src_len, char16_t* dst,
                                      int* dst_len) {
  Converter* c = encoding == CP_EUC_JP ? GetConverter(CP_EUC_JP) : nullptr;
  if (!c || !src || !dst_len || (src_len && *src_len < 0) || *dst_len < 0) return E_FAIL;
  size_t len = src_len ? static_cast<size_t>(*src_len) : std::strlen(src);
  DWORD error = ERROR_SUCCESS;
  int64_t n = ToUnicode(c->cnv.get(), false, src, len, dst, dst ? static_cast<size_t>(*dst_len) : 0, &error);
  if (n < 0 || n > INT32_MAX) return E_FAIL;
  *dst_len = static_cast<int>(n);
  if (src_len) *src_len = static_cast<int>(len);
  return S_OK;
}

HRESULT ConvertINetUnicodeToMultiByte(DWORD* /*mode*/, DWORD encoding, const char16_t* src, int* src_len, char* dst,
                                      int* dst_len) {
  Converter* c = encoding == CP_EUC_JP ? GetConverter(CP_EUC_JP) : nullptr;
  if (!c || !src || !dst_len || (src_len && *src_len < 0) || *dst_len < 0) return E_FAIL;
  size_t len = src_len ? static_cast<size_t>(*src_len) : WideLength(src);
  DWORD error = ERROR_SUCCESS;
  int64_t n = FromUnicode(c->cnv.get(), src, len, dst, dst ? static_cast<size_t>(*dst_len) : 0, &error);
  if (n < 0 || n > INT32_MAX) return E_FAIL;
  *dst_len = static_cast<int>(n);
  if (src_len) *src_len = static_cast<int>(len);
  return S_OK;
}

}  // namespace platform
