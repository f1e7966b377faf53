// The commands of `quirestack book` (see quirestack_cli.h).
#include "desktop/quirestack_cli.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "crypto/password.h"
#include "desktop/book_file.h"
#include "desktop/publish.h"

namespace qs::desktop {

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: quirestack book create TITLE [--guid GUID] [--track]\n"
    "       quirestack book list\n"
    "       quirestack book show BOOK\n"
    "       quirestack book add-node BOOK TITLE [--parent NODE] [--url URL] [--article FOLDER]\n"
    "       quirestack book set-article BOOK NODE FOLDER\n"
    "       quirestack book rename-node BOOK NODE TITLE\n"
    "       quirestack book delete-node BOOK NODE\n"
    "       quirestack book add-attachment BOOK FILE [--name NAME]\n"
    "       quirestack book delete-attachment BOOK ATTACHMENT\n"
    "       quirestack book set-param BOOK NAME VALUE\n"
    "       quirestack book set-password BOOK NAME PASSWORD\n"
    "       quirestack book track BOOK on|off\n"
    "       quirestack book log BOOK\n"
    "       quirestack publish BOOK\n";

// The words of a command line: positional arguments and --options, each
// option with one value unless it is a flag.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::set<std::string> flags;

  std::optional<std::string> Option(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
};

bool Parse(const std::vector<std::string>& words, const std::set<std::string>& valued,
           const std::set<std::string>& flags, Args* args, std::string* error) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
      std::string name = w.substr(2);
      if (flags.count(name)) {
        args->flags.insert(name);
      } else if (valued.count(name) && i + 1 < words.size()) {
        args->options[name] = words[++i];
      } else {
        *error = valued.count(name) ? "missing value of " + w : "unknown option " + w;
        return false;
      }
    } else {
      args->positional.push_back(w);
    }
  }
  return true;
}

bool ReadFile(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  *bytes = s.str();
  return true;
}

// Every file below `folder` under its relative path with '/' separators.
bool ReadArticleFolder(const fs::path& folder, std::vector<std::pair<std::string, std::string>>* files,
                       std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(folder / kArticlePage, ec)) {
    *error = "no " + std::string(kArticlePage) + " in " + folder.string();
    return false;
  }
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) {
    *error = "cannot read " + folder.string();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      *error = "cannot read " + folder.string();
      return false;
    }
    if (!it->is_regular_file(ec)) continue;
    std::string rel = fs::relative(it->path(), folder, ec).generic_string();
    std::string bytes;
    if (ec || !IsSafeRelativePath(rel) || !ReadFile(it->path(), &bytes)) {
      *error = "cannot read " + it->path().string();
      return false;
    }
    files->emplace_back(rel, std::move(bytes));
  }
  return true;
}

bool ParseId(const std::string& text, int32_t* id) {
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v <= 0 || v > INT32_MAX) return false;
  *id = static_cast<int32_t>(v);
  return true;
}

class Cli {
 public:
  Cli(std::string folder, std::ostream& out, std::ostream& err) : folder_(std::move(folder)), out_(out), err_(err) {}

  int Run(const std::vector<std::string>& argv) {
    if (argv.size() == 2 && argv[0] == "publish")
      return PublishBook(argv[1], folder_, WorkerBesideThisProgram(), out_, err_);
    if (argv.size() < 2 || argv[0] != "book") return Usage();
    const std::string& cmd = argv[1];
    std::vector<std::string> rest(argv.begin() + 2, argv.end());
    static const std::map<std::string, std::function<int(Cli*, const std::vector<std::string>&)>> kCommands = {
        {"create", &Cli::Create},           {"list", &Cli::List},
        {"show", &Cli::Show},               {"add-node", &Cli::AddNode},
        {"set-article", &Cli::SetArticle},  {"rename-node", &Cli::RenameNode},
        {"delete-node", &Cli::DeleteNode},  {"add-attachment", &Cli::AddAttachment},
        {"delete-attachment", &Cli::DeleteAttachment},
        {"set-param", &Cli::SetParam},      {"set-password", &Cli::SetPassword},
        {"track", &Cli::Track},             {"log", &Cli::Log},
    };
    auto it = kCommands.find(cmd);
    if (it == kCommands.end()) return Usage();
    return it->second(this, rest);
  }

