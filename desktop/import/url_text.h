// Small operations on the text of web addresses for the desktop side's
// import: schemes, percent escapes, resolving a reference against a base.
// The canonical form the worker compares addresses in is CKelURL
// (util/url.h); these only build addresses, they never compare them.
#pragma once

#include <cstddef>
#include <string>

namespace qs::desktop {

// The length of the scheme with its ':' ("http:" → 5), 0 when there is none.
size_t SchemeLength(const std::string& s);

// `s` with every "%XX" escape decoded; a "%" without two hex digits stays.
std::string PercentDecode(const std::string& s);

// Every byte but unreserved ones (and '/' when `keep_slash`) percent-encoded.
std::string PercentEncode(const std::string& s, bool keep_slash);

// A reference as written in a page made a valid address text: bytes outside
// ASCII, controls, blanks and the characters an address may not hold
// (" < > \ ^ ` { | }) percent-encoded, '\' read as '/', and a '%' that
// starts no escape written as "%25". Valid escapes stay as they are, so an
// address already valid comes out unchanged.
std::string EncodeUrlText(const std::string& reference);

// A path with its "." and ".." segments applied. `escaped` is set when a
// ".." climbs above the start.
std::string RemoveDotSegments(const std::string& path, bool* escaped = nullptr);

}  // namespace qs::desktop
