// Two qsweb-server instances behind nginx, sharing the files folder and the
// store, with the real worker publishing through nginx: one instance is
// killed with SIGKILL while it writes a large attachment's bytes into the
// shared files folder, the next run finishes, the books nginx serves equal
// a clean publication's byte for byte, readers polling through nginx never
// see an article half there, nothing half-written stays in the files
// folder, and two users publish two books at once. A private book's files
// are refused to strangers by nginx and the instances alike, and served
// by nginx to a reader its owner named and to a share link's holder.
//
// The store is the instances' shared data folder (SQLite, which takes
// several processes), or a database server when one is named (Database()).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "server/cli/nginx_config.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/nginx_process.h"
#include "tests/support/test_database.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

constexpr int kArticles = 6;
// Ann's attachment: random bytes, so its archive is as large as it, and
// large enough that writing it out takes a while an instance can be
// killed in.
constexpr uint64_t kAttachmentBytes = 40ull << 20;

// One instance: its own port, log and port file in `dir`.
class Instance {
 public:
  Instance(fs::path dir, std::vector<std::string> store_args, fs::path files, int public_port)
      : dir_(std::move(dir)), store_args_(std::move(store_args)), files_(std::move(files)), public_port_(public_port) {
    fs::create_directories(dir_);
    Start();
  }
  ~Instance() { Stop(SIGTERM); }

  void Start() {
    fs::remove(dir_ / "port");
    std::vector<std::string> args{"serve"};
    args.insert(args.end(), store_args_.begin(), store_args_.end());
    for (const std::string& a :
         {std::string("--files"), files_.string(), std::string("--port"), std::to_string(port_), std::string("--port-file"),
          (dir_ / "port").string(), std::string("--log"), (dir_ / "server.log").string(), std::string("--public-port"),
          std::to_string(public_port_), std::string("--trusted-proxy"), std::string("127.0.0.1")})
      args.push_back(a);
    pid_ = StartProgram("qsweb-server", args, (dir_ / "out").string());
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir_ / "port") && fs::file_size(dir_ / "port") > 0; },
                          "an instance to listen"));
    port_ = std::stoi(ReadFileBytes(dir_ / "port"));
  }
  void Stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    int status = 0;
    WaitChild(pid_, &status, "an instance to stop");
    pid_ = 0;
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string Log() const { return ReadFileBytes(dir_ / "server.log"); }

 private:
  fs::path dir_;
  std::vector<std::string> store_args_;
  fs::path files_;
  int public_port_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// An attachment's file being written into a book's staging folder
// (".staging-XXXXXX/data") by process `pid`: its path and its size now.
struct StagingFile {
  std::string path;
  uint64_t size = 0;
};
std::optional<StagingFile> StagingFileOpenBy(pid_t pid) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    std::string target = fs::read_symlink(fd.path(), link_ec).string();
    if (link_ec || target.find("/.staging-") == std::string::npos || !target.ends_with("/data")) continue;
    struct stat st{};
    if (stat(fd.path().c_str(), &st) == 0) return StagingFile{target, static_cast<uint64_t>(st.st_size)};
  }
  return std::nullopt;
}

// Every file below `folder` (relative path -> bytes).
std::map<std::string, std::string> FolderBytes(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), folder).string()] = ReadFileBytes(it->path());
  return out;
}

// The articles of a web book on disk: one per node folder, as its files.
std::multiset<std::map<std::string, std::string>> Articles(const fs::path& book) {
  std::multiset<std::map<std::string, std::string>> out;
  std::error_code ec;
  for (const auto& node : fs::directory_iterator(book, ec)) {
    std::string name = node.path().filename().string();
    if (name.starts_with('.') || name == "attachments") continue;
    out.insert(FolderBytes(node.path()));
  }
  return out;
}

