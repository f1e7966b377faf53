// The shell's URL functions the system uses to compare addresses:
// UrlCanonicalize (A and W), UrlUnescape (A and W), UrlIsW for file URLs and
// PathCreateFromUrlW. Buffers follow the shell's protocol: `*cch` is the
// capacity in characters on entry and the length written (without the
// terminator) on success; E_POINTER when the result and its terminator do
// not fit, with `*cch` set to the size needed and nothing written.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/win_types.h"

namespace platform {

inline constexpr DWORD URL_UNESCAPE_INPLACE = 0x00100000;

// UrlIsW questions.
inline constexpr int URLIS_URL = 0;
inline constexpr int URLIS_FILEURL = 3;

// Canonical form of a URL, a drive path or a relative reference:
// - the scheme in lower case; for "//" URLs the host too (user name and path
//   keep their case); an http, https or ftp URL without a path gets "/";
// - dot segments removed from the path ("a/./b" -> "a/b", "a/b/../c" ->
//   "a/c"; a relative reference keeps its leading "../", and keeps or gets
//   "./" where it would otherwise read as a scheme, a drive path or a
//   rooted path: "./a:b", "x/../C:/y" -> "./C:/y", "a/..//x" -> ".//x");
// - in http, https, ftp and file URLs and in drive paths, "\" in the path
//   becomes "/"; "file://C:/x" and "file:C:/x" become "file:///C:/x";
// - query and fragment are kept as they are; opaque URLs (mailto:,
//   javascript:, data: ...) keep everything after the scheme;
// - escapes stay escaped, nothing is added, so a text already in canonical
//   form comes back unchanged.
// `flags` must be 0. E_INVALIDARG for null arguments.
HRESULT UrlCanonicalizeW(const char16_t* url, char16_t* canonical, DWORD* cch, DWORD flags);
// The same on 8-bit text in the ANSI code page; bytes above 0x7F are copied
// as they are, and so is the second byte of a two-byte character, even when
// it has the value of "\" or of an ASCII letter.
HRESULT UrlCanonicalizeA(const char* url, char* canonical, DWORD* cch, DWORD flags);

// Replaces every "%" followed by two hexadecimal digits by the unit (W) or
// byte (A) they stand for, query and fragment included; other "%" stay.
// With URL_UNESCAPE_INPLACE the result goes back into `url` (`out` and `cch`
// are ignored); otherwise into `out` with the buffer protocol above.
HRESULT UrlUnescapeW(char16_t* url, char16_t* out, DWORD* cch, DWORD flags);
HRESULT UrlUnescapeA(char* url, char* out, DWORD* cch, DWORD flags);

// URLIS_FILEURL: the text starts with "file:" (any case). URLIS_URL: it
// starts with a scheme of two or more characters and ":". Other questions
// are answered FALSE.
BOOL UrlIsW(const char16_t* url, int question);

// The local path of a file URL, with "/" as separator:
//   file:///C:/dir/x.htm, file://C:/dir/x.htm, file:/C|/dir -> C:/dir/...
//   file:///home/u/x.htm, file://localhost/home/u/x.htm   -> /home/u/x.htm
//   file://server/share/x.htm                             -> //server/share/x.htm
// %xx escapes are decoded (as UTF-8 when they form UTF-8, else one unit
// each); query and fragment stay. E_INVALIDARG for a text that is not a
// file URL.
HRESULT PathCreateFromUrlW(const char16_t* url, char16_t* path, DWORD* cch, DWORD reserved);

}  // namespace platform
