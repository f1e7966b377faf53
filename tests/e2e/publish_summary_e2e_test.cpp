// What `quirestack publish` says at the end of a real run against
// `qsweb-server`: the web book's address, every article the worker skipped
// with its reason (exit code 1), and for a failed run the most specific
// error with the server it tried. Also `book share --server`, which alone
// points the worker at a server on any port.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/e2e/e2e_support.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

using PublishSummary = PublishFixture;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(PublishSummary, ATextOnlyPageIsNamedAsSkippedAndTheExitCodeIsOne) {
  // A page without a single resource file: the worker refuses to pack it.
  const fs::path page = dir_.path() / "plain";
  fs::create_directories(page);
  WriteFileBytes(page / "index.html", "<html><head><title>Plain</title></head><body><p>Only text.</p></body></html>");
  Result added = RunProgram("quirestack", {"book", "add-node", book_, "Plain page", "--url",
                                           "http://example.org/plain.html", "--article", page.string()});
  ASSERT_EQ(added.exit_code, 0);
  const std::string node = added.out.substr(0, added.out.find('\n'));

  Result run = PublishNow();
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("  \"Plain page\" (node " + node + "): System error: Failed to get article files! -- "),
            std::string::npos)
      << run.out;
  const std::string address = server_->Base() + "/books/" + WebBook() + "/";
  const std::string expected = "Published " + std::to_string(kSampleEntries + 1) + " of " +
                               std::to_string(kSampleEntries + 2) + " entries to " + address +
                               "; 1 entry skipped (listed above).";
  ASSERT_FALSE(Lines(run.out).empty());
  EXPECT_EQ(Lines(run.out).back(), expected) << run.out;
  // The address is the web book's, and every other article made it.
  int status = 0;
  const std::string index = Get(*server_, address.substr(server_->Base().size()), &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(index.find("Brewing tea"), std::string::npos) << index;
  EXPECT_EQ(Pending(), 0u);
}

TEST_F(PublishSummary, AFailedRunEndsWithItsFirstErrorAndTheServerItTried) {
  server_->Stop();
  Result run = RunProgram("quirestack", {"publish", book_, "--json"});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  const std::string port = std::to_string(server_->port());
  EXPECT_NE(run.out.find(R"("message":"Failed after 0 entries: System error: Failed to get server list, or the host )"
                         R"(is not in the server list! (server list http://127.0.0.1:)" +
                         port + "/qsweb/serverlist.xml, server 127.0.0.1:" + port + ")\"}"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(Pending(), 0u);  // tracking was off: nothing was prepared yet
}

TEST_F(PublishSummary, ShareServerAlonePointsTheWorkerAtTheServer) {
  // Without the environment's address the worker reads the per-user one
  // `--server` stores.
  list_url_->Set(nullptr);
  ASSERT_EQ(RunProgram("quirestack", {"book", "share", book_, "--server", server_->Base(), "--user", "ann"},
                       std::string(kAnnPassword) + "\n")
                .exit_code,
            0);
  Result run = PublishNow();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  ASSERT_FALSE(Lines(run.out).empty());
  EXPECT_EQ(Lines(run.out).back(), "Published " + std::to_string(kSampleEntries) + " entries to " + server_->Base() +
                                       "/books/" + WebBook() + "/.")
      << run.out;
}

}  // namespace
}  // namespace qs::test
