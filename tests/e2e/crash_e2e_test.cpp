// The worker killed with SIGKILL in the middle of a publication, then run
// again: the book must end published exactly as a clean run publishes it,
// with nothing lost, nothing harmed by an entry that went out twice, and
// nothing left behind. And two publications of one book at once.
//
// The kill points are moments the test itself holds the worker in, so each
// is reached on every run and needs nothing in the worker: the progress
// window (the worker waits in its send until the window answers) and a
// forwarder in front of qsweb-server that keeps a reply back after the
// server has done the work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/uploader_events.h"
#include "platform/message_window.h"
#include "platform/registry.h"
#include "platform/wide.h"
#include "platform/window.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/holding_proxy.h"
#include "tests/support/bounded_wait.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;
using host::kCodeComplete;
using host::kCodeDetailProgress;
using host::kCodeError;
using host::kCodeMasterProgress;
using host::kCodeStatus;

constexpr char kUploadPath[] = "/qsweb/api/upload.jsp";
constexpr char kLoginPath[] = "/qsweb/api/login.jsp";
constexpr char kListPath[] = "/qsweb/serverlist.xml";
// A whole publication under the sanitizers on a busy machine.
constexpr std::chrono::minutes kRunLimit{3};

// One report as the window saw it: the code and the values it announces.
struct Seen {
  uint64_t code = 0;
  std::string text;  // status, error or warning text
  int64_t position = 0, maximum = 0;
};

