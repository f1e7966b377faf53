// The `quirestack book` commands on a temporary books folder: a book built
// from the shell as a user would, read back through the book file, and the
// answers to wrong input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "crypto/password.h"
#include "desktop/store/book_file.h"
#include "desktop/store/log_text.h"
#include "desktop/cli/quirestack_cli.h"
#include "tests/support/test_env.h"

namespace qs::desktop {
namespace {

namespace fs = std::filesystem;

class Cli : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = (dir_.path() / "My Books").string(); }

  // Runs a command with `input` as its standard input; its output without
  // the final line end.
  int Run(std::vector<std::string> args, std::string* out = nullptr, const std::string& input = "") {
    std::ostringstream o, e;
    std::istringstream in(input);
    QSCliContext context;
    context.books_folder = folder_;
    context.out = &o;
    context.err = &e;
    context.in = &in;
    int rc = QuirestackMain(args, context);
    last_err_ = e.str();
    last_out_ = o.str();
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
  std::string last_out_;
};

TEST_F(Cli, BuildsABookWithTrackedChanges) {
  std::string guid, folder_id, page_id, att_id;
  ASSERT_EQ(Run({"book", "create", "Field notes", "--track"}, &guid), kCliOk);
  ASSERT_FALSE(GuidRegistryText(guid).empty());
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
  ASSERT_EQ(Run({"book", "set-password", guid, "Password"}, nullptr, "s3cret\n"), kCliOk) << last_err_;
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
      {{"book", "add-node", guid, "T", "extra"}, kCliUsage},
      {{"book", "add-node", guid, "T", "--article", empty_folder.string()}, kCliFailed},
      {{"book", "add-node", "{00000000-0000-0000-0000-000000000000}", "T"}, kCliFailed},
      {{"book", "add-node", "../" + guid, "T"}, kCliFailed},
      {{"book", "delete-node", guid, "7"}, kCliFailed},
      {{"book", "delete-node", guid, "-7"}, kCliFailed},
      {{"book", "delete-attachment", guid, "x"}, kCliUsage},
      {{"book", "set-password", guid, "Password", "on-the-command-line"}, kCliUsage},
      {{"book", "set-password", guid, "Password"}, kCliFailed},  // nothing on standard input
      {{"book", "set-param", guid, "password", "x"}, kCliUsage},
      {{"book", "share", guid, "--host", "h"}, kCliUsage},
      {{"book", "share", guid, "--host", "h", "--user", "u", "--port", "70000"}, kCliUsage},
      {{"book", "add-attachment", guid, (dir_.path() / "missing").string()}, kCliFailed},
      {{"book", "track", guid, "maybe"}, kCliUsage},
      {{"book", "create", "Again", "--guid", guid}, kCliFailed},
      {{"book", "create", "Bad", "--guid", "../x"}, kCliFailed},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(Run(c.args), c.rc) << joined;
    // One line naming the thing and the reason, then for wrong use a hint.
    ASSERT_FALSE(last_err_.empty()) << joined;
    EXPECT_EQ(last_err_.rfind("quirestack: ", 0), 0u) << last_err_;
    EXPECT_EQ(last_err_.find("Try 'quirestack") != std::string::npos, c.rc == kCliUsage) << last_err_;
    EXPECT_TRUE(last_out_.empty()) << joined;
  }
  // None of them changed the book.
  auto book = Open(guid);
  std::vector<QSNodeRecord> nodes;
  ASSERT_TRUE(book->GetNodes(&nodes));
  EXPECT_TRUE(nodes.empty());
  // (the open book's own -wal and -shm files aside)
  int files = 0;
  for (auto& e : fs::directory_iterator(folder_))
    files += e.is_regular_file() && !e.path().string().ends_with("-wal") && !e.path().string().ends_with("-shm");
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

TEST_F(Cli, HelpVersionAndMistakesFollowTheConventions) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* out;  // text the standard output holds ("" for none)
    const char* err;  // text the standard error holds ("" for none)
  } cases[] = {
      {{"--help"}, kCliOk, "usage: quirestack COMMAND", ""},
      {{"-h"}, kCliOk, "Exit codes:", ""},
      {{"help"}, kCliOk, "quirestack book import-dir", ""},
      {{"book", "--help"}, kCliOk, "quirestack publish", ""},
      {{"help", "import"}, kCliOk, "Example:\n  quirestack book import ", ""},
      {{"help", "book", "share"}, kCliOk, "usage: quirestack book share BOOK (--server URL | --host", ""},
      {{"book", "import", "--help"}, kCliOk, "usage: quirestack book import BOOK PAGE.html", ""},
      {{"book", "rename-node", "any", "-h"}, kCliOk, "Example:", ""},
      {{"publish", "--help"}, kCliOk, "--json", ""},
      {{}, kCliUsage, "", "quirestack: no command given\nTry 'quirestack --help'.\n"},
      {{"frob"}, kCliUsage, "", "quirestack: unknown command \"frob\"\nTry 'quirestack --help'.\n"},
      {{"book", "frob"}, kCliUsage, "", "unknown command \"book frob\""},
      {{"help", "frob"}, kCliUsage, "", "help: unknown command \"frob\""},
      {{"book", "create"}, kCliUsage, "", "quirestack: book create: missing TITLE\nTry 'quirestack help create'.\n"},
      {{"book", "show", "x", "--colour"}, kCliUsage, "", "book show: unknown option --colour\n"},
      {{"book", "show", "x", "y"}, kCliUsage, "", "book show: unexpected argument \"y\"\n"},
      {{"publish", "x", "--json", "--plain"}, kCliUsage, "", "exclude each other"},
      {{"book", "show", "Notes"}, kCliFailed, "", "quirestack: book \"Notes\": no such book\n"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(Run(c.args), c.rc) << joined;
    if (*c.out) {
      EXPECT_NE(last_out_.find(c.out), std::string::npos) << joined << "\n" << last_out_;
    } else {
      EXPECT_EQ(last_out_, "") << joined;
    }
    if (*c.err) {
      EXPECT_NE(last_err_.find(c.err), std::string::npos) << joined << "\n" << last_err_;
    } else {
      EXPECT_EQ(last_err_, "") << joined;
    }
  }
  ASSERT_EQ(Run({"--version"}), kCliOk);
  EXPECT_EQ(last_out_, std::string("quirestack ") + QuirestackVersion() + "\n");
  EXPECT_STRNE(QuirestackVersion(), "unknown");
  EXPECT_EQ(last_err_, "");
}

