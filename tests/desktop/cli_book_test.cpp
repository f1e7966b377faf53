// The `quirestack` commands for whole books and moving nodes: rename,
// delete, move-node, the order of `book list`, `book share --server`, and
// the system's reason in file errors. Run in-process on a temporary books
// folder and read back through the book file and the registry.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "desktop/store/book_file.h"
#include "desktop/store/log_text.h"
#include "desktop/cli/quirestack_cli.h"
#include "desktop/publish/share_address.h"
#include "platform/registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"
#include "host/server_list_url.h"

namespace qs::desktop {
namespace {

namespace fs = std::filesystem;

class CliBook : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = (dir_.path() / "books").string(); }

  // Runs a command; `terminal` says standard input is a terminal.
  int Run(std::vector<std::string> args, const std::string& input = "", bool terminal = false) {
    std::ostringstream o, e;
    std::istringstream in(input);
    QSCliContext context;
    context.books_folder = folder_;
    context.out = &o;
    context.err = &e;
    context.in = &in;
    context.in_is_terminal = terminal;
    int rc = QuirestackMain(args, context);
    out_ = o.str();
    err_ = e.str();
    return rc;
  }

  std::string Create(const std::string& title, const std::string& guid = "", bool track = false) {
    std::vector<std::string> args{"book", "create", title};
    if (!guid.empty()) args.insert(args.end(), {"--guid", guid});
    if (track) args.push_back("--track");
    EXPECT_EQ(Run(args), kCliOk) << err_;
    return out_.substr(0, out_.find('\n'));
  }

  std::unique_ptr<CQSBookFile> Open(const std::string& guid) {
    std::string error;
    auto book = CQSBookFile::Open(folder_, guid, &error);
    EXPECT_TRUE(book) << error;
    return book;
  }

  qs::test::TempDir dir_;
  std::string folder_;
  std::string out_, err_;
};

std::string Field(const std::string& text, const std::string& key) {
  for (const auto& [k, v] : DecodeLogText(text))
    if (k == key) return v;
  return {};
}

TEST_F(CliBook, ListIsByTitleIgnoringCaseAndStable) {
  // Two books of one title in any letter case keep their GUID order,
  // whichever was made first.
  Create("beta", "{30000000-0000-0000-0000-000000000000}");
  Create("alpha", "{20000000-0000-0000-0000-000000000000}");
  Create("Gamma", "{10000000-0000-0000-0000-000000000000}");
  Create("Alpha", "{40000000-0000-0000-0000-000000000000}");
  Create("Ärger", "{50000000-0000-0000-0000-000000000000}");
  ASSERT_EQ(Run({"book", "list"}), kCliOk);
  EXPECT_EQ(out_,
            "{20000000-0000-0000-0000-000000000000}\talpha\n"
            "{40000000-0000-0000-0000-000000000000}\tAlpha\n"
            "{30000000-0000-0000-0000-000000000000}\tbeta\n"
            "{10000000-0000-0000-0000-000000000000}\tGamma\n"
            "{50000000-0000-0000-0000-000000000000}\tÄrger\n");
}

TEST_F(CliBook, RenameGivesTheBookItsNewTitleAndAnEntry) {
  std::string guid = Create("Field notes", "", true);
  ASSERT_EQ(Run({"book", "rename", "Field notes", "Alpine notes"}), kCliOk) << err_;
  std::string title;
  auto book = Open(guid);
  ASSERT_TRUE(book->GetTitle(&title));
  EXPECT_EQ(title, "Alpine notes");
  std::vector<QSLogRecord> logs;
  ASSERT_TRUE(book->GetLogs(&logs));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].type, "BookModified");
  EXPECT_EQ(Field(logs[0].text, "title"), "Alpine notes");
  EXPECT_EQ(Run({"book", "rename", "Field notes", "x"}), kCliFailed);  // the old title names nothing now
}

