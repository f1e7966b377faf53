// The qsweb-server program itself: adduser with the password on standard
// input, serving on a port it picks and prints, and a clean stop on SIGINT
// and SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "server/auth/password_hash.h"
#include "server/auth/session_token.h"
#include "server/auth/user_accounts.h"
#include "server/store/sqlite_server_store.h"
#include "server/store/store_factory.h"
#include "tests/server/server_harness.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/child_program.h"

extern char** environ;

using namespace qs::test;

namespace {

// A child process with its standard input, output and error on pipes.
class CChild {
 public:
  // `extra_env` ("NAME=value") is added to this process's environment.
  explicit CChild(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::string program = (BinDir() / "qsweb-server").string();
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = extra_env;
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~CChild() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseInput();
    close(out_);
    close(err_);
  }
  void Write(const std::string& text) {
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // Reads standard output until `marker` has arrived or 60 s (scaled) have
  // passed.
  std::string ReadUntil(const std::string& marker) {
    auto deadline = std::chrono::steady_clock::now() + qs::test::Scaled(std::chrono::seconds(60));
    while (out_text_.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      out_text_.append(buf, static_cast<size_t>(n));
    }
    return out_text_;
  }
  // Standard error up to its end (the child's exit), read for at most 60 s (scaled).
  std::string ReadErrorToEnd() {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + qs::test::Scaled(std::chrono::seconds(60));
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{err_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(err_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }
  // The exit code, or -1000 when it did not exit within 60 s (scaled).
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + qs::test::Scaled(std::chrono::seconds(60));
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1000;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string out_text_;
};

// A "VmHWM:"-style field of a process's status, in KiB, or -1.
long StatusKiB(pid_t pid, const std::string& field) {
  std::string status = ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("\n" + field);
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 1 + field.size());
}

int PortFrom(const std::string& output) {
  size_t at = output.find("\nport ");
  return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + 6);
}

}  // namespace

TEST(ServerProgram, AddUserTakesThePasswordFromStandardInputAndTheServerAcceptsIt) {
  TempDir temp;
  std::string data = temp.File("data");
  {
    CChild add({"adduser", "ann", "--data", data});
    add.Write("pa ss&word\n");
    add.CloseInput();
    EXPECT_EQ(add.Wait(), 0);
  }
  {
    CChild again({"adduser", "ann", "--data", data});
    again.Write("other\n");
    again.CloseInput();
    EXPECT_EQ(again.Wait(), 1) << "the name is taken";
  }
  {
    CChild empty({"adduser", "bob", "--data", data});
    empty.CloseInput();
    EXPECT_EQ(empty.Wait(), 1) << "no password";
  }
  {
    CChild quick({"adduser", "cid", "--data", data, "--hash-iterations", "1000"});
    quick.Write("cid-pw\n");
    quick.CloseInput();
    EXPECT_EQ(quick.Wait(), 0);
  }
  qs::server::CSqliteServerStore store;
  std::string error;
  ASSERT_TRUE(store.Open(data, &error)) << error;
  auto user = store.FindUser("ann");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->password_hash.rfind("pbkdf2-sha256$600000$", 0), 0u);
  EXPECT_FALSE(store.FindUser("bob"));
  auto cid = store.FindUser("cid");
  ASSERT_TRUE(cid);
  EXPECT_EQ(cid->password_hash.rfind("pbkdf2-sha256$1000$", 0), 0u) << "the count chosen for that user";

