// The `quirestack book` commands on a temporary books folder: a book built
// from the shell as a user would, read back through the book file, and the
// answers to wrong input.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "crypto/password.h"
#include "desktop/book_file.h"
#include "desktop/log_text.h"
#include "desktop/quirestack_cli.h"
#include "tests/support/test_env.h"

namespace qs::desktop {
namespace {

namespace fs = std::filesystem;

class Cli : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = (dir_.path() / "My Books").string(); }

  // Runs a command; its output without the final line end.
  int Run(std::vector<std::string> args, std::string* out = nullptr) {
    std::ostringstream o, e;
    int rc = QuirestackMain(args, folder_, o, e);
    last_err_ = e.str();
    std::string text = o.str();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (out) *out = text;
    return rc;
  }

  std::unique_ptr<CQSBookFile> Open(const std::string& guid) {
    std::string error;
    auto book = CQSBookFile::Open(folder_, guid, &error);
    EXPECT_TRUE(book) << error;
    return book;
  }

  qs::test::TempDir dir_;
  std::string folder_;
  std::string last_err_;
};

TEST_F(Cli, BuildsABookWithTrackedChanges) {
  std::string guid, folder_id, page_id, att_id;
  ASSERT_EQ(Run({"book", "create", "Field notes", "--track"}, &guid), kCliOk);
  ASSERT_FALSE(CanonicalGuid(guid).empty());
  ASSERT_EQ(Run({"book", "add-node", guid, "Trips"}, &folder_id), kCliOk);

  fs::path art = dir_.path() / "saved page";
  fs::create_directories(art / "index_files");
  qs::test::WriteFileBytes(art / "index.html", "<img src=\"index_files/p.png\">");
  qs::test::WriteFileBytes(art / "index_files" / "p.png", std::string("\x89PNG", 4));
  ASSERT_EQ(Run({"book", "add-node", guid, "Alps", "--parent", folder_id, "--url", "http://example.com/alps",
                 "--article", art.string()},
                &page_id),
            kCliOk);
  fs::path file = dir_.path() / "route.gpx";
  qs::test::WriteFileBytes(file, "<gpx/>");
  ASSERT_EQ(Run({"book", "add-attachment", guid, file.string()}, &att_id), kCliOk);
  ASSERT_EQ(Run({"book", "set-param", guid, "Host", "books.example.com"}), kCliOk);
  ASSERT_EQ(Run({"book", "set-password", guid, "Password", "s3cret"}), kCliOk) << last_err_;
  ASSERT_EQ(Run({"book", "rename-node", guid, page_id, "The Alps"}), kCliOk);

  auto book = Open(guid);
  std::vector<QSNodeRecord> nodes;
  ASSERT_TRUE(book->GetNodes(&nodes));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].title, "The Alps");
  EXPECT_EQ(std::to_string(nodes[1].parent), folder_id);
  EXPECT_EQ(nodes[1].type, kNodeTypeArticle);
  EXPECT_EQ(nodes[0].type, kNodeTypeFolder);
  std::vector<std::pair<std::string, std::string>> files;
  ASSERT_TRUE(book->GetArticleFiles(nodes[1].id, &files));
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{
                       {"index.html", "<img src=\"index_files/p.png\">"}, {"index_files/p.png", "\x89PNG"}}));
  std::optional<std::string> password;
  ASSERT_TRUE(book->GetParam("Password", &password));
  ASSERT_TRUE(password);
  EXPECT_NE(*password, "s3cret");
  EXPECT_EQ(DecryptStoredPassword(platform::Utf8ToWide(*password)), u"s3cret");

  std::string log;
  ASSERT_EQ(Run({"book", "log", guid}, &log), kCliOk);
  std::vector<std::string> types;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, type;
    fields >> id >> type;
    types.push_back(type);
  }
  // One entry for the whole article, settings add none.
  EXPECT_EQ(types, (std::vector<std::string>{"NodeCreated", "NodeCreated", "NodeDataModified", "AttachmentCreated",
                                             "AttachmentDataModified", "NodeModified"}));

  std::string list;
  ASSERT_EQ(Run({"book", "list"}, &list), kCliOk);
  EXPECT_EQ(list, guid + "\tField notes");
}