TEST_F(CliBook, DeleteAsksOnATerminalAndRefusesWithoutOneUnlessTold) {
  struct Case {
    std::vector<std::string> extra;
    std::string input;
    bool terminal;
    int rc;
    bool deleted;
    std::string err_has;
  } cases[] = {
      {{}, "", false, kCliUsage, false, "not deleting \"Notes\" without --yes when standard input is not a terminal"},
      {{}, "n\n", true, kCliFailed, false, "Not deleted."},
      {{}, "\n", true, kCliFailed, false, "[y/N]"},
      {{}, "yes\n", true, kCliOk, true, "Delete the book \"Notes\""},
      {{}, "Y\n", true, kCliOk, true, ""},
      {{"--yes"}, "", false, kCliOk, true, ""},
  };
  for (const auto& c : cases) {
    std::string guid = Create("Notes");
    std::string path = BookFilePath(folder_, guid);
    // What SQLite may leave beside the file goes with it.
    qs::test::WriteFileBytes(path + "-wal", "");
    std::vector<std::string> args{"book", "delete", "Notes"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Run(args, c.input, c.terminal), c.rc) << c.input << err_;
    EXPECT_NE(err_.find(c.err_has), std::string::npos) << err_;
    EXPECT_EQ(!fs::exists(path), c.deleted) << c.input;
    // (SQLite itself removes its log when the last connection to a kept
    // book closes.)
    if (c.deleted) {
      EXPECT_FALSE(fs::exists(path + "-wal")) << c.input;
    }
    if (!c.deleted) {
      std::error_code ec;
      fs::remove(path, ec);
      fs::remove(path + "-wal", ec);
    }
  }
}

// The server's view of the book's tree, rebuilt from the entries as the
// reference server applies them: node records by GUID, children ordered by
// position, then title and GUID. Its depth-first titles must be the book's
// own order, or the web book shows another order than the book.
std::vector<std::string> ServerOrder(const std::vector<QSLogRecord>& logs) {
  struct Rec {
    std::string parent;
    int position = 0;
    std::string title;
  };
  std::map<std::string, Rec> nodes;
  for (const auto& l : logs) {
    if (l.type != "NodeCreated" && l.type != "NodeModified") continue;
    nodes[Field(l.text, "guid")] = {Field(l.text, "parent"), std::stoi(Field(l.text, "position")), Field(l.text, "title")};
  }
  std::vector<std::string> out;
  std::function<void(const std::string&, int)> walk = [&](const std::string& parent, int depth) {
    std::vector<std::pair<std::string, Rec>> kids;
    for (const auto& [g, r] : nodes)
      if (r.parent == parent) kids.emplace_back(g, r);
    std::sort(kids.begin(), kids.end(), [](const auto& a, const auto& b) {
      return std::tie(a.second.position, a.second.title, a.first) < std::tie(b.second.position, b.second.title, b.first);
    });
    for (const auto& [g, r] : kids) {
      out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + r.title);
      walk(g, depth + 1);
    }
  };
  walk("", 0);
  return out;
}

std::vector<std::string> BookOrder(CQSBookFile& book) {
  std::vector<QSNodeRecord> nodes;
  EXPECT_TRUE(book.GetNodes(&nodes));
  std::map<int32_t, int> depth;
  std::vector<std::string> out;
  for (const auto& n : nodes) {
    depth[n.id] = n.parent ? depth[n.parent] + 1 : 0;
    out.push_back(std::string(static_cast<size_t>(depth[n.id]) * 2, ' ') + n.title);
  }
  return out;
}

