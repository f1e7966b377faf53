// The `quirestack` command: the desktop side's book editing from a shell.
// Books live in the books folder the desktop application uses, one file per
// book; while a book's tracking is on, every change made here adds its
// modification log entries for the next publication.
//
//   quirestack book create TITLE [--guid GUID] [--track]   prints the book GUID
//   quirestack book list                                    GUID and title of every book
//   quirestack book show BOOK                               settings, node tree, attachments
//   quirestack book add-node BOOK TITLE [--parent NODE] [--url URL] [--article FOLDER]
//                                                           prints the node ID
//   quirestack book set-article BOOK NODE FOLDER            FOLDER holds index.html and its resources
//   quirestack book rename-node BOOK NODE TITLE
//   quirestack book delete-node BOOK NODE
//   quirestack book add-attachment BOOK FILE [--name NAME]  prints the attachment ID
//   quirestack book delete-attachment BOOK ATTACHMENT
//   quirestack book set-param BOOK NAME VALUE               a web-share setting (Host, HostPort, ...)
//   quirestack book set-password BOOK NAME PASSWORD         stored encrypted (Password, ProxyPassword)
//   quirestack book track BOOK on|off
//   quirestack book log BOOK                                pending entries: ID, type, data ID, text
//   quirestack publish BOOK                                 runs the worker with a progress display;
//                                                           Ctrl-C asks it to stop
//
// BOOK is the book's GUID in braces.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qs::desktop {

// Exit codes of the command.
inline constexpr int kCliOk = 0;
inline constexpr int kCliFailed = 1;
inline constexpr int kCliUsage = 2;

// Runs one command (`args` without the program name) on the books in
// `books_folder`; results go to `out`, messages to `err`.
int QuirestackMain(const std::vector<std::string>& args, const std::string& books_folder, std::ostream& out,
                   std::ostream& err);

}  // namespace qs::desktop