 private:
  int Usage() {
    err_ << kUsage;
    return kCliUsage;
  }
  int Fail(const std::string& message) {
    err_ << "quirestack: " << message << "\n";
    return kCliFailed;
  }
  // Parses the arguments of a command that takes `count` positionals.
  bool Take(const std::vector<std::string>& words, size_t count, Args* args, const std::set<std::string>& valued = {},
            const std::set<std::string>& flags = {}) {
    std::string error;
    if (!Parse(words, valued, flags, args, &error)) {
      err_ << "quirestack: " << error << "\n";
      return false;
    }
    return args->positional.size() == count;
  }
  std::unique_ptr<CQSBookFile> OpenBook(const std::string& guid) {
    std::string error;
    auto book = CQSBookFile::Open(folder_, guid, &error);
    if (!book) Fail(error);
    return book;
  }

  int Create(const std::vector<std::string>& words) {
    Args a;
    if (!Take(words, 1, &a, {"guid"}, {"track"})) return Usage();
    std::string error;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    auto book = CQSBookFile::Create(folder_, a.positional[0], &error, a.Option("guid").value_or(""));
    if (!book) return Fail(error);
    if (a.flags.count("track") && !book->SetTracking(true)) return Fail(book->LastError());
    out_ << book->Guid() << "\n";
    return kCliOk;
  }