TEST_F(CliBook, MoveNodeMovesTheSubtreeAndTellsTheServerEveryPlaceThatChanged) {
  struct Case {
    std::vector<std::string> args;  // after BOOK
    int rc;
    std::vector<std::string> order;  // the book's order afterwards
    size_t entries;                  // NodeModified entries added
    std::string err_has;
  } cases[] = {
      {{"A1", "--parent", "B"}, kCliOk, {"A", "  A2", "  A3", "B", "  B1", "  A1", "C"}, 3, ""},
      {{"A3", "--before", "A1"}, kCliOk, {"A", "  A3", "  A1", "  A2", "B", "  B1", "C"}, 3, ""},
      {{"C", "--top", "--before", "A"}, kCliOk, {"C", "A", "  A1", "  A2", "  A3", "B", "  B1"}, 3, ""},
      {{"A", "--parent", "B", "--before", "B1"}, kCliOk, {"B", "  A", "    A1", "    A2", "    A3", "  B1", "C"}, 4,
       ""},
      {{"B1", "--top"}, kCliOk, {"A", "  A1", "  A2", "  A3", "B", "C", "B1"}, 1, ""},
      // Already there: nothing changes, nothing is sent.
      {{"A2", "--parent", "A", "--before", "A3"}, kCliOk, {"A", "  A1", "  A2", "  A3", "B", "  B1", "C"}, 0, ""},
      {{"A", "--parent", "A1"}, kCliFailed, {"A", "  A1", "  A2", "  A3", "B", "  B1", "C"}, 0,
       "cannot go below itself"},
      {{"A", "--parent", "A"}, kCliFailed, {"A", "  A1", "  A2", "  A3", "B", "  B1", "C"}, 0, "cannot go below itself"},
      {{"A2", "--before", "A2"}, kCliFailed, {"A", "  A1", "  A2", "  A3", "B", "  B1", "C"}, 0, "before itself"},
      {{"A2", "--parent", "B", "--before", "A3"}, kCliFailed, {"A", "  A1", "  A2", "  A3", "B", "  B1", "C"}, 0,
       "not a child of the parent given"},
      {{"A2"}, kCliUsage, {"A", "  A1", "  A2", "  A3", "B", "  B1", "C"}, 0, "say where"},
      {{"A2", "--top", "--parent", "B"}, kCliUsage, {"A", "  A1", "  A2", "  A3", "B", "  B1", "C"}, 0,
       "exclude each other"},
  };
  for (const auto& c : cases) {
    std::string guid = Create("Tree", "", true);
    {
      auto book = Open(guid);
      int32_t a = book->AddNode(0, "A", "", kNodeTypeFolder);
      for (const char* t : {"A1", "A2", "A3"}) book->AddNode(a, t, "");
      int32_t b = book->AddNode(0, "B", "", kNodeTypeFolder);
      book->AddNode(b, "B1", "");
      book->AddNode(0, "C", "");
    }
    std::vector<std::string> args{"book", "move-node", guid};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), c.rc) << c.args[0] << " " << err_;
    EXPECT_NE(err_.find(c.err_has), std::string::npos) << err_;
    auto book = Open(guid);
    EXPECT_EQ(BookOrder(*book), c.order) << c.args[0];
    std::vector<QSLogRecord> logs;
    ASSERT_TRUE(book->GetLogs(&logs));
    EXPECT_EQ(static_cast<size_t>(std::count_if(logs.begin(), logs.end(),
                                                [](const QSLogRecord& l) { return l.type == "NodeModified"; })),
              c.entries)
        << c.args[0];
    EXPECT_EQ(ServerOrder(logs), c.order) << c.args[0];
    book.reset();
    std::string error;
    ASSERT_TRUE(DeleteBookFile(folder_, guid, &error)) << error;
  }
}

TEST_F(CliBook, MoveNodeInTheStoreRefusesACycleAndChangesNothing) {
  std::string guid = Create("Tree", "", true);
  auto book = Open(guid);
  int32_t a = book->AddNode(0, "A", "", kNodeTypeFolder);
  int32_t a1 = book->AddNode(a, "A1", "", kNodeTypeFolder);
  int32_t a11 = book->AddNode(a1, "A11", "");
  std::vector<QSLogRecord> before;
  ASSERT_TRUE(book->GetLogs(&before));
  EXPECT_FALSE(book->MoveNode(a, a11, 0));
  EXPECT_FALSE(book->MoveNode(a, a, 0));
  EXPECT_FALSE(book->MoveNode(a1, 0, a11));  // A11 is not at the top
  EXPECT_FALSE(book->MoveNode(a1, 0, 999));
  std::vector<QSLogRecord> after;
  ASSERT_TRUE(book->GetLogs(&after));
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(BookOrder(*book), (std::vector<std::string>{"A", "  A1", "    A11"}));
}

TEST(ShareAddress, AServerUrlIsASchemeAHostAndAPort) {
  struct Case {
    std::string url;
    std::string host;
    int port;
    std::string list;
  } cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1", 8080, "http://127.0.0.1:8080/qsweb/serverlist.xml"},
      {"HTTP://Books.example.org:80/", "Books.example.org", 80, "http://Books.example.org/qsweb/serverlist.xml"},
      {"https://books.example.org", "books.example.org", 443, "https://books.example.org/qsweb/serverlist.xml"},
      {"http://[::1]:9000", "::1", 9000, "http://[::1]:9000/qsweb/serverlist.xml"},
  };
  for (const auto& c : cases) {
    QSServerAddress address;
    std::string error;
    ASSERT_TRUE(ParseServerUrl(c.url, &address, &error)) << c.url << error;
    EXPECT_EQ(address.host, c.host) << c.url;
    EXPECT_EQ(address.port, c.port) << c.url;
    EXPECT_EQ(address.server_list_url, c.list) << c.url;
  }
}

