// Whole publications that meet faults of the world around the worker: a
// server that breaks off, stalls or floods; the temporary folder's file
// system full or read-only; the registry store and the book file held by
// another process; the progress window gone mid-run; a damaged book file.
// Every run is the real `quirestack publish` starting the real worker, on
// the loopback. What must hold each time: the run ends (bounded), says what
// went wrong, loses no entry, reports nothing half done as done, and the
// next run with the fault gone publishes everything exactly once.
#include <fcntl.h>
#include <poll.h>
#include <lmdb.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <sstream>
#include <vector>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/e2e/bad_server.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bounded_wait.h"

extern char** environ;

namespace qs::test {
namespace {

namespace fs = std::filesystem;
using Fault = BadServer::Fault;

// The worker gives a silent server this long on a quiet machine (the
// default is a minute), scaled like every limit of the suite: far longer
// than any answer of the server takes, so only a stalled server reaches it.
constexpr std::chrono::milliseconds kStall{5000};
constexpr std::chrono::milliseconds kConnect{5000};

// A time-out in milliseconds as the worker's environment setting takes it.
std::string TimeoutSetting(std::chrono::milliseconds quiet) { return std::to_string(Scaled(quiet).count()); }

// How often `needle` occurs in the lines of a --json publication.
bool Says(const Result& run, const std::string& needle) { return run.out.find(needle) != std::string::npos; }

// The diagnostics log of the worker (UTF-16LE in the books folder's
// settings), its ASCII read as text.
fs::path BooksFolder();
std::string DiagnosticsLog() {
  std::string raw = ReadFileBytes(BooksFolder() / "Settings" / "Quirestack.log");
  std::string text;
  for (size_t i = 0; i + 1 < raw.size(); i += 2)
    if (raw[i + 1] == 0) text += raw[i];
  return text;
}

// A publication run as RunProgram runs it, with the peak memory of the
// publication and of the worker it waited for.
struct Measured {
  Result result;
  long max_rss_kb = 0;
};

Measured PublishMeasured(const std::string& book) {
  TempDir io;
  Measured m;
  pid_t pid = StartProgram("quirestack", {"publish", book, "--json"}, io.File("out"));
  if (pid <= 0) return m;
  const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::minutes(2));
  for (;;) {
    int status = 0;
    rusage usage{};
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      if (WIFEXITED(status)) m.result.exit_code = WEXITSTATUS(status);
      // The publication waited for its worker, so the worker's peak is in
      // here too.
      m.max_rss_kb = usage.ru_maxrss;
      break;
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the publication did not end in time";
      kill(pid, SIGKILL);
      WaitChild(pid, &status, "the killed publication");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m.result.out = ReadFileBytes(io.File("out"));
  return m;
}

// A tmpfs of `options` mounted at `where` for the object's life (detached
// on the way out, so a file still open cannot keep it). Mounting needs
// privileges a test run may not have: ok() says whether it worked.
class CScopedTmpfs {
 public:
  CScopedTmpfs(const fs::path& where, const std::string& options) : where_(where) {
    fs::create_directories(where);
    ok_ = mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!ok_) error_ = std::strerror(errno);
  }
  ~CScopedTmpfs() {
    if (ok_) umount2(where_.c_str(), MNT_DETACH);
  }
  CScopedTmpfs(const CScopedTmpfs&) = delete;
  CScopedTmpfs& operator=(const CScopedTmpfs&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // Read-only when `read_only`, else writable again.
  bool SetReadOnly(bool read_only) {
    return mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | (read_only ? MS_RDONLY : 0), nullptr) == 0;
  }
  // Fills the file system with one file until `room` bytes are left free.
  bool FillLeaving(off_t room) {
    int fd = open((where_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(65536, 'f');
    off_t size = 0;
    for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;) size += n;
    bool full = errno == ENOSPC && ftruncate(fd, std::max<off_t>(0, size - room)) == 0;
    close(fd);
    return full;
  }
  void Unfill() { fs::remove(where_ / "filler"); }

 private:
  fs::path where_;
  bool ok_ = false;
  std::string error_;
};

// What a lock holder is told through its environment: which lock
// ("registry" or "book"), the store's path and how long to hold it (ms;
// 0: until let go). It says "ready" on descriptor 3 and lets go when
// descriptor 4 closes.
constexpr char kHoldKindEnv[] = "QS_E2E_HOLD";
constexpr char kHoldPathEnv[] = "QS_E2E_HOLD_PATH";
constexpr char kHoldMsEnv[] = "QS_E2E_HOLD_MS";
constexpr int kHolderReadyFd = 3;
constexpr int kHolderLetGoFd = 4;

// A close-on-exec copy of `fd` numbered 10 or above; `fd` is closed.
int MoveUp(int fd) {
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (high < 0) std::abort();
  close(fd);
  return high;
}

// A process that holds a lock of another program's store. It is this test
// program started afresh in holder mode (see kHolderExit), not a fork of
// this process: the test process has threads (the bad server's), and a
// forked child that needs a lock one of them held at the fork (the
// allocator's, say) waits for it forever. The constructor returns once the
// lock is held (bounded); LetGo (or the destructor) ends the hold, and the
// destructor waits for the process.
class CLockingChild {
 public:
  // `kind`: "registry" or "book". `how_long`: the hold ends by itself after
  // this long; zero: only at LetGo.
  CLockingChild(const std::string& kind, const std::string& path, std::chrono::milliseconds how_long) {
    int ready[2], let_go[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(let_go, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kHoldKindEnv) + "=" + kind);
    env_text.push_back(std::string(kHoldPathEnv) + "=" + path);
    env_text.push_back(std::string(kHoldMsEnv) + "=" + std::to_string(how_long.count()));
    std::vector<char*> env;
    for (auto& t : env_text) env.push_back(t.data());
    env.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The holder's ends moved to 10 and above, so dup2 always makes a new,
    // inherited descriptor 3 or 4 of them.
    ready[1] = MoveUp(ready[1]);
    let_go[0] = MoveUp(let_go[0]);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kHolderReadyFd);
    posix_spawn_file_actions_adddup2(&actions, let_go[0], kHolderLetGoFd);
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    close(let_go[0]);
    let_go_fd_ = let_go[1];
    pollfd fd{ready[0], POLLIN, 0};
    char byte = 0;
    held_ = pid_ > 0 && poll(&fd, 1, static_cast<int>(Scaled(kWaitLimit).count())) == 1 &&
            read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~CLockingChild() {
    LetGo();
    int status = 0;
    if (pid_ > 0 && WaitChild(pid_, &status, "the process holding the lock") == pid_) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was taken and let go";
    }
  }
  CLockingChild(const CLockingChild&) = delete;
  CLockingChild& operator=(const CLockingChild&) = delete;

