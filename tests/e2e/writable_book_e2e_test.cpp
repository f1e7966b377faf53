// The book stays the desktop application's while the worker publishes: a
// progress window whose handler edits the book at every report, with no
// busy wait at all, never meets a locked book, and at every report the
// worker holds no view of the book open (a full checkpoint of its log goes
// through, which no open read lets happen). Real worker, real window, a
// large article. (How long another program's edits wait for the worker's
// own short writes meanwhile is measured by bench/run.sh.)
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>

#include "host/qs_worker_channel.h"
#include "platform/message_window.h"
#include "platform/window.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bounded_wait.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

// A connection to the book that never waits for a lock.
class CImpatientBook {
 public:
  explicit CImpatientBook(const fs::path& file) {
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db_, 0);
  }
  ~CImpatientBook() { sqlite3_close_v2(db_); }
  CImpatientBook(const CImpatientBook&) = delete;
  CImpatientBook& operator=(const CImpatientBook&) = delete;

  // One edit of the desktop application's kind: a setting written in its
  // own transaction. The SQLite result.
  int Edit(const std::string& name, int64_t n) {
    std::string sql = "INSERT OR REPLACE INTO params(name, value) VALUES('" + name + "', '" + std::to_string(n) + "')";
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // A checkpoint that must copy the whole log back and empty it: it cannot
  // while any other connection reads from the log or writes.
  int Checkpoint() {
    return sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
};

using WritableBook = PublishFixture;

TEST_F(WritableBook, EditsAtEveryReportAndMeanwhileNeverMeetALockedBook) {
  ASSERT_EQ(PublishNow().exit_code, 0);  // tracking on from here
  // An article of three large files that do not compress.
  const fs::path article = dir_.path() / "large";
  fs::create_directories(article / "index_files");
  std::mt19937_64 random(7);
  for (int i = 0; i < 3; ++i) {
    std::string bytes(8u << 20, '\0');
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      uint64_t v = random();
      std::memcpy(&bytes[at], &v, 8);
    }
    WriteFileBytes(article / "index_files" / ("part" + std::to_string(i) + ".bin"), bytes);
  }
  WriteFileBytes(article / "index.html",
                 "<html><head><title>Large</title></head><body><a href=\"index_files/part0.bin\">0</a>"
                 "<a href=\"index_files/part1.bin\">1</a><a href=\"index_files/part2.bin\">2</a></body></html>");
  ASSERT_EQ(RunProgram("quirestack", {"book", "add-node", book_, "Large", "--url", "http://example.org/large.html",
                                      "--article", article.string()})
                .exit_code,
            0);
  // And a page alone, which the worker skips with an error and a warning
  // while it looks at the entry.
  const fs::path alone = dir_.path() / "alone";
  fs::create_directories(alone);
  WriteFileBytes(alone / "index.html", "<html><head><title>Alone</title></head><body><p>Text.</p></body></html>");
  ASSERT_EQ(RunProgram("quirestack", {"book", "add-node", book_, "Alone", "--url", "http://example.org/alone.html",
                                      "--article", alone.string()})
                .exit_code,
            0);
  const fs::path file = fs::path(std::getenv("XDG_DOCUMENTS_DIR")) / "My Books" / (book_ + ".qsbook");

  // The window: at every report it edits the book and checkpoints it.
  CImpatientBook handler_book(file);

  const platform::UINT message = platform::RegisterWindowMessageW(host::kMessagesWindowMessage);
  int reports = 0, refused_edits = 0, refused_checkpoints = 0;
  bool complete = false;
  platform::MessageWindow window;
  ASSERT_TRUE(window.Create([&](platform::UINT m, platform::WPARAM code, platform::LPARAM) -> platform::LRESULT {
    if (m != message) return 0;
    ++reports;
    if (code == host::kCodeComplete) complete = true;
    if (handler_book.Edit("HandlerEdit", reports) != SQLITE_OK) ++refused_edits;
    if (handler_book.Checkpoint() != SQLITE_OK) ++refused_checkpoints;
    return 1;
  }));
  pid_t pid = StartProgram("QuirestackBookWebUploader",
                           {"/BookGUID=" + book_, "/HWND=" + std::to_string(platform::HwndToNumber(window.hwnd()))},
                           (dir_.path() / "worker.out").string());
  int status = 0;
  EXPECT_EQ(WaitChild(pid, &status, "the worker", std::chrono::minutes(3)), pid);
  window.Destroy();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(complete);
  EXPECT_GT(reports, 5);
  EXPECT_EQ(refused_edits, 0) << "of " << reports << " reports";
  EXPECT_EQ(refused_checkpoints, 0) << "of " << reports << " reports";
  EXPECT_EQ(Pending(), 0u);
}

}  // namespace
}  // namespace qs::test
