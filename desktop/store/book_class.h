// Registration of the book store as the desktop application's book class,
// so that CoCreateInstance(CLSID_QSBook) in the worker creates a book object
// of the store.
#pragma once

#include "desktop/store/book_objects.h"

namespace qs::desktop {

// Registers the class; books are looked for in the folder `books_folder`
// answers at each OpenBook.
void RegisterBookClass(BooksFolderSource books_folder);
void UnregisterBookClass();

}  // namespace qs::desktop