  bool held() const { return held_; }
  void LetGo() {
    if (let_go_fd_ >= 0) close(let_go_fd_);
    let_go_fd_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int let_go_fd_ = -1;  // closed to end the hold
  bool held_ = false;
};

void SayReady(int fd) {
  if (write(fd, "r", 1) != 1) _exit(9);
}

// In the child: until the parent lets go (at most the scaled wait limit),
// or `how_long` when not zero.
void KeepLock(int let_go_fd, std::chrono::milliseconds how_long) {
  pollfd fd{let_go_fd, POLLIN, 0};
  poll(&fd, 1, static_cast<int>(how_long.count() ? how_long.count() : Scaled(kWaitLimit).count()));
}

// The registry store's writer lock: LMDB lets one write transaction run
// at a time, across processes.
int HoldRegistryWriter(const std::string& path, int ready_fd, int let_go_fd, std::chrono::milliseconds how_long) {
  MDB_env* env = nullptr;
  if (mdb_env_create(&env) != 0) return 2;
  mdb_env_set_mapsize(env, size_t{64} << 20);
  if (mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC | MDB_WRITEMAP | MDB_NOTLS, 0600) != 0) return 3;
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) return 4;
  SayReady(ready_fd);
  KeepLock(let_go_fd, how_long);
  mdb_txn_abort(txn);
  mdb_env_close(env);
  return 0;
}

// The book file locked as a writer of the desktop side would lock it.
int HoldBookExclusive(const std::string& path, int ready_fd, int let_go_fd, std::chrono::milliseconds how_long) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 2;
  // The worker may be reading the book at that moment.
  sqlite3_busy_timeout(db, static_cast<int>(Scaled(kWaitLimit).count()));
  if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) return 3;
  SayReady(ready_fd);
  KeepLock(let_go_fd, how_long);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

