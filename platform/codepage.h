// Code-page conversions: the MultiByteToWideChar / WideCharToMultiByte
// stand-ins on ICU converters, with the Windows code-page numbers, flags and
// last-error codes the callers check, plus the lead-byte test of double-byte
// code pages and the two EUC-JP functions that mlang.dll offered.
//
// One ICU converter is kept open per code page and thread, so a conversion
// costs no converter set-up.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/win_types.h"

namespace platform {

// Code-page pseudo numbers and the ones the system names.
inline constexpr UINT CP_ACP = 0;         // the system ANSI code page
inline constexpr UINT CP_THREAD_ACP = 3;  // the thread's; the same here
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr UINT CP_EUC_JP = 51932;

// MultiByteToWideChar flag: fail on bytes that are not valid in the code page
// instead of replacing them.
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// The ICU converter name for a Windows code page, or null when the code page
// is not one this system converts. CP_ACP and CP_THREAD_ACP are resolved
// first.
const char* CodePageConverterName(UINT code_page);

// Whether the code page can be converted (IsValidCodePage).
BOOL IsValidCodePage(UINT code_page);

// The code page a CP_ACP/CP_THREAD_ACP argument stands for; other numbers
// are returned unchanged.
UINT ResolveCodePage(UINT code_page);

// Converts `src_len` bytes of `src` (-1: up to and including the NUL) into
// UTF-16. With `dst_len` 0 only the number of units needed is returned.
// Returns the units written (the NUL counts when it was part of the input),
// or 0 on failure with the reason in GetLastError:
//   ERROR_INVALID_PARAMETER       unknown code page, null source, a length
//                                 of 0, a null buffer with a non-zero size
//   ERROR_INVALID_FLAGS           flags other than MB_ERR_INVALID_CHARS, or
//                                 that flag for the stateful code pages
//                                 (ISO-2022, HZ, UTF-7) that refuse it
//   ERROR_NO_UNICODE_TRANSLATION  MB_ERR_INVALID_CHARS and an invalid or
//                                 truncated byte sequence
//   ERROR_INSUFFICIENT_BUFFER     `dst_len` is too small
// Without MB_ERR_INVALID_CHARS invalid bytes become U+FFFD.
// UTF-16 (1200/1201) is not a multibyte code page and is refused, as on
// Windows, so 8-bit text that merely declares UTF-16 is never read as such.
int MultiByteToWideChar(UINT code_page, DWORD flags, const char* src, int src_len, char16_t* dst, int dst_len);

// Converts `src_len` UTF-16 units (-1: up to and including the NUL) into the
// code page. Characters the code page lacks take their best-fit form where
// the code page has one, else "?" (lone surrogates become U+FFFD in UTF-8).
// `default_char` and `used_default_char` must be null: the system never uses
// them. Returns the bytes written, or with `dst_len` 0 the bytes needed; 0
// on failure (ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS for any flag,
// ERROR_INSUFFICIENT_BUFFER).
int WideCharToMultiByte(UINT code_page, DWORD flags, const char16_t* src, int src_len, char* dst, int dst_len,
                        const char* default_char, BOOL* used_default_char);

// Whether `byte` starts a two-byte character in the code page (for stepping
// over whole characters of 8-bit text). Always false for single-byte code
// pages, UTF-8 and unknown code pages.
BOOL IsDBCSLeadByteEx(UINT code_page, BYTE byte);

// Whether the code page stores every character in one byte.
bool IsSingleByteCodePage(UINT code_page);

// The EUC-JP conversion functions of mlang.dll. `mode` is the conversion
// state (0 to start); `encoding` must be 51932. A null `src_len` means the
// source is NUL-terminated (the terminator is not converted). With a null
// destination only the size is returned in `*dst_len`. On entry `*dst_len`
// is the destination capacity, on return the count written. S_OK, E_FAIL for
// an unknown encoding or a destination that is too small.
HRESULT ConvertINetMultiByteToUnicode(DWORD* mode, DWORD encoding, const char* src, int* src_len, char16_t* dst,
                                      int* dst_len);
HRESULT ConvertINetUnicodeToMultiByte(DWORD* mode, DWORD encoding, const char16_t* src, int* src_len, char* dst,
                                      int* dst_len);

}  // namespace platform