TEST_F(Cli, BooksAndNodesAreNamedByGuidPrefixOrTitle) {
  const std::string travel = "{ABCD0001-0000-4000-8000-000000000001}";
  const std::string recipes = "{ABCD0002-0000-4000-8000-000000000002}";
  const std::string recipes2 = "{12340003-0000-4000-8000-000000000003}";
  ASSERT_EQ(Run({"book", "create", "Travel", "--guid", travel}), kCliOk);
  ASSERT_EQ(Run({"book", "create", "Recipes", "--guid", recipes}), kCliOk);
  ASSERT_EQ(Run({"book", "create", "Recipes", "--guid", recipes2}), kCliOk);
  struct Case {
    std::string name;
    int rc;
    std::vector<std::string> named;  // the GUIDs the output names
  } cases[] = {
      {"Travel", kCliOk, {travel}},
      {"{abcd0001-0000-4000-8000-000000000001}", kCliOk, {travel}},
      {"ABCD0001", kCliOk, {travel}},
      {"{abcd0001-00", kCliOk, {travel}},
      {"1234", kCliOk, {recipes2}},
      {"abcd", kCliUsage, {travel, recipes}},
      {"Recipes", kCliUsage, {recipes, recipes2}},
      {"travel", kCliFailed, {}},  // titles are exact
      {"ABCD0009", kCliFailed, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run({"book", "show", c.name}), c.rc) << c.name;
    std::string said = last_out_ + last_err_;
    for (const auto& g : c.named) EXPECT_NE(said.find(g), std::string::npos) << c.name << "\n" << said;
    if (c.rc == kCliUsage) {
      EXPECT_NE(last_err_.find("ambiguous"), std::string::npos) << last_err_;
    }
    if (c.rc == kCliFailed) {
      EXPECT_EQ(last_err_, "quirestack: book \"" + c.name + "\": no such book\n");
    }
  }

  std::string intro, folder, day1, day2;
  ASSERT_EQ(Run({"book", "add-node", "Travel", "Intro"}, &intro), kCliOk);
  ASSERT_EQ(Run({"book", "add-node", "Travel", "Days"}, &folder), kCliOk);
  ASSERT_EQ(Run({"book", "add-node", "Travel", "Day", "--parent", "Days"}, &day1), kCliOk);
  ASSERT_EQ(Run({"book", "add-node", "Travel", "Day", "--parent", folder}, &day2), kCliOk);
  auto book = Open(travel);
  QSNodeRecord n;
  ASSERT_TRUE(book->GetNode(std::stoi(intro), &n));
  std::string intro_prefix = n.guid.substr(1, 8);
  ASSERT_TRUE(book->GetNode(std::stoi(day2), &n));
  EXPECT_EQ(std::to_string(n.parent), folder);

  EXPECT_EQ(Run({"book", "rename-node", "Travel", "Intro", "Preface"}), kCliOk) << last_err_;
  EXPECT_EQ(Run({"book", "rename-node", "Travel", intro_prefix, "Foreword"}), kCliOk) << last_err_;
  EXPECT_EQ(Run({"book", "rename-node", "Travel", day1, "Day one"}), kCliOk) << last_err_;
  EXPECT_EQ(Run({"book", "rename-node", "Travel", "Day", "Day two"}), kCliOk) << last_err_;  // only one left
  ASSERT_EQ(Run({"book", "add-node", "Travel", "Day two"}), kCliOk);
  EXPECT_EQ(Run({"book", "delete-node", "Travel", "Day two"}), kCliUsage);
  EXPECT_NE(last_err_.find("node \"Day two\" in book \"Travel\": ambiguous, it names 2 nodes:"), std::string::npos)
      << last_err_;
  EXPECT_NE(last_err_.find("  " + day2 + "  "), std::string::npos) << last_err_;
  EXPECT_EQ(Run({"book", "delete-node", "Travel", "Missing"}), kCliFailed);
  EXPECT_EQ(last_err_, "quirestack: node \"Missing\" in book \"Travel\": no such node\n");

  ASSERT_TRUE(book->GetNode(std::stoi(intro), &n));
  EXPECT_EQ(n.title, "Foreword");
  ASSERT_TRUE(book->GetNode(std::stoi(day1), &n));
  EXPECT_EQ(n.title, "Day one");
}