  CChild server({"--data", data, "--port", "0", "--log", temp.File("requests.log")});
  int port = PortFrom(server.ReadUntil("\nport "));
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(qs::test::Scaled(std::chrono::seconds(60)));
  EXPECT_NE(LogIn(client, "ann", "pa ss&word"), "");
  EXPECT_NE(LogIn(client, "cid", "cid-pw"), "");
  kill(server.pid(), SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  std::string log = ReadFileBytes(temp.File("requests.log"));
  EXPECT_NE(log.find("POST /qsweb/api/login.jsp 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("pa ss"), std::string::npos);
}

TEST(ServerProgram, StopsCleanlyOnInterruptAndTerminate) {
  for (int sig : {SIGINT, SIGTERM}) {
    TempDir temp;
    CChild server({"--data", temp.File("data"), "--port", "0", "--port-file", temp.File("port")});
    std::string out = server.ReadUntil("\nport ");
    int port = PortFrom(out);
    ASSERT_GT(port, 0) << out;
    EXPECT_EQ(ReadFileBytes(temp.File("port")), std::to_string(port) + "\n");
    httplib::Client client("127.0.0.1", port);
    auto list = client.Get("/qsweb/serverlist.xml");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    kill(server.pid(), sig);
    EXPECT_EQ(server.Wait(), 0) << sig;
    EXPECT_NE(server.ReadUntil("stopped").find("qsweb-server: stopped"), std::string::npos);
  }
}

TEST(ServerProgram, RefusesAPortInUse) {
  CRunningServer running;
  TempDir temp;
  CChild server({"--data", temp.File("data"), "--port", std::to_string(running.port())});
  EXPECT_EQ(server.Wait(), 1);
  std::string error = server.ReadErrorToEnd();
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(running.port()) + ": Address already in use"),
            std::string::npos)
      << error;
}

TEST(ServerProgram, TellsItsVersion) {
  CChild version({"--version"});
  std::string out = version.ReadUntil("\n");
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(out.rfind("qsweb-server ", 0), 0u) << out;
  ASSERT_GT(out.size(), 14u) << out;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(out[13]))) << out;
}

namespace {

// Runs the program to its end; its exit code and standard output.
std::pair<int, std::string> RunProgram(const std::vector<std::string>& args, const std::string& input = "") {
  CChild child(args);
  if (!input.empty()) child.Write(input);
  child.CloseInput();
  std::string out = child.ReadUntil(std::string(1, '\0'));  // to the end
  return {child.Wait(), out};
}

// The arguments with the store of `server` named: its database, when it
// has one.
std::vector<std::string> On(const CRunningServer& server, std::vector<std::string> args) {
  if (!server.store_location().database.empty()) {
    args.push_back("--database");
    args.push_back(server.store_location().database);
  }
  return args;
}

}  // namespace