// Holder mode: started by CLockingChild, this program holds the lock it
// is told to and exits before any test runs.
int RunLockHolder(const char* kind) {
  const char* path = std::getenv(kHoldPathEnv);
  const char* ms = std::getenv(kHoldMsEnv);
  if (!path || !ms) return 10;
  const std::chrono::milliseconds how_long(std::atol(ms));
  if (std::strcmp(kind, "registry") == 0) return HoldRegistryWriter(path, kHolderReadyFd, kHolderLetGoFd, how_long);
  if (std::strcmp(kind, "book") == 0) return HoldBookExclusive(path, kHolderReadyFd, kHolderLetGoFd, how_long);
  return 11;
}
[[maybe_unused]] const int kHolderExit = [] {
  if (const char* kind = std::getenv(kHoldKindEnv)) _exit(RunLockHolder(kind));
  return 0;
}();

// Orphaned descendants of this process come back to it while the object
// lives, so a worker whose desktop side was killed can still be waited for.
class CScopedSubreaper {
 public:
  CScopedSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~CScopedSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  CScopedSubreaper(const CScopedSubreaper&) = delete;
  CScopedSubreaper& operator=(const CScopedSubreaper&) = delete;
};

// The children of a running process, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::istringstream in(ReadFileBytes("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t child; in >> child;) out.push_back(child);
  return out;
}

fs::path BooksFolder() {
  const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
  return fs::path(docs ? docs : "") / "My Books";
}


class Faults : public PublishFixture {
 protected:
  Result Publish() { return RunProgram("quirestack", {"publish", book_, "--json"}); }
  // The file of this test's book. The books folder belongs to the test
  // process, so the books of the tests run before this one are there too.
  fs::path BookFile() const { return BooksFolder() / (book_ + ".qsbook"); }
  size_t ServerUploads() { return Count(server_->Log(), "/qsweb/api/upload.jsp"); }
  void PointAt(uint16_t port) {
    ASSERT_EQ(RunProgram("quirestack", {"book", "set-param", book_, "HostPort", std::to_string(port)}).exit_code, 0);
  }
  // The whole book is on the server: every page and the attachment listed.
  void ExpectWholeBookServed() {
    const std::string index = Get(*server_, "/books/" + WebBook() + "/");
    for (const char* title : {"Trip notes", "Welcome", "Chapter", "Brewing tea", "Notes", "reading-list.txt"})
      EXPECT_NE(index.find(title), std::string::npos) << title << "\n" << index;
  }

  // Starts `quirestack publish` (output to `out`) with `bad` holding the
  // third upload, and returns once that upload has arrived there: the run
  // is then mid-way at a known point. -1 (a failure recorded) otherwise.
  pid_t StartPublishHeldAtThirdUpload(BadServer& bad, const std::string& out) {
    bad.Misbehave(Fault::kHold, 3);
    pid_t publish = StartProgram("quirestack", {"publish", book_, "--json"}, out);
    if (publish <= 0) {
      ADD_FAILURE() << "quirestack publish did not start";
      return -1;
    }
    if (!WaitUntil([&] { return bad.Faulted() == 1; }, "the third upload to arrive")) return -1;
    return publish;
  }

  ScopedEnv stall_{"QUIRESTACK_STALL_TIMEOUT_MS", TimeoutSetting(kStall)};
  ScopedEnv connect_{"QUIRESTACK_CONNECT_TIMEOUT_MS", TimeoutSetting(kConnect)};
};

