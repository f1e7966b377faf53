// Entry point of the worker QuirestackBookWebUploader. The desktop side
// starts it as: QuirestackBookWebUploader /BookGUID=<guid> /HWND=<handle>.
// The arguments are joined again into the one command-line text the worker
// reads; the time-out settings of the environment are applied and the book
// store is registered as the desktop application's book class before the
// run creates it.
#include <string>

#include "host/global.h"
#include "app/internet_timeouts.h"
#include "app/upload_engine.h"
#include "app/worker.h"
#include "desktop/store/book_class.h"
#include "util/heap_reuse.h"

int main(int argc, char** argv) {
  qs::util::ReuseLargeAllocations();
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line.push_back(' ');
    line += argv[i];
  }
  CQuirestackGlobal& global = QuirestackGlobal();
  qs::app::ApplyInternetTimeoutSettings();
  qs::desktop::RegisterBookClass([&global] { return global.GetBooksFolder(); });
  return qs::app::WorkerMain(platform::Utf8ToWide(line), qs::app::DefaultUploadEngineFactory());
}
