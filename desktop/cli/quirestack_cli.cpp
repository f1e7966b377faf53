// The commands of `quirestack` (see quirestack_cli.h and cli_usage.cpp):
// argument parsing, the conventions shared by every command (help, version,
// one-line failures, exit codes), and the commands themselves.
#include "desktop/cli/quirestack_cli.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_set>

#include "crypto/password.h"
#include "desktop/store/book_file.h"
#include "desktop/store/log_text.h"
#include "desktop/cli/cli_names.h"
#include "desktop/cli/cli_usage.h"
#include "desktop/import/page_import.h"
#include "desktop/publish/owner_request.h"
#include "desktop/publish/publish.h"
#include "desktop/cli/secret_input.h"
#include "desktop/publish/server_limits.h"
#include "desktop/publish/server_lists.h"
#include "desktop/publish/share_address.h"
#include "desktop/import/site_sync.h"
#include "util/system_reason.h"
#include "platform/registry.h"
#include "host/server_list_url.h"

#ifndef QS_VERSION
#define QS_VERSION "unknown"
#endif

namespace qs::desktop {

const char* QuirestackVersion() { return QS_VERSION; }

namespace {

namespace fs = std::filesystem;

// The words after a command: positional arguments, --options with one value
// (as "--name value" or "--name=value") and flags. "--" ends the options.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
  bool help = false;

  std::optional<std::string> Option(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
};

// The shape of one command's arguments.
struct Shape {
  size_t positionals;
  std::vector<std::string> names;  // of the positionals, for messages
  std::set<std::string> valued;
  std::set<std::string> flags;
  // How many of the last positionals may be left out.
  size_t optional = 0;
};

bool Parse(const std::vector<std::string>& words, const Shape& shape, Args* args, std::string* error) {
  bool options_done = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!options_done && (w == "-h" || w == "--help")) {
      args->help = true;
    } else if (!options_done && w == "--") {
      options_done = true;
    } else if (!options_done && w.size() > 2 && w.compare(0, 2, "--") == 0) {
      std::string name = w.substr(2);
      std::optional<std::string> value;
      if (size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.erase(eq);
      }
      if (shape.flags.count(name) && !value) {
        args->flags.insert(name);
      } else if (shape.valued.count(name)) {
        if (!value) {
          if (i + 1 >= words.size()) {
            *error = "option --" + name + " needs a value";
            return false;
          }
          value = words[++i];
        }
        args->options[name] = *value;
      } else {
        *error = "unknown option --" + name;
        return false;
      }
    } else if (!options_done && w.size() > 1 && w[0] == '-' && !(w[1] >= '0' && w[1] <= '9')) {
      *error = "unknown option " + w;
      return false;
    } else {
      args->positional.push_back(w);
    }
  }
  if (args->help) return true;
  if (args->positional.size() < shape.positionals - shape.optional) {
    *error = "missing " + shape.names[args->positional.size()];
    return false;
  }
  if (args->positional.size() > shape.positionals) {
    *error = "unexpected argument \"" + args->positional[shape.positionals] + "\"";
    return false;
  }
  return true;
}

// The article in `folder` (its index.html and what the page needs below the
// folder), read the way every import reads a page; `url` is the address
// its links are made absolute against.
// `pages`: the book's articles a file:// link may lead to.
bool ReadArticleFolder(const fs::path& folder, const std::string& url, const std::unordered_set<std::string>& pages,
                       QSImportedPage* article, std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(folder / kArticlePage, ec)) {
    *error = "no " + std::string(kArticlePage) + " in it";
    return false;
  }
  QSImportOptions options;
  options.root = folder;
  options.local_pages = &pages;
  return ReadSavedPage(folder / kArticlePage, url, options, article, error);
}

// The book's article addresses (LinkAddressKey), which an imported page's
// file:// links may name.
std::unordered_set<std::string> BookPages(CQSBookFile& book) {
  std::unordered_set<std::string> pages;
  std::vector<QSNodeRecord> nodes;
  if (book.GetNodes(&nodes))
    for (const auto& n : nodes)
      if (n.type == kNodeTypeArticle && !n.url.empty()) pages.insert(LinkAddressKey(n.url));
  return pages;
}

bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The failure of a command: its message and exit code. Commands return it
// up to the dispatcher, which prints it in one place.
struct Failure {
  int code = kCliOk;
  std::string message;     // "book \"Notes\": no such book"
  std::string detail;      // extra lines (candidates of an ambiguous name)
  std::string help_topic;  // for wrong use: the command whose help to point at
};

class Cli {
 public:
  explicit Cli(const QSCliContext& c) : c_(c), out_(*c.out), err_(*c.err) {}

  int Run(const std::vector<std::string>& argv) {
    if (argv.empty()) return Report(Usage("", "no command given"));
    const std::string& first = argv[0];
    if (first == "-h" || first == "--help") return Print(UsageText());
    if (first == "--version") return Print(std::string("quirestack ") + QuirestackVersion() + "\n");
    if (first == "help") return Help(std::vector<std::string>(argv.begin() + 1, argv.end()));
    std::string name;
    std::vector<std::string> rest;
    if (first == "publish") {
      name = "publish";
      rest.assign(argv.begin() + 1, argv.end());
    } else if (first == "book") {
      if (argv.size() < 2) return Report(Usage("", "book: missing the book command"));
      if (argv[1] == "-h" || argv[1] == "--help") return Print(UsageText());
      name = "book " + argv[1];
      rest.assign(argv.begin() + 2, argv.end());
    } else {
      return Report(Usage("", "unknown command " + Quoted(first)));
    }
    auto command = Commands().find(name);
    if (command == Commands().end()) return Report(Usage("", "unknown command " + Quoted(name)));
    Args args;
    std::string error;
    if (!Parse(rest, command->second.shape, &args, &error)) return Report(Usage(name, name + ": " + error));
    if (args.help) return Print(CommandHelpText(*FindCommandHelp(name)));
    if (c_.books_folder.empty()) return Report(Fail("no books folder"));
    Failure f;
    int rc = command->second.run(this, args, &f);
    return f.code != kCliOk ? Report(f) : rc;
  }

 private:
  using Runner = std::function<int(Cli*, const Args&, Failure*)>;
  struct Command {
    Shape shape;
    Runner run;
  };

