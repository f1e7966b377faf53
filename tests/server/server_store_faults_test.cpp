// Faults between the store and the files, forced with real parts: a
// commit that fails after the new content was swapped in (a deferred
// check planted in the store, which only the commit trips), a delete
// whose folder cannot be removed afterwards (a file made immutable), and
// a compressed copy's temporary file left by a process stopped while
// writing it. What readers can reach must follow the records throughout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "server/publish/upload_entry.h"
#include "tests/server/server_harness.h"

using namespace qs::test;
namespace fs = std::filesystem;

namespace {

const std::string kBook = "0f000000-0000-0000-0000-00000000000f";
const std::string kOld = "f1000000-0000-0000-0000-000000000001";
const std::string kFresh = "f2000000-0000-0000-0000-000000000002";

// A check every new applied entry fails, but only at the commit.
const char kSqliteCommitTrap[] = R"sql(
CREATE TABLE commit_trap(book TEXT REFERENCES books(guid) DEFERRABLE INITIALLY DEFERRED);
CREATE TRIGGER commit_trap_armed AFTER INSERT ON applied_entries BEGIN
  INSERT INTO commit_trap VALUES('no such book');
END;
)sql";
const char kSqliteCommitTrapOff[] = "DROP TRIGGER commit_trap_armed; DROP TABLE commit_trap;";
const char kPostgresCommitTrap[] = R"sql(
CREATE FUNCTION commit_trap() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN RAISE EXCEPTION 'the commit trap'; END $$;
CREATE CONSTRAINT TRIGGER commit_trap_armed AFTER INSERT ON applied_entries
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION commit_trap();
)sql";
const char kPostgresCommitTrapOff[] =
    "DROP TRIGGER commit_trap_armed ON applied_entries; DROP FUNCTION commit_trap();";

std::string NodeMsg(const std::string& guid) {
  return MsgText({{"guid", "{" + guid + "}"}, {"parent", ""}, {"position", "0"}, {"type", "1"}, {"title", "T"},
                  {"url", ""}});
}

// Sets or clears the immutable flag of `path`; false when this process may
// not (it needs CAP_LINUX_IMMUTABLE).
bool SetImmutable(const std::string& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

class StoreFaults : public ::testing::Test {
 protected:
  StoreFaults() {
    server_.AddUser("ann", "pw");
    client_ = server_.Client();
    cookie_ = LogIn(*client_, "ann", "pw");
  }
  std::string Send(const std::string& sn, const std::string& type, const std::string& msg,
                   const std::string* zip = nullptr) {
    return StatusOf(PostUpload(*client_, cookie_, {"{" + kBook + "}", sn, type, msg, zip, ""}));
  }
  std::string Get(const std::string& path) {
    auto r = client_->Get(path.c_str());
    return !r ? "<no reply>" : r->status != 200 ? std::to_string(r->status) : r->body;
  }
  bool Trap(bool on) {
    bool pg = !server_.store_location().database.empty();
    return RunSqlBehindServer(server_, "qsweb.db",
                              pg ? (on ? kPostgresCommitTrap : kPostgresCommitTrapOff)
                                 : (on ? kSqliteCommitTrap : kSqliteCommitTrapOff));
  }
  std::string BookDir() const { return server_.data_dir() + "/books/" + kBook; }

  CRunningServer server_;
  std::unique_ptr<httplib::Client> client_;
  std::string cookie_;
};

}  // namespace