TEST_F(Cli, ImportTakesASavedPageWithTheFilesItNeeds) {
  std::string guid;
  ASSERT_EQ(Run({"book", "create", "Trips", "--track"}, &guid), kCliOk);
  fs::path saved = dir_.path() / "saved";
  fs::create_directories(saved / "Alps_files" / "deep");
  fs::create_directories(saved / "style");
  const std::string page =
      "<html><head><title>The &amp; Alps\n  trip</title>"
      "<link rel=stylesheet href=\"style/site.css\"><script src=\"../outside.js\"></script></head>"
      "<body><img src=\"Alps_files/a%20b.png\"><img src=\"../outside.png\"><a href=\"other.html#x\">o</a>"
      "<a href='Alps_files/doc.pdf'>d</a><a href=\"#top\">t</a><img src=\"gone.png\"></body></html>";
  test::WriteFileBytes(saved / "Alps.html", page);
  test::WriteFileBytes(saved / "Alps_files" / "a b.png", "PNG");
  test::WriteFileBytes(saved / "Alps_files" / "doc.pdf", "%PDF");
  test::WriteFileBytes(saved / "Alps_files" / "deep" / "b.gif", "GIF");
  test::WriteFileBytes(saved / "style" / "site.css", "body{background:url(../Alps_files/deep/b.gif)}");
  test::WriteFileBytes(saved / "unrelated.txt", "not named by the page");
  test::WriteFileBytes(dir_.path() / "outside.js", "alert(1)");
  test::WriteFileBytes(dir_.path() / "outside.png", "PNG");

  std::string id;
  ASSERT_EQ(Run({"book", "import", "Trips", (saved / "Alps.html").string(), "--url",
                 "https://example.org/trips/alps.html"},
                &id),
            kCliOk)
      << last_err_;
  EXPECT_NE(last_err_.find("left out ../outside.png: outside "), std::string::npos) << last_err_;
  EXPECT_NE(last_err_.find("left out gone.png: no such file"), std::string::npos) << last_err_;
  EXPECT_EQ(last_err_.find("outside.js"), std::string::npos) << "scripts are not stored: " << last_err_;

  auto book = Open(guid);
  QSNodeRecord n;
  ASSERT_TRUE(book->GetNode(std::stoi(id), &n));
  EXPECT_EQ(n.title, "The & Alps trip");
  EXPECT_EQ(n.url, "https://example.org/trips/alps.html");
  EXPECT_EQ(n.type, kNodeTypeArticle);
  std::vector<std::pair<std::string, std::string>> files;
  ASSERT_TRUE(book->GetArticleFiles(n.id, &files));
  std::map<std::string, std::string> by_path(files.begin(), files.end());
  std::vector<std::string> paths;
  for (const auto& [p, b] : by_path) paths.push_back(p);
  // Only what the page and its style sheet show, flat in index_files/: not
  // the linked PDF, not the unrelated file.
  EXPECT_EQ(paths, (std::vector<std::string>{"index.html", "index_files/a_b.png", "index_files/b.gif",
                                             "index_files/site.css"}));
  EXPECT_EQ(by_path["index_files/site.css"], "body{background:url(b.gif)}");
  EXPECT_EQ(by_path["index_files/a_b.png"], "PNG");
  const std::string& html = by_path["index.html"];
  // Links to other pages and files are absolute now; the page's own files
  // are in index_files/; the in-page link and what was left out stay as
  // they were.
  EXPECT_NE(html.find("<a href=\"https://example.org/trips/other.html#x\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"https://example.org/trips/Alps_files/doc.pdf\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<link rel=stylesheet href=\"index_files/site.css\">"), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"index_files/a_b.png\""), std::string::npos) << html;
  EXPECT_NE(html.find("<script src=\"../outside.js\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<img src=\"../outside.png\"><a"), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"#top\""), std::string::npos) << html;

  // A title and a parent of the user's choice; the file:// address without --url.
  std::string second;
  ASSERT_EQ(Run({"book", "import", "Trips", (saved / "Alps.html").string(), "--title", "Copy", "--parent", id}, &second),
            kCliOk);
  ASSERT_TRUE(book->GetNode(std::stoi(second), &n));
  EXPECT_EQ(n.title, "Copy");
  EXPECT_EQ(std::to_string(n.parent), id);
  EXPECT_EQ(n.url, "file://" + (saved / "Alps.html").string());
  EXPECT_EQ(Run({"book", "import", "Trips", (saved / "none.html").string()}), kCliFailed);
  EXPECT_NE(last_err_.find("none.html\": cannot read the page"), std::string::npos) << last_err_;
}

// set-article and add-node --article read a folder the way import reads a
// page: its files flat in index_files/, its links absolute against the
// node's address, so they still lead somewhere once published.
TEST_F(Cli, ArticleFoldersAreReadLikeImportedPages) {
  std::string guid, id;
  ASSERT_EQ(Run({"book", "create", "Help"}, &guid), kCliOk);
  fs::path art = dir_.path() / "art";
  fs::create_directories(art / "img");
  test::WriteFileBytes(art / "index.html", "<a href=\"FAQ.html\">faq</a><img src=\"img/x.png\"><img src=\"no.png\">");
  test::WriteFileBytes(art / "img" / "x.png", "X");
  test::WriteFileBytes(art / "unused.txt", "not named by the page");
  ASSERT_EQ(Run({"book", "add-node", guid, "Help", "--url", "http://example.com/help/start.html"}, &id), kCliOk);
  ASSERT_EQ(Run({"book", "set-article", guid, id, art.string()}), kCliOk) << last_err_;
  EXPECT_EQ(last_err_, "quirestack: page \"" + art.string() + "\": left out no.png: no such file\n");
  std::string added;
  ASSERT_EQ(Run({"book", "add-node", guid, "Copy", "--url", "http://example.com/copy/", "--article", art.string()},
                &added),
            kCliOk);
  auto book = Open(guid);
  std::vector<std::pair<std::string, std::string>> files;
  ASSERT_TRUE(book->GetArticleFiles(std::stoi(id), &files));
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{
                       {"index.html",
                        "<a href=\"http://example.com/help/FAQ.html\">faq</a><img src=\"index_files/x.png\"><img src=\"no.png\">"},
                       {"index_files/x.png", "X"}}));
  ASSERT_TRUE(book->GetArticleFiles(std::stoi(added), &files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].second,
            "<a href=\"http://example.com/copy/FAQ.html\">faq</a><img src=\"index_files/x.png\"><img src=\"no.png\">");
}

