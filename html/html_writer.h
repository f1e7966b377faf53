// Writing a rewritten page back as UTF-8: the page is encoded and its
// character-set declaration replaced by one that names utf-8, placed at the
// start of the head so browsers read it before any text.
#pragma once

#include <string>

#include "platform/wide.h"

// Encodes `page` (wide text, LF line ends) as UTF-8 and fixes its
// Content-Type meta tag with FixContentTypeMeta. A page that already
// declares utf-8 keeps the letter case of that name in the new tag. The
// result has no byte order mark; WriteUtf8TextFile adds it.
std::string SaveHtmlAsUtf8(platform::WStringView page);

// Removes the first meta tag of `bytes` whose http-equiv is Content-Type and
// whose content names a charset (at most one tag; a second declaration, or
// one made with a charset attribute, stays), then inserts
// <meta http-equiv="Content-Type" content="text/html; charset=NAME> with
// `charset` as NAME: after the ">" of the first "<head" with a line break
// before it, or at the very start when there is no head start tag.
void FixContentTypeMeta(std::string& bytes, platform::WStringView charset);
