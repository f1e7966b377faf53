// `quirestack publish BOOK`: the desktop side of a publication. It opens a
// progress window, starts the worker for the book with that window's
// handle, shows what the worker reports (see progress_view.h) and, on
// Ctrl-C, asks the worker to stop after the entry it is sending; a second
// Ctrl-C ends the worker at once. The desktop side never talks to the
// server itself: only the worker does.
#pragma once

#include <iosfwd>
#include <string>

#include "desktop/publish/progress_view.h"

namespace qs::desktop {

// Exit codes of a publication, also those of `quirestack publish`.
inline constexpr int kPublishOk = 0;         // published, or nothing to publish
inline constexpr int kPublishFailed = 1;     // the worker failed, or could not be started
// Published, but the worker skipped entries it could not send (and deleted
// them): the output names them. The same code as a failure, as something
// the user must look at.
inline constexpr int kPublishWithSkips = 1;
inline constexpr int kPublishCancelled = 130;  // stopped on Ctrl-C (128 + SIGINT, as shells report it)

struct QSPublishOptions {
  QSProgressMode mode = QSProgressMode::kPlain;
  int width = 80;  // terminal columns, for the terminal form
};

// Publishes the book (a canonical book GUID in `books_folder`) with the
// worker program `worker` and waits for it. Returns one of the exit codes
// above; the last line of output says the same in words: what was
// published and the web book's address, or the most specific error of the
// failed step with the server list and server the worker was given.
int PublishBook(const std::string& book_guid, const std::string& books_folder, const std::string& worker,
                const QSPublishOptions& options, std::ostream& out, std::ostream& err);

// The worker program beside the running program.
std::string WorkerBesideThisProgram();

}  // namespace qs::desktop
