// `quirestack publish BOOK`: the desktop side of a publication. It opens a
// progress window, starts the worker for the book with that window's
// handle, shows what the worker reports (status lines, warnings, errors and
// a progress bar) and asks the worker to stop when the user presses Ctrl-C.
#pragma once

#include <iosfwd>
#include <string>

namespace qs::desktop {

// Publishes the book and waits for the worker. Returns 0 when the worker
// ended with success (published, nothing to publish, or stopped on
// request), 1 otherwise. `worker` is the worker program's path.
int PublishBook(const std::string& book_guid, const std::string& books_folder, const std::string& worker,
                std::ostream& out, std::ostream& err);

// The worker program beside the running program.
std::string WorkerBesideThisProgram();

}  // namespace qs::desktop