// A page deep in a site reaches the site's shared files only with --root;
// without it the import says which root would do and answers 1, as the
// worker would not publish the page.
TEST_F(Cli, ImportsOfAPartOfASiteNameTheRootTheyNeed) {
  std::string guid;
  ASSERT_EQ(Run({"book", "create", "Docs"}, &guid), kCliOk);
  const fs::path html = dir_.path() / "html";
  fs::create_directories(html / "_static");
  fs::create_directories(html / "library");
  test::WriteFileBytes(html / "_static" / "site.css", "p{}");
  test::WriteFileBytes(html / "library" / "json.html", "<title>json</title><link rel=stylesheet href=../_static/site.css>");
  const std::string root = fs::canonical(html).string();
  const std::string page = (html / "library" / "json.html").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string said;  // in the output or the errors
  } cases[] = {
      {{"book", "import", guid, page}, kCliFailed, "will not be published: its files are outside " +
                                                       fs::canonical(html / "library").string() + "; import with --root " + root},
      {{"book", "import", guid, page, "--root", html.string()}, kCliOk, ""},
      {{"book", "import-dir", guid, (html / "library").string()}, kCliFailed,
       "1 page will not be published: its files are outside " + fs::canonical(html / "library").string() +
           " (first \"json.html\"); import with --root " + root},
      {{"book", "import-dir", guid, (html / "library").string(), "--root", html.string()}, kCliOk, "1 updated"},
      {{"book", "import-dir", guid, (html / "library").string(), "--order", "names"}, kCliUsage, "--order"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.code) << c.args[1] << " " << last_err_;
    EXPECT_NE((last_out_ + last_err_).find(c.said), std::string::npos) << last_out_ << last_err_;
  }
}

