// How `quirestack` finds the book or node a user names on the command line:
// a book by its GUID, a unique prefix of its GUID or its exact title; a node
// by its number, its GUID, a unique GUID prefix or its exact title within
// the book. A full GUID or number wins over a title, a title over a prefix;
// several books or nodes of the winning kind make the name ambiguous.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/store/book_file.h"

namespace qs::desktop {

enum class QSNameResult { kFound, kNotFound, kAmbiguous };

struct QSBookName {
  std::string guid;
  std::string title;
};

// Every readable book in the folder, by title without regard to letter
// case, books of one title by GUID. A folder that does not exist holds no
// books; one that cannot be read gives the system's reason in `error` (when
// given) and the books read before the failure.
std::vector<QSBookName> ListBooks(const std::string& books_folder, std::string* error = nullptr);

// Finds the book `name` names. With kAmbiguous, `candidates` lists the books
// it could mean.
QSNameResult ResolveBook(const std::string& books_folder, const std::string& name, QSBookName* found,
                         std::vector<QSBookName>* candidates);

// Finds the node `name` names in `book`; with kAmbiguous, `candidates`
// lists the nodes it could mean.
QSNameResult ResolveNode(CQSBookFile& book, const std::string& name, QSNodeRecord* found,
                         std::vector<QSNodeRecord>* candidates);

}  // namespace qs::desktop