  static const std::map<std::string, Command>& Commands() {
    static const std::map<std::string, Command> kCommands = {
        {"book create", {{1, {"TITLE"}, {"guid"}, {"track"}}, &Cli::Create}},
        {"book list", {{0, {}, {}, {}}, &Cli::List}},
        {"book show", {{1, {"BOOK"}, {}, {}}, &Cli::Show}},
        {"book add-node", {{2, {"BOOK", "TITLE"}, {"parent", "url", "article"}, {}}, &Cli::AddNode}},
        {"book import", {{2, {"BOOK", "PAGE"}, {"title", "url", "parent", "root"}, {}}, &Cli::Import}},
        {"book import-dir",
         {{2, {"BOOK", "DIR"}, {"base-url", "parent", "root", "order"}, {"recursive", "delete", "dry-run"}},
          &Cli::ImportDir}},
        {"book set-article", {{3, {"BOOK", "NODE", "FOLDER"}, {}, {}}, &Cli::SetArticle}},
        {"book rename-node", {{3, {"BOOK", "NODE", "TITLE"}, {}, {}}, &Cli::RenameNode}},
        {"book delete-node", {{2, {"BOOK", "NODE"}, {}, {}}, &Cli::DeleteNode}},
        {"book add-attachment", {{2, {"BOOK", "FILE"}, {"name"}, {}}, &Cli::AddAttachment}},
        {"book delete-attachment", {{2, {"BOOK", "ATTACHMENT"}, {}, {}}, &Cli::DeleteAttachment}},
        {"book set-param", {{3, {"BOOK", "NAME", "VALUE"}, {}, {}}, &Cli::SetParam}},
        {"book set-password", {{2, {"BOOK", "NAME"}, {}, {}}, &Cli::SetPassword}},
        {"book share", {{1, {"BOOK"}, {"host", "port", "server", "user", "proxy"}, {"no-password"}}, &Cli::Share}},
        {"book rename", {{2, {"BOOK", "TITLE"}, {}, {}}, &Cli::RenameBook}},
        {"book delete", {{1, {"BOOK"}, {}, {"yes", "unpublish"}}, &Cli::DeleteBook}},
        {"book unpublish", {{1, {"BOOK"}, {}, {}}, &Cli::Unpublish}},
        {"book visibility", {{2, {"BOOK", "public|unlisted|private"}, {}, {}}, &Cli::Visibility}},
        {"book readers", {{3, {"BOOK", "add|remove|list", "NAME"}, {}, {}, 1}, &Cli::Readers}},
        {"book link", {{3, {"BOOK", "create|list|revoke", "ID"}, {"expires"}, {}, 1}, &Cli::Link}},
        {"book move-node", {{2, {"BOOK", "NODE"}, {"parent", "before"}, {"top"}}, &Cli::MoveNode}},
        {"book track", {{2, {"BOOK", "on|off"}, {}, {}}, &Cli::Track}},
        {"book log", {{1, {"BOOK"}, {}, {}}, &Cli::Log}},
        {"publish", {{1, {"BOOK"}, {}, {"json", "plain", "all", "dry-run"}}, &Cli::Publish}},
    };
    return kCommands;
  }

  // --- Conventions -----------------------------------------------------------
  int Print(const std::string& text) {
    out_ << text;
    return kCliOk;
  }
  static Failure Usage(const std::string& topic, const std::string& message) {
    return {kCliUsage, message, "", topic.empty() ? "--help" : topic};
  }
  static Failure Fail(const std::string& message) { return {kCliFailed, message, "", ""}; }
  int Report(const Failure& f) {
    err_ << "quirestack: " << f.message << "\n" << f.detail;
    if (f.code == kCliUsage && !f.help_topic.empty()) {
      std::string topic = f.help_topic.rfind("book ", 0) == 0 ? f.help_topic.substr(5) : f.help_topic;
      err_ << (topic == "--help" ? "Try 'quirestack --help'.\n" : "Try 'quirestack help " + topic + "'.\n");
    }
    return f.code;
  }

  int Help(const std::vector<std::string>& words) {
    if (words.empty()) return Print(UsageText());
    std::string name = words[0] == "book" && words.size() > 1 ? words[1] : words[0];
    if (words.size() > (words[0] == "book" ? 2u : 1u)) return Report(Usage("help", "help: too many arguments"));
    if (name == "book") return Print(UsageText());
    const QSCommandHelp* help = FindCommandHelp(name);
    if (!help) return Report(Usage("", "help: unknown command " + Quoted(name)));
    return Print(CommandHelpText(*help));
  }

  // Opens the book a name names; on failure `f` says why.
  std::unique_ptr<CQSBookFile> OpenBook(const std::string& name, Failure* f) {
    QSBookName found;
    std::vector<QSBookName> candidates;
    switch (ResolveBook(c_.books_folder, name, &found, &candidates)) {
      case QSNameResult::kNotFound:
        *f = Fail("book " + Quoted(name) + ": no such book");
        return nullptr;
      case QSNameResult::kAmbiguous:
        *f = {kCliUsage, "book " + Quoted(name) + ": ambiguous, it names " + std::to_string(candidates.size()) + " books:", "", ""};
        for (const auto& b : candidates) f->detail += "  " + b.guid + "  " + b.title + "\n";
        f->detail += "Name the book by its GUID.\n";
        return nullptr;
      case QSNameResult::kFound:
        break;
    }
    std::string error;
    auto book = CQSBookFile::Open(c_.books_folder, found.guid, &error);
    if (!book) *f = Fail("book " + Quoted(name) + ": " + error);
    book_name_ = found.title;
    return book;
  }

  // Finds the node a name names in `book`; on failure `f` says why.
  bool FindNode(CQSBookFile& book, const std::string& name, QSNodeRecord* node, Failure* f) {
    std::vector<QSNodeRecord> candidates;
    switch (ResolveNode(book, name, node, &candidates)) {
      case QSNameResult::kFound:
        return true;
      case QSNameResult::kNotFound:
        *f = Fail("node " + Quoted(name) + " in book " + Quoted(book_name_) + ": no such node");
        return false;
      case QSNameResult::kAmbiguous:
        *f = {kCliUsage, "node " + Quoted(name) + " in book " + Quoted(book_name_) + ": ambiguous, it names " +
                             std::to_string(candidates.size()) + " nodes:", "", ""};
        for (const auto& n : candidates) f->detail += "  " + std::to_string(n.id) + "  " + n.guid + "  " + n.title + "\n";
        f->detail += "Name the node by its number.\n";
        return false;
    }
    return false;
  }

