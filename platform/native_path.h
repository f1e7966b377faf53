// Paths between the system's wide text and the bytes the Linux file
// functions take. A Linux file name is any string of bytes; most are UTF-8,
// but a name copied from an old archive or another system may not be. The
// pair below turns every byte string into a wide path and back unchanged,
// so a file listed under a name that is not UTF-8 can still be opened,
// read and deleted by the path the listing gave.
//
// The rule: well-formed UTF-8 becomes the characters it encodes; each byte
// of a sequence that cannot be decoded becomes the unpaired low surrogate
// U+DC80..U+DCFF holding that byte (U+DC00 + byte), and the way back turns
// those surrogates into the raw bytes again. No decoded text can hold such
// a surrogate, so the two never mix up.
//
// Every file-system call of the platform and utility layers goes through
// this pair. Plain text (messages, ZIP entry names, registry values) keeps
// WideToUtf8/Utf8ToWide, whose U+FFFD rule suits text meant for readers.
#pragma once

#include <string>
#include <string_view>

#include "platform/wide.h"

namespace platform {

// The bytes to hand the file functions for a wide path. Surrogates
// U+DC80..U+DCFF standing alone become the byte they hold; any other
// unpaired surrogate (no name read from the disk holds one) becomes U+FFFD.
std::string PathToNative(WStringView path);

// The wide path for bytes the file functions gave (a folder entry, a link
// target, an environment value). PathToNative of the result gives `native`
// back exactly, for every byte string.
WString PathFromNative(std::string_view native);

}  // namespace platform