// The database the instances share: QS_E2E_DATABASE, else one of the
// test's own on the cluster the PostgreSQL test script made
// (QS_TEST_DATABASE); empty for the shared SQLite folder.
std::string Database(const CTestDatabase& own) {
  if (const char* value = std::getenv("QS_E2E_DATABASE"); value && *value) return value;
  return own.uri();
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Fronted : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kNginxProgram)) << "nginx-light is needed";
    data_ = dir_.path() / "data";
    files_ = dir_.path() / "files";
    fs::create_directories(data_);
    std::vector<std::string> store_args{"--data", data_.string()};
    if (std::string database = Database(database_); !database.empty())
      store_args.insert(store_args.end(), {"--database", database});
    for (const char* user : {"ann", "bob"})
      ASSERT_EQ(RunProgram("qsweb-server", Concat({"adduser", user, "--hash-iterations", "1000"}, store_args),
                           std::string(user) + "-password\n")
                    .exit_code,
                0);
    ASSERT_EQ(RunProgram("qsweb-server", Concat({"users", "add", "rita", "--reader", "--hash-iterations", "1000"}, store_args),
                         "rita-password\n")
                  .exit_code,
              0);
    // The instances name nginx's port in their server list, so it is chosen
    // first; when another program takes it before nginx binds it, all
    // start again on another.
    for (int choice = 0; choice < 10 && !(nginx_ && nginx_->running()); ++choice) {
      nginx_.reset();
      instances_.clear();
      const int front_port = FreeLoopbackPort();
      for (int i = 0; i < 2; ++i)
        instances_.push_back(std::make_unique<Instance>(dir_.path() / ("instance" + std::to_string(i)), store_args,
                                                        files_, front_port));
      nginx_ = std::make_unique<CNginxProcess>(dir_.path() / "nginx", front_port, [&](int port) {
        server::QSNginxSettings s;
        s.files_dir = files_.string();
        for (const auto& i : instances_) s.upstreams.push_back("127.0.0.1:" + std::to_string(i->port()));
        s.listen_port = port;
        s.runtime_dir = (dir_.path() / "nginx").string();
        return server::RenderNginxConfig(s);
      });
      if (!nginx_->port_taken()) break;
    }
    ASSERT_TRUE(nginx_->running());
    list_url_ = std::make_unique<ScopedEnv>("QUIRESTACK_SERVER_LIST_URL", nginx_->Base() + "/qsweb/serverlist.xml");
  }

  // A book of kArticles articles, each a page, the shared theme and an
  // image of its own large enough that an upload takes a moment.
  std::string MakeBook(const std::string& title, bool with_attachment = false) {
    Result made = RunProgram("quirestack", {"book", "create", title});
    EXPECT_EQ(made.exit_code, 0);
    std::string book = made.out.substr(0, made.out.find('\n'));
    for (int a = 0; a < kArticles; ++a) {
      fs::path article = dir_.path() / "articles" / (title + std::to_string(a));
      fs::create_directories(article / "index_files");
      WriteFileBytes(article / "index.html", "<html><head><link rel=\"stylesheet\" href=\"index_files/theme.css\"></head>"
                                             "<body><h1>" + title + " " + std::to_string(a) +
                                                 "</h1><img src=\"index_files/photo.bin\"></body></html>");
      WriteFileBytes(article / "index_files/theme.css", "body { font-family: serif; }\n");
      std::string photo(1 << 20, '\0');
      for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>((i * 31 + a * 7 + static_cast<unsigned char>(title[0])) % 251);
      WriteFileBytes(article / "index_files/photo.bin", photo);
      EXPECT_EQ(RunProgram("quirestack", {"book", "add-node", book, "Article " + std::to_string(a), "--url",
                                          "http://example.org/" + std::to_string(a) + ".html", "--article",
                                          article.string()})
                    .exit_code,
                0);
    }
    if (with_attachment) {
      Result attached = RunProgram("quirestack", {"book", "add-attachment", book, AttachmentFile().string()});
      EXPECT_EQ(attached.exit_code, 0) << attached.out;
      attachment_id_ = attached.out.substr(0, attached.out.find('\n'));
    }
    return book;
  }
  // The same random bytes every time it is asked for, written once.
  fs::path AttachmentFile() {
    const fs::path file = dir_.path() / "route.bin";
    if (fs::exists(file)) return file;
    std::mt19937_64 random(0x5eed);
    std::string bytes(kAttachmentBytes, '\0');
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      uint64_t v = random();
      std::memcpy(&bytes[i], &v, 8);
    }
    WriteFileBytes(file, bytes);
    return file;
  }
  void Share(const std::string& book, int port, const std::string& user) {
    ASSERT_EQ(RunProgram("quirestack",
                         {"book", "share", book, "--host", "127.0.0.1", "--port", std::to_string(port), "--user", user},
                         user + "-password\n")
                  .exit_code,
              0);
  }
  std::string WebBook(const std::string& book) {
    std::string shown = RunProgram("quirestack", {"book", "show", book}).out;
    size_t at = shown.find("web book ");
    if (at == std::string::npos) return "";
    std::string out;
    for (char c : shown.substr(at + 9, shown.find('\n', at) - at - 9))
      if (c != '{' && c != '}') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  // Bob's desktop: his own home, settings and runtime folders (the
  // worker runs once per desktop), in effect while the object lives.
  std::vector<std::unique_ptr<ScopedEnv>> BobsDesktop() {
    std::vector<std::unique_ptr<ScopedEnv>> env;
    const fs::path root = dir_.path() / "bob-desktop";
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DOCUMENTS_DIR", "TMPDIR"}) {
      fs::create_directories(root / name);
      fs::permissions(root / name, fs::perms::owner_all);
      env.push_back(std::make_unique<ScopedEnv>(name, (root / name).string()));
    }
    return env;
  }
  size_t Pending(const std::string& book) {
    std::string log = RunProgram("quirestack", {"book", "log", book}).out;
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  TempDir dir_;
  // Outlives the instances on it.
  CTestDatabase database_;
  fs::path data_, files_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::unique_ptr<CNginxProcess> nginx_;
  std::unique_ptr<ScopedEnv> list_url_;
  std::string attachment_id_;
};