TEST_F(Cli, ImportDirAddsPagesInReadingOrderWithAddressesTheirLinksMatch) {
  std::string guid;
  ASSERT_EQ(Run({"book", "create", "Site"}, &guid), kCliOk);
  fs::path site = dir_.path() / "site";
  fs::create_directories(site / "sub");
  test::WriteFileBytes(site / "b.html", "<title>B</title><a href=\"a.html\">to a</a>");
  test::WriteFileBytes(site / "a.html", "<title>A</title><a href=\"c%20d.htm#s\">to c</a>");
  test::WriteFileBytes(site / "c d.htm", "<p>no title</p>");
  test::WriteFileBytes(site / "notes.txt", "not a page");
  test::WriteFileBytes(site / "sub" / "x.html", "<p>below</p>");

  std::string listed;
  ASSERT_EQ(Run({"book", "import-dir", "Site", site.string(), "--base-url", "http://example.org/site"}, &listed),
            kCliOk)
      << last_err_;
  auto book = Open(guid);
  std::vector<QSNodeRecord> nodes;
  ASSERT_TRUE(book->GetNodes(&nodes));
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(listed, "added\t" + std::to_string(nodes[0].id) + "\tA\ta.html\nadded\t" + std::to_string(nodes[1].id) +
                        "\tB\tb.html\nadded\t" + std::to_string(nodes[2].id) +
                        "\tc d\tc d.htm\nImported 3 pages: 3 added, 0 updated, 0 unchanged.");
  EXPECT_EQ(nodes[0].url, "http://example.org/site/a.html");
  EXPECT_EQ(nodes[1].url, "http://example.org/site/b.html");
  EXPECT_EQ(nodes[2].url, "http://example.org/site/c%20d.htm");
  std::vector<std::pair<std::string, std::string>> files;
  ASSERT_TRUE(book->GetArticleFiles(nodes[1].id, &files));
  EXPECT_EQ(files[0].second, "<title>B</title><a href=\"http://example.org/site/a.html\">to a</a>");
  ASSERT_TRUE(book->GetArticleFiles(nodes[0].id, &files));
  EXPECT_EQ(files[0].second, "<title>A</title><a href=\"http://example.org/site/c%20d.htm#s\">to c</a>");

  // Without a base address every page gets its file:// address.
  fs::path other = dir_.path() / "other";
  fs::create_directories(other);
  test::WriteFileBytes(other / "one.html", "<a href=\"./two.html\">2</a>");
  test::WriteFileBytes(other / "two.html", "<a href=\"one.html\">1</a>");
  ASSERT_EQ(Run({"book", "import-dir", guid, other.string(), "--parent", std::to_string(nodes[0].id)}), kCliOk);
  ASSERT_TRUE(book->GetNodes(&nodes));
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(nodes[1].url, "file://" + (other / "one.html").string());
  ASSERT_TRUE(book->GetArticleFiles(nodes[1].id, &files));
  EXPECT_EQ(files[0].second, "<a href=\"file://" + (other / "two.html").string() + "\">2</a>");

  // The store sees those links as links to other articles of the book.
  ASSERT_TRUE(book->GenNodeLinkLogs(nodes[1].id));
  ASSERT_TRUE(book->GenNodeLinkLogs(nodes[4].id));  // "c d" links nowhere
  std::vector<QSLogRecord> logs;
  ASSERT_TRUE(book->GetLogs(&logs));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].data_id, nodes[1].id);

  EXPECT_EQ(Run({"book", "import-dir", guid, (dir_.path() / "missing").string()}), kCliFailed);
  EXPECT_EQ(last_err_.rfind("quirestack: import-dir \"", 0), 0u) << last_err_;
  EXPECT_NE(last_err_.find("no such folder"), std::string::npos) << last_err_;

  // Again with --dry-run and --recursive: the subfolder's page would come
  // in a folder node; nothing is written.
  ASSERT_EQ(Run({"book", "import-dir", "Site", site.string(), "--base-url", "http://example.org/site", "--recursive",
                 "--dry-run"},
                &listed),
            kCliOk)
      << last_err_;
  EXPECT_EQ(listed,
            "add\t-\tsub\tsub/\nadd\t-\tx\tsub/x.html\n"
            "Dry run, the book is unchanged. It would import 4 pages: 1 added, 0 updated, 3 unchanged; 1 folder(s) added.");
  ASSERT_TRUE(book->GetNodes(&nodes));
  EXPECT_EQ(nodes.size(), 5u);
}