  // The parent a --parent option names, 0 without one.
  bool ParentOf(CQSBookFile& book, const Args& a, int32_t* parent, Failure* f) {
    *parent = 0;
    auto p = a.Option("parent");
    if (!p) return true;
    QSNodeRecord n;
    if (!FindNode(book, *p, &n, f)) return false;
    *parent = n.id;
    return true;
  }

  std::string BookFailure(CQSBookFile& book) { return "book " + Quoted(book_name_) + ": " + book.LastError(); }

  // --- Commands --------------------------------------------------------------
  int Create(const Args& a, Failure* f) {
    std::string error;
    std::error_code ec;
    fs::create_directories(c_.books_folder, ec);
    auto book = CQSBookFile::Create(c_.books_folder, a.positional[0], &error, a.Option("guid").value_or(""));
    if (!book) return *f = Fail("book " + Quoted(a.positional[0]) + ": " + error), kCliFailed;
    if (a.flags.count("track") && !book->SetTracking(true)) return *f = Fail(book->LastError()), kCliFailed;
    out_ << book->Guid() << "\n";
    return kCliOk;
  }

  int List(const Args&, Failure* f) {
    std::string error;
    for (const auto& b : ListBooks(c_.books_folder, &error)) out_ << b.guid << "\t" << b.title << "\n";
    return error.empty() ? kCliOk : (*f = Fail(error), kCliFailed);
  }

  int Show(const Args& a, Failure* f) {
    auto book = OpenBook(a.positional[0], f);
    if (!book) return kCliFailed;
    std::string title, web;
    bool tracking = false;
    std::vector<QSNodeRecord> nodes;
    std::vector<QSAttachmentRecord> attachments;
    std::vector<QSLogRecord> logs;
    if (!book->GetTitle(&title) || !book->GetWebBookGuid(&web) || !book->GetTracking(&tracking) ||
        !book->GetNodes(&nodes) || !book->GetAttachments(&attachments) || !book->GetLogs(&logs))
      return *f = Fail(BookFailure(*book)), kCliFailed;
    out_ << "book " << book->Guid() << "\n"
         << "title " << title << "\n"
         << "web book " << web << "\n"
         << "tracking " << (tracking ? "on" : "off") << "\n";
    for (const char* name : {"Host", "HostPort", "ProxyServer", "UserName"}) {
      std::optional<std::string> v;
      if (book->GetParam(name, &v) && v) out_ << "param " << name << " " << *v << "\n";
    }
    for (const char* name : {"Password", "ProxyPassword"}) {
      std::optional<std::string> v;
      if (book->GetParam(name, &v) && v) out_ << "param " << name << " (stored)\n";
    }
    std::map<int32_t, int> depth;
    for (const auto& n : nodes) {
      int d = n.parent ? depth[n.parent] + 1 : 0;
      depth[n.id] = d;
      out_ << "node " << n.id << " " << std::string(static_cast<size_t>(d) * 2, ' ')
           << (n.type == kNodeTypeArticle ? "[article] " : "[folder] ") << n.title;
      if (!n.url.empty()) out_ << " <" << n.url << ">";
      out_ << "\n";
    }
    for (const auto& at : attachments) out_ << "attachment " << at.id << " " << at.name << "\n";
    out_ << "pending entries " << logs.size() << "\n"
         << "next publication " << NextPublication(tracking, logs.size(), nodes.size(), attachments.size()) << "\n";
    return kCliOk;
  }

  int AddNode(const Args& a, Failure* f) {
    auto book = OpenBook(a.positional[0], f);
    int32_t parent = 0;
    if (!book || !ParentOf(*book, a, &parent, f)) return kCliFailed;
    QSImportedPage article;
    std::string error;
    auto folder = a.Option("article");
    if (folder && !ReadArticleFolder(*folder, a.Option("url").value_or(""), BookPages(*book), &article, &error))
      return *f = Fail("article folder " + Quoted(*folder) + ": " + error), kCliFailed;
    if (folder) ReportSkipped(*folder, article);
    int32_t id = book->AddNode(parent, a.positional[1], a.Option("url").value_or(""),
                               folder ? kNodeTypeArticle : kNodeTypeFolder);
    if (!id) return *f = Fail(BookFailure(*book)), kCliFailed;
    if (folder && !book->SetArticle(id, article.files)) return *f = Fail(BookFailure(*book)), kCliFailed;
    out_ << id << "\n";
    return kCliOk;
  }

  // The references an import left as they stand, one warning each.
  void ReportSkipped(const std::string& source, const QSImportedPage& page) {
    for (const auto& s : page.skipped) err_ << "quirestack: page " << Quoted(source) << ": left out " << s << "\n";
  }

  // Adds one saved page as an article node under `parent`, its files read
  // below `root` (empty: the page's folder); its number, or 0 with `f` set.
  // `lone` tells whether its article is the page alone, which the worker
  // does not send; the user is told why.
  int32_t AddPage(CQSBookFile& book, const fs::path& page, const std::string& url, const std::optional<std::string>& title,
                  int32_t parent, const fs::path& root, bool* lone, Failure* f) {
    QSImportedPage imported;
    std::string error;
    std::unordered_set<std::string> pages = BookPages(book);
    QSImportOptions options;
    options.root = root;
    options.local_pages = &pages;
    if (!ReadSavedPage(page, url, options, &imported, &error)) {
      *f = Fail("page " + Quoted(page.string()) + ": " + error);
      return 0;
    }
    ReportSkipped(page.string(), imported);
    int32_t id = book.AddNode(parent, title.value_or(imported.title), imported.url, kNodeTypeArticle);
    if (!id || !book.SetArticle(id, imported.files)) {
      *f = Fail(BookFailure(book));
      if (id) book.DeleteNode(id);
      return 0;
    }
    *lone = imported.files.size() < 2 && !imported.outside.empty();
    if (*lone) {
      std::error_code ec;
      fs::path used = fs::weakly_canonical(fs::absolute(root.empty() ? fs::path(page).parent_path() : root, ec), ec);
      err_ << "quirestack: page " << Quoted(page.string()) << " will not be published: its files are outside "
           << used.string() << "; import with --root " << CommonFolder(used, imported.outside).string() << "\n";
    } else if (imported.files.size() < 2) {
      err_ << "quirestack: page " << Quoted(page.string())
           << " will not be published: it needs no file besides the page, and the worker sends an article only "
              "with one\n";
    }
    return id;
  }