  int List(const std::vector<std::string>& words) {
    Args a;
    if (!Take(words, 0, &a)) return Usage();
    std::error_code ec;
    std::vector<std::string> guids;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.extension() == kBookFileExtension && !CanonicalGuid(p.stem().string()).empty())
        guids.push_back(p.stem().string());
    }
    std::sort(guids.begin(), guids.end());
    for (const auto& g : guids) {
      std::string error, title;
      auto book = CQSBookFile::Open(folder_, g, &error);
      if (book && book->GetTitle(&title))
        out_ << g << "\t" << title << "\n";
      else
        out_ << g << "\t(unreadable: " << error << ")\n";
    }
    return kCliOk;
  }

  int Show(const std::vector<std::string>& words) {
    Args a;
    if (!Take(words, 1, &a)) return Usage();
    auto book = OpenBook(a.positional[0]);
    if (!book) return kCliFailed;
    std::string title, web;
    bool tracking = false;
    std::vector<QSNodeRecord> nodes;
    std::vector<QSAttachmentRecord> attachments;
    std::vector<QSLogRecord> logs;
    if (!book->GetTitle(&title) || !book->GetWebBookGuid(&web) || !book->GetTracking(&tracking) ||
        !book->GetNodes(&nodes) || !book->GetAttachments(&attachments) || !book->GetLogs(&logs))
      return Fail(book->LastError());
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
    out_ << "pending entries " << logs.size() << "\n";
    return kCliOk;
  }

  int AddNode(const std::vector<std::string>& words) {
    Args a;
    if (!Take(words, 2, &a, {"parent", "url", "article"})) return Usage();
    int32_t parent = 0;
    if (auto p = a.Option("parent"); p && !ParseId(*p, &parent)) return Fail("not a node ID: " + *p);
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;
    auto folder = a.Option("article");
    if (folder && !ReadArticleFolder(*folder, &files, &error)) return Fail(error);
    auto book = OpenBook(a.positional[0]);
    if (!book) return kCliFailed;
    int32_t id = book->AddNode(parent, a.positional[1], a.Option("url").value_or(""),
                               folder ? kNodeTypeArticle : kNodeTypeFolder);
    if (!id) return Fail(parent ? "cannot add the node (is " + std::to_string(parent) + " a node?)" : book->LastError());
    if (folder && !book->SetArticle(id, files)) return Fail("cannot store the article: " + book->LastError());
    out_ << id << "\n";
    return kCliOk;
  }

  int SetArticle(const std::vector<std::string>& words) {
    Args a;
    int32_t node = 0;
    if (!Take(words, 3, &a) || !ParseId(a.positional[1], &node)) return Usage();
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;
    if (!ReadArticleFolder(a.positional[2], &files, &error)) return Fail(error);
    auto book = OpenBook(a.positional[0]);
    if (!book) return kCliFailed;
    return book->SetArticle(node, files) ? kCliOk : Fail("no node " + a.positional[1]);
  }

  int RenameNode(const std::vector<std::string>& words) {
    Args a;
    int32_t node = 0;
    if (!Take(words, 3, &a) || !ParseId(a.positional[1], &node)) return Usage();
    auto book = OpenBook(a.positional[0]);
    if (!book) return kCliFailed;
    return book->SetNodeTitle(node, a.positional[2]) ? kCliOk : Fail("no node " + a.positional[1]);
  }

  int DeleteNode(const std::vector<std::string>& words) {
    Args a;
    int32_t node = 0;
    if (!Take(words, 2, &a) || !ParseId(a.positional[1], &node)) return Usage();
    auto book = OpenBook(a.positional[0]);
    if (!book) return kCliFailed;
    return book->DeleteNode(node) ? kCliOk : Fail("no node " + a.positional[1]);
  }

  int AddAttachment(const std::vector<std::string>& words) {
    Args a;
    if (!Take(words, 2, &a, {"name"})) return Usage();
    fs::path file(a.positional[1]);
    std::string bytes;
    if (!ReadFile(file, &bytes)) return Fail("cannot read " + file.string());
    auto book = OpenBook(a.positional[0]);
    if (!book) return kCliFailed;
    int32_t id = book->AddAttachment(a.Option("name").value_or(file.filename().string()), bytes);
    if (!id) return Fail(book->LastError());
    out_ << id << "\n";
    return kCliOk;
  }

  int DeleteAttachment(const std::vector<std::string>& words) {
    Args a;
    int32_t id = 0;
    if (!Take(words, 2, &a) || !ParseId(a.positional[1], &id)) return Usage();
    auto book = OpenBook(a.positional[0]);
    if (!book) return kCliFailed;
    return book->DeleteAttachment(id) ? kCliOk : Fail("no attachment " + a.positional[1]);
  }

  int SetParam(const std::vector<std::string>& words) {
    Args a;
    if (!Take(words, 3, &a)) return Usage();
    auto book = OpenBook(a.positional[0]);
    if (!book) return kCliFailed;
    return book->SetParam(a.positional[1], a.positional[2]) ? kCliOk : Fail(book->LastError());
  }

  int SetPassword(const std::vector<std::string>& words) {
    Args a;
    if (!Take(words, 3, &a)) return Usage();
    platform::WString stored;
    if (!EncryptStoredPassword(platform::Utf8ToWide(a.positional[2]), &stored))
      return Fail("cannot encrypt: the passphrase setting is missing or damaged");
    auto book = OpenBook(a.positional[0]);
    if (!book) return kCliFailed;
    return book->SetParam(a.positional[1], platform::WideToUtf8(stored)) ? kCliOk : Fail(book->LastError());
  }

  int Track(const std::vector<std::string>& words) {
    Args a;
    if (!Take(words, 2, &a) || (a.positional[1] != "on" && a.positional[1] != "off")) return Usage();
    auto book = OpenBook(a.positional[0]);
    if (!book) return kCliFailed;
    return book->SetTracking(a.positional[1] == "on") ? kCliOk : Fail(book->LastError());
  }

  int Log(const std::vector<std::string>& words) {
    Args a;
    if (!Take(words, 1, &a)) return Usage();
    auto book = OpenBook(a.positional[0]);
    if (!book) return kCliFailed;
    std::vector<QSLogRecord> logs;
    if (!book->GetLogs(&logs)) return Fail(book->LastError());
    for (const auto& l : logs) out_ << l.id << "\t" << l.type << "\t" << l.data_id << "\t" << l.text << "\n";
    return kCliOk;
  }

  std::string folder_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

int QuirestackMain(const std::vector<std::string>& args, const std::string& books_folder, std::ostream& out,
                   std::ostream& err) {
  return Cli(books_folder, out, err).Run(args);
}

}  // namespace qs::desktop
