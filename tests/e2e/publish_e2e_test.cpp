// Whole publications with real processes on the loopback: the reference
// server `qsweb-server` with a user, a book made with `quirestack`, and
// `quirestack publish` starting the worker, as a user runs them. What the
// browser would see is read back from the server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bounded_wait.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace qs::test {
namespace {

namespace fs = std::filesystem;

struct Result {
  int exit_code = -1;
  std::string out;
};

// Runs bin/<program> with `args`, `input` on its standard input; waits for
// it (bounded) and gives its exit code and standard output.
Result RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input = "") {
  TempDir io;
  const std::string in = io.File("in"), out = io.File("out");
  WriteFileBytes(in, input);
  std::string path = (BinDir() / program).string();
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Result r;
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (WaitChild(pid, &status, program.c_str(), std::chrono::minutes(5)) == pid && WIFEXITED(status))
      r.exit_code = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = ReadFileBytes(out);
  return r;
}

// qsweb-server on a free loopback port with its own data folder.
class ServerProcess {
 public:
  explicit ServerProcess(const fs::path& data) : data_(data) { Start(); }
  ~ServerProcess() { Stop(); }

  void Start() {
    fs::remove(data_ / "port");
    std::string path = (BinDir() / "qsweb-server").string();
    std::vector<std::string> words{path, "serve", "--data", data_.string(), "--port", port_ ? std::to_string(port_) : "0",
                                   "--port-file", (data_ / "port").string(), "--log", (data_ / "server.log").string()};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(data_ / "port") && fs::file_size(data_ / "port") > 0; },
                          "the server to listen"));
    port_ = static_cast<uint16_t>(std::stoi(ReadFileBytes(data_ / "port")));
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    WaitChild(pid_, &status, "the server to stop");
    pid_ = 0;
  }
  uint16_t port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Log() const { return ReadFileBytes(data_ / "server.log"); }

 private:
  fs::path data_;
  pid_t pid_ = 0;
  uint16_t port_ = 0;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Get(const ServerProcess& server, const std::string& path, int* status = nullptr) {
  httplib::Client client("127.0.0.1", server.port());
  auto res = client.Get(path);
  if (status) *status = res ? res->status : 0;
  return res ? res->body : std::string();
}

class Publish : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "server");
    ASSERT_EQ(RunProgram("qsweb-server", {"adduser", "ann", "--data", (dir_.path() / "server").string()}, "ann-password\n")
                  .exit_code,
              0);
    server_ = std::make_unique<ServerProcess>(dir_.path() / "server");
    list_url_ = std::make_unique<ScopedEnv>("QUIRESTACK_SERVER_LIST_URL", server_->Base() + "/qsweb/serverlist.xml");

    Result made = RunProgram("quirestack", {"book", "create", "Trip notes"});
    ASSERT_EQ(made.exit_code, 0);
    book_ = made.out.substr(0, made.out.find('\n'));
    const fs::path sample = SourceDir() / "data" / "sample-book";
    ASSERT_EQ(RunProgram("quirestack", {"book", "add-node", book_, "Welcome", "--url", "http://example.org/index.html",
                                 "--article", (sample / "welcome").string()})
                  .exit_code,
              0);
    ASSERT_EQ(RunProgram("quirestack", {"book", "add-node", book_, "Chapter"}).exit_code, 0);
    ASSERT_EQ(RunProgram("quirestack", {"book", "add-node", book_, "Brewing tea", "--parent", "Chapter", "--url",
                                 "http://example.org/tea.html", "--article", (sample / "tea").string()})
                  .exit_code,
              0);
    ASSERT_EQ(RunProgram("quirestack", {"book", "add-node", book_, "Notes", "--parent", "Chapter", "--url",
                                 "http://example.org/notes.html", "--article", (sample / "notes").string()})
                  .exit_code,
              0);
    ASSERT_EQ(RunProgram("quirestack", {"book", "add-attachment", book_, (sample / "reading-list.txt").string()}).exit_code,
              0);
    Share("ann-password");
  }

  void Share(const std::string& password) {
    ASSERT_EQ(RunProgram("quirestack",
                  {"book", "share", book_, "--host", "127.0.0.1", "--port", std::to_string(server_->port()), "--user",
                   "ann"},
                  password + "\n")
                  .exit_code,
              0);
  }
  std::string WebBook() {
    std::string shown = RunProgram("quirestack", {"book", "show", book_}).out;
    size_t at = shown.find("web book ");
    std::string guid = shown.substr(at + 9, shown.find('\n', at) - at - 9);
    std::string out;
    for (char c : guid)
      if (c != '{' && c != '}') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  size_t Pending() {
    std::string log = RunProgram("quirestack", {"book", "log", book_}).out;
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<ScopedEnv> list_url_;
  std::string book_;
};

TEST_F(Publish, ABookIsPublishedWholeThenOnlyItsChangesTravel) {
  Result first = RunProgram("quirestack", {"publish", book_, "--plain"});
  ASSERT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(Pending(), 0u);
  const size_t uploads = Count(server_->Log(), "/qsweb/api/upload.jsp");
  EXPECT_EQ(uploads, 10u) << server_->Log();  // the book, 4 nodes, 3 articles, the attachment and its data

  int status = 0;
  const std::string index = Get(*server_, "/books/" + WebBook() + "/", &status);
  EXPECT_EQ(status, 200);
  for (const char* title : {"Trip notes", "Welcome", "Chapter", "Brewing tea", "Notes", "reading-list.txt"})
    EXPECT_NE(index.find(title), std::string::npos) << title << "\n" << index;

  // Nothing changed: nothing to send.
  Result again = RunProgram("quirestack", {"publish", book_, "--plain"});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(Count(server_->Log(), "/qsweb/api/upload.jsp"), uploads);

  // One edit: one entry, across a restart of the server.
  ASSERT_EQ(RunProgram("quirestack", {"book", "rename-node", book_, "Notes", "Field notes"}).exit_code, 0);
  server_->Stop();
  server_->Start();
  Result third = RunProgram("quirestack", {"publish", book_, "--plain"});
  EXPECT_EQ(third.exit_code, 0) << third.out;
  EXPECT_EQ(Count(server_->Log(), "/qsweb/api/upload.jsp"), uploads + 1);
  EXPECT_NE(Get(*server_, "/books/" + WebBook() + "/").find("Field notes"), std::string::npos);
}

TEST_F(Publish, AWrongPasswordFailsTheLoginAndKeepsEveryEntry) {
  Share("not-the-password");
  Result run = RunProgram("quirestack", {"publish", book_, "--json"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.out.find("Network error: Failed to login."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("not-the-password"), std::string::npos);
  EXPECT_EQ(Count(server_->Log(), "/qsweb/api/upload.jsp"), 0u);
  EXPECT_EQ(Pending(), 10u);
  EXPECT_EQ(server_->Log().find("not-the-password"), std::string::npos);
}

}  // namespace
}  // namespace qs::test
