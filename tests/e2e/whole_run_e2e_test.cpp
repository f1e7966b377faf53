// Whole-run checks of a publish with the real programs: no password in any
// file, output or server store afterwards, and, traced with strace, the
// worker touching files only in the places it owns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <set>

#include "tests/e2e/e2e_support.h"
#include "tests/support/bounded_wait.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

using WholeRun = PublishFixture;

// The ways a secret could be written down: as typed, as UTF-16LE (the
// diagnostics log's encoding) and URL-encoded (a login body).
std::vector<std::string> SecretForms(const std::string& secret) {
  std::string utf16, escaped;
  for (char c : secret) {
    utf16 += c;
    utf16 += '\0';
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') {
      escaped += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      escaped += hex;
    }
  }
  return {secret, utf16, escaped};
}

// Every regular file below `root` holding one of `forms`.
std::vector<std::string> FilesHolding(const fs::path& root, const std::vector<std::string>& forms) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string bytes = ReadFileBytes(it->path());
    for (const auto& form : forms)
      if (bytes.find(form) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

TEST_F(WholeRun, NoPasswordIsWrittenAnywhere) {
  const std::string proxy_secret = "Pr0xy-secret ue\xC3\xBC&=+";
  ASSERT_EQ(RunProgram("quirestack", {"book", "set-password", book_, "ProxyPassword"}, proxy_secret + "\n").exit_code, 0);

  Result ok = PublishNow();
  ASSERT_EQ(ok.exit_code, 0) << ok.out;
  // A refused login writes the failure paths' lines too.
  ASSERT_EQ(RunProgram("quirestack", {"book", "rename-node", book_, "Notes", "Field notes"}).exit_code, 0);
  Share("Wr0ng-secret");
  Result refused = RunProgram("quirestack", {"publish", book_, "--json"});
  EXPECT_NE(refused.exit_code, 0);

  for (const std::string& secret : {std::string(kAnnPassword), proxy_secret, std::string("Wr0ng-secret")}) {
    const auto forms = SecretForms(secret);
    for (const auto& form : forms) {
      EXPECT_EQ(ok.out.find(form), std::string::npos) << secret;
      EXPECT_EQ(refused.out.find(form), std::string::npos) << secret;
    }
    // The private root holds the books, their log, the registry store, the
    // temporary and runtime folders; the fixture's folder holds the
    // server's store and log.
    for (const fs::path& root : {PrivateRoot(), dir_.path()})
      EXPECT_TRUE(FilesHolding(root, forms).empty()) << secret << " in " << FilesHolding(root, forms)[0];
  }
}

// UTF-16LE bytes of ASCII text, as the diagnostics log holds it.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST_F(WholeRun, AMissingPassphraseSettingIsLoggedOnceAndNothingIsSent) {
  // The programs installed without their passphrase setting.
  const fs::path programs = dir_.path() / "programs";
  fs::create_directories(programs);
  for (const char* name : {"quirestack", "QuirestackBookWebUploader", "translations.ini"})
    fs::copy(BinDir() / name, programs / name);
  fs::copy(BinDir() / "translations", programs / "translations", fs::copy_options::recursive);

  // Every stored password then reads as empty: the run stops at its settings.
  const size_t pending = Pending();
  Result run = RunProgram((programs / "quirestack").string(), {"publish", book_, "--plain"});
  EXPECT_NE(run.exit_code, 0) << run.out;
  EXPECT_EQ(Pending(), pending);
  EXPECT_EQ(Count(server_->Log(), "/qsweb/api/upload.jsp"), 0u);

  const std::string log = ReadFileBytes(PrivateRoot() / "docs" / "My Books" / "Settings" / "Quirestack.log");
  EXPECT_EQ(Count(log, Utf16("The passphrase setting (")), 1u);
  EXPECT_NE(log.find(Utf16("is missing or malformed")), std::string::npos);
  EXPECT_NE(log.find(Utf16("Password is empty!")), std::string::npos);
}

// One syscall line of `strace -f`: the process, the call, the first quoted
// path and whether it asks to create, write or remove.
struct TracedCall {
  int pid = 0;
  std::string call, path;
  bool writes = false;
  bool creates = false;  // an open that may create the file
};