TEST_F(Cli, ShareSetsTheSettingsAndReadsThePasswordFromStandardInput) {
  std::string guid;
  ASSERT_EQ(Run({"book", "create", "Shared"}, &guid), kCliOk);
  ASSERT_EQ(Run({"book", "share", "Shared", "--host", "books.example.org", "--port", "8080", "--user", "ann"}, nullptr,
                "pa ss&word\r\nignored second line\n"),
            kCliOk)
      << last_err_;
  auto book = Open(guid);
  auto param = [&](const char* name) {
    std::optional<std::string> v;
    EXPECT_TRUE(book->GetParam(name, &v));
    return v.value_or("(none)");
  };
  EXPECT_EQ(param("Host"), "books.example.org");
  EXPECT_EQ(param("HostPort"), "8080");
  EXPECT_EQ(param("UserName"), "ann");
  EXPECT_EQ(DecryptStoredPassword(platform::Utf8ToWide(param("Password"))), u"pa ss&word");

  // Without a password on standard input nothing changes; with
  // --no-password the stored one stays.
  std::string stored = param("Password");
  EXPECT_EQ(Run({"book", "share", "Shared", "--host", "other.example.org", "--user", "bob"}), kCliFailed);
  EXPECT_EQ(last_err_, "quirestack: Password: no Password on standard input\n");
  EXPECT_EQ(param("Host"), "books.example.org");
  EXPECT_EQ(Run({"book", "share", "Shared", "--host", "other.example.org", "--user", "bob", "--no-password"}), kCliOk);
  EXPECT_EQ(param("Host"), "other.example.org");
  EXPECT_EQ(param("Password"), stored);
  EXPECT_EQ(Run({"book", "set-password", "Shared", "ProxyPassword"}, nullptr, "\n"), kCliFailed);
  EXPECT_EQ(last_err_, "quirestack: ProxyPassword: the ProxyPassword is empty\n");
}