// Whatever was swapped in before the failed commit goes back: readers get
// the content the records describe, the entry stays unrecorded, and the
// worker's next send applies it.
TEST_F(StoreFaults, ACommitThatFailsAfterTheSwapLeavesTheOldFilesUnderTheOldRecords) {
  const std::string old_page = WriterZip({{"index.html", "old page"}, {"index_files/old.css", "old"}});
  const std::string new_page = WriterZip({{"index.html", "new page"}, {"index_files/new.css", "new"}});
  const std::string old_file = WriterZip({{"4", "old attachment"}});
  const std::string new_file = WriterZip({{"4", "new attachment"}});
  ASSERT_EQ(Send("1", "BookCreated", MsgText({{"title", "B"}})), "OK");
  ASSERT_EQ(Send("2", "NodeCreated", NodeMsg(kOld)), "OK");
  ASSERT_EQ(Send("3", "NodeDataModified", MsgText({{"guid", kOld}}), &old_page), "OK");
  ASSERT_EQ(Send("4", "AttachmentDataModified", MsgText({{"id", "4"}, {"name", "a.txt"}}), &old_file), "OK");
  const std::vector<std::string> files_before = FilesBelow(BookDir());

  const struct {
    const char* what;
    std::string type, msg;
    const std::string* zip;
    std::string path, before, after;
  } cases[] = {
      {"an article replaced", "NodeDataModified", MsgText({{"guid", kOld}}), &new_page,
       "/books/" + kBook + "/" + kOld + "/index.html", "old page", "new page"},
      {"a node's first content", "NodeDataModified", MsgText({{"guid", kFresh}}), &new_page,
       "/books/" + kBook + "/" + kFresh + "/index.html", "404", "new page"},
      {"an attachment replaced", "AttachmentDataModified", MsgText({{"id", "4"}, {"name", "a.txt"}}), &new_file,
       "/books/" + kBook + "/attachments/4", "old attachment", "new attachment"},
  };
  int sn = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string entry_sn = std::to_string(++sn);
    ASSERT_TRUE(Trap(true));
    EXPECT_EQ(Send(entry_sn, c.type, c.msg, c.zip), "The server cannot reach its records. Try again later.");
    EXPECT_EQ(Get(c.path), c.before);
    EXPECT_EQ(FilesBelow(BookDir()), files_before) << "no new file and no staging left";
    ASSERT_TRUE(Trap(false));
    EXPECT_EQ(Send(entry_sn, c.type, c.msg, c.zip), "OK");
    EXPECT_EQ(Get(c.path), c.after);
    // Back to the start for the next case.
    if (c.zip == &new_page) {
      EXPECT_EQ(Send(std::to_string(++sn), c.type, c.msg, &old_page), "OK");
    } else {
      EXPECT_EQ(Send(std::to_string(++sn), c.type, c.msg, &old_file), "OK");
    }
    if (std::string(c.what) == "a node's first content") {
      EXPECT_EQ(Send(std::to_string(++sn), "NodeDeleted", MsgText({{"guid", "{" + kFresh + "}"}})), "OK");
    }
    EXPECT_EQ(FilesBelow(BookDir()), files_before);
  }
}

// Behind a web server that serves any file present, a deleted article's
// folder must be gone from where it was served as the delete commits, not
// after: here its removal afterwards fails (a file in it made immutable).
TEST_F(StoreFaults, ADeletedArticleIsOutOfReachEvenWhenItsFilesCannotBeRemoved) {
  const std::string page = WriterZip({{"index.html", "soon gone"}, {"index_files/s.css", "s"}});
  ASSERT_EQ(Send("1", "BookCreated", MsgText({{"title", "B"}})), "OK");
  ASSERT_EQ(Send("2", "NodeCreated", NodeMsg(kOld)), "OK");
  ASSERT_EQ(Send("3", "NodeDataModified", MsgText({{"guid", kOld}}), &page), "OK");
  const std::string stuck = BookDir() + "/" + kOld + "/index_files/s.css";
  if (!SetImmutable(stuck, true)) GTEST_SKIP() << "cannot make a file immutable here";
  EXPECT_EQ(Send("4", "NodeDeleted", MsgText({{"guid", "{" + kOld + "}"}})), "OK");
  EXPECT_FALSE(fs::exists(BookDir() + "/" + kOld)) << "the served path still holds the article";
  EXPECT_EQ(Get("/books/" + kBook + "/" + kOld + "/index.html"), "404");
  // What could not be removed waits under a staging name, out of reach.
  std::string kept;
  for (const auto& f : FilesBelow(BookDir())) {
    if (f.find("/s.css") != std::string::npos) kept = BookDir() + "/" + f;
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.find(BookDir() + "/.staging-"), 0u) << kept;
  EXPECT_TRUE(SetImmutable(kept, false));
}

// A compressed copy's temporary file that nobody has written to for a
// long time is what a process stopped while compressing left: the next
// start removes it. One being written now stays.
TEST_F(StoreFaults, TheNextStartRemovesAbandonedCompressedCopyTemporaries) {
  const std::string folder = server_.data_dir() + "/gzip-cache/" + kBook + "/" + kOld;
  const std::string attachment_folder = server_.data_dir() + "/gzip-cache/" + kBook + "/attachments/4";
  fs::create_directories(folder);
  fs::create_directories(attachment_folder);
  const struct {
    std::string path;
    int64_t age;  // seconds
    bool stays;
  } cases[] = {
      {folder + "/.tmp-abandoned", 3600, false},
      {attachment_folder + "/.tmp-abandoned", 3600, false},
      {folder + "/.tmp-writing", 0, true},
      {folder + "/index.html.gz", 3600, true},
  };
  for (const auto& c : cases) {
    std::ofstream(c.path) << "partial";
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= c.age;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, c.path.c_str(), times, 0), 0);
  }
  CRunningServer next(server_.store_location());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), c.stays) << c.path;
}

