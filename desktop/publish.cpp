// The publication driver of the desktop side (see publish.h): a progress
// window, the worker process, and the stop request through the registry.
#include "desktop/publish.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>
#include <vector>

#include "desktop/book_file.h"
#include "platform/message_window.h"
#include "platform/registry.h"
#include "platform/window.h"

extern char** environ;

namespace qs::desktop {

namespace {

// The registry layout and message of the worker's progress channel, as the
// worker writes them.
constexpr char16_t kMessagesKey[] = u"Software\\Brightwend\\Quirestack\\QuirestackBookWebUploader\\Messages";
constexpr char16_t kMessageName[] = u"QuirestackBookWebUploaderMessages";

// How often the loop looks at the worker, the Ctrl-C flag and the bars.
constexpr std::chrono::milliseconds kPollInterval{20};

volatile std::sig_atomic_t g_interrupts = 0;
void OnInterrupt(int) {
  if (g_interrupts < 2) g_interrupts = g_interrupts + 1;
}

// Installs the Ctrl-C handler for the length of the publication and puts
// the previous one back.
class CInterruptGuard {
 public:
  CInterruptGuard() {
    g_interrupts = 0;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_);
  }
  ~CInterruptGuard() { sigaction(SIGINT, &old_, nullptr); }
  CInterruptGuard(const CInterruptGuard&) = delete;
  CInterruptGuard& operator=(const CInterruptGuard&) = delete;

 private:
  struct sigaction old_ {};
};

// Reads the values of one report; false when they are not there.
bool ReadReport(platform::WPARAM code, QSReport* r) {
  platform::RegKey key;
  if (key.Open(platform::HKEY_CURRENT_USER, kMessagesKey, platform::KEY_READ) != platform::ERROR_SUCCESS) return false;
  platform::WString text;
  r->kind = static_cast<QSReport::Kind>(code);
  switch (code) {
    case QSReport::kMaster:
      return key.QueryDword(u"ProgressMasterProgress", &r->position) &&
             key.QueryDword(u"ProgressMasterProgressMax", &r->maximum);
    case QSReport::kDetail:
      return key.QueryDword(u"ProgressDetailProgress", &r->position) &&
             key.QueryDword(u"ProgressDetailProgressMax", &r->maximum);
    case QSReport::kStatus:
    case QSReport::kError:
    case QSReport::kWarning: {
      const char16_t* name = code == QSReport::kStatus ? u"Status" : code == QSReport::kError ? u"Error" : u"Warning";
      if (!key.QueryString(name, &text)) return false;
      r->text = platform::WideToUtf8(text);
      return true;
    }
    case QSReport::kComplete: {
      uint32_t v = 0;
      return key.QueryDword(u"Complete", &v) && v == 1;
    }
    default:
      return false;
  }
}

// Sets "Canceled" to 1: the worker stops at its next check.
bool AskToStop() {
  platform::RegKey key;
  return key.Create(platform::HKEY_CURRENT_USER, kMessagesKey) == platform::ERROR_SUCCESS &&
         key.SetDword(u"Canceled", 1) == platform::ERROR_SUCCESS;
}

// The attributes of a worker in a process group of its own, so Ctrl-C
// reaches only this program, which turns it into a stop request the worker
// honours between two entries.
class CSpawnAttributes {
 public:
  CSpawnAttributes() {
    posix_spawnattr_init(&attr_);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr_, 0);
  }
  ~CSpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  CSpawnAttributes(const CSpawnAttributes&) = delete;
  CSpawnAttributes& operator=(const CSpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace

std::string WorkerBesideThisProgram() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "QuirestackBookWebUploader";
  return (self.parent_path() / "QuirestackBookWebUploader").string();
}

int PublishBook(const std::string& book_guid, const std::string& books_folder, const std::string& worker,
                const QSPublishOptions& options, std::ostream& out, std::ostream& err) {
  std::string error;
  std::string guid;
  {
    auto book = CQSBookFile::Open(books_folder, book_guid, &error);
    if (!book) {
      err << "quirestack: publish: " << error << "\n";
      return kPublishFailed;
    }
    guid = book->Guid();
  }

  CQSProgressView view(options.mode, out, err, options.width);
  platform::UINT message = platform::RegisterWindowMessageW(kMessageName);
  platform::MessageWindow window;
  bool created = window.Create([&view, message](platform::UINT m, platform::WPARAM code, platform::LPARAM) {
    QSReport r;
    if (m != message || !ReadReport(code, &r)) return platform::LRESULT{0};
    view.Report(r);
    return platform::LRESULT{1};
  });
  if (!created) {
    err << "quirestack: publish: cannot open the progress window\n";
    return kPublishFailed;
  }

  CInterruptGuard interrupt;
  std::string guid_arg = "/BookGUID=" + guid;
  std::string hwnd_arg = "/HWND=" + std::to_string(platform::HwndToNumber(window.hwnd()));
  std::string program = worker;
  std::vector<char*> argv{program.data(), guid_arg.data(), hwnd_arg.data(), nullptr};
  pid_t pid = 0;
  int spawned = 0;
  {
    CSpawnAttributes attr;
    spawned = posix_spawn(&pid, program.c_str(), nullptr, attr.get(), argv.data(), environ);
  }
  if (spawned != 0) {
    err << "quirestack: publish: cannot start the worker " << program << ": " << std::strerror(spawned) << "\n";
    return kPublishFailed;
  }

  int handled = 0;  // Ctrl-C presses acted on
  int status = 0;
  bool waited = false;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      waited = true;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (g_interrupts > handled) {
      ++handled;
      if (handled == 1) {
        view.Note(AskToStop() ? "Stopping after the current entry (Ctrl-C again to stop at once)..."
                              : "Cannot ask the worker to stop; Ctrl-C again ends it at once.");
      } else {
        view.Note("Ending the worker now.");
        kill(-pid, SIGTERM);
      }
    }
    view.Tick();
    std::this_thread::sleep_for(kPollInterval);
  }
  // The window goes first, so no report arrives while the last line is
  // written.
  window.Destroy();

  QSPublishOutcome outcome;
  outcome.entries = view.EntriesDone();
  outcome.total = view.EntriesTotal();
  bool worker_ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  bool all_done = view.SawMasterProgress() && outcome.entries == outcome.total;
  if (worker_ok && view.Completed()) {
    if (handled && !all_done)
      outcome.kind = QSPublishOutcome::kCancelled;
    else
      outcome.kind = view.SawMasterProgress() ? QSPublishOutcome::kPublished : QSPublishOutcome::kNothingToDo;
  } else {
    outcome.kind = handled ? QSPublishOutcome::kCancelled : QSPublishOutcome::kFailed;
    if (!waited)
      outcome.reason = "lost track of the worker";
    else if (WIFSIGNALED(status))
      outcome.reason = "the worker ended by signal " + std::to_string(WTERMSIG(status));
    else if (worker_ok)
      // The worker leaves at once, reporting nothing, when another
      // publication is running.
      outcome.reason = "the worker ended without finishing; is another publication running?";
    else
      outcome.reason = view.LastError().empty() ? "the worker failed without a message" : view.LastError();
  }
  view.Finish(outcome);
  switch (outcome.kind) {
    case QSPublishOutcome::kPublished:
    case QSPublishOutcome::kNothingToDo: return kPublishOk;
    case QSPublishOutcome::kCancelled: return kPublishCancelled;
    case QSPublishOutcome::kFailed: return kPublishFailed;
  }
  return kPublishFailed;
}

}  // namespace qs::desktop