// One upload goes through, the next meets the fault: the run fails with the
// fault's messages, the entry that met it and every one after it stay, and
// nothing of it reached the server. After all four, a run against the
// server itself sends what is left, each entry exactly once.
TEST_F(Faults, ABrokenServerFailsTheRunAndKeepsTheEntryForTheNextOne) {
  BadServer bad(server_->port());
  PointAt(bad.port());
  struct Case {
    Fault fault;
    const char* label;
    const char* error;  // the first error the window shows
    const char* logged;  // what the diagnostics log adds
  } cases[] = {  // the huge reply last: its peak is weighed against the others
      {Fault::kCloseMidBody, "connection closed mid-body", "Network error: Failed to send request!", "SendRequest failed!"},
      {Fault::kStatus500NoBlock, "500 without a status block", "Network error: Failed to get status text!",
       "Failed to get status text!"},
      {Fault::kStall, "never answers", "Network error: Failed to send request!", "SendRequest failed!"},
      {Fault::kHugeReply, "100 MB reply", "Network error: Failed to send request!", "Response too large"},
  };
  // Tracking is off until the first run makes the book's entries.
  size_t pending = kSampleEntries;
  size_t sent = 0;
  long quiet_rss_kb = 0;  // the peak of the runs whose replies were small
  // Room for a reply of kMaxResponseBytes in its stream and its decoded
  // copies (and the sanitizer's quarantine of them); half the huge reply.
  constexpr long kRssMarginKb = static_cast<long>(BadServer::kHugeReplyBytes / 1024 / 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    bad.Misbehave(c.fault, bad.Uploads() + 2);
    const int faulted = bad.Faulted();
    const size_t logged_before = DiagnosticsLog().size();
    Measured run = PublishMeasured(book_);
    EXPECT_EQ(run.result.exit_code, 1) << run.result.out;
    EXPECT_EQ(bad.Faulted(), faulted + 1) << DiagnosticsLog();
    const std::string& out = run.result.out;
    size_t first_error = out.find("\"event\":\"error\"");
    ASSERT_NE(first_error, std::string::npos) << out;
    EXPECT_EQ(out.find(c.error), out.find("\"text\":", first_error) + 8) << out;
    EXPECT_TRUE(Says(run.result, "System error: Failed to upload log\"")) << out;
    EXPECT_FALSE(Says(run.result, "\"complete\"")) << out;
    EXPECT_NE(DiagnosticsLog().find(c.logged, logged_before), std::string::npos) << DiagnosticsLog();
    ++sent;
    EXPECT_EQ(Pending(), pending - 1) << "only the upload before the fault is done";
    pending = Pending();
    EXPECT_EQ(ServerUploads(), sent);
    if (c.fault == Fault::kHugeReply) {
      // The reply was cut off, not held: the peak stays within the cap's
      // few copies of the runs with small replies, far below the reply.
      EXPECT_LT(run.max_rss_kb, quiet_rss_kb + kRssMarginKb) << run.max_rss_kb << " KiB against " << quiet_rss_kb;
    } else {
      quiet_rss_kb = std::max(quiet_rss_kb, run.max_rss_kb);
    }
  }

  bad.Misbehave(Fault::kNone);
  Result last = Publish();
  EXPECT_EQ(last.exit_code, 0) << last.out;
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(ServerUploads(), kSampleEntries) << "every entry reached the server once";
  ExpectWholeBookServed();
}

// A server that says "OK" before it has read the body has not got the
// entry. The body of a large attachment cannot all sit in the sockets'
// buffers, so the worker cannot hand it over: it gives up at the stall
// time-out and keeps the entry, whatever the early answer said.
TEST_F(Faults, AnOkGivenBeforeTheBodyIsReadDoesNotCountAsSent) {
  // Incompressible, and more than the loopback's socket buffers hold (the
  // sender's grow to 4 MiB; the receiver's stay small while it reads
  // nothing).
  std::string survey(6u << 20, '\0');
  std::mt19937 random(14);
  for (char& c : survey) c = static_cast<char>(random());
  TempDir files;
  WriteFileBytes(files.File("survey.bin"), survey);
  Result added = RunProgram("quirestack", {"book", "add-attachment", book_, files.File("survey.bin")});
  ASSERT_EQ(added.exit_code, 0);
  const std::string number = added.out.substr(0, added.out.find('\n'));

  BadServer bad(server_->port());
  PointAt(bad.port());
  bad.Misbehave(Fault::kOkWithoutReading, 1, 4u << 20);
  Result run = Publish();
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_EQ(bad.Faulted(), 1);
  EXPECT_TRUE(Says(run, "Network error: Failed to send request!")) << run.out;
  EXPECT_FALSE(Says(run, "\"complete\"")) << run.out;
  EXPECT_EQ(Pending(), 1u) << "the attachment's data, the last entry, stays";
  EXPECT_EQ(ServerUploads(), kSampleEntries + 1);

  bad.Misbehave(Fault::kNone);
  Result again = Publish();
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(Get(*server_, "/books/" + WebBook() + "/attachments/" + number) == survey, true);
}