// The real program, as a shell runs it: the password goes in on standard
// input and is found nowhere the user or others can read it.
TEST(CliProgram, PasswordFromStandardInputNeverShows) {
  std::string q = (qs::test::BinDir() / "quirestack").string();
  auto run = [&](const std::string& args, const std::string& input, std::string* output) {
    test::TempDir io;
    test::WriteFileBytes(io.path() / "in", input);
    std::string cmd = "'" + q + "' " + args + " < '" + io.File("in") + "' > '" + io.File("out") + "' 2>&1";
    int status = std::system(cmd.c_str());
    *output = test::ReadFileBytes(io.path() / "out");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out, guid;
  ASSERT_EQ(run("--version", "", &out), 0);
  EXPECT_EQ(out.rfind("quirestack ", 0), 0u) << out;
  ASSERT_EQ(run("book create Secretive --track", "", &guid), 0) << guid;
  guid.pop_back();
  const std::string password = "hunter2-from-stdin";
  ASSERT_EQ(run("book set-password Secretive Password", password + "\n", &out), 0) << out;
  EXPECT_EQ(out, "");
  ASSERT_EQ(run("book show Secretive", "", &out), 0);
  EXPECT_NE(out.find("param Password (stored)"), std::string::npos) << out;
  EXPECT_EQ(out.find(password), std::string::npos);
  ASSERT_EQ(run("book log Secretive", "", &out), 0);
  EXPECT_EQ(out.find(password), std::string::npos);
  // The old form with the password as an argument is refused and stores nothing.
  EXPECT_EQ(run("book set-password Secretive ProxyPassword other-secret", "", &out), 2);
  EXPECT_NE(out.find("unexpected argument"), std::string::npos) << out;
  ASSERT_EQ(run("help set-password", "", &out), 0);
  EXPECT_NE(out.find("standard input"), std::string::npos);
}

}  // namespace
}  // namespace qs::desktop