  int Import(const Args& a, Failure* f) {
    auto book = OpenBook(a.positional[0], f);
    int32_t parent = 0;
    if (!book || !ParentOf(*book, a, &parent, f)) return kCliFailed;
    bool lone = false;
    int32_t id = AddPage(*book, a.positional[1], a.Option("url").value_or(""), a.Option("title"), parent,
                         a.Option("root").value_or(""), &lone, f);
    if (!id) return kCliFailed;
    out_ << id << "\n";
    return lone ? kCliFailed : kCliOk;  // only a page whose files lie outside the root
  }

  int ImportDir(const Args& a, Failure* f) {
    auto book = OpenBook(a.positional[0], f);
    QSSiteImportOptions options;
    if (!book || !ParentOf(*book, a, &options.parent, f)) return kCliFailed;
    options.folder = a.positional[1];
    options.base_url = a.Option("base-url").value_or("");
    options.root = a.Option("root").value_or("");
    const std::string order = a.Option("order").value_or("site");
    if (order != "site" && order != "files") return *f = Usage("book import-dir", "book import-dir: --order is \"site\" or \"files\""), kCliUsage;
    options.order_by_files = order == "files";
    options.recursive = a.flags.count("recursive") > 0;
    options.remove_gone = a.flags.count("delete") > 0;
    options.dry_run = a.flags.count("dry-run") > 0;
    QSSyncReport report;
    std::string error;
    bool ok = SyncSiteFolder(*book, options, &report, &error);
    for (const std::string& line : WarningLines(report)) err_ << "quirestack: " << line << "\n";
    if (!ok) return *f = Fail("import-dir " + Quoted(options.folder.string()) + ": " + error), kCliFailed;
    out_ << SyncListing(report, options.dry_run);
    return report.Unpublishable() ? kCliFailed : kCliOk;
  }

  int SetArticle(const Args& a, Failure* f) {
    auto book = OpenBook(a.positional[0], f);
    QSNodeRecord n;
    if (!book || !FindNode(*book, a.positional[1], &n, f)) return kCliFailed;
    // The node's source address is where the page's links lead from.
    QSImportedPage article;
    std::string error;
    if (!ReadArticleFolder(a.positional[2], n.url, BookPages(*book), &article, &error))
      return *f = Fail("article folder " + Quoted(a.positional[2]) + ": " + error), kCliFailed;
    ReportSkipped(a.positional[2], article);
    return book->SetArticle(n.id, article.files) ? kCliOk : (*f = Fail(BookFailure(*book)), kCliFailed);
  }

  int RenameNode(const Args& a, Failure* f) {
    auto book = OpenBook(a.positional[0], f);
    QSNodeRecord n;
    if (!book || !FindNode(*book, a.positional[1], &n, f)) return kCliFailed;
    return book->SetNodeTitle(n.id, a.positional[2]) ? kCliOk : (*f = Fail(BookFailure(*book)), kCliFailed);
  }

  int DeleteNode(const Args& a, Failure* f) {
    auto book = OpenBook(a.positional[0], f);
    QSNodeRecord n;
    if (!book || !FindNode(*book, a.positional[1], &n, f)) return kCliFailed;
    return book->DeleteNode(n.id) ? kCliOk : (*f = Fail(BookFailure(*book)), kCliFailed);
  }

  int AddAttachment(const Args& a, Failure* f) {
    fs::path file(a.positional[1]);
    std::string bytes;
    std::string reason;
    if (!ReadFileWithReason(file, &bytes, &reason))
      return *f = Fail("file " + Quoted(file.string()) + ": cannot read it: " + reason), kCliFailed;
    auto book = OpenBook(a.positional[0], f);
    if (!book) return kCliFailed;
    int32_t id = book->AddAttachment(a.Option("name").value_or(file.filename().string()), bytes);
    if (!id) return *f = Fail(BookFailure(*book)), kCliFailed;
    out_ << id << "\n";
    // The server stated its limit at the share: a file over it would be
    // refused at every publication until it is deleted.
    std::optional<std::string> limit_text;
    uint64_t limit = 0;
    if (book->GetParam(kServerUploadLimitParam, &limit_text) && limit_text &&
        ParseUnsigned(*limit_text, &limit) && limit > 0 && bytes.size() > limit)
      err_ << "quirestack: warning: " << Quoted(file.string()) << " is " << MiB(bytes.size())
           << "; the book's server takes at most " << MiB(limit)
           << " an entry, so publishing it will fail until it is deleted (book delete-attachment) or smaller\n";
    return kCliOk;
  }

  int DeleteAttachment(const Args& a, Failure* f) {
    int64_t id = 0;
    if (!ParseNumber(a.positional[1], 1, INT32_MAX, &id))
      return *f = Usage("book delete-attachment", "attachment " + Quoted(a.positional[1]) + ": not an attachment number"),
             kCliUsage;
    auto book = OpenBook(a.positional[0], f);
    if (!book) return kCliFailed;
    QSAttachmentRecord at;
    if (!book->GetAttachment(static_cast<int32_t>(id), &at))
      return *f = Fail("attachment " + a.positional[1] + " in book " + Quoted(book_name_) + ": no such attachment"),
             kCliFailed;
    return book->DeleteAttachment(static_cast<int32_t>(id)) ? kCliOk : (*f = Fail(BookFailure(*book)), kCliFailed);
  }

  static bool IsPasswordParam(const std::string& name) {
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower == "password" || lower == "proxypassword";
  }

  int SetParam(const Args& a, Failure* f) {
    if (IsPasswordParam(a.positional[1]))
      return *f = Usage("book set-password", "set-param: " + a.positional[1] + " is a password; use set-password"),
             kCliUsage;
    auto book = OpenBook(a.positional[0], f);
    if (!book) return kCliFailed;
    return book->SetParam(a.positional[1], a.positional[2]) ? kCliOk : (*f = Fail(BookFailure(*book)), kCliFailed);
  }