TEST(ServerProgram, OperatorsListAndRemoveUsersAndBooks) {
  const std::string ann_book = "{0A000000-0000-0000-0000-00000000000A}";
  const std::string bob_book = "{0B000000-0000-0000-0000-00000000000B}";
  const std::string node = "{A1000000-0000-0000-0000-000000000001}";
  // The commands run beside a serving server, as an operator would run
  // them.
  CRunningServer running;
  std::string data = running.data_dir(), bob_session;
  {
    running.AddUser("ann", "ann-pw");
    running.AddUser("bob", "bob-pw");
    auto client = running.Client();
    std::string ann = LogIn(*client, "ann", "ann-pw"), bob = LogIn(*client, "bob", "bob-pw");
    std::string article = WriterZip({{"index.html", std::string(1000, 'a')}, {"i_files/p.png", "12345"}});
    std::string attachment = WriterZip({{"7", "seven"}});
    for (const auto& [cookie, upload] : std::vector<std::pair<std::string, QSTestUpload>>{
             {ann, {ann_book, "1", "BookCreated", "title=Ann%09tabbed"}},
             {ann, {ann_book, "2", "NodeDataModified", MsgText({{"guid", node}}), &article}},
             {ann, {ann_book, "3", "AttachmentDataModified", MsgText({{"id", "7"}, {"name", "s.txt"}}), &attachment}},
             {bob, {bob_book, "1", "BookCreated", "title=Bob"}},
             {bob, {bob_book, "2", "NodeDataModified", MsgText({{"guid", node}}), &article}},
         }) {
      ASSERT_EQ(StatusOf(PostUpload(*client, cookie, upload)), "OK") << upload.msgtype;
    }
    bob_session = bob.substr(bob.find('=') + 1);
    running.AddUser("cid", "cid-pw");
  }

  EXPECT_EQ(RunProgram(On(running, {"users", "list", "--data", data})),
            std::make_pair(0, std::string("name\tbooks\tbytes\nann\t1\t1010\nbob\t1\t1005\ncid\t0\t0\n")));
  EXPECT_EQ(RunProgram(On(running, {"books", "list", "--data", data})),
            std::make_pair(0, std::string("guid\towner\ttitle\tnodes\tbytes\tvisibility\n"
                                          "0a000000-0000-0000-0000-00000000000a\tann\tAnn tabbed\t1\t1010\tpublic\n"
                                          "0b000000-0000-0000-0000-00000000000b\tbob\tBob\t1\t1005\tpublic\n")));

  EXPECT_EQ(RunProgram(On(running, {"books", "visibility", "{0B000000-0000-0000-0000-00000000000B}", "private", "--data",
                                    data})),
            std::make_pair(0, std::string("qsweb-server: book 0b000000-0000-0000-0000-00000000000b is private\n")));
  EXPECT_EQ(running.OpenStore()->FindBook("0b000000-0000-0000-0000-00000000000b")->visibility,
            qs::server::QSVisibility::kPrivate);
  EXPECT_EQ(RunProgram(On(running, {"books", "visibility", "{0C000000-0000-0000-0000-00000000000C}", "private", "--data",
                                    data})).first,
            1);

  // Unknown names are errors; nothing changes.
  EXPECT_EQ(RunProgram(On(running, {"users", "remove", "zed", "--data", data})).first, 1);
  EXPECT_EQ(RunProgram(On(running, {"books", "remove", "{0C000000-0000-0000-0000-00000000000C}", "--data", data})).first,
            1);
  EXPECT_EQ(RunProgram(On(running, {"books", "remove", "not-a-guid", "--data", data})).first, 1);
  EXPECT_EQ(RunProgram(On(running, {"users", "list", "--data", data + "/missing"})).first, 1);

  EXPECT_EQ(RunProgram(On(running, {"users", "remove", "bob", "--data", data})).first, 0);
  EXPECT_EQ(RunProgram(On(running, {"books", "remove", ann_book, "--data", data})).first, 0);  // any spelling
  EXPECT_EQ(FilesBelow(data + "/books"), std::vector<std::string>{});
  EXPECT_EQ(
      RunProgram(On(running, {"users", "passwd", "cid", "--data", data, "--hash-iterations", "1000"}), "new-pw\n").first,
      0);
  EXPECT_EQ(RunProgram(On(running, {"users", "list", "--data", data})),
            std::make_pair(0, std::string("name\tbooks\tbytes\nann\t0\t0\ncid\t0\t0\n")));
  EXPECT_EQ(RunProgram(On(running, {"books", "list", "--data", data})),
            std::make_pair(0, std::string("guid\towner\ttitle\tnodes\tbytes\tvisibility\n")));

  auto store = running.OpenStore();
  EXPECT_FALSE(store->FindUser("bob"));
  EXPECT_FALSE(store->FindSessionUser(qs::server::SessionTokenDigest(bob_session), 0)) << "the sessions went too";
  auto cid = store->FindUser("cid");
  ASSERT_TRUE(cid);
  EXPECT_TRUE(qs::server::VerifyPassword("new-pw", cid->password_hash));
}

