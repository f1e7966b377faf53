// The publication driver of the desktop side (see publish.h): a progress
// window, the worker process, and the stop request through the registry.
#include "desktop/publish.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>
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
enum : uint64_t { kMaster = 1, kDetail = 2, kStatus = 3, kError = 4, kComplete = 5, kWarning = 6 };

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

// Installs the Ctrl-C handler for the length of the publication and puts
// the previous one back.
class InterruptGuard {
 public:
  InterruptGuard() {
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_);
  }
  ~InterruptGuard() { sigaction(SIGINT, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

bool ReadDword(const platform::RegKey& key, const char16_t* name, uint32_t* value) {
  return key.QueryDword(name, value);
}

// Draws what the worker reports. Called on the window's thread while the
// worker waits for the answer, so the values read are those of the report.
class ProgressView {
 public:
  ProgressView(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  platform::LRESULT Handle(platform::UINT message, platform::WPARAM code) {
    if (message != message_) return 0;
    platform::RegKey key;
    if (key.Open(platform::HKEY_CURRENT_USER, kMessagesKey, platform::KEY_READ) != platform::ERROR_SUCCESS) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    platform::WString text;
    uint32_t pos = 0, max = 0;
    switch (code) {
      case kMaster:
        if (ReadDword(key, u"ProgressMasterProgress", &pos) && ReadDword(key, u"ProgressMasterProgressMax", &max)) {
          EndBar();
          out_ << "Uploaded " << pos << " of " << max << "\n";
        }
        break;
      case kDetail:
        if (ReadDword(key, u"ProgressDetailProgress", &pos) && ReadDword(key, u"ProgressDetailProgressMax", &max))
          DrawBar(pos, max);
        break;
      case kStatus:
        if (key.QueryString(u"Status", &text)) Line(out_, "", text);
        break;
      case kWarning:
        if (key.QueryString(u"Warning", &text)) Line(err_, "warning: ", text);
        break;
      case kError:
        if (key.QueryString(u"Error", &text)) Line(err_, "error: ", text);
        break;
      case kComplete:
        if (ReadDword(key, u"Complete", &pos) && pos == 1) complete_ = true;
        break;
    }
    return 1;
  }

  void SetMessage(platform::UINT m) { message_ = m; }
  bool Complete() {
    std::lock_guard<std::mutex> lock(mutex_);
    return complete_;
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    EndBar();
  }

 private:
  void Line(std::ostream& s, const char* prefix, const platform::WString& text) {
    EndBar();
    s << prefix << platform::WideToUtf8(text) << "\n";
    s.flush();
  }
  void DrawBar(uint32_t pos, uint32_t max) {
    constexpr int kWidth = 40;
    int filled = max ? static_cast<int>(static_cast<uint64_t>(std::min(pos, max)) * kWidth / max) : 0;
    out_ << "\r[" << std::string(static_cast<size_t>(filled), '#') << std::string(static_cast<size_t>(kWidth - filled), '.')
         << "] " << pos << "/" << max;
    out_.flush();
    bar_open_ = true;
  }
  void EndBar() {
    if (bar_open_) out_ << "\n";
    bar_open_ = false;
  }

  std::ostream& out_;
  std::ostream& err_;
  std::mutex mutex_;
  platform::UINT message_ = 0;
  bool bar_open_ = false;
  bool complete_ = false;
};

// Sets "Canceled" to 1: the worker stops at its next check.
void AskToStop() {
  platform::RegKey key;
  if (key.Create(platform::HKEY_CURRENT_USER, kMessagesKey) == platform::ERROR_SUCCESS)
    key.SetDword(u"Canceled", 1);
}

}  // namespace

std::string WorkerBesideThisProgram() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "QuirestackBookWebUploader";
  return (self.parent_path() / "QuirestackBookWebUploader").string();
}

int PublishBook(const std::string& book_guid, const std::string& books_folder, const std::string& worker,
                std::ostream& out, std::ostream& err) {
  std::string error;
  std::string guid;
  {
    auto book = CQSBookFile::Open(books_folder, book_guid, &error);
    if (!book) {
      err << "quirestack: " << error << "\n";
      return 1;
    }
    guid = book->Guid();
  }

  ProgressView view(out, err);
  view.SetMessage(platform::RegisterWindowMessageW(kMessageName));
  platform::MessageWindow window;
  if (!window.Create([&view](platform::UINT m, platform::WPARAM w, platform::LPARAM) { return view.Handle(m, w); })) {
    err << "quirestack: cannot open the progress window\n";
    return 1;
  }

  InterruptGuard interrupt;
  std::string guid_arg = "/BookGUID=" + guid;
  std::string hwnd_arg = "/HWND=" + std::to_string(platform::HwndToNumber(window.hwnd()));
  std::string program = worker;
  std::vector<char*> argv{program.data(), guid_arg.data(), hwnd_arg.data(), nullptr};
  // The worker gets a process group of its own, so Ctrl-C reaches only this
  // program, which turns it into a stop request the worker can honour
  // between two entries.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    err << "quirestack: cannot start " << program << "\n";
    return 1;
  }

  bool asked = false;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    if (g_interrupted && !asked) {
      asked = true;
      view.Finish();
      err << "Stopping after the current entry...\n";
      AskToStop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  window.Destroy();
  view.Finish();

  bool ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (ok && asked)
    out << "Stopped; the rest is left for the next publication.\n";
  else if (ok)
    out << (view.Complete() ? "Published.\n" : "Done.\n");
  else
    err << "quirestack: publication failed\n";
  return ok ? 0 : 1;
}

}  // namespace qs::desktop