TEST_F(CliBook, ShareServerSetsHostPortAndTheServerList) {
  qs::test::ScopedEnv no_env(kServerListUrlEnvironment, nullptr);
  // Addresses the worker could not reach as written are refused before
  // anything is asked or stored.
  struct Case {
    std::string url;
    std::string err_has;
  } cases[] = {
      {"ftp://books.example.org", "not an http:// or https:// address"},
      {"http://books.example.org:8080/qsweb", "without a path"},
      {"https://books.example.org:8443", "HTTPS only on port 443"},
      {"http://books.example.org:443", "write https://"},
      {"http://:8080", "no host"},
      {"http://books.example.org:0", "not a port number"},
      {"http://books.example.org:99999", "not a port number"},
      {"http://ann@books.example.org", "no user name"},
  };
  std::string guid = Create("Shared");
  for (const auto& c : cases) {
    EXPECT_EQ(Run({"book", "share", guid, "--server", c.url, "--user", "ann", "--no-password"}), kCliUsage) << c.url;
    EXPECT_NE(err_.find(c.err_has), std::string::npos) << c.url << ": " << err_;
    auto book = Open(guid);
    std::optional<std::string> host;
    ASSERT_TRUE(book->GetParam("Host", &host));
    EXPECT_FALSE(host) << c.url;
  }
  EXPECT_EQ(Run({"book", "share", guid, "--server", "http://h:1", "--host", "h", "--user", "ann", "--no-password"}),
            kCliUsage);
  EXPECT_NE(err_.find("leave out --host and --port"), std::string::npos) << err_;

  // A server that answers with its list: the book takes its host and
  // port, and the worker reads the user's list, which names the server.
  httplib::Server server;
  server.Get("/qsweb/serverlist.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<QSWebServerList><QSWebServer Description=\"here\" Host=\"127.0.0.1\" Port=\"1\"/></QSWebServerList>",
                    "text/xml");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  platform::SHDeleteKeyW(platform::HKEY_CURRENT_USER, kWorkerSettingsKey);
  EXPECT_EQ(Run({"book", "share", guid, "--server", url, "--user", "ann", "--no-password"}), kCliOk) << err_;
  {
    auto book = Open(guid);
    std::optional<std::string> host, stored_port;
    ASSERT_TRUE(book->GetParam("Host", &host) && book->GetParam("HostPort", &stored_port));
    EXPECT_EQ(host.value_or(""), "127.0.0.1");
    EXPECT_EQ(stored_port.value_or(""), std::to_string(port));
  }
  const fs::path list = fs::path(folder_) / "servers" / "QSWebServerList.xml";
  EXPECT_EQ(platform::WideToUtf8(ServerListUrl()), "file://" + list.string());
  EXPECT_NE(qs::test::ReadFileBytes(list).find("Host=\"127.0.0.1\""), std::string::npos);
  // An address in the environment wins over the stored one: the user is told.
  no_env.Set("http://elsewhere.example/l.xml");
  EXPECT_EQ(Run({"book", "share", guid, "--server", url, "--user", "ann", "--no-password"}), kCliOk);
  EXPECT_NE(err_.find("QUIRESTACK_SERVER_LIST_URL is set (http://elsewhere.example/l.xml) and wins"), std::string::npos)
      << err_;
  server.stop();
  serving.join();
}

// On a terminal, deleting a shared book asks a second question: whether to
// take its web book down too. A yes that the server cannot carry out keeps
// the book, login and all, for another try.
TEST_F(CliBook, DeleteOfASharedBookAsksAboutItsWebBook) {
  qs::test::ScopedEnv no_env(kServerListUrlEnvironment, nullptr);
  struct Case {
    std::string answers;
    int rc;
    bool deleted;
    std::string err_has;
  } cases[] = {
      {"y\nn\n", kCliOk, true, "stays on the server (book delete --unpublish takes it down too)"},
      {"y\ny\n", kCliFailed, false, "cannot take down the web book: no answer from 127.0.0.1:1: connection refused"},
  };
  for (const auto& c : cases) {
    std::string guid = Create("Shared");
    // Port 1: no server answers there.
    ASSERT_EQ(Run({"book", "share", guid, "--host", "127.0.0.1", "--port", "1", "--user", "ann"}, "pw\n"), kCliOk)
        << err_;
    EXPECT_EQ(Run({"book", "delete", guid}, c.answers, true), c.rc) << c.answers << err_;
    EXPECT_NE(err_.find("Take its web book http://127.0.0.1:1/books/"), std::string::npos) << err_;
    EXPECT_NE(err_.find(c.err_has), std::string::npos) << c.answers << err_;
    EXPECT_EQ(!fs::exists(BookFilePath(folder_, guid)), c.deleted) << c.answers;
    if (!c.deleted) {
      std::string error;
      ASSERT_TRUE(DeleteBookFile(folder_, guid, &error)) << error;
    }
  }
}

