// The run driver (see run_upload.h).
#include "app/run_upload.h"

#include "app/uploader_events.h"
#include "platform/com.h"

namespace qs::app {

bool RunUpload(const platform::WString& book_guid, platform::HWND window, const UploadEngineFactory& factory) {
  platform::ComPtr<host::IQSBook> book;
  if (platform::Failed(platform::CoCreateInstance(host::CLSID_QSBook, nullptr, platform::CLSCTX_ALL,
                                                  host::IQSBook::kIID, book.PutVoid())) ||
      !book)
    return false;
  if (platform::Failed(book->OpenBook(book_guid))) return false;

  bool ok = false;
  {
    // Declared in this order so that they go in the reverse one: the engine
    // before the channel it reports to, both before the book.
    CUploaderEvents events(window);
    std::unique_ptr<IUploadEngine> engine = factory ? factory(book.Get(), &events) : nullptr;
    if (engine && engine->Run()) {
      events.Complete();
      ok = true;
    }
  }
  book.Reset();
  return ok;
}

}  // namespace qs::app
