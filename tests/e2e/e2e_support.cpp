// The e2e harness: starting the real programs, the server process and the
// sample-book fixture.
#include "tests/e2e/e2e_support.h"

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "tests/support/bounded_wait.h"
#include "tests/support/child_program.h"

namespace qs::test {

namespace fs = std::filesystem;

namespace {

// bin/<program> (or `program` itself when it is an absolute path) with
// standard input and output on the files named (empty: inherited); standard
// error follows standard output when `err_too`.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& in,
            const std::string& out, bool err_too) {
  std::string path = program.starts_with('/') ? program : (BinDir() / program).string();
  ChildStreams streams;
  streams.in = in;
  streams.out = out;
  streams.err_follows_out = err_too;
  return SpawnChild(path, args, streams);
}

}  // namespace

Result RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                  bool err_too) {
  TempDir io;
  const std::string in = io.File("in"), out = io.File("out");
  WriteFileBytes(in, input);
  Result r;
  pid_t pid = Spawn(program, args, in, out, err_too);
  if (pid > 0) {
    int status = 0;
    if (WaitChild(pid, &status, program.c_str(), std::chrono::minutes(5)) == pid && WIFEXITED(status))
      r.exit_code = WEXITSTATUS(status);
  }
  r.out = ReadFileBytes(out);
  return r;
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& out_file) {
  return Spawn(program, args, "/dev/null", out_file, true);
}

ServerProcess::ServerProcess(const fs::path& data, std::vector<std::string> extra, std::string host)
    : data_(data), extra_(std::move(extra)), host_(std::move(host)) {
  Start();
}
ServerProcess::~ServerProcess() { Stop(); }

void ServerProcess::Start() {
  fs::remove(data_ / "port");
  std::vector<std::string> args = {"serve",       "--data", data_.string(), "--host", host_, "--port", port_ ? std::to_string(port_) : "0",
                                   "--port-file", (data_ / "port").string(), "--log", (data_ / "server.log").string()};
  args.insert(args.end(), extra_.begin(), extra_.end());
  pid_ = SpawnChild((BinDir() / "qsweb-server").string(), args);
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(data_ / "port") && fs::file_size(data_ / "port") > 0; },
                        "the server to listen"));
  port_ = static_cast<uint16_t>(std::stoi(ReadFileBytes(data_ / "port")));
}

void ServerProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  WaitChild(pid_, &status, "the server to stop");
  pid_ = 0;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Get(const ServerProcess& server, const std::string& path, int* status) {
  httplib::Client client(server.host(), server.port());
  auto res = client.Get(path);
  if (status) *status = res ? res->status : 0;
  return res ? res->body : std::string();
}

void PublishFixture::SetUp() {
  fs::create_directories(dir_.path() / "server");
  // Few hash rounds: every publication logs in, and the default count costs
  // about 2 s per login under the sanitizers, which is set-up, not what
  // these tests check (the default is checked where adduser is tested).
  ASSERT_EQ(RunProgram("qsweb-server",
                       {"adduser", "ann", "--data", (dir_.path() / "server").string(), "--hash-iterations", "1000"},
                       std::string(kAnnPassword) + "\n")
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
  ASSERT_EQ(
      RunProgram("quirestack", {"book", "add-attachment", book_, (sample / "reading-list.txt").string()}).exit_code, 0);
  Share(kAnnPassword);
}

void PublishFixture::Share(const std::string& password) {
  ASSERT_EQ(RunProgram("quirestack",
                       {"book", "share", book_, "--host", "127.0.0.1", "--port", std::to_string(server_->port()),
                        "--user", "ann"},
                       password + "\n")
                .exit_code,
            0);
}

std::string PublishFixture::WebBook() {
  std::string shown = RunProgram("quirestack", {"book", "show", book_}).out;
  size_t at = shown.find("web book ");
  if (at == std::string::npos) return "";
  std::string guid = shown.substr(at + 9, shown.find('\n', at) - at - 9);
  std::string out;
  for (char c : guid)
    if (c != '{' && c != '}') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

size_t PublishFixture::Pending() {
  std::string log = RunProgram("quirestack", {"book", "log", book_}).out;
  return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
}

Result PublishFixture::PublishNow() { return RunProgram("quirestack", {"publish", book_, "--plain"}); }

}  // namespace qs::test