// `book log` says in words what each pending entry changes and of what;
// `book show` what the next publication sends.
TEST_F(CliBook, LogAndShowSayWhatTheNextPublicationSends) {
  std::string guid = Create("Logged");
  ASSERT_EQ(Run({"book", "show", guid}), kCliOk);
  EXPECT_NE(out_.find("next publication the whole book (0 nodes, 0 attachments)\n"), std::string::npos) << out_;
  ASSERT_EQ(Run({"book", "track", guid, "on"}), kCliOk);
  ASSERT_EQ(Run({"book", "show", guid}), kCliOk);
  EXPECT_NE(out_.find("next publication nothing (the web book is up to date)\n"), std::string::npos) << out_;
  const fs::path file = dir_.path() / "list.txt";
  qs::test::WriteFileBytes(file, "tea");
  ASSERT_EQ(Run({"book", "add-node", guid, "Trips"}), kCliOk);
  ASSERT_EQ(Run({"book", "add-node", guid, "Gone"}), kCliOk);
  ASSERT_EQ(Run({"book", "rename-node", guid, "Trips", "Journeys"}), kCliOk);
  ASSERT_EQ(Run({"book", "delete-node", guid, "Gone"}), kCliOk);
  ASSERT_EQ(Run({"book", "add-attachment", guid, file.string(), "--name", "list & more.txt"}), kCliOk);
  ASSERT_EQ(Run({"book", "log", guid}), kCliOk);
  std::vector<std::string> lines;
  std::istringstream in(out_);
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find('\t') + 1));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "NodeCreated\tnode 1 \"Journeys\"\tnew folder, place 0 at the top",
                       "NodeCreated\tnode \"Gone\"\tnew folder, place 1 at the top",
                       "NodeModified\tnode 1 \"Journeys\"\ttitle \"Journeys\", place 0 at the top",
                       "NodeDeleted\tnode \"Gone\"\tdeleted, with everything below it",
                       "AttachmentCreated\tattachment 1 \"list & more.txt\"\tnew attachment",
                       "AttachmentDataModified\tattachment 1 \"list & more.txt\"\tthe attachment's file",
                   }))
      << out_;
  ASSERT_EQ(Run({"book", "show", guid}), kCliOk);
  EXPECT_NE(out_.find("next publication 6 entries\n"), std::string::npos) << out_;
}

TEST_F(CliBook, TheNewCommandsHaveHelpWithAnExample) {
  for (const char* name : {"rename", "delete", "move-node"}) {
    ASSERT_EQ(Run({"help", name}), kCliOk) << name;
    EXPECT_EQ(out_.rfind("usage: quirestack book " + std::string(name) + " BOOK", 0), 0u) << out_;
    EXPECT_NE(out_.find("Example:\n  quirestack book " + std::string(name) + " "), std::string::npos) << out_;
    ASSERT_EQ(Run({"--help"}), kCliOk);
    EXPECT_NE(out_.find("  quirestack book " + std::string(name) + " BOOK"), std::string::npos) << name;
  }
}

TEST_F(CliBook, FileErrorsGiveTheSystemsReason) {
  std::string guid = Create("Files");
  fs::create_directories(dir_.path() / "a folder");
  ASSERT_EQ(Run({"book", "add-attachment", guid, (dir_.path() / "missing.txt").string()}), kCliFailed);
  EXPECT_EQ(err_, "quirestack: file \"" + (dir_.path() / "missing.txt").string() +
                      "\": cannot read it: No such file or directory\n");
  ASSERT_EQ(Run({"book", "add-attachment", guid, (dir_.path() / "a folder").string()}), kCliFailed);
  EXPECT_NE(err_.find(": cannot read it: Is a directory\n"), std::string::npos) << err_;

  // A book file that cannot be removed says why.
  std::string stuck = "{60000000-0000-0000-0000-000000000000}";
  fs::create_directories(BookFilePath(folder_, stuck));
  qs::test::WriteFileBytes(fs::path(BookFilePath(folder_, stuck)) / "x", "x");
  std::string error;
  EXPECT_FALSE(DeleteBookFile(folder_, stuck, &error));
  EXPECT_NE(error.find("Directory not empty"), std::string::npos) << error;

  // A books folder that is a file cannot be listed.
  qs::test::WriteFileBytes(dir_.path() / "plain file", "x");
  folder_ = (dir_.path() / "plain file").string();
  EXPECT_EQ(Run({"book", "list"}), kCliFailed);
  EXPECT_EQ(err_, "quirestack: books folder " + folder_ + ": cannot read it: Not a directory\n");
  folder_ = (dir_.path() / "books").string();

  // A book file SQLite cannot open: a link into a folder that is not there.
  std::string linked = "{70000000-0000-0000-0000-000000000000}";
  fs::create_symlink(dir_.path() / "gone" / "book", BookFilePath(folder_, linked));
  EXPECT_FALSE(CQSBookFile::Create(folder_, "T", &error, linked));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace qs::desktop