// The temporary folder, where every article is laid out (its archive is
// built in memory), on a file system that is full, has room for part of an
// article, or is read-only: the run stops at the first article with the
// machine's error, every entry not sent stays, and with the space back the
// next run publishes the rest, each entry once, leaving the folder empty.
TEST_F(Faults, AFullOrReadOnlyTemporaryFolderKeepsTheEntriesForTheNextRun) {
  TempDir root;
  const fs::path tmp = root.path() / "tmp";
  CScopedTmpfs tmpfs(tmp, "size=256k,mode=0700");
  if (!tmpfs.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (" << tmpfs.error() << "); the full and read-only temporary folder runs need one";
  ScopedEnv tmpdir("TMPDIR", tmp.string());

  // The first run makes the book's entries (tracking was off), so the
  // cases that fail before that come later.
  struct Case {
    const char* label;
    bool read_only;
    off_t room;         // bytes left free, when not read-only
    const char* error;  // the first error the window shows
  } cases[] = {
      {"room for one file of the article", false, 4096, "System error: Failed to save html for process: Welcome, "},
      {"no room at all", false, 0, "System error: Failed to get server list, or the host is not in the server list!"},
      {"read-only", true, 0, "System error: Failed to get server list, or the host is not in the server list!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A run first clears the working folders an earlier failed run left;
    // cleared here, they cannot hand the run room the fill took away.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp / "Quirestack", ec))
      if (e.is_directory() && e.path().filename().string().starts_with("{")) fs::remove_all(e.path(), ec);
    ASSERT_TRUE(c.read_only ? tmpfs.SetReadOnly(true) : tmpfs.FillLeaving(c.room));
    Result run = Publish();
    EXPECT_EQ(run.exit_code, 1) << run.out;
    size_t first_error = run.out.find("\"event\":\"error\"");
    ASSERT_NE(first_error, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(c.error, first_error), run.out.find("\"text\":", first_error) + 8) << run.out;
    EXPECT_FALSE(Says(run, "\"complete\"")) << run.out;
    EXPECT_FALSE(Says(run, "\"warning\"")) << "nothing skipped as unpublishable\n" << run.out;
    EXPECT_GT(Pending(), 0u);
    EXPECT_EQ(Pending() + ServerUploads(), kSampleEntries) << "every entry either sent once or kept";
    if (c.read_only)
      ASSERT_TRUE(tmpfs.SetReadOnly(false));
    else
      tmpfs.Unfill();
  }

  Result last = Publish();
  EXPECT_EQ(last.exit_code, 0) << last.out;
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(ServerUploads(), kSampleEntries);
  ExpectWholeBookServed();
  const fs::path folder = tmp / "Quirestack";
  // The server list stays, to be overwritten by the next check.
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"QSWebServerList.xml"});
}

