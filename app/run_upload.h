// The run driver: one run of the upload engine for one book.
#pragma once

#include "app/upload_engine.h"
#include "platform/wide.h"
#include "platform/window.h"

namespace qs::app {

// Creates the desktop application's book object, opens the book, builds the
// progress channel for `window` (null: nobody listens) and the engine from
// `factory`, runs it and, when the run succeeded, reports "Complete". The
// engine goes first, then the channel, then the book. False when the book
// cannot be created or opened (nothing is reported then), when no engine
// could be made, or when the run failed.
bool RunUpload(const platform::WString& book_guid, platform::HWND window,
               const UploadEngineFactory& factory = DefaultUploadEngineFactory());

}  // namespace qs::app
