// The program's temporary folder: GetTempPathW (the user's own temporary
// path), then "Quirestack/". Working folders and temporary files of uploads
// go there, so it is created for the user alone (mode 0700) and refused
// when someone else owns it or may look inside: a $TMPDIR may be a folder
// where others can create names first.
#pragma once

#include "platform/wide.h"

// The folder with a trailing '/', created when missing; empty when it
// cannot be had or is not private to the user.
platform::WString ProgramTempFolder();