std::vector<TracedCall> ReadTrace(const fs::path& file) {
  static const std::set<std::string> changing = {"mkdir",  "mkdirat", "unlink", "unlinkat", "rmdir",  "rename",
                                                 "renameat", "renameat2", "creat", "truncate", "chmod", "fchmodat",
                                                 "symlink", "symlinkat", "link", "linkat",  "utimensat"};
  std::vector<TracedCall> calls;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // "<pid> <call>(<arguments>) = <result>"
    TracedCall c;
    size_t at = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at == 0) continue;
    c.pid = std::stoi(line.substr(0, at));
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t open = line.find('(', at);
    if (open == std::string::npos) continue;
    c.call = line.substr(at, open - at);
    const size_t quote = line.find('"', open);
    if (quote == std::string::npos) continue;
    size_t end = quote + 1;
    for (; end < line.size() && line[end] != '"'; ++end)
      if (line[end] == '\\') ++end;
    c.path = line.substr(quote + 1, end - quote - 1);
    // With -y a folder descriptor is shown as "3</its/path>": a name
    // relative to it is completed.
    if (!c.path.starts_with('/')) {
      const size_t lt = line.find('<', open);
      const size_t gt = lt == std::string::npos ? lt : line.find('>', lt);
      if (lt != std::string::npos && gt != std::string::npos && lt < quote)
        c.path = line.substr(lt + 1, gt - lt - 1) + "/" + c.path;
    }
    const std::string rest = line.substr(end);
    c.writes = changing.count(c.call) > 0 ||
               ((c.call == "open" || c.call == "openat") &&
                (rest.find("O_WRONLY") != std::string::npos || rest.find("O_RDWR") != std::string::npos ||
                 rest.find("O_CREAT") != std::string::npos));
    c.creates = rest.find("O_CREAT") != std::string::npos;
    // A call that failed changed nothing (mkdir of an existing parent).
    const size_t result = line.rfind(" = ");
    if (result != std::string::npos && line.compare(result + 3, 2, "-1") == 0) c.writes = false;
    calls.push_back(c);
  }
  return calls;
}

bool Below(const std::string& path, const fs::path& folder) {
  std::string f = folder.lexically_normal().string();
  if (!f.empty() && f.back() != '/') f += '/';
  std::string p = fs::path(path).lexically_normal().string();
  return p.compare(0, f.size(), f) == 0 || p + "/" == f;
}

TEST_F(WholeRun, TheWorkerTouchesFilesOnlyWhereItBelongs) {
  const char* strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  const std::string trace = (dir_.path() / "trace.txt").string();
  // The leak checker cannot work under ptrace; the other whole runs check leaks.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ScopedEnv no_leak_check("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
  Result run = RunProgram(strace, {"-f", "-qq", "-y", "-e", "trace=file", "-o", trace, "--", (BinDir() / "quirestack").string(),
                                   "publish", book_, "--plain"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  ASSERT_EQ(Pending(), 0u);

  const std::vector<TracedCall> calls = ReadTrace(trace);
  // The worker is the process that executed the worker's program; quirestack
  // only starts it and shows its progress.
  std::set<int> workers;
  for (const auto& c : calls)
    if (c.call == "execve" && fs::path(c.path).filename() == "QuirestackBookWebUploader") workers.insert(c.pid);
  ASSERT_EQ(workers.size(), 1u) << "the worker was not traced";

  const fs::path& root = PrivateRoot();
  // Where the worker may create, change or remove files: the books (with
  // their settings and log), the temporary folder, the registry store and
  // the runtime folder of windows and named mutexes.
  const std::vector<fs::path> own = {root / "docs", root / "tmp", root / "config", root / "run"};
  // Where it may read besides: its own folder (translations, passphrase) and
  // the system's libraries, settings and data.
  const std::vector<fs::path> readable = {BinDir(), "/usr", "/lib", "/lib64", "/etc", "/proc", "/sys", "/dev"};
  std::map<std::string, std::string> strays;  // path -> call
  for (const auto& c : calls) {
    if (!workers.count(c.pid) || c.path.empty()) continue;
    if (c.call == "execve") continue;
    bool allowed = false;
    for (const auto& f : own) allowed = allowed || Below(c.path, f);
    if (!c.writes) {
      for (const auto& f : readable) allowed = allowed || Below(c.path, f);
      // Resolving its own folders' real paths looks at their parents.
      for (const auto& f : own) allowed = allowed || Below(f.string(), c.path);
      allowed = allowed || Below(BinDir().string(), c.path);
    }
    if (!allowed) strays[c.path] = c.call + (c.writes ? " (writing)" : "");
  }
  std::string listed;
  for (const auto& [path, call] : strays) listed += call + " " + path + "\n";
  EXPECT_TRUE(strays.empty()) << listed;

  // What it created and left is for the user alone (the temporary folder,
  // the registry store, the runtime folder, the log), whatever the umask.
  std::set<std::string> shared;
  size_t created = 0;
  for (const auto& c : calls) {
    const bool creates = c.call.starts_with("mkdir") || ((c.call == "open" || c.call == "openat") && c.creates);
    if (!workers.count(c.pid) || !c.writes || !creates) continue;
    struct stat st{};
    if (lstat(c.path.c_str(), &st) != 0) continue;
    ++created;
    if ((st.st_mode & 077) != 0) shared.insert(c.path);
  }
  EXPECT_GT(created, 0u);
  std::string modes;
  for (const auto& path : shared) modes += path + "\n";
  EXPECT_TRUE(shared.empty()) << modes;
}

}  // namespace
}  // namespace qs::test