TEST_F(Cli, WrongInputIsRefusedWithAReason) {
  std::string guid;
  ASSERT_EQ(Run({"book", "create", "B"}, &guid), kCliOk);
  fs::path empty_folder = dir_.path() / "no page";
  fs::create_directories(empty_folder);
  struct Case {
    std::vector<std::string> args;
    int rc;
  } cases[] = {
      {{}, kCliUsage},
      {{"book"}, kCliUsage},
      {{"book", "frobnicate", guid}, kCliUsage},
      {{"book", "add-node", guid}, kCliUsage},
      {{"book", "add-node", guid, "T", "--colour", "red"}, kCliUsage},
      {{"book", "add-node", guid, "T", "--parent"}, kCliUsage},
      {{"book", "add-node", guid, "T", "--parent", "99"}, kCliFailed},
      {{"book", "add-node", guid, "T", "--parent", "x1"}, kCliFailed},
      {{"book", "add-node", guid, "T", "--article", empty_folder.string()}, kCliFailed},
      {{"book", "add-node", "{00000000-0000-0000-0000-000000000000}", "T"}, kCliFailed},
      {{"book", "add-node", "../" + guid, "T"}, kCliFailed},
      {{"book", "delete-node", guid, "7"}, kCliFailed},
      {{"book", "delete-node", guid, "-7"}, kCliUsage},
      {{"book", "add-attachment", guid, (dir_.path() / "missing").string()}, kCliFailed},
      {{"book", "track", guid, "maybe"}, kCliUsage},
      {{"book", "create", "Again", "--guid", guid}, kCliFailed},
      {{"book", "create", "Bad", "--guid", "../x"}, kCliFailed},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(Run(c.args), c.rc) << joined;
    EXPECT_FALSE(last_err_.empty()) << joined;
  }
  // None of them changed the book.
  auto book = Open(guid);
  std::vector<QSNodeRecord> nodes;
  ASSERT_TRUE(book->GetNodes(&nodes));
  EXPECT_TRUE(nodes.empty());
  int files = 0;
  for (auto& e : fs::directory_iterator(folder_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(Cli, TrackingSwitchesAndDeletionsAreRecorded) {
  std::string guid, node, att;
  ASSERT_EQ(Run({"book", "create", "B"}, &guid), kCliOk);
  ASSERT_EQ(Run({"book", "add-node", guid, "N"}, &node), kCliOk);
  fs::path file = dir_.path() / "a.bin";
  qs::test::WriteFileBytes(file, "a");
  ASSERT_EQ(Run({"book", "add-attachment", guid, file.string(), "--name", "Shown name"}, &att), kCliOk);
  ASSERT_EQ(Run({"book", "track", guid, "on"}), kCliOk);
  ASSERT_EQ(Run({"book", "delete-node", guid, node}), kCliOk);
  ASSERT_EQ(Run({"book", "delete-attachment", guid, att}), kCliOk);
  ASSERT_EQ(Run({"book", "track", guid, "off"}), kCliOk);
  ASSERT_EQ(Run({"book", "add-node", guid, "Unrecorded"}), kCliOk);

  auto book = Open(guid);
  std::vector<QSLogRecord> logs;
  ASSERT_TRUE(book->GetLogs(&logs));
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].type, "NodeDeleted");
  EXPECT_EQ(std::to_string(logs[0].data_id), node);
  EXPECT_EQ(logs[1].type, "AttachmentDeleted");
  EXPECT_EQ(std::to_string(logs[1].data_id), att);
}

}  // namespace
}  // namespace qs::desktop