// Another process holds the registry store's writer lock while the worker
// has an upload under way and must report it: the worker (and the window
// reading its reports) wait for the store and go on to the end.
TEST_F(Faults, ARegistryStoreHeldByAnotherWriterMakesTheRunWaitAndFinish) {
  BadServer bad(server_->port());
  PointAt(bad.port());
  TempDir io;
  const pid_t publish = StartPublishHeldAtThirdUpload(bad, io.File("out"));
  ASSERT_GT(publish, 0);
  {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    CLockingChild writer("registry", std::string(config ? config : "") + "/quirestack/registry.mdb",
                         std::chrono::seconds(2));
    ASSERT_TRUE(writer.held());
    bad.Misbehave(Fault::kNone);  // only this upload is held
    bad.Release();
  }
  int status = 0;
  ASSERT_EQ(WaitChild(publish, &status, "the publication"), publish);
  const std::string out = ReadFileBytes(io.File("out"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("\"complete\""), std::string::npos) << out;
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(ServerUploads(), kSampleEntries);
}

// The progress window dies mid-run (its program killed outright): the
// worker goes on without reports, finishes the book and ends by itself.
TEST_F(Faults, AWorkerWhoseWindowDiesMidRunFinishesTheBookAlone) {
  CScopedSubreaper subreaper;
  BadServer bad(server_->port());
  PointAt(bad.port());
  TempDir io;
  const pid_t publish = StartPublishHeldAtThirdUpload(bad, io.File("out"));
  ASSERT_GT(publish, 0);
  std::vector<pid_t> workers = ChildrenOf(publish);
  ASSERT_EQ(workers.size(), 1u);
  kill(publish, SIGKILL);
  int status = 0;
  ASSERT_EQ(WaitChild(publish, &status, "the killed publication"), publish);
  bad.Misbehave(Fault::kNone);  // only this upload is held
  bad.Release();
  // Orphaned, the worker is this process's to wait for.
  ASSERT_EQ(WaitChild(workers[0], &status, "the worker without its window"), workers[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(ServerUploads(), kSampleEntries);
  ExpectWholeBookServed();
}

// Another program holds the book file locked while the worker has an entry
// at the server. For less than the book store's wait (5 s) the worker waits
// and goes on; held until the run is over, the run fails on that entry
// with the store's error and keeps it, and the next run sends it again (the
// server takes a re-sent entry once).
TEST_F(Faults, ABookFileLockedByAnotherProgramIsWaitedForOrFailsTheRunKeepingTheEntries) {
  BadServer bad(server_->port());
  PointAt(bad.port());
  struct Case {
    const char* label;
    std::chrono::milliseconds hold;
    bool finishes;
  } cases[] = {
      {"Locked within the wait", std::chrono::seconds(2), true},
      {"Locked past the wait", std::chrono::milliseconds(0), false},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!first) {
      ASSERT_EQ(RunProgram("quirestack", {"book", "add-node", book_, c.label}).exit_code, 0);
    }
    first = false;
    const size_t uploads = ServerUploads();
    const size_t pending = c.finishes ? kSampleEntries : Pending();
    const int held_before = bad.Faulted();
    bad.Misbehave(Fault::kHold, bad.Uploads() + 1);
    TempDir io;
    pid_t publish = StartProgram("quirestack", {"publish", book_, "--json"}, io.File("out"));
    ASSERT_GT(publish, 0);
    ASSERT_TRUE(WaitUntil([&] { return bad.Faulted() > held_before; }, "an upload to arrive"));
    int status = 0;
    {
      CLockingChild locker("book", BookFile().string(), c.hold);
      ASSERT_TRUE(locker.held());
      bad.Misbehave(Fault::kNone);  // only this upload is held
      bad.Release();
      if (!c.finishes) {
        ASSERT_EQ(WaitChild(publish, &status, "the publication"), publish);
      }
    }
    if (c.finishes) {
      ASSERT_EQ(WaitChild(publish, &status, "the publication"), publish);
    }
    const std::string out = ReadFileBytes(io.File("out"));
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_EQ(ok, c.finishes) << out;
    if (c.finishes) {
      EXPECT_EQ(Pending(), 0u);
      EXPECT_EQ(ServerUploads(), uploads + pending);
    } else {
      EXPECT_NE(out.find("System error: Failed to delete log"), std::string::npos) << out;
      EXPECT_EQ(Pending(), pending) << "the entry the server took is kept";
      EXPECT_EQ(ServerUploads(), uploads + 1);
      Result again = Publish();
      EXPECT_EQ(again.exit_code, 0) << again.out;
      EXPECT_EQ(Pending(), 0u);
      EXPECT_NE(Get(*server_, "/books/" + WebBook() + "/").find(c.label), std::string::npos);
    }
  }
  ExpectWholeBookServed();
}

// A damaged book file (its header, or every page after the first,
// overwritten) ends both the publication and the worker run on it at
// once, with a failure and without a word to the server; the intact file
// put back publishes everything.
TEST_F(Faults, ADamagedBookFileFailsClearlyAndTheIntactOneStillPublishes) {
  // A run that cannot log in makes the book's entries and keeps them.
  uint16_t nobody = 0;
  {
    BadServer gone(server_->port());
    nobody = gone.port();
  }
  PointAt(nobody);
  ASSERT_EQ(Publish().exit_code, 1);
  ASSERT_EQ(Pending(), kSampleEntries);
  const fs::path book = BookFile();
  ASSERT_FALSE(book.empty());
  ASSERT_FALSE(fs::exists(book.string() + "-journal"));
  const std::string intact = ReadFileBytes(book);
  const std::string guid = book.stem().string();
  struct Case {
    const char* label;
    size_t from;
  } cases[] = {{"header overwritten", 0}, {"pages after the first overwritten", 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_GT(intact.size(), c.from);
    std::string damaged = intact;
    for (size_t i = c.from; i < damaged.size(); ++i) damaged[i] = static_cast<char>(0xA5 ^ (i & 0xFF));
    WriteFileBytes(book, damaged);
    Result run = Publish();
    EXPECT_EQ(run.exit_code, 1) << run.out;
    Result worker = RunProgram("QuirestackBookWebUploader", {"/BookGUID=" + guid});
    EXPECT_EQ(worker.exit_code, 255);
    EXPECT_EQ(ServerUploads(), 0u);
  }
  WriteFileBytes(book, intact);
  EXPECT_EQ(Pending(), kSampleEntries);
  PointAt(server_->port());
  Result run = Publish();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(Pending(), 0u);
  ExpectWholeBookServed();
}

}  // namespace
}  // namespace qs::test
