// A stand-in for the worker in the publication tests: it takes the worker's
// command line, reports through the real progress channel what the script
// in QS_FAKE_WORKER_SCRIPT says, and exits with the code the script names.
// Steps, separated by '|':
//   status:TEXT  warning:TEXT  error:TEXT  master:POS:MAX  detail:POS:MAX
//   complete     exit:CODE
//   done         deletes the lowest pending entry of the book, as the worker
//                does once it has sent or skipped an entry (the books folder
//                is QS_FAKE_WORKER_BOOKS)
//   wait-cancel  touches the file QS_FAKE_WORKER_MARK, then waits (at most
//                20 s, scaled) until the desktop side asks to stop; exit 3
//                if never
//   wait-term    touches the mark, then waits (at most 20 s, scaled) to be
//                ended
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/uploader_events.h"
#include "desktop/store/book_file.h"
#include "platform/window.h"
#include "tests/support/time_scale.h"

namespace {

std::string Value(int argc, char** argv, const std::string& key) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind(key, 0) == 0) return a.substr(key.size());
  }
  return {};
}

void Touch() {
  const char* mark = std::getenv("QS_FAKE_WORKER_MARK");
  if (mark) std::ofstream(mark) << "waiting\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string hwnd = Value(argc, argv, "/HWND=");
  if (Value(argc, argv, "/BookGUID=").empty() || hwnd.empty()) return 2;
  qs::app::CUploaderEvents events(platform::HwndFromNumber(std::strtoll(hwnd.c_str(), nullptr, 10)));
  events.ClearMessages();
  const char* script = std::getenv("QS_FAKE_WORKER_SCRIPT");
  std::istringstream steps(script ? script : "");
  for (std::string step; std::getline(steps, step, '|');) {
    std::string verb = step.substr(0, step.find(':'));
    std::string arg = step.find(':') == std::string::npos ? "" : step.substr(step.find(':') + 1);
    auto two = [&](int32_t* a, int32_t* b) {
      *a = std::atoi(arg.c_str());
      *b = std::atoi(arg.substr(arg.find(':') + 1).c_str());
    };
    int32_t a = 0, b = 0;
    if (verb == "status") {
      events.OnStatus(platform::Utf8ToWide(arg));
    } else if (verb == "warning") {
      events.OnWarning(platform::Utf8ToWide(arg));
    } else if (verb == "error") {
      events.OnError(platform::Utf8ToWide(arg));
    } else if (verb == "master") {
      two(&a, &b);
      events.OnMasterProgress(a, b);
    } else if (verb == "detail") {
      two(&a, &b);
      events.OnDetailProgress(a, b);
    } else if (verb == "done") {
      const char* books = std::getenv("QS_FAKE_WORKER_BOOKS");
      std::string error;
      auto book = qs::desktop::CQSBookFile::Open(books ? books : "", Value(argc, argv, "/BookGUID="), &error);
      qs::desktop::QSLogRecord first;
      bool existed = false;
      if (!book || !book->GetFirstLog(&first) || !book->DeleteLog(first.id, &existed)) return 4;
    } else if (verb == "complete") {
      events.Complete();
    } else if (verb == "exit") {
      return std::atoi(arg.c_str());
    } else if (verb == "wait-cancel" || verb == "wait-term") {
      Touch();
      auto until = std::chrono::steady_clock::now() + qs::test::Scaled(std::chrono::seconds(20));
      while (!(verb == "wait-cancel" && events.IsCanceled())) {
        if (std::chrono::steady_clock::now() > until) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  return 0;
}