TEST_F(Fronted, PublicationsThroughNginxSurviveAKilledInstanceAndEqualACleanOne) {
  const std::string ann_book = MakeBook("Ann", true);
  Share(ann_book, nginx_->port(), "ann");
  std::string bob_book;
  {
    auto bob = BobsDesktop();
    bob_book = MakeBook("Bob");
    Share(bob_book, nginx_->port(), "bob");
  }

  // Readers: whenever an article's page is served, every file the article
  // has at that moment is served too, with the bytes it ends with.
  std::atomic<bool> reading{true};
  std::vector<std::pair<std::string, std::string>> seen;  // (path, body)
  std::vector<std::string> missing;
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", nginx_->port());
    client.set_decompress(false);
    while (reading) {
      std::error_code books_ec;
      for (const auto& book_entry : fs::directory_iterator(files_ / "books", books_ec)) {
        const fs::path book = book_entry.path();
        std::error_code ec;
        for (const auto& node : fs::directory_iterator(book, ec)) {
          std::string name = node.path().filename().string();
          if (name.starts_with('.') || name == "attachments") continue;
          const std::string base = "/books/" + book.filename().string() + "/" + name + "/";
          auto page = client.Get(base + "index.html");
          if (!page || page->status != 200) continue;
          for (const auto& [relative, bytes] : FolderBytes(node.path())) {
            auto file = client.Get(base + relative);
            if (!file || file->status != 200) missing.push_back(base + relative);
            else seen.emplace_back(base + relative, file->body);
          }
        }
      }
    }
  });

  // Both users publish at once; the instance that writes ann's attachment
  // into the files folder dies while the file is still growing. nginx may
  // then send the upload to the other instance, or the run fails and is
  // run again.
  TempDir io;
  pid_t ann = StartProgram("quirestack", {"publish", ann_book, "--plain"}, io.File("ann"));
  pid_t bob = [&] {
    auto desktop = BobsDesktop();
    return StartProgram("quirestack", {"publish", bob_book, "--plain"}, io.File("bob"));
  }();
  size_t victim = 0;
  std::optional<StagingFile> killed_at;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (size_t i = 0; i < instances_.size(); ++i) {
          std::optional<StagingFile> open = StagingFileOpenBy(instances_[i]->pid());
          if (!open || open->size == 0 || open->size >= kAttachmentBytes) continue;
          kill(instances_[i]->pid(), SIGKILL);
          victim = i;
          killed_at = open;
          return true;
        }
        return false;
      },
      "an instance writing the attachment"));
  instances_[victim]->Stop(SIGKILL);
  // What the instance left: a staging folder with part of the file, which
  // nothing serves and the next start removes.
  std::error_code size_ec;
  const uint64_t left = fs::file_size(killed_at->path, size_ec);
  EXPECT_FALSE(size_ec) << "the staging file stays until an instance starts";
  std::printf("killed instance %zu with %llu of %llu attachment bytes written (%llu seen)\n", victim,
              static_cast<unsigned long long>(left), static_cast<unsigned long long>(kAttachmentBytes),
              static_cast<unsigned long long>(killed_at->size));
  int ann_status = 0, bob_status = 0;
  ASSERT_EQ(WaitChild(ann, &ann_status, "ann's publication"), ann);
  ASSERT_EQ(WaitChild(bob, &bob_status, "bob's publication"), bob);

  // The instance comes back; a run that failed is run again and finishes.
  instances_[victim]->Start();
  if (!WIFEXITED(ann_status) || WEXITSTATUS(ann_status) != 0) {
    Result again = RunProgram("quirestack", {"publish", ann_book, "--plain"});
    EXPECT_EQ(again.exit_code, 0) << again.out;
  }
  if (!WIFEXITED(bob_status) || WEXITSTATUS(bob_status) != 0) {
    auto desktop = BobsDesktop();
    Result again = RunProgram("quirestack", {"publish", bob_book, "--plain"});
    EXPECT_EQ(again.exit_code, 0) << again.out;
  }
  EXPECT_EQ(Pending(ann_book), 0u);
  EXPECT_TRUE(fs::exists(files_ / "books" / WebBook(ann_book)));
  std::string bob_web_book;
  {
    auto desktop = BobsDesktop();
    EXPECT_EQ(Pending(bob_book), 0u);
    bob_web_book = WebBook(bob_book);
  }
  reading = false;
  reader.join();
  const fs::path ann_files = files_ / "books" / WebBook(ann_book);
  const fs::path bob_files = files_ / "books" / bob_web_book;
  ASSERT_TRUE(fs::is_directory(ann_files)) << ReadFileBytes(io.File("ann"));
  ASSERT_TRUE(fs::is_directory(bob_files)) << ReadFileBytes(io.File("bob"));

  // Readers never met a file missing from an article they saw, nor bytes
  // other than the final ones.
  EXPECT_TRUE(missing.empty()) << missing.front();
  EXPECT_FALSE(seen.empty());
  for (const auto& [path, body] : seen) {
    auto final = httplib::Client("127.0.0.1", nginx_->port()).Get(path);
    ASSERT_TRUE(final);
    EXPECT_TRUE(body == final->body) << "other bytes than the final ones: " << path;
  }

  // A clean publication of an equal book on a server of its own.
  fs::create_directories(dir_.path() / "clean");
  ASSERT_EQ(RunProgram("qsweb-server", {"adduser", "ann", "--data", (dir_.path() / "clean").string(),
                                        "--hash-iterations", "1000"},
                       "ann-password\n")
                .exit_code,
            0);
  ServerProcess clean(dir_.path() / "clean");
  ScopedEnv clean_list("QUIRESTACK_SERVER_LIST_URL", clean.Base() + "/qsweb/serverlist.xml");
  const std::string reference = MakeBook("Ann", true);
  Share(reference, clean.port(), "ann");
  ASSERT_EQ(RunProgram("quirestack", {"publish", reference, "--plain"}).exit_code, 0);
  const auto expected = Articles(dir_.path() / "clean" / "books" / WebBook(reference));
  ASSERT_EQ(expected.size(), static_cast<size_t>(kArticles));

  // What nginx serves of ann's book, read through nginx.
  std::multiset<std::map<std::string, std::string>> served;
  httplib::Client client("127.0.0.1", nginx_->port());
  client.set_decompress(false);
  for (const auto& node : fs::directory_iterator(ann_files)) {
    std::string name = node.path().filename().string();
    if (name.starts_with('.') || name == "attachments") continue;
    std::map<std::string, std::string> article;
    for (const auto& [relative, bytes] : FolderBytes(node.path())) {
      auto file = client.Get("/books/" + ann_files.filename().string() + "/" + name + "/" + relative);
      article[relative] = file && file->status == 200 ? file->body : "<not served>";
    }
    served.insert(article);
  }
  EXPECT_TRUE(served == expected);
  // The attachment, through nginx (from an instance), as the clean server has it.
  const std::string attachment = "/attachments/" + attachment_id_;
  auto fronted = client.Get("/books/" + ann_files.filename().string() + attachment);
  int clean_status = 0;
  const std::string clean_bytes = Get(clean, "/books/" + WebBook(reference) + attachment, &clean_status);
  ASSERT_TRUE(fronted);
  EXPECT_EQ(fronted->status, 200);
  EXPECT_EQ(clean_status, 200);
  EXPECT_EQ(clean_bytes.size(), kAttachmentBytes);
  EXPECT_TRUE(fronted->body == clean_bytes) << "the attachment's bytes";

  // Nothing half-written is left: no staging folder (the killed
  // instance's went when it started again), and every blob is linked from
  // a book once the collection the start asked for has run.
  for (const auto& book : fs::directory_iterator(files_ / "books"))
    for (const auto& item : fs::directory_iterator(book.path()))
      EXPECT_FALSE(item.path().filename().string().starts_with(".staging-")) << item.path();
  // Equal files are stored once, however many articles and books hold
  // them (the theme of every article here): one blob per distinct content,
  // the attachment's included.
  std::set<std::string> contents{clean_bytes};
  size_t files = 0;
  for (const fs::path& book : {ann_files, bob_files})
    for (const auto& article : Articles(book))
      for (const auto& [relative, bytes] : article) {
        contents.insert(bytes);
        ++files;
      }
  size_t blobs = 0;
  auto unlinked_blobs = [&] {
    blobs = 0;
    size_t unlinked = 0;
    for (const auto& f : fs::recursive_directory_iterator(files_ / "blobs")) {
      if (!f.is_regular_file()) continue;
      ++blobs;
      if (f.hard_link_count() < 2) ++unlinked;
    }
    return unlinked;
  };
  EXPECT_TRUE(WaitUntil([&] { return unlinked_blobs() == 0; }, "unlinked blobs to be collected"));
  EXPECT_EQ(files, static_cast<size_t>(3 * 2 * kArticles));
  EXPECT_EQ(blobs, contents.size());
  EXPECT_LT(blobs, files);
}