// The search index holds nothing that cannot be made again: lost (here
// every page of the book removed from it behind the server's back), it is
// made again from the store and the published files by `reindex`, beside
// the serving server.
TEST(ServerProgram, ReindexMakesTheSearchIndexAgainFromThePublishedFiles) {
  const std::string book = "{0E000000-0000-0000-0000-00000000000E}";
  const std::string canonical = "0e000000-0000-0000-0000-00000000000e";
  const std::string first = "{E1000000-0000-0000-0000-000000000001}";
  const std::string second = "{E2000000-0000-0000-0000-000000000002}";
  CRunningServer running;
  running.AddUser("ann", "ann-pw");
  auto client = running.Client();
  std::string ann = LogIn(*client, "ann", "ann-pw");
  std::string one = WriterZip({{"index.html", "<p>quokka lives here</p>"}});
  std::string two = WriterZip({{"index.html", "<p>numbat and quokka</p>"}});
  for (const auto& upload : std::vector<QSTestUpload>{
           {book, "1", "BookCreated", "title=Animals"},
           {book, "2", "NodeCreated",
            MsgText({{"guid", first}, {"parent", ""}, {"position", "0"}, {"type", "1"}, {"title", "Marsupial one"}})},
           {book, "3", "NodeDataModified", MsgText({{"guid", first}}), &one},
           {book, "4", "NodeDataModified", MsgText({{"guid", second}, {"title", "Marsupial two"}}), &two},
       }) {
    ASSERT_EQ(StatusOf(PostUpload(*client, ann, upload)), "OK") << upload.msgtype;
  }
  auto found = [&](const std::string& query) {
    auto r = client->Get(("/books/" + canonical + "/search?q=" + query).c_str());
    size_t hits = 0;
    const std::string link = "<li><a href=\"/books/" + canonical + "/read/";
    for (size_t at = r ? r->body.find(link) : std::string::npos; at != std::string::npos; at = r->body.find(link, at + 1))
      ++hits;
    return hits;
  };
  ASSERT_EQ(found("quokka"), 2u);

  qs::server::QSStores stores;
  std::string error;
  ASSERT_TRUE(qs::server::OpenServerStores(running.store_location().database, running.data_dir(), &stores, &error))
      << error;
  ASSERT_TRUE(stores.search->RemoveBook(canonical));
  ASSERT_EQ(found("quokka"), 0u);

  std::string data = running.data_dir();
  EXPECT_EQ(RunProgram(On(running, {"reindex", "--book", "{0C000000-0000-0000-0000-00000000000C}", "--data", data})).first,
            1);
  EXPECT_EQ(RunProgram(On(running, {"reindex", "--book", book, "--data", data})),
            std::make_pair(0, std::string("qsweb-server: indexed 2 pages of 1 book\n")));
  const struct {
    const char* query;
    size_t hits;
  } cases[] = {{"quokka", 2}, {"numbat", 1}, {"marsupial", 2}, {"two", 1}, {"nothing", 0}};
  for (const auto& c : cases) EXPECT_EQ(found(c.query), c.hits) << c.query;
  // Every book, and again: the same pages, once each.
  EXPECT_EQ(RunProgram(On(running, {"reindex", "--data", data})),
            std::make_pair(0, std::string("qsweb-server: indexed 2 pages of 1 book\n")));
  for (const auto& c : cases) EXPECT_EQ(found(c.query), c.hits) << c.query;
}

