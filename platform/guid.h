// GUID creation (CoCreateGuid) and the registry text form (StringFromGUID2).
#pragma once

#include "platform/com.h"
#include "platform/wide.h"

namespace platform {

// A new random (version 4) GUID from the kernel's random source. Fails only
// when no random bytes can be had.
HRESULT CoCreateGuid(GUID* out);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal, 38 units.
WString GuidToText(const GUID& g);
// Parses the form above (braces required, either letter case); false when
// the text is not one.
bool TextToGuid(WStringView text, GUID* out);

}  // namespace platform
