// URL utilities: bringing web addresses, file URLs and drive paths to one
// comparable form (CKelURL), splitting off a link's fragment, and guessing
// whether undeclared 8-bit web text is in the system ANSI code page or UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/wide.h"

// A URL or path in normalised form: canonicalised (scheme and host in lower
// case, dot segments removed), %xx escapes decoded, and file URLs and drive
// paths turned into local paths. Two addresses of the same page give the
// same text, so a link can be matched with the article saved from it, and
// different addresses give different texts: an escaped address keeps the
// characters the ANSI code page lacks (they travel as UTF-8 escapes through
// the 8-bit form) instead of turning them into "?".
class CKelURL {
 public:
  // No text: an empty normalised text.
  CKelURL() = default;
  explicit CKelURL(platform::WStringView url);

  // The normalised text.
  const platform::WString& Text() const { return text_; }

  // The local path for a drive path ("C:/x.htm") or a file URL, with "/" as
  // separator and without query or fragment; empty for anything else.
  platform::WString ToLocalPath() const;

 private:
  platform::WString text_;
};

// The text before the first "#"; the whole text when there is none.
platform::WString StripFragment(platform::WStringView url);
// The text after the first "#"; empty when there is none.
platform::WString GetFragment(platform::WStringView url);

// The code page undeclared 8-bit text is read in: the system ANSI code page,
// or 65001 when the bytes are not valid in it but are UTF-8. On a
// single-byte ANSI code page, where every byte is valid, text that is valid
// UTF-8 with at least one multibyte sequence counts as UTF-8. Plain ASCII
// and empty text give the ANSI code page. The text ends at its first NUL.
uint32_t GuessTextCodePage(std::string_view bytes);