// A 100 MiB upload, allowed, streams to a file: the server's peak memory
// grows by far less than the body. The server runs as its own process so
// its peak is its own; the address sanitizer's quarantine of freed memory
// (which would hold hundreds of MiB resident whatever the code does) is
// turned off for it.
TEST(ServerProgram, ALargeUploadStreamsWithoutGrowingItsMemory) {
  TempDir temp;
  std::string data = temp.File("data");
  std::string error;
  ASSERT_TRUE(qs::server::AddServerUser(data, "ann", "ann-pw", &error, kTestIterations)) << error;
  CChild server({"--data", data, "--port", "0"}, {"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0"});
  int port = PortFrom(server.ReadUntil("\nport "));
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(qs::test::Scaled(std::chrono::seconds(60)));
  std::string ann = LogIn(client, "ann", "ann-pw");
  const std::string book = "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
  ASSERT_EQ(StatusOf(PostUpload(client, ann, {book, "1", "AttachmentCreated", MsgText({{"id", "1"}, {"name", "a"}})})),
            "OK");
  std::string request;
  {
    std::string bytes(100u << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
    std::string zip = RawZip({{"1", bytes}});
    auto [body, type] = UploadBody({book, "2", "AttachmentDataModified", MsgText({{"id", "1"}}), &zip, ""});
    request = "POST /qsweb/api/upload.jsp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " + ann +
              "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  long before = StatusKiB(server.pid(), "VmHWM:");
  std::string reply = RawRequest(port, request);
  long after = StatusKiB(server.pid(), "VmHWM:");
  EXPECT_NE(reply.find("QSStatusBeginOKQSStatusEnd"), std::string::npos) << reply.substr(0, 300);
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 40 * 1024) << "KiB of peak memory added by a 100 MiB upload";
  kill(server.pid(), SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

namespace {

// The soft and hard open-file limits /proc shows for a process, or -1.
std::pair<long, long> OpenFileLimits(pid_t pid) {
  std::string limits = ReadFileBytes("/proc/" + std::to_string(pid) + "/limits");
  size_t at = limits.find("Max open files");
  if (at == std::string::npos) return {-1, -1};
  long soft = -1, hard = -1;
  std::sscanf(limits.c_str() + at + 14, "%ld %ld", &soft, &hard);
  return {soft, hard};
}

}  // namespace

// Started under a soft descriptor limit of 256 and a hard one of 1,024, the
// server raises the soft limit to the hard one and keeps its connection
// cap below it (each connection may need its socket and a file): of many
// more connections than descriptors, each is either answered or closed at
// once; none is left waiting unaccepted, or accepted with no descriptor
// left to serve it.
TEST(ServerProgram, RaisesItsDescriptorLimitAndCapsConnectionsBelowIt) {
  constexpr long kHard = 1024;
  constexpr int kConnections = 1400;
  struct rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  // This process holds every connection at once.
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < static_cast<rlim_t>(kConnections + 200))
    GTEST_SKIP() << "the hard descriptor limit is " << own.rlim_max;
  struct rlimit raised = own;
  raised.rlim_cur = raised.rlim_max == RLIM_INFINITY ? kConnections + 200 : raised.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

  TempDir temp;
  ChildStreams streams;
  streams.out = temp.File("out.txt");
  streams.err_follows_out = true;
  const std::string command = "ulimit -Sn 256 && ulimit -Hn " + std::to_string(kHard) + " && exec \"$0\" --data " +
                              temp.File("data") + " --port 0 --port-file " + temp.File("port");
  pid_t pid = SpawnChild("/bin/sh", {"-c", command, (BinDir() / "qsweb-server").string()}, streams);
  ASSERT_GT(pid, 0);
  int port = 0;
  WaitUntil(
      [&] {
        port = std::atoi(ReadFileBytes(temp.File("port")).c_str());
        return port > 0;
      },
      "the server's port");
  EXPECT_EQ(OpenFileLimits(pid), std::make_pair(kHard, kHard));

  // From several addresses, so the per-address cap plays no part.
  std::vector<int> fds;
  for (int i = 0; i < kConnections && port > 0; ++i) {
    int fd = ConnectFrom(port, "127.0.0." + std::to_string(2 + i % 8));
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
    const std::string get = "GET /qsweb/serverlist.xml HTTP/1.1\r\nHost: a\r\n\r\n";
    send(fd, get.data(), get.size(), MSG_NOSIGNAL);
  }
  // Each connection's fate: answered 200, or ended without an answer.
  std::vector<std::string> got(fds.size());
  std::vector<bool> settled(fds.size(), false);
  size_t answered = 0, ended = 0;
  WaitUntil(
      [&] {
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); ++i)
          if (!settled[i]) {
            polls.push_back({fds[i], POLLIN, 0});
            which.push_back(i);
          }
        if (polls.empty()) return true;
        if (poll(polls.data(), polls.size(), 100) <= 0) return false;
        for (size_t k = 0; k < polls.size(); ++k) {
          if (!polls[k].revents) continue;
          size_t i = which[k];
          char buf[4096];
          ssize_t n = recv(fds[i], buf, sizeof buf, 0);
          if (n > 0) got[i].append(buf, static_cast<size_t>(n));
          if (got[i].rfind("HTTP/1.1 200 ", 0) == 0 && got[i].find("</") != std::string::npos) {
            settled[i] = true;
            ++answered;
          } else if (n <= 0) {
            settled[i] = true;
            ++ended;
          }
        }
        return false;
      },
      "every connection to be answered or ended");
  EXPECT_EQ(answered + ended, fds.size());
  EXPECT_GT(answered, 0u);
  // A connection may hold its socket and a file being sent or received.
  EXPECT_LE(answered, static_cast<size_t>(kHard / 2)) << "connections held for the descriptors there are";
  for (int fd : fds) close(fd);
  kill(pid, SIGTERM);
  int status = 0;
  EXPECT_EQ(WaitChild(pid, &status, "the server to stop"), pid);
  setrlimit(RLIMIT_NOFILE, &own);
}
