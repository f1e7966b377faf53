// What `quirestack publish` says at the end of a real run against
// `qsweb-server`: the web book's address, every article the worker skipped
// with its reason (exit code 1), and for a failed run the most specific
// error with the server it tried. Also `book share --server`, which alone
// points the worker at a server on any port.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>

#include "host/qs_worker_channel.h"
#include "platform/wide.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bounded_wait.h"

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

// Every warning after which the worker drops an entry, through the real
// worker: the desktop side names each dropped entry with the worker's reason
// and counts it as skipped, not published. (The fourth, an article that packs
// to no bytes at all, cannot come from the worker's own packer: an article
// goes out only with its page and at least one file beside it.)
TEST_F(PublishSummary, EveryEntryTheWorkerDropsIsNamedWithTheWorkersReason) {
  const fs::path sample = SourceDir() / "data" / "sample-book";
  // Published once, so every later change is recorded as it is made.
  ASSERT_EQ(PublishNow().exit_code, 0);
  // Its article is recorded for publication, then the node is deleted.
  ASSERT_EQ(RunProgram("quirestack", {"book", "add-node", book_, "Gone page", "--url", "http://example.org/gone.html",
                                      "--article", (sample / "tea").string()})
                .exit_code,
            0);
  ASSERT_EQ(RunProgram("quirestack", {"book", "delete-node", book_, "Gone page"}).exit_code, 0);
  // An attachment recorded with its bytes, deleted before they go.
  Result attached =
      RunProgram("quirestack", {"book", "add-attachment", book_, (sample / "reading-list.txt").string()});
  ASSERT_EQ(attached.exit_code, 0);
  ASSERT_EQ(RunProgram("quirestack",
                       {"book", "delete-attachment", book_, attached.out.substr(0, attached.out.find('\n'))})
                .exit_code,
            0);
  // A page alone, without a file beside it: the worker does not pack it.
  const fs::path page = dir_.path() / "plain";
  fs::create_directories(page);
  WriteFileBytes(page / "index.html", "<html><head><title>Plain</title></head><body><p>Only text.</p></body></html>");
  ASSERT_EQ(RunProgram("quirestack", {"book", "add-node", book_, "Plain page", "--url",
                                      "http://example.org/plain.html", "--article", page.string()})
                .exit_code,
            0);

  Result run = PublishNow();
  EXPECT_EQ(run.exit_code, 1) << run.out;
  const std::string worker_text[] = {
      "System warning: " + platform::WideToUtf8(host::kSkipNodeGone),
      "System warning: " + platform::WideToUtf8(host::kSkipAttachmentGone),
      "System error: " + platform::WideToUtf8(host::kErrorTooFewArticleFiles),  // then kSkipArticleNotPacked
  };
  for (const std::string& text : worker_text) EXPECT_NE(run.out.find(text + " -- "), std::string::npos) << text;
  ASSERT_FALSE(Lines(run.out).empty());
  EXPECT_NE(Lines(run.out).back().find("; 3 entries skipped (listed above)."), std::string::npos) << run.out;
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

// An attachment larger than the server takes is refused from the request's
// head (its body is not sent), and the last line names it with the way
// out, which then works: the entries after it go once it is deleted.
TEST_F(PublishSummary, AnOversizedAttachmentIsNamedWithTheWayOut) {
  server_.reset();
  server_ = std::make_unique<ServerProcess>(dir_.path() / "server", std::vector<std::string>{"--max-upload-mb", "1"});
  list_url_->Set(server_->Base() + "/qsweb/serverlist.xml");
  Share(kAnnPassword);
  std::string big;
  uint32_t x = 12345;
  while (big.size() < (2u << 20)) big += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  WriteFileBytes(dir_.path() / "big.bin", big);
  // The share asked the server what it takes: adding the file warns.
  const std::string said = dir_.File("added.out");
  pid_t adding = StartProgram("quirestack", {"book", "add-attachment", book_, (dir_.path() / "big.bin").string()}, said);
  int status = 0;
  ASSERT_EQ(WaitChild(adding, &status, "book add-attachment"), adding);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string added = ReadFileBytes(said);
  EXPECT_NE(added.find("quirestack: warning: \"" + (dir_.path() / "big.bin").string() +
                       "\" is 2.0 MiB; the book's server takes at most 1.0 MiB an entry"),
            std::string::npos)
      << added;
  // The number is the line of digits (the warning may come first).
  std::string id;
  for (const std::string& line : Lines(added))
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) id = line;
  ASSERT_FALSE(id.empty()) << added;

  Result run = RunProgram("quirestack", {"publish", book_, "--json"});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  std::string expected = "Failed after 11 entries: Network error: The entry is 2 MiB; this server takes at most 1 MiB. "
                         "The attachment \"big.bin\" (" + id +
                         ") is larger than the server takes: delete it (quirestack book delete-attachment \"Trip "
                         "notes\" " + id + ") or attach a smaller file in its place, then publish again.";
  std::string in_json;
  for (char c : expected) in_json += c == '"' ? std::string("\\\"") : std::string(1, c);
  EXPECT_NE(run.out.find("\"message\":\"" + in_json), std::string::npos) << run.out;
  EXPECT_GE(Count(server_->Log(), "/qsweb/api/upload.jsp 413 "), 1u) << server_->Log();

  ASSERT_EQ(RunProgram("quirestack", {"book", "delete-attachment", book_, id}).exit_code, 0);
  Result again = PublishNow();
  EXPECT_EQ(Pending(), 0u) << again.out;
  EXPECT_EQ(Count(server_->Log(), "/qsweb/api/upload.jsp 413 "), 1u) << server_->Log();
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