  // Reads a password and encrypts it for the book; false with `f` set.
  bool ReadStoredPassword(const std::string& what, std::string* stored, Failure* f) {
    std::string error;
    std::optional<std::string> password = ReadSecret({c_.in, c_.in_is_terminal}, what, &error);
    if (!password) {
      *f = Fail(what + ": " + error);
      return false;
    }
    platform::WString encrypted;
    bool ok = EncryptStoredPassword(platform::Utf8ToWide(*password), &encrypted);
    std::fill(password->begin(), password->end(), '\0');
    if (!ok) {
      *f = Fail(what + ": cannot encrypt it: the passphrase setting is missing or damaged");
      return false;
    }
    *stored = platform::WideToUtf8(encrypted);
    return true;
  }

  int SetPassword(const Args& a, Failure* f) {
    const std::string& name = a.positional[1];
    if (!IsPasswordParam(name))
      return *f = Usage("book set-password", "set-password: " + Quoted(name) + " is not Password or ProxyPassword"),
             kCliUsage;
    auto book = OpenBook(a.positional[0], f);
    std::string stored;
    if (!book || !ReadStoredPassword(name, &stored, f)) return kCliFailed;
    return book->SetParam(name, stored) ? kCliOk : (*f = Fail(BookFailure(*book)), kCliFailed);
  }

  int Share(const Args& a, Failure* f) {
    auto server = a.Option("server");
    auto host = a.Option("host");
    auto user = a.Option("user");
    std::optional<QSServerAddress> address;
    if (server) {
      if (host || a.Option("port"))
        return *f = Usage("book share", "book share: --server names the host and port; leave out --host and --port"),
               kCliUsage;
      std::string error;
      address.emplace();
      if (!ParseServerUrl(*server, &*address, &error))
        return *f = Usage("book share", "book share: server " + Quoted(*server) + ": " + error), kCliUsage;
      host = address->host;
    }
    if (!host || host->empty()) return *f = Usage("book share", "book share: missing --host or --server"), kCliUsage;
    if (!user) return *f = Usage("book share", "book share: missing --user"), kCliUsage;
    int64_t port = address ? address->port : 0;
    if (auto p = a.Option("port"); p && !ParseNumber(*p, 1, 65535, &port))
      return *f = Usage("book share", "book share: port " + Quoted(*p) + ": not a port number (1-65535)"), kCliUsage;
    auto book = OpenBook(a.positional[0], f);
    if (!book) return kCliFailed;
    std::optional<std::string> old_host, old_port, old_user;
    bool tracking = false;
    if (!book->GetParam("Host", &old_host) || !book->GetParam("HostPort", &old_port) ||
        !book->GetParam("UserName", &old_user) || !book->GetTracking(&tracking))
      return *f = Fail(BookFailure(*book)), kCliFailed;
    // The password is read before anything is written, so a missing one
    // leaves the settings as they were.
    std::string stored;
    bool with_password = !a.flags.count("no-password");
    if (with_password && !ReadStoredPassword("Password", &stored, f)) return kCliFailed;
    // The server is asked for its list before anything is written: the
    // worker checks the book's host against the names in it.
    int share_port = port ? static_cast<int>(port) : SharePort(old_port);
    if (share_port == 0) share_port = kDefaultSharePort;
    QSCheckedServer checked;
    std::string check_error;
    bool answered = CheckServer(c_.books_folder, *host, share_port, &checked, &check_error);
    if (!answered && server) return *f = Fail("book share: " + check_error), kCliFailed;
    if (!answered) {
      // --host keeps what it is given, for a server that is not up yet or
      // a list the user points the worker at themselves.
      err_ << "quirestack: note: " << check_error << "; the worker will not find " << *host
           << " in this user's server list until book share reaches it\n";
    } else if (!checked.note.empty()) {
      out_ << checked.note << "\n";
      host = checked.host;
    }
    // What the server takes, for add-attachment's warning; a server that
    // does not say leaves no setting.
    std::optional<uint64_t> upload_limit;
    if (answered) upload_limit = AskUploadLimit(*host, share_port);
    bool ok = book->SetParam(kServerUploadLimitParam, upload_limit ? std::to_string(*upload_limit) : std::string()) &&
              book->SetParam("Host", *host) && book->SetParam("UserName", *user) &&
              (!port || book->SetParam("HostPort", std::to_string(port))) &&
              (!a.Option("proxy") || book->SetParam("ProxyServer", *a.Option("proxy"))) &&
              (!with_password || book->SetParam("Password", stored));
    if (!ok) return *f = Fail(BookFailure(*book)), kCliFailed;
    // A book shared elsewhere (another server, port or user) has nothing
    // there yet: its next publication sends it whole, as a first one does.
    bool moved = old_host && !old_host->empty() &&
                 (Lower(*old_host) != Lower(*host) || SharePort(old_port) != share_port || old_user != user);
    if (moved && tracking) {
      if (!book->SetTracking(false)) return *f = Fail(BookFailure(*book)), kCliFailed;
      out_ << "The book moved from " << old_user.value_or("") << " at " << HostAndPort(*old_host, SharePort(old_port)) << " to "
           << *user << " at " << HostAndPort(*host, share_port) << ": the next publication sends the whole book.\n";
    }
    book.reset();
    std::string error;
    if (answered && !KeepServerList(c_.books_folder, checked, &error))
      return *f = Fail("server list: " + error), kCliFailed;
    return UpdateServerList(f);
  }