TEST_F(Fronted, APrivateBooksFilesAreRefusedToStrangersAndServedToItsReadersThroughNginx) {
  const std::string book = MakeBook("Private");
  Share(book, nginx_->port(), "ann");
  ASSERT_EQ(RunProgram("quirestack", {"publish", book, "--plain"}).exit_code, 0);
  // The owner's commands go through nginx to either instance.
  ASSERT_EQ(RunProgram("quirestack", {"book", "visibility", book, "private"}).exit_code, 0);
  ASSERT_EQ(RunProgram("quirestack", {"book", "readers", book, "add", "rita"}).exit_code, 0);
  Result link = RunProgram("quirestack", {"book", "link", book, "create"});
  ASSERT_EQ(link.exit_code, 0) << link.out;
  const std::string link_path = link.out.substr(nginx_->Base().size(), link.out.find('\n') - nginx_->Base().size());
  ASSERT_EQ(link_path.rfind("/s/", 0), 0u) << link.out;
  const std::string web = WebBook(book);
  const fs::path folder = files_ / "books" / web;
  ASSERT_TRUE(fs::is_directory(folder));

  httplib::Client front("127.0.0.1", nginx_->port());
  front.set_decompress(false);
  auto cookie_of = [](const httplib::Result& r) {
    std::string value = r ? r->get_header_value("Set-Cookie") : "";
    return value.substr(0, value.find(';'));
  };
  const std::string rita =
      cookie_of(front.Post("/qsweb/signin", "user=rita&password=rita-password", "application/x-www-form-urlencoded"));
  ASSERT_FALSE(rita.empty());
  const std::string holder = cookie_of(front.Get(link_path));
  ASSERT_FALSE(holder.empty());

  // Every file of every article, as a stranger through nginx and straight
  // from each instance, then as the reader and the link's holder.
  const std::string missing = "/books/0d000000-0000-0000-0000-00000000000d/";
  size_t files = 0;
  for (const auto& node : fs::directory_iterator(folder)) {
    std::string name = node.path().filename().string();
    if (name.starts_with('.') || name == "attachments") continue;
    for (const auto& [relative, bytes] : FolderBytes(node.path())) {
      const std::string path = "/books/" + web + "/" + name + "/" + relative;
      SCOPED_TRACE(path);
      ++files;
      auto refused = front.Get(path);
      auto absent = front.Get(missing + name + "/" + relative);
      ASSERT_TRUE(refused && absent);
      EXPECT_EQ(refused->status, 404);
      EXPECT_EQ(refused->body, absent->body) << "the answer for a book that does not exist";
      for (const auto& instance : instances_) {
        auto direct = httplib::Client("127.0.0.1", instance->port()).Get(path);
        ASSERT_TRUE(direct);
        EXPECT_EQ(direct->status, 404);
      }
      for (const std::string& cookie : {rita, holder}) {
        auto read = front.Get(path, {{"Cookie", cookie}});
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, 200);
        EXPECT_TRUE(read->body == bytes);
      }
    }
  }
  EXPECT_EQ(files, static_cast<size_t>(3 * kArticles));
  // Each refusal is logged once by the instance that answered it, with
  // the client's address nginx passed on; no log names the link's token.
  // (The instances write their logs in batches.)
  const std::string refusal = " 127.0.0.1 refused: private book " + web + " to a stranger";
  std::string logs;
  size_t refusals = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        logs = ReadFileBytes(dir_.path() / "nginx" / "access.log");
        refusals = 0;
        for (const auto& instance : instances_) {
          std::string log = instance->Log();
          logs += log;
          for (size_t at = 0; (at = log.find(refusal, at)) != std::string::npos; ++at) ++refusals;
        }
        return refusals >= files * (1 + instances_.size());
      },
      "the refusals to be logged"));
  EXPECT_EQ(refusals, files * (1 + instances_.size()));
  EXPECT_EQ(logs.find(link_path.substr(3)), std::string::npos) << "the link's token";
  // nginx served the readers' files from the files folder: the instances
  // only said that it may, and served none of the book's files.
  EXPECT_NE(logs.find(" GET /qsweb/access 204 "), std::string::npos);
  for (const auto& instance : instances_) {
    std::string log = instance->Log();
    for (size_t at = 0; (at = log.find(" GET /books/" + web + "/", at)) != std::string::npos; ++at) {
      std::string line = log.substr(at, log.find('\n', at) - at);
      EXPECT_NE(line.find(" 404 "), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace qs::test
