// Many publishers behind one address, as in an office behind one NAT:
// twenty workers at once, each in its own user's environment, against a
// server whose per-address cap is far below twenty. Each worker holds one
// connection for its run; one the cap turns away is told why and when to
// come back, never left with a connection closed unanswered.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/bounded_wait.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

constexpr int kPublishers = 20;
// What a publisher turned away is told: by the API's status block, or, when
// it was the server list's download that was turned away, by its status.
constexpr const char* kBusy =
    "Network error: The server is busy: too many connections from your address. Try again in a few seconds.";
constexpr const char* kListBusy =
    "Network error: Failed to download the server list: the server answered 503 and asks to be tried again in 5 "
    "seconds";

// The folders a user's programs keep their state in, for one publisher.
class UserEnvironment {
 public:
  explicit UserEnvironment(const fs::path& root) {
    for (const char* sub : {"home", "config", "run", "docs", "tmp"}) fs::create_directories(root / sub);
    vars_.emplace_back(std::make_unique<ScopedEnv>("HOME", (root / "home").string()));
    vars_.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root / "config").string()));
    vars_.emplace_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (root / "run").string()));
    vars_.emplace_back(std::make_unique<ScopedEnv>("XDG_DOCUMENTS_DIR", (root / "docs").string()));
    vars_.emplace_back(std::make_unique<ScopedEnv>("TMPDIR", (root / "tmp").string()));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

TEST(Crowd, PublishersBehindOneAddressSucceedOrAreToldToRetry) {
  TempDir dir;
  fs::create_directories(dir.path() / "server");
  ASSERT_EQ(RunProgram("qsweb-server",
                       {"adduser", "ann", "--data", (dir.path() / "server").string(), "--hash-iterations", "1000"},
                       "ann-password\n")
                .exit_code,
            0);
  ServerProcess server(dir.path() / "server", {"--max-connections-per-address", "4"});
  ScopedEnv list_url("QUIRESTACK_SERVER_LIST_URL", server.Base() + "/qsweb/serverlist.xml");
  const fs::path article = SourceDir() / "data" / "sample-book" / "welcome";

  std::vector<std::string> books;
  for (int i = 0; i < kPublishers; ++i) {
    UserEnvironment user(dir.path() / ("user" + std::to_string(i)));
    Result made = RunProgram("quirestack", {"book", "create", "Book " + std::to_string(i)});
    ASSERT_EQ(made.exit_code, 0) << made.out;
    books.push_back(made.out.substr(0, made.out.find('\n')));
    ASSERT_EQ(RunProgram("quirestack", {"book", "add-node", books.back(), "Welcome", "--url",
                                        "http://example.org/index.html", "--article", article.string()})
                  .exit_code,
              0);
    ASSERT_EQ(RunProgram("quirestack",
                         {"book", "share", books.back(), "--host", "127.0.0.1", "--port", std::to_string(server.port()),
                          "--user", "ann"},
                         "ann-password\n")
                  .exit_code,
              0);
  }

  std::vector<pid_t> runs;
  for (int i = 0; i < kPublishers; ++i) {
    UserEnvironment user(dir.path() / ("user" + std::to_string(i)));
    runs.push_back(StartProgram("quirestack", {"publish", books[i], "--plain"}, dir.File("out" + std::to_string(i))));
    ASSERT_GT(runs.back(), 0);
  }
  int succeeded = 0;
  for (int i = 0; i < kPublishers; ++i) {
    int status = 0;
    ASSERT_EQ(WaitChild(runs[i], &status, "a publication", std::chrono::minutes(3)), runs[i]);
    std::string out = ReadFileBytes(dir.path() / ("out" + std::to_string(i)));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ++succeeded;
      continue;
    }
    // The only failure allowed is the server's own word to come back.
    EXPECT_TRUE(out.find(kBusy) != std::string::npos || out.find(kListBusy) != std::string::npos)
        << "publisher " << i << ":\n"
        << out;
  }
  const std::string log = server.Log();
  if (succeeded < kPublishers) {
    EXPECT_GT(Count(log, " 503 "), 0u) << log;
  }
  EXPECT_GT(succeeded, 0) << log;
}

}  // namespace
}  // namespace qs::test
