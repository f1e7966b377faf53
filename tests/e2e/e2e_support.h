// The e2e harness: the real programs (qsweb-server, quirestack and the
// worker) started as a user starts them, on the loopback, and a fixture with
// a served user and a shared sample book. Fault and crash tests build on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"

namespace qs::test {

struct Result {
  int exit_code = -1;  // -1 when it did not exit normally within the wait
  std::string out;
};

// Runs bin/<program> (or `program` itself when it is an absolute path) with
// `args`, `input` on its standard input; waits for
// it (bounded) and gives its exit code and standard output (with
// `err_too`, standard error in the same text).
Result RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
                  bool err_too = false);

// Starts bin/<program> with `args`; standard output and error go to
// `out_file`. The caller waits for (or kills) the process.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& out_file);

// qsweb-server on a free loopback port with its own data folder; a restart
// keeps the port.
class ServerProcess {
 public:
  // `extra` goes on the serve command line (limits a test sets); `host`:
  // the loopback address it listens on (and its list names).
  explicit ServerProcess(const std::filesystem::path& data, std::vector<std::string> extra = {},
                         std::string host = "127.0.0.1");
  ~ServerProcess();

  void Start();
  void Stop();
  uint16_t port() const { return port_; }
  std::string Base() const { return "http://" + host_ + ":" + std::to_string(port_); }
  const std::string& host() const { return host_; }
  std::string Log() const { return ReadFileBytes(data_ / "server.log"); }
  const std::filesystem::path& data() const { return data_; }

 private:
  std::filesystem::path data_;
  std::vector<std::string> extra_;
  std::string host_;
  pid_t pid_ = 0;
  uint16_t port_ = 0;
};

// How often `what` occurs in `text`.
size_t Count(const std::string& text, const std::string& what);

// GET of `path` from the server; the body, and the status in *status (0 when
// nobody answered).
std::string Get(const ServerProcess& server, const std::string& path, int* status = nullptr);

// A served user "ann" (password kAnnPassword, hashed with few rounds so a
// login costs milliseconds) and a book "Trip notes" made
// from data/sample-book (three articles, a folder node, an attachment),
// shared with ann on the server. Tracking is off, so the book's log is empty
// until the first publish makes its ten entries (kSampleEntries).
class PublishFixture : public ::testing::Test {
 protected:
  static constexpr const char* kAnnPassword = "ann-password";
  // The first publish's entries: the book, 4 nodes, 3 articles, the
  // attachment and its data.
  static constexpr size_t kSampleEntries = 10;

  void SetUp() override;

  // Shares the book with ann, giving `password` as hers.
  void Share(const std::string& password);
  // The web book's GUID as the server's addresses spell it.
  std::string WebBook();
  // Entries pending in the book's log.
  size_t Pending();
  // quirestack publish BOOK --plain, waited for.
  Result PublishNow();

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<ScopedEnv> list_url_;
  std::string book_;
};

}  // namespace qs::test
