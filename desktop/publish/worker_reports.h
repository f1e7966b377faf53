// What some of the worker's reports mean to the desktop side beyond their
// words. The worker skips an entry it cannot send (its node or attachment is
// gone, its article cannot be packed, or packs empty), reports a warning,
// and then deletes the entry like a sent one: the desktop side is the only
// place left that can tell the user which article did not go out, and why.
//
// The texts matched are the worker's own (host/qs_worker_channel.h); they
// come inside the translated wrappers "System warning: %1" and "System
// error: %1" but are never translated themselves.
#pragma once

#include <string>

namespace qs::desktop {

// True for a warning that says the current entry was skipped.
bool IsSkipWarning(const std::string& text);

// A few words on a reason the user can act on (an error or warning text the
// worker reported for a skipped entry), or empty for any other text.
std::string SkipHint(const std::string& reason);

}  // namespace qs::desktop