std::string ReadText(const platform::RegKey& key, const char16_t* name) {
  uint8_t bytes[4096];
  platform::DWORD type = 0, size = sizeof bytes;
  if (platform::RegQueryValueExW(key.get(), name, nullptr, &type, bytes, &size) != platform::ERROR_SUCCESS ||
      type != platform::REG_SZ)
    return "";
  std::u16string text;
  for (platform::DWORD i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  while (!text.empty() && text.back() == 0) text.pop_back();
  return platform::WideToUtf8(text);
}

int64_t ReadNumber(const platform::RegKey& key, const char16_t* name) {
  uint8_t bytes[4];
  platform::DWORD type = 0, size = sizeof bytes;
  if (platform::RegQueryValueExW(key.get(), name, nullptr, &type, bytes, &size) != platform::ERROR_SUCCESS || size != 4)
    return -1;
  return int64_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
}

// The desktop application's progress window as the test plays it: it
// reads every report as the desktop application does and answers at once,
// except the report the kill point names, which it keeps the worker
// waiting on until the test lets go.
class ProgressWindow {
 public:
  using Match = std::function<bool(const Seen&)>;

  // Stops at the `occurrence`-th report `stop` matches (none when null).
  explicit ProgressWindow(Match stop = nullptr, int occurrence = 1)
      : stop_(std::move(stop)),
        occurrence_(occurrence),
        message_(platform::RegisterWindowMessageW(host::kMessagesWindowMessage)) {
    EXPECT_TRUE(
        window_.Create([this](platform::UINT m, platform::WPARAM w, platform::LPARAM) { return Handle(m, w); }));
  }
  ~ProgressWindow() {
    Release();
    window_.Destroy();
  }

  std::string HwndArg() const { return "/HWND=" + std::to_string(platform::HwndToNumber(window_.hwnd())); }
  bool Stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<Seen> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  platform::LRESULT Handle(platform::UINT message, platform::WPARAM code) {
    if (message != message_) return 0;
    Seen seen;
    seen.code = code;
    platform::RegKey key;
    if (key.Open(platform::HKEY_CURRENT_USER, host::kMessagesKey, platform::KEY_READ) == platform::ERROR_SUCCESS) {
      switch (code) {
        case host::kCodeStatus:
          seen.text = ReadText(key, host::kValueStatus);
          break;
        case host::kCodeError:
          seen.text = ReadText(key, host::kValueError);
          break;
        case host::kCodeWarning:
          seen.text = ReadText(key, host::kValueWarning);
          break;
        case host::kCodeDetailProgress:
          seen.position = ReadNumber(key, host::kValueDetailProgress);
          seen.maximum = ReadNumber(key, host::kValueDetailProgressMax);
          break;
        case host::kCodeMasterProgress:
          seen.position = ReadNumber(key, host::kValueMasterProgress);
          seen.maximum = ReadNumber(key, host::kValueMasterProgressMax);
          break;
        default:
          break;
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    reports_.push_back(seen);
    if (stop_ && !stopped_ && stop_(seen) && ++matched_ == occurrence_) {
      stopped_ = true;
      // The worker waits in its send meanwhile; bounded like every wait.
      changed_.wait_for(lock, Scaled(kWaitLimit), [&] { return released_; });
    }
    return 1;
  }

  Match stop_;
  int occurrence_;
  int matched_ = 0;
  platform::UINT message_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false, released_ = false;
  std::vector<Seen> reports_;
  platform::MessageWindow window_;
};

// Report matchers of the kill points.
ProgressWindow::Match Status(const std::string& text) {
  return [text](const Seen& s) { return s.code == host::kCodeStatus && s.text == text; };
}
ProgressWindow::Match Master(int64_t position) {
  return [position](const Seen& s) { return s.code == host::kCodeMasterProgress && s.position == position; };
}
ProgressWindow::Match Detail(std::function<bool(int64_t position, int64_t maximum)> test) {
  return [test](const Seen& s) { return s.code == host::kCodeDetailProgress && test(s.position, s.maximum); };
}
ProgressWindow::Match Complete() {
  return [](const Seen& s) { return s.code == host::kCodeComplete; };
}

// The "msgtype" part of an upload body.
std::string MsgType(const std::string& type) { return "charset=utf-8\r\n\r\n" + type + "\r\n"; }

// Where the worker is killed: at a report the window holds, or while the
// forwarder holds the server's reply to a request.
struct KillPoint {
  std::string name;
  ProgressWindow::Match report;
  std::string reply_path, reply_marker;
  int occurrence = 1;
  // Part of a name the kill leaves in the worker's temporary folder, for
  // the next run to clear; empty when nothing is known to be left.
  std::string leaves;
};

KillPoint AtReport(std::string name, ProgressWindow::Match report, int occurrence = 1) {
  return {std::move(name), std::move(report), "", "", occurrence, ""};
}
KillPoint AtReply(std::string name, std::string path, std::string marker = "", int occurrence = 1) {
  return {std::move(name), nullptr, std::move(path), std::move(marker), occurrence, ""};
}
KillPoint Leaving(KillPoint point, std::string left) {
  point.leaves = std::move(left);
  return point;
}

// What the server shows of the web book: its index page and every file
// below the books folder (folders listed too, so a left-over staging folder
// counts). The same book file published twice gives the same GUIDs, so two
// of these compare directly.
struct ServedBook {
  std::string index;
  std::map<std::string, std::string> files;
};

// Where two served books differ, or "".
std::string Differences(const ServedBook& got, const ServedBook& want) {
  std::string out;
  if (got.index != want.index) out += "index page:\n" + got.index + "\nwanted:\n" + want.index + "\n";
  for (const auto& [path, bytes] : got.files) {
    auto it = want.files.find(path);
    if (it == want.files.end())
      out += "extra: " + path + "\n";
    else if (it->second != bytes)
      out += "differs: " + path + " (" + std::to_string(bytes.size()) + " bytes, wanted " +
             std::to_string(it->second.size()) + ")\n";
  }
  for (const auto& [path, bytes] : want.files)
    if (!got.files.count(path)) out += "missing: " + path + "\n";
  return out;
}

// Everything below `folder`, as relative paths (folders end in "/").
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.insert(fs::relative(it->path(), folder).string() + (it->is_directory() ? "/" : ""));
  return names;
}

std::string Join(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

// The sample book with a large attachment beside it, so one entry's body
// goes out in a couple of hundred pieces, shared through the forwarder.
// Both the book file and the server's data folder are kept as they are
// before the first publication, so every case starts from the same book
// with the same GUIDs and an empty server; a clean publication of that
// book is the reference every case must end equal to.
class Crash : public PublishFixture {
 protected:
  static constexpr const char* kBigName = "big.bin";

  void SetUp() override {
    PublishFixture::SetUp();
    if (HasFatalFailure()) return;
    proxy_ = std::make_unique<HoldingProxy>(server_->port());
    list_url_->Set(ProxyBase() + kListPath);

    // Incompressible bytes: the archive stays about as large as the file.
    std::mt19937 random(14);
    std::string big(200 * 1024, '\0');
    for (char& c : big) c = static_cast<char>(random());
    WriteFileBytes(dir_.path() / kBigName, big);
    ASSERT_EQ(RunProgram("quirestack", {"book", "add-attachment", book_, (dir_.path() / kBigName).string()}).exit_code,
              0);
    ASSERT_EQ(RunProgram("quirestack",
                         {"book", "share", book_, "--host", "127.0.0.1", "--port", std::to_string(proxy_->port()),
                          "--user", "ann"},
                         std::string(kAnnPassword) + "\n")
                  .exit_code,
              0);
    web_book_ = WebBook();
    ASSERT_FALSE(web_book_.empty());

    book_file_ = fs::path(std::getenv("XDG_DOCUMENTS_DIR")) / "My Books" / (book_ + ".qsbook");
    ASSERT_TRUE(fs::exists(book_file_)) << book_file_;
    fs::copy_file(book_file_, dir_.path() / "book-before.qsbook");
    server_->Stop();
    fs::remove(server_->data() / "server.log");
    fs::copy(server_->data(), dir_.path() / "server-before", fs::copy_options::recursive);
    server_->Start();

    // The reference: one clean run.
    const int run = RunToEnd("the clean publication");
    ASSERT_EQ(run, 0);
    ASSERT_EQ(Pending(), 0u);
    reference_ = Served();
    reference_uploads_ = Uploads();
    // The sample book's entries and the large attachment's two.
    ASSERT_EQ(reference_uploads_, kSampleEntries + 2);
    ASSERT_FALSE(reference_.files.empty());
    ASSERT_EQ(Listing(WorkerTemp()), (std::set<std::string>{"QSWebServerList.xml"}));
  }

  std::string ProxyBase() const { return "http://127.0.0.1:" + std::to_string(proxy_->port()); }
  static fs::path WorkerTemp() { return fs::path(std::getenv("TMPDIR")) / "Quirestack"; }

  // The book and the server as before the first publication; the worker's
  // temporary folder empty. The progress channel's values are left as the
  // last run left them, as a killed run leaves them for the next.
  void Restart() {
    server_->Stop();
    fs::remove_all(server_->data());
    fs::copy(dir_.path() / "server-before", server_->data(), fs::copy_options::recursive);
    server_->Start();
    for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(book_file_.string() + suffix);
    fs::copy_file(dir_.path() / "book-before.qsbook", book_file_, fs::copy_options::overwrite_existing);
    fs::remove_all(WorkerTemp());
    proxy_->Release();
    proxy_->ClearAnswered();
  }

  pid_t StartWorker(const ProgressWindow& window) {
    return StartProgram("QuirestackBookWebUploader", {"/BookGUID=" + book_, window.HwndArg()},
                        (dir_.path() / "worker.out").string());
  }

  // Runs the worker without stopping it; its exit code (-1: it did not end
  // normally). The run must end with "Complete" and no error.
  int RunToEnd(const char* what) {
    ProgressWindow window;
    pid_t pid = StartWorker(window);
    int status = 0;
    if (WaitChild(pid, &status, what, kRunLimit) != pid || !WIFEXITED(status)) return -1;
    auto reports = window.Reports();
    EXPECT_FALSE(reports.empty()) << what;
    if (!reports.empty()) {
      EXPECT_EQ(reports.back().code, uint64_t{host::kCodeComplete}) << what;
    }
    for (const auto& r : reports) EXPECT_NE(r.code, uint64_t{host::kCodeError}) << what << ": " << r.text;
    return WEXITSTATUS(status);
  }

  // Runs the worker until it reaches `point` and kills it there with
  // SIGKILL. Fails when the worker ends before.
  void KillAt(const KillPoint& point) {
    SCOPED_TRACE("killed at " + point.name);
    ProgressWindow window(point.report, point.occurrence);
    if (!point.reply_path.empty()) proxy_->HoldReply(point.reply_path, point.reply_marker, point.occurrence);
    pid_t pid = StartWorker(window);
    int status = 0;
    bool ended = false;
    WaitUntil(
        [&] {
          if (window.Stopped() || proxy_->Held()) return true;
          ended = waitpid(pid, &status, WNOHANG) == pid;
          return ended;
        },
        point.name.c_str(), kRunLimit);
    if (ended) {
      ADD_FAILURE() << "the worker ended (status " << status << ") before " << point.name;
    } else {
      kill(pid, SIGKILL);
      ASSERT_EQ(WaitChild(pid, &status, "the killed worker"), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    window.Release();
    proxy_->Release();
    if (!point.leaves.empty()) {
      const std::string left = Join(Listing(WorkerTemp()));
      EXPECT_NE(left.find(point.leaves), std::string::npos) << left;
    }
  }

  ServedBook Served() {
    ServedBook served;
    int status = 0;
    served.index = Get(*server_, "/books/" + web_book_ + "/", &status);
    EXPECT_EQ(status, 200);
    const fs::path books = server_->data() / "books";
    for (const auto& name : Listing(books)) served.files[name] = name.back() == '/' ? "" : ReadFileBytes(books / name);
    return served;
  }

  // Uploads the server answered since the last Restart.
  size_t Uploads() {
    size_t n = 0;
    for (const auto& r : proxy_->Answered()) n += r == std::string("POST ") + kUploadPath;
    return n;
  }

  // Kills the worker at each point in turn, then runs it to the end, and
  // checks what a user would: the book published as a clean run publishes
  // it, its log empty, the temporary folder clean. `resent` is how many
  // entries the server had accepted when a kill came before the worker
  // could delete them; they go out again and must change nothing.
  // With `cancel_left` the killed run also leaves "Canceled" set, as when
  // the user asked to stop and then the worker was ended: a new run is a
  // new request and must not take it for its own.
  void CheckKilledThenRerun(const std::vector<KillPoint>& kills, size_t resent, bool cancel_left = false) {
    std::string what;
    for (const auto& k : kills) what += (what.empty() ? "" : ", then ") + k.name;
    SCOPED_TRACE("killed at " + what + (cancel_left ? " with \"Canceled\" left" : ""));
    Restart();
    for (const auto& k : kills) KillAt(k);
    if (cancel_left) {
      platform::RegKey messages;
      ASSERT_EQ(messages.Create(platform::HKEY_CURRENT_USER, host::kMessagesKey), platform::ERROR_SUCCESS);
      ASSERT_EQ(messages.SetDword(host::kValueCanceled, 1), platform::ERROR_SUCCESS);
    }
    EXPECT_EQ(RunToEnd("the run after the kill"), 0);
    EXPECT_EQ(Pending(), 0u);
    EXPECT_EQ(Differences(Served(), reference_), "");
    EXPECT_EQ(Uploads(), reference_uploads_ + resent);
    EXPECT_EQ(Join(Listing(WorkerTemp())), "QSWebServerList.xml ");
  }

  std::unique_ptr<HoldingProxy> proxy_;
  std::string web_book_;
  fs::path book_file_;
  ServedBook reference_;
  size_t reference_uploads_ = 0;
};

// The run prepares: the server list, the book's entries made while
// tracking is off, the login. Nothing has been sent.
TEST_F(Crash, KilledWhilePreparingThenRunAgainPublishesTheBookWhole) {
  const std::vector<KillPoint> points = {
      AtReport("the host check's start", Status("Checking host...")),
      Leaving(AtReply("the server list's download, answered but not yet received", kListPath),
              "QSWebServerList.xml.part-"),
      AtReport("the start of the log's preparation", Status("Initializing modification logs...")),
      AtReport("the third node's entries (tracking still off)", Status("Brewing tea")),
      AtReport("the last attachment's entries (tracking still off)", Status(kBigName)),
      AtReport("the login's start (every entry made, tracking on)", Status("Login...")),
      AtReply("the login, accepted but not yet received", kLoginPath),
  };
  for (const auto& point : points) CheckKilledThenRerun({point}, 0);
}

// A run killed while it packs an article leaves the article's working
// folder; when the user then deletes the node, no later run packs that
// article again, and the folder must still go.
TEST_F(Crash, AWorkingFolderLeftByAKilledRunGoesEvenWhenItsNodeWasDeleted) {
  Restart();
  KillAt(Leaving(AtReport("the first article's page being rewritten",
                          Detail([](int64_t position, int64_t maximum) { return maximum == 4 && position == 2; })),
                 "}/index.html"));

  ASSERT_EQ(RunProgram("quirestack", {"book", "delete-node", book_, "Welcome"}).exit_code, 0);
  EXPECT_EQ(RunToEnd("the run after the node was deleted"), 0);
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(Join(Listing(WorkerTemp())), "QSWebServerList.xml ");
  const std::string index = Served().index;
  EXPECT_EQ(index.find("Welcome"), std::string::npos) << index;
  EXPECT_NE(index.find("Brewing tea"), std::string::npos) << index;
}

// The run sends: an article being packed, bodies cut anywhere, between
// entries, at the very end.
TEST_F(Crash, KilledWhileSendingThenRunAgainPublishesTheBookWhole) {
  const auto big_body = [](int64_t maximum) { return maximum > 150 * 1024; };
  const KillPoint big_half =
      AtReport("the large attachment's body half sent",
               Detail([&](int64_t position, int64_t maximum) { return big_body(maximum) && 2 * position >= maximum; }));
  const std::vector<KillPoint> points = {
      AtReport("the first entry's start", Status("Uploading modification logs...")),
      AtReport("the first entry deleted", Master(1)),
      Leaving(AtReport("the first article's page being rewritten (its working folder full)",
                       Detail([](int64_t position, int64_t maximum) { return maximum == 4 && position == 2; })),
              "}/index.html"),
      AtReport("the first article packed, nothing sent", Status("Sending request...")),
      AtReport("the first article's body half sent",
               Detail([](int64_t position, int64_t maximum) { return position == 1024 && maximum > 2048; })),
      AtReport("the large attachment's first piece sent",
               Detail([&](int64_t position, int64_t maximum) { return big_body(maximum) && position == 1024; })),
      big_half,
      AtReport("the large attachment's body all but its last piece sent",
               Detail([&](int64_t position, int64_t maximum) {
                 return big_body(maximum) && position < maximum && position + 1024 >= maximum;
               })),
      AtReport("every entry deleted, before \"Complete\"", Master(12)),
      AtReport("\"Complete\" sent", Complete()),
  };
  for (const auto& point : points) CheckKilledThenRerun({point}, 0);
  CheckKilledThenRerun({big_half}, 0, true);
}

// The server applied an entry and answered OK, but the worker never
// deleted it: the next run sends it again, and the server must take it
// without undoing anything.
TEST_F(Crash, KilledAfterTheServerAcceptedAnEntryThenRunAgainChangesNothingTwice) {
  const KillPoint tea_article = AtReply("the second article accepted", kUploadPath, MsgType("NodeDataModified"), 2);
  const struct {
    std::vector<KillPoint> kills;
    size_t resent;
  } cases[] = {
      {{AtReply("the book's entry accepted", kUploadPath, MsgType("BookCreated"))}, 1},
      {{AtReply("the first article accepted", kUploadPath, MsgType("NodeDataModified"))}, 1},
      {{AtReply("the third node accepted", kUploadPath, MsgType("NodeCreated"), 3)}, 1},
      {{AtReply("the large attachment's content accepted (the last entry)", kUploadPath,
                MsgType("AttachmentDataModified"), 2)},
       1},
      // The run after the kill is killed at the same entry again.
      {{tea_article, AtReply("the second article accepted again", kUploadPath, MsgType("NodeDataModified"))}, 2},
  };
  for (const auto& c : cases) CheckKilledThenRerun(c.kills, c.resent);
}

// A second publication of the book while one runs: the worker of the
// second ends at once with 0, sending nothing; the first goes on and sends
// every entry once.
TEST_F(Crash, ASecondPublicationWhileOneRunsEndsAtOnceAndSendsNothing) {
  const struct {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  } seconds[] = {
      {"the worker", "QuirestackBookWebUploader", {"/BookGUID=" + book_, "/HWND=0"}, 0, ""},
      {"quirestack publish", "quirestack", {"publish", book_, "--plain"}, 1, "is another publication running?"},
  };
  for (const auto& second : seconds) {
    SCOPED_TRACE(second.what);
    Restart();
    // The first run waits after its third entry.
    ProgressWindow first_window(Master(3));
    pid_t first = StartWorker(first_window);
    ASSERT_TRUE(WaitUntil([&] { return first_window.Stopped(); }, "the first run's third entry", kRunLimit));
    const size_t answered = proxy_->Answered().size();

    // Standard error too: that is where the desktop side says why.
    const fs::path out = dir_.path() / "second.out";
    pid_t pid = StartProgram(second.program, second.args, out.string());
    int second_status = 0;
    ASSERT_EQ(WaitChild(pid, &second_status, second.what), pid);
    const std::string said = ReadFileBytes(out);
    EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == second.exit_code) << second_status << said;
    EXPECT_NE(said.find(second.says), std::string::npos) << said;
    EXPECT_EQ(proxy_->Answered().size(), answered);

    first_window.Release();
    int status = 0;
    ASSERT_EQ(WaitChild(first, &status, "the first run", kRunLimit), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(first_window.Reports().back().code, uint64_t{host::kCodeComplete});
    EXPECT_EQ(Uploads(), reference_uploads_);
    EXPECT_EQ(Pending(), 0u);
    EXPECT_EQ(Differences(Served(), reference_), "");
  }
}

// While an entry is on its way to the server the worker holds no lock of
// the book: an edit by the desktop side goes through at once, without
// waiting.
TEST_F(Crash, TheBookTakesAnEditAtOnceWhileAnArticleIsOnItsWay) {
  Restart();
  ProgressWindow window;
  proxy_->HoldReply(kUploadPath, MsgType("NodeDataModified"), 1);
  pid_t pid = StartWorker(window);
  ASSERT_TRUE(WaitUntil([&] { return proxy_->Held(); }, "the first article's reply held", kRunLimit));

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(book_file_.c_str(), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  // No busy time-out: a lock still held makes the commit fail at once.
  EXPECT_EQ(sqlite3_exec(db.get(),
                         "BEGIN IMMEDIATE; INSERT INTO params(name, value) VALUES('EditedDuringUpload', '1'); COMMIT",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db.get());
  db.reset();

  // The held reply is dropped: that run fails, and the next one sends the
  // book whole.
  proxy_->Release();
  int status = 0;
  ASSERT_EQ(WaitChild(pid, &status, "the run whose reply was dropped", kRunLimit), pid);
  EXPECT_EQ(RunToEnd("the next run"), 0);
  EXPECT_EQ(Pending(), 0u);
}

}  // namespace
}  // namespace qs::test
