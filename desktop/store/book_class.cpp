// The book class in the COM class table.
#include "desktop/store/book_class.h"

namespace qs::desktop {

void RegisterBookClass(BooksFolderSource books_folder) {
  platform::RegisterClassFactory(host::CLSID_QSBook, [books_folder](const platform::IID& iid, void** out) {
    platform::ComPtr<host::IQSBook> book = NewBookObject(books_folder);
    return book->QueryInterface(iid, out);
  });
}

void UnregisterBookClass() { platform::UnregisterClassFactory(host::CLSID_QSBook); }

}  // namespace qs::desktop
