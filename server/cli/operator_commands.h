// The operators' commands on a data folder, run while the server is
// stopped or serving (the store takes writers one at a time):
//
//   users list            name, books, bytes stored
//   users remove NAME     the user, their sessions, books and the books' files
//   books list            GUID, owner, title, nodes, bytes stored
//   books remove GUID     the book's records and files
//   reindex [--book GUID] the search index made again from the store and
//                         the published files (one book, or every book)
//
// Lists are tab-separated lines under a header line, sorted by their first
// column, for reading and for scripts alike; a tab or line break in a
// title is written as a space so every record stays one line.
#pragma once

#include <cstdio>
#include <string>

#include "server/cli/server_command_line.h"

namespace qs::server {

// Runs a users list/remove, books list/remove or reindex command, writing its
// output to `out`. False with `error` set when the data folder cannot be
// used or the user or book is unknown.
bool RunOperatorCommand(const QSServerCommand& command, std::FILE* out, std::string* error);

}  // namespace qs::server