  // The worker checks a book's host against one server list per user: it
  // is written from the lists of every server this user's books are shared
  // to, and the registry value ServerListURL names it.
  int UpdateServerList(Failure* f) {
    std::vector<std::pair<std::string, int>> used;
    for (const auto& b : ListBooks(c_.books_folder)) {
      std::string error;
      auto book = CQSBookFile::Open(c_.books_folder, b.guid, &error);
      std::optional<std::string> h, p;
      if (book && book->GetParam("Host", &h) && book->GetParam("HostPort", &p) && h && !h->empty())
        used.emplace_back(*h, SharePort(p) ? SharePort(p) : kDefaultSharePort);
    }
    std::string url, error;
    if (!WriteUserServerList(c_.books_folder, used, &url, &error)) return *f = Fail("server list: " + error), kCliFailed;
    platform::RegKey key;
    platform::LSTATUS rc = key.Create(platform::HKEY_CURRENT_USER, kWorkerSettingsKey);
    if (rc == platform::ERROR_SUCCESS) rc = key.SetString(kServerListUrlValue, platform::Utf8ToWide(url));
    if (rc != platform::ERROR_SUCCESS)
      return *f = Fail("server list address: cannot store it in the registry (error " + std::to_string(rc) + ")"),
             kCliFailed;
    out_ << "server list " << url << " (every server this user's books are shared to)\n";
    if (const char* env = std::getenv(kServerListUrlEnvironment); env && *env && url != env)
      err_ << "quirestack: note: " << kServerListUrlEnvironment << " is set (" << env
           << ") and wins over this setting while it is\n";
    return kCliOk;
  }

