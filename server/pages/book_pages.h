// The pages the server writes itself: the list of web books and each
// book's index, its node tree in the order of parent and position, with the
// titles of articles linking to their pages and the attachments to their
// downloads. Everything taken from uploads is escaped.
//
// Addresses, relative to a book's index at /books/<book>/:
//   <node guid>/          the article's index.html
//   attachments/<id>      an attachment, downloaded under its name
#pragma once

#include <string>
#include <vector>

#include "server/store/server_store.h"

namespace qs::server {

// The list of all web books, linking to /books/<guid>/.
std::string RenderBookList(const std::vector<QSBookRecord>& books);

// A book's index. Nodes whose parent is unknown stand at the top level;
// nodes caught in a loop of parents are listed there too, once.
std::string RenderBookIndex(const QSBookRecord& book, const std::vector<QSNodeRecord>& nodes,
                            const std::vector<QSAttachmentRecord>& attachments);

}  // namespace qs::server