// While the store cannot be read (here one of its tables taken away behind
// the server's back), every answer says so with 503, and the log names the
// store's own reason once per request: a right password is neither "too
// many failed logins" nor counted as a failure, a valid session is not
// "not logged in", a book is not "not found".
TEST_F(StoreFaults, AStoreThatFailsAnswers503AndNoWrongRefusal) {
  ASSERT_EQ(Send("1", "BookCreated", MsgText({{"title", "B"}})), "OK");
  const std::string article = WriterZip({{"index.html", "page"}});
  ASSERT_EQ(Send("2", "NodeDataModified", MsgText({{"guid", kOld}}), &article), "OK");
  const std::string unavailable = "The server cannot reach its records. Try again later.";
  int sn = 10;
  const struct {
    const char* table;
    std::function<std::pair<int, std::string>()> ask;
    std::pair<int, std::string> when_back;
  } cases[] = {
      {"login_failures",
       [&] {
         QSLoginReply r = LogInReply(*client_, "ann", "pw");
         return std::make_pair(r.status, r.status_text);
       },
       {200, "OK"}},
      {"users",
       [&] {
         QSLoginReply r = LogInReply(*client_, "ann", "pw");
         return std::make_pair(r.status, r.status_text);
       },
       {200, "OK"}},
      {"sessions",
       [&] {
         auto r = PostUpload(*client_, cookie_, {"{" + kBook + "}", std::to_string(++sn), "BookModified", "title=C"});
         return std::make_pair(r ? r->status : 0, StatusOf(r));
       },
       {200, "OK"}},
      {"books",
       [&] {
         auto r = client_->Get(("/books/" + kBook + "/").c_str());
         return std::make_pair(r ? r->status : 0, std::string(r && r->status == 200 ? "page" : "refused"));
       },
       {200, "page"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto lines = server_.LogLines();
    const auto store_lines = [](const std::vector<std::string>& l) {
      return std::count_if(l.begin(), l.end(), [](const std::string& x) { return x.find(" server store: ") != std::string::npos; });
    };
    const auto before = store_lines(lines);
    ASSERT_TRUE(RunSqlBehindServer(server_, "qsweb.db", std::string("ALTER TABLE ") + c.table + " RENAME TO away;"));
    // More tries than the limiter allows one account from one address.
    for (int i = 0; i < 7; ++i) {
      auto [status, text] = c.ask();
      EXPECT_EQ(status, 503) << text;
      if (std::string(c.table) != "books") {
        EXPECT_EQ(text, unavailable);
      }
    }
    lines = server_.LogLines();
    EXPECT_EQ(store_lines(lines) - before, 7);
    ASSERT_TRUE(RunSqlBehindServer(server_, "qsweb.db", std::string("ALTER TABLE away RENAME TO ") + c.table + ";"));
    EXPECT_EQ(c.ask(), c.when_back);
  }
}

// What the store keeps of an applied entry is a digest of fixed size,
// whatever the entry held (here a 60 KiB title), and a store from before,
// which kept each entry's whole text, is brought over at the next start:
// an entry it recorded is still known when re-sent, so it undoes nothing.
TEST_F(StoreFaults, AppliedEntriesAreKeptByADigestAndAStoreFromBeforeStillKnowsThem) {
  const std::string long_title = std::string(60 << 10, 't');
  ASSERT_EQ(Send("1", "BookCreated", MsgText({{"title", "B"}})), "OK");
  ASSERT_EQ(Send("2", "BookModified", MsgText({{"title", long_title}})), "OK");
  auto store = server_.OpenStore();
  auto kept = store->FindAppliedEntry(kBook, "2");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 64u);

  // The store as the version before left it: sn 3's whole text kept.
  const std::string msg = MsgText({{"title", "Three"}});
  ASSERT_EQ(Send("3", "BookModified", msg), "OK");
  ASSERT_EQ(Send("4", "BookModified", MsgText({{"title", "Four"}})), "OK");
  const bool pg = !server_.store_location().database.empty();
  const std::string type = std::to_string(static_cast<int>(qs::server::QSEntryType::kBookModified));
  ASSERT_TRUE(RunSqlBehindServer(server_, "qsweb.db",
                                 "UPDATE applied_entries SET fingerprint = '" + type + "\n\n" + msg +
                                     "' WHERE sn = '3'; UPDATE schema_version SET version = " +
                                     (pg ? "6" : "5") + ";"));
  CRunningServer next(server_.store_location());
  auto client = next.Client();
  std::string cookie = LogIn(*client, "ann", "pw");
  EXPECT_EQ(StatusOf(PostUpload(*client, cookie, {"{" + kBook + "}", "3", "BookModified", msg})), "OK");
  auto book = next.OpenStore()->FindBook(kBook);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->title, "Four") << "the re-sent entry was applied again";
  kept = next.OpenStore()->FindAppliedEntry(kBook, "3");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 64u);
}