  static bool ParseUnsigned(const std::string& text, uint64_t* value) {
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char ch : text) {
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + static_cast<uint64_t>(ch - '0');
    }
    *value = v;
    return true;
  }

  // Bytes in mebibytes with one decimal, as the server's refusals count.
  static std::string MiB(uint64_t bytes) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(1);
    out << static_cast<double>(bytes) / (1024.0 * 1024.0) << " MiB";
    return out.str();
  }

  static std::string Lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  int RenameBook(const Args& a, Failure* f) {
    auto book = OpenBook(a.positional[0], f);
    if (!book) return kCliFailed;
    return book->SetTitle(a.positional[1]) ? kCliOk : (*f = Fail(BookFailure(*book)), kCliFailed);
  }

  // Asks a y/N question on the terminal; true for yes.
  bool AskYes(const std::string& question) {
    err_ << question << " [y/N] ";
    err_.flush();
    std::string answer;
    std::getline(*c_.in, answer);
    for (char& ch : answer) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return answer == "y" || answer == "yes";
  }

  // Where a book's web book is, for messages: its address, or the host.
  static std::string WebBookPlace(CQSBookFile& book) {
    std::optional<std::string> host, port;
    std::string web;
    book.GetParam("Host", &host);
    book.GetParam("HostPort", &port);
    book.GetWebBookGuid(&web);
    std::string address = host ? WebBookAddress(*host, SharePort(port), web) : "";
    return address.empty() ? "the server" : address;
  }

  // Takes the book's web book down through its server. `missing_is_fine`:
  // a server without the web book (never published there, or taken down
  // already) counts as done. False with `f` set otherwise.
  bool TakeDown(CQSBookFile& book, bool missing_is_fine, Failure* f) {
    std::string place = WebBookPlace(book);
    QSOwnerReply reply;
    if (AskAsOwner(book, "unpublish", {}, &reply)) {
      out_ << "Took down the web book " << place << "\n";
    } else if (missing_is_fine && reply.http_status == 404) {
      out_ << "The server holds no web book " << place << " (never published there, or taken down already)\n";
    } else {
      *f = Fail("book " + Quoted(book_name_) + ": cannot take down the web book: " + reply.failure);
      return false;
    }
    return true;
  }

  int Unpublish(const Args& a, Failure* f) {
    auto book = OpenBook(a.positional[0], f);
    if (!book || !TakeDown(*book, false, f)) return kCliFailed;
    // The server holds nothing of the book now: a later publication sends
    // it whole, as a first one does.
    if (!book->SetTracking(false)) return *f = Fail(BookFailure(*book)), kCliFailed;
    out_ << "The next publication sends the whole book.\n";
    return kCliOk;
  }

  // Asks the book's server, as the web book's owner, for `action`; the
  // lines the server answered after its "OK", or empty with `f` set.
  std::optional<std::string> AskOwnerLines(CQSBookFile& book, const std::string& action, const QSOwnerFields& fields,
                                           Failure* f) {
    QSOwnerReply reply;
    if (!AskAsOwner(book, action, fields, &reply)) {
      *f = Fail("book " + Quoted(book_name_) + ": " + reply.failure);
      return std::nullopt;
    }
    static constexpr std::string_view kEnd = "QSStatusEnd-->\n";
    size_t end = reply.body.find(kEnd);
    return end == std::string::npos ? std::string() : reply.body.substr(end + kEnd.size());
  }

  int Visibility(const Args& a, Failure* f) {
    auto book = OpenBook(a.positional[0], f);
    if (!book) return kCliFailed;
    auto lines = AskOwnerLines(*book, "visibility", {{"value", a.positional[1]}}, f);
    if (!lines) return kCliFailed;
    out_ << "The web book " << WebBookPlace(*book) << " is " << *lines;
    return kCliOk;
  }

  int Readers(const Args& a, Failure* f) {
    const std::string& action = a.positional[1];
    bool named = a.positional.size() > 2;
    if (action == "list" ? named : (action != "add" && action != "remove") || !named)
      return *f = Usage("book readers", "book readers: add NAME, remove NAME or list"), kCliUsage;
    auto book = OpenBook(a.positional[0], f);
    if (!book) return kCliFailed;
    QSOwnerFields fields{{"do", action}};
    if (named) fields.emplace_back("name", a.positional[2]);
    auto lines = AskOwnerLines(*book, "readers", fields, f);
    if (!lines) return kCliFailed;
    out_ << *lines;
    return kCliOk;
  }

  // "7d", "12h", "30m", "90s" or plain seconds; false for anything else.
  static bool ParseDuration(const std::string& text, int64_t* seconds) {
    if (text.empty()) return false;
    int64_t unit = 1;
    std::string number = text;
    switch (text.back()) {
      case 'd': unit = 86400; break;
      case 'h': unit = 3600; break;
      case 'm': unit = 60; break;
      case 's': unit = 1; break;
      default: number += 's';
    }
    number.pop_back();
    int64_t n = 0;
    if (!ParseNumber(number, 1, 99999999, &n)) return false;
    *seconds = n * unit;
    return true;
  }

  int Link(const Args& a, Failure* f) {
    const std::string& action = a.positional[1];
    bool has_id = a.positional.size() > 2;
    auto expires = a.Option("expires");
    if (action == "revoke" ? !has_id : (action != "create" && action != "list") || has_id)
      return *f = Usage("book link", "book link: create [--expires 7d], list or revoke ID"), kCliUsage;
    if (expires && action != "create")
      return *f = Usage("book link", "book link: --expires goes with create"), kCliUsage;
    int64_t seconds = 0;
    if (expires && !ParseDuration(*expires, &seconds))
      return *f = Usage("book link", "book link: --expires " + Quoted(*expires) + ": a number of days (7d), hours (12h), "
                                                                                 "minutes (30m) or seconds"),
             kCliUsage;
    auto book = OpenBook(a.positional[0], f);
    if (!book) return kCliFailed;
    QSOwnerFields fields{{"do", action}};
    if (has_id) fields.emplace_back("id", a.positional[2]);
    if (expires) fields.emplace_back("expires", std::to_string(seconds));
    auto lines = AskOwnerLines(*book, "links", fields, f);
    if (!lines) return kCliFailed;
    if (action != "create") {
      out_ << *lines;
      return kCliOk;
    }
    // "id\tpath\texpires" and one line: the address to hand out, whole.
    std::string place = WebBookPlace(*book);
    std::string origin = place.substr(0, place.find("/books/"));
    std::vector<std::string> cells;
    std::string row = lines->substr(lines->find('\n') + 1);
    row = row.substr(0, row.find('\n'));
    for (size_t at = 0;;) {
      size_t tab = row.find('\t', at);
      cells.push_back(row.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (cells.size() != 3 || cells[1].rfind("/s/", 0) != 0)
      return *f = Fail("book " + Quoted(book_name_) + ": the server's answer names no link"), kCliFailed;
    out_ << origin << cells[1] << "\n";
    err_ << "link " << cells[0] << (cells[2] == "never" ? ", never expires" : ", expires " + cells[2])
         << "; whoever has the address reads the book until the link is revoked"
         << (cells[2] == "never" ? "" : " or expires") << "\n";
    return kCliOk;
  }

  int DeleteBook(const Args& a, Failure* f) {
    std::string guid, title;
    size_t nodes = 0;
    auto book = OpenBook(a.positional[0], f);
    if (!book) return kCliFailed;
    guid = book->Guid();
    title = book_name_;
    std::vector<QSNodeRecord> list;
    if (book->GetNodes(&list)) nodes = list.size();
    std::optional<std::string> host;
    bool shared = book->GetParam("Host", &host) && host && !host->empty();
    bool unpublish = a.flags.count("unpublish") > 0;
    if (!a.flags.count("yes")) {
      // Deleting cannot be undone: without a terminal to ask on, only an
      // explicit --yes deletes.
      if (!c_.in_is_terminal || !c_.in)
        return *f = Usage("book delete", "book delete: not deleting " + Quoted(title) +
                                             " without --yes when standard input is not a terminal"),
               kCliUsage;
      if (!AskYes("Delete the book " + Quoted(title) + " (" + guid + ", " + std::to_string(nodes) +
                  (nodes == 1 ? " node" : " nodes") + ")?")) {
        err_ << "Not deleted.\n";
        return kCliFailed;
      }
      if (shared && !unpublish) unpublish = AskYes("Take its web book " + WebBookPlace(*book) + " down too?");
    }
    // The web book goes first: its login is in the book, so a failure
    // leaves both, and the command can be run again.
    if (unpublish) {
      if (!shared) return *f = Fail("book " + Quoted(title) + ": not shared to a server; nothing to take down"), kCliFailed;
      if (!TakeDown(*book, true, f)) return kCliFailed;
    } else if (shared) {
      err_ << "quirestack: the web book " << WebBookPlace(*book)
           << " stays on the server (book delete --unpublish takes it down too)\n";
    }
    book.reset();
    std::string error;
    if (!DeleteBookFile(c_.books_folder, guid, &error)) return *f = Fail("book " + Quoted(title) + ": " + error), kCliFailed;
    // Its server leaves the list when no other book is shared to it.
    return shared ? UpdateServerList(f) : kCliOk;
  }

  int MoveNode(const Args& a, Failure* f) {
    auto p = a.Option("parent");
    bool top = a.flags.count("top") > 0;
    if (p && top) return *f = Usage("book move-node", "move-node: --parent and --top exclude each other"), kCliUsage;
    if (!p && !top && !a.Option("before"))
      return *f = Usage("book move-node", "move-node: say where: --parent NODE, --top or --before NODE"), kCliUsage;
    auto book = OpenBook(a.positional[0], f);
    QSNodeRecord n;
    if (!book || !FindNode(*book, a.positional[1], &n, f)) return kCliFailed;
    int32_t parent = 0, before = 0;
    if (p) {
      QSNodeRecord pn;
      if (!FindNode(*book, *p, &pn, f)) return kCliFailed;
      parent = pn.id;
    }
    if (auto b = a.Option("before")) {
      QSNodeRecord bn;
      if (!FindNode(*book, *b, &bn, f)) return kCliFailed;
      if (bn.id == n.id) return *f = Fail("move-node: a node cannot go before itself"), kCliFailed;
      // Without --parent or --top, the node joins the parent of the node it
      // goes before.
      if (!p && !top) parent = bn.parent;
      if (bn.parent != parent)
        return *f = Fail("move-node: node " + Quoted(*b) + " is not a child of the parent given"), kCliFailed;
      before = bn.id;
    }
    // A node cannot go into itself or anything below it.
    for (int32_t up = parent, steps = 0; up != 0 && steps < 1000000; ++steps) {
      if (up == n.id)
        return *f = Fail("move-node: node " + Quoted(a.positional[1]) + " cannot go below itself"), kCliFailed;
      QSNodeRecord un;
      if (!book->GetNode(up, &un)) break;
      up = un.parent;
    }
    return book->MoveNode(n.id, parent, before) ? kCliOk : (*f = Fail(BookFailure(*book)), kCliFailed);
  }

  int Track(const Args& a, Failure* f) {
    const std::string& v = a.positional[1];
    if (v != "on" && v != "off") return *f = Usage("book track", "book track: " + Quoted(v) + ": say on or off"), kCliUsage;
    auto book = OpenBook(a.positional[0], f);
    if (!book) return kCliFailed;
    return book->SetTracking(v == "on") ? kCliOk : (*f = Fail(BookFailure(*book)), kCliFailed);
  }

  int Log(const Args& a, Failure* f) {
    auto book = OpenBook(a.positional[0], f);
    if (!book) return kCliFailed;
    std::vector<QSLogRecord> logs;
    if (!book->GetLogs(&logs)) return *f = Fail(BookFailure(*book)), kCliFailed;
    // A node gone from the book is named by the title another pending entry
    // gave it.
    std::map<std::string, std::string> titles;
    for (const auto& l : logs) {
      std::map<std::string, std::string> fields;
      for (auto& [k, v] : DecodeLogText(l.text)) fields.emplace(k, v);
      if (fields.count("guid") && fields.count("title")) titles[fields["guid"]] = fields["title"];
    }
    for (const auto& l : logs)
      out_ << l.id << "\t" << l.type << "\t" << LogSubject(*book, l, titles) << "\t" << LogChange(l) << "\n";
    return kCliOk;
  }

  // What the next publication sends: the whole book while tracking is off
  // (the worker makes the entries of a first publication then).
  static std::string NextPublication(bool tracking, size_t entries, size_t nodes, size_t attachments) {
    auto count = [](size_t n, const char* one, const char* many) {
      return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    if (!tracking)
      return "the whole book (" + count(nodes, "node", "nodes") + ", " +
             count(attachments, "attachment", "attachments") + ")";
    if (entries == 0) return "nothing (the web book is up to date)";
    return count(entries, "entry", "entries");
  }

  // What an entry is about: the node or attachment by number and name (as
  // the book has it now, else as the entry names it), or the book.
  std::string LogSubject(CQSBookFile& book, const QSLogRecord& l, const std::map<std::string, std::string>& titles) {
    std::map<std::string, std::string> fields;
    for (auto& [k, v] : DecodeLogText(l.text)) fields.emplace(k, v);
    if (l.type.rfind("Book", 0) == 0) return "book " + Quoted(book_name_);
    if (l.type.rfind("Node", 0) == 0) {
      QSNodeRecord n;
      if (l.type != "NodeDeleted" && book.GetNode(l.data_id, &n)) return "node " + std::to_string(n.id) + " " + Quoted(n.title);
      if (fields.count("title")) return "node " + Quoted(fields["title"]);
      auto known = titles.find(fields["guid"]);
      return "node " + (known != titles.end() ? Quoted(known->second) : fields["guid"]);
    }
    QSAttachmentRecord at;
    if (l.type != "AttachmentDeleted" && book.GetAttachment(l.data_id, &at))
      return "attachment " + std::to_string(at.id) + " " + Quoted(at.name);
    return "attachment " + std::to_string(l.data_id) + (fields.count("name") ? " " + Quoted(fields["name"]) : "");
  }

  // What an entry changes on the server, in words.
  static std::string LogChange(const QSLogRecord& l) {
    std::map<std::string, std::string> fields;
    for (auto& [k, v] : DecodeLogText(l.text)) fields.emplace(k, v);
    const std::string& t = l.type;
    if (t == "BookCreated") return "the web book is made, titled " + Quoted(fields["title"]);
    if (t == "BookModified") return "title " + Quoted(fields["title"]);
    if (t == "NodeCreated" || t == "NodeModified") {
      std::string place = "place " + fields["position"] + (fields["parent"].empty() ? " at the top" : " in its folder");
      std::string kind = fields["type"] == "1" ? "article" : "folder";
      return (t == "NodeCreated" ? "new " + kind + ", " : "title " + Quoted(fields["title"]) + ", ") + place;
    }
    if (t == "NodeDeleted") return "deleted, with everything below it";
    if (t == "NodeDataModified") return "the article's page and files";
    if (t == "AttachmentCreated") return "new attachment";
    if (t == "AttachmentModified") return "name " + Quoted(fields["name"]);
    if (t == "AttachmentDataModified") return "the attachment's file";
    if (t == "AttachmentDeleted") return "deleted";
    return l.text;
  }

  int Publish(const Args& a, Failure* f) {
    if (a.flags.count("json") && a.flags.count("plain"))
      return *f = Usage("publish", "publish: --json and --plain exclude each other"), kCliUsage;
    std::string guid;
    {
      auto book = OpenBook(a.positional[0], f);
      if (!book) return kCliFailed;
      guid = book->Guid();
      bool tracking = false;
      std::vector<QSLogRecord> logs;
      std::vector<QSNodeRecord> nodes;
      std::vector<QSAttachmentRecord> attachments;
      if (!book->GetTracking(&tracking) || !book->GetLogs(&logs) || !book->GetNodes(&nodes) ||
          !book->GetAttachments(&attachments))
        return *f = Fail(BookFailure(*book)), kCliFailed;
      // --all: tracking off makes the worker send the book as a first
      // publication does, whatever the server holds.
      if (a.flags.count("all") && tracking) {
        if (!a.flags.count("dry-run") && !book->SetTracking(false)) return *f = Fail(BookFailure(*book)), kCliFailed;
        tracking = false;
      }
      std::string plan = NextPublication(tracking, logs.size(), nodes.size(), attachments.size());
      if (a.flags.count("dry-run")) {
        out_ << "The next publication sends " << plan << ".\n";
        return kCliOk;
      }
      if (!tracking && !a.flags.count("json")) out_ << "Sending " << plan << ".\n";
    }
    QSPublishOptions options;
    options.width = c_.width;
    if (a.flags.count("json"))
      options.mode = QSProgressMode::kJson;
    else if (a.flags.count("plain") || !c_.out_is_terminal)
      options.mode = QSProgressMode::kPlain;
    else
      options.mode = QSProgressMode::kTerminal;
    std::string worker = c_.worker.empty() ? WorkerBesideThisProgram() : c_.worker;
    return PublishBook(guid, c_.books_folder, worker, options, out_, err_);
  }

  const QSCliContext& c_;
  std::ostream& out_;
  std::ostream& err_;
  std::string book_name_;  // title of the book opened last, for messages
};

}  // namespace

int QuirestackMain(const std::vector<std::string>& args, const QSCliContext& context) {
  return Cli(context).Run(args);
}

}  // namespace qs::desktop
