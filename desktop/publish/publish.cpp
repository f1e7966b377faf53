// The publication driver of the desktop side (see publish.h): a progress
// window, the worker process, and the stop request through the registry.
#include "desktop/publish/publish.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "desktop/store/book_file.h"
#include "desktop/store/log_text.h"
#include "desktop/publish/share_address.h"
#include "desktop/publish/worker_reports.h"
#include "host/qs_worker_channel.h"
#include "platform/message_window.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "host/server_list_url.h"
#include "util/size_refusal.h"

extern char** environ;

namespace qs::desktop {

namespace {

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
  if (key.Open(platform::HKEY_CURRENT_USER, host::kMessagesKey, platform::KEY_READ) != platform::ERROR_SUCCESS)
    return false;
  platform::WString text;
  r->kind = static_cast<QSReport::Kind>(code);
  switch (code) {
    case QSReport::kMaster:
      return key.QueryDword(host::kValueMasterProgress, &r->position) &&
             key.QueryDword(host::kValueMasterProgressMax, &r->maximum);
    case QSReport::kDetail:
      return key.QueryDword(host::kValueDetailProgress, &r->position) &&
             key.QueryDword(host::kValueDetailProgressMax, &r->maximum);
    case QSReport::kStatus:
    case QSReport::kError:
    case QSReport::kWarning: {
      const char16_t* name = code == QSReport::kStatus  ? host::kValueStatus
                             : code == QSReport::kError ? host::kValueError
                                                        : host::kValueWarning;
      if (!key.QueryString(name, &text)) return false;
      r->text = platform::WideToUtf8(text);
      return true;
    }
    case QSReport::kComplete: {
      uint32_t v = 0;
      return key.QueryDword(host::kValueComplete, &v) && v == 1;
    }
    default:
      return false;
  }
}

// Sets "Canceled" to 1: the worker stops at its next check.
bool AskToStop() {
  platform::RegKey key;
  return key.Create(platform::HKEY_CURRENT_USER, host::kMessagesKey) == platform::ERROR_SUCCESS &&
         key.SetDword(host::kValueCanceled, 1) == platform::ERROR_SUCCESS;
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

// The entry the worker is sending. The worker sends the entries in number
// order and deletes each once it is done with it, sent or skipped, and it
// waits while the window handles a report: during a report the lowest
// pending entry is the one it is working on. Entries added meanwhile have
// higher numbers.
QSEntryName CurrentEntry(CQSBookFile& book) {
  QSEntryName name;
  QSLogRecord log;
  if (!book.GetFirstLog(&log)) return name;
  name.entry = log.id;
  name.type = log.type;
  name.data_id = log.data_id;
  bool attachment = log.type.rfind("Attachment", 0) == 0;
  QSNodeRecord node;
  QSAttachmentRecord at;
  if (!attachment && book.GetNode(log.data_id, &node)) {
    name.title = node.title;
  } else if (attachment && book.GetAttachment(log.data_id, &at)) {
    name.title = at.name;
  } else {
    // Gone from the book: the entry's own text still names it.
    for (const auto& [key, value] : DecodeLogText(log.text))
      if (key == (attachment ? "name" : "title")) name.title = value;
  }
  return name;
}

std::optional<std::string> Param(CQSBookFile& book, const char* name) {
  std::optional<std::string> v;
  if (!book.GetParam(name, &v)) return std::nullopt;
  return v;
}

// An entry the server refused for its size stays first in the log, and
// every later publication would send it again and fail again: the line
// names it and the way out.
std::string WayOutOfSizeRefusal(CQSBookFile& book) {
  QSEntryName entry = CurrentEntry(book);
  if (entry.entry == 0) return {};
  std::string title;
  if (!book.GetTitle(&title) || title.empty()) title = book.Guid();
  if (entry.type.rfind("Attachment", 0) == 0)
    return "The " + DescribeEntry(entry) +
           " is larger than the server takes: delete it (quirestack book delete-attachment \"" + title + "\" " +
           std::to_string(entry.data_id) + ") or attach a smaller file in its place, then publish again.";
  return "The article " + DescribeEntry(entry) +
         " is larger than the server takes: delete the node or make its article smaller, then publish again.";
}

// Where the book's settings send the worker, for the line of a failed run.
std::string TriedText(CQSBookFile& book) {
  std::string text = "server list " + platform::WideToUtf8(ServerListUrl());
  std::string host = Param(book, "Host").value_or("");
  std::optional<std::string> port_setting = Param(book, "HostPort");
  int port = SharePort(port_setting);
  if (host.empty())
    text += ", no server set";
  else if (port == 0)
    text += ", server " + host + " with the unusable port \"" + *port_setting + "\"";
  else
    text += ", server " + HostAndPort(host, port);
  return text;
}

// The web book's address as the settings name it after the run.
std::string AddressOf(CQSBookFile& book) {
  std::string web;
  if (!book.GetWebBookGuid(&web)) return {};
  return WebBookAddress(Param(book, "Host").value_or(""), SharePort(Param(book, "HostPort")), web);
}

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
  // Kept open for the run: the window names skipped entries from it, and
  // the last line reads where the web book went.
  std::unique_ptr<CQSBookFile> book = CQSBookFile::Open(books_folder, book_guid, &error);
  if (!book) {
    err << "quirestack: publish: " << error << "\n";
    return kPublishFailed;
  }
  std::string guid = book->Guid();

  CQSProgressView view(options.mode, out, err, options.width);
  platform::UINT message = platform::RegisterWindowMessageW(host::kMessagesWindowMessage);
  platform::MessageWindow window;
  CQSBookFile* reports_book = book.get();
  bool created = window.Create([&view, message, reports_book](platform::UINT m, platform::WPARAM code, platform::LPARAM) {
    QSReport r;
    if (m != message || !ReadReport(code, &r)) return platform::LRESULT{0};
    if (r.kind == QSReport::kWarning && IsSkipWarning(r.text)) r.entry = CurrentEntry(*reports_book);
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
  outcome.skipped = view.Skips();
  bool worker_ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  bool all_done = view.SawMasterProgress() && outcome.entries == outcome.total;
  if (worker_ok && view.Completed()) {
    if (handled && !all_done)
      outcome.kind = QSPublishOutcome::kCancelled;
    else
      outcome.kind = view.SawMasterProgress() ? QSPublishOutcome::kPublished : QSPublishOutcome::kNothingToDo;
    if (outcome.kind == QSPublishOutcome::kPublished) outcome.address = AddressOf(*book);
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
      outcome.reason = view.LastError().empty() ? "the worker failed without a message" : view.FailureReason();
    if (waited && !worker_ok && IsSizeRefusal(outcome.reason)) {
      std::string way_out = WayOutOfSizeRefusal(*book);
      if (!way_out.empty()) outcome.reason += " " + way_out;
    }
    // A run the worker failed: where it was sent, so a wrong port or a
    // server list without the host shows in the same line.
    if (waited && !WIFSIGNALED(status) && !worker_ok) outcome.tried = TriedText(*book);
  }
  view.Finish(outcome);
  switch (outcome.kind) {
    case QSPublishOutcome::kPublished: return outcome.skipped.empty() ? kPublishOk : kPublishWithSkips;
    case QSPublishOutcome::kNothingToDo: return kPublishOk;
    case QSPublishOutcome::kCancelled: return kPublishCancelled;
    case QSPublishOutcome::kFailed: return kPublishFailed;
  }
  return kPublishFailed;
}

}  // namespace qs::desktop
