// The HKEY_CURRENT_USER stand-in: values and their types, key paths ignoring
// case, key trees, the Windows argument conventions, damaged store files and
// several processes writing at once.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/bounded_wait.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"

namespace {

using namespace platform;

const char16_t* const kBase = u"Software\\Brightwend\\RegistryTest";

// Deletes the test's key tree before and after each test.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { SHDeleteKeyW(HKEY_CURRENT_USER, kBase); }
  void TearDown() override { SHDeleteKeyW(HKEY_CURRENT_USER, kBase); }
};

BYTE* Bytes(const void* p) { return static_cast<BYTE*>(const_cast<void*>(p)); }

TEST_F(Registry, ValuesKeepTypeAndBytes) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kBase, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

  const char16_t text[] = u"Uploading";
  DWORD dword = 0x01020304;
  const BYTE blob[] = {0, 1, 2, 255};
  EXPECT_EQ(RegSetValueExW(key, u"Status", 0, REG_SZ, Bytes(text), sizeof text), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, u"Position", 0, REG_DWORD, Bytes(&dword), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Another handle, spelled in another case.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\brightwend\\registrytest", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  BYTE buf[64];
  DWORD type = 0, size = sizeof buf;
  ASSERT_EQ(RegQueryValueExW(key, u"STATUS", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  ASSERT_EQ(size, 20u);  // nine units and the terminating zero
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size),
            std::string("U\0p\0l\0o\0a\0d\0i\0n\0g\0\0\0", 20));

  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExW(key, u"position", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), std::string("\x04\x03\x02\x01", 4));

  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), std::string("\0\1\2\xFF", 4));

  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExW(key, u"Empty", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  RegCloseKey(key);
}

TEST_F(Registry, QueryFollowsTheBufferRules) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"Text", u"abcdef"), ERROR_SUCCESS);

  // Size only.
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key.get(), u"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(type, REG_SZ);

  // Too small: nothing copied, size needed given back.
  BYTE small[4] = {9, 9, 9, 9};
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key.get(), u"Text", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(small[0], 9);

  // Missing value, missing key, data without a size.
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key.get(), u"Nothing", nullptr, nullptr, small, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key.get(), u"Text", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Brightwend\\RegistryTest\\None", 0, KEY_READ, &missing),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(Registry, TypedReadsRefuseValuesOfTheWrongSizeOrType) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
  const BYTE two[] = {1, 2};
  const BYTE eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
  RegSetValueExW(key.get(), u"Short", 0, REG_DWORD, two, sizeof two);
  RegSetValueExW(key.get(), u"Long", 0, REG_DWORD, eight, sizeof eight);
  RegSetValueExW(key.get(), u"Binary", 0, REG_BINARY, eight, 4);
  key.SetString(u"Text", u"x");
  key.SetDword(u"Good", 1033);

  DWORD v = 7;
  EXPECT_FALSE(key.QueryDword(u"Short", &v));
  EXPECT_FALSE(key.QueryDword(u"Long", &v));
  EXPECT_FALSE(key.QueryDword(u"Binary", &v));
  EXPECT_FALSE(key.QueryDword(u"Text", &v));
  EXPECT_FALSE(key.QueryDword(u"Missing", &v));
  EXPECT_EQ(v, 7u);
  EXPECT_TRUE(key.QueryDword(u"good", &v));
  EXPECT_EQ(v, 1033u);

  WString s;
  EXPECT_FALSE(key.QueryString(u"Good", &s));
  EXPECT_TRUE(key.QueryString(u"Text", &s));
  EXPECT_EQ(s, u"x");
  key.SetString(u"Long text", WString(600, u'a'));
  EXPECT_FALSE(key.QueryString(u"Long text", &s, 1024));
  EXPECT_TRUE(key.QueryString(u"Long text", &s, 1202));
  EXPECT_EQ(s.size(), 600u);
}

TEST_F(Registry, DeleteTreeTakesSubKeysButNotNeighbours) {
  RegKey a, b, c;
  ASSERT_EQ(a.Create(HKEY_CURRENT_USER, u"Software\\Brightwend\\RegistryTest\\Messages\\Sub\\Deep"), ERROR_SUCCESS);
  ASSERT_EQ(b.Create(HKEY_CURRENT_USER, u"Software\\Brightwend\\RegistryTest\\Messages"), ERROR_SUCCESS);
  ASSERT_EQ(c.Create(HKEY_CURRENT_USER, u"Software\\Brightwend\\RegistryTest\\Messages2"), ERROR_SUCCESS);
  a.SetDword(u"v", 1);
  b.SetDword(u"Canceled", 1);
  c.SetDword(u"v", 2);

  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u"software\\brightwend\\registrytest\\MESSAGES"), ERROR_SUCCESS);
  RegKey probe;
  EXPECT_EQ(probe.Open(HKEY_CURRENT_USER, u"Software\\Brightwend\\RegistryTest\\Messages"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(probe.Open(HKEY_CURRENT_USER, u"Software\\Brightwend\\RegistryTest\\Messages\\Sub\\Deep"),
            ERROR_FILE_NOT_FOUND);
  DWORD v = 0;
  ASSERT_EQ(probe.Open(HKEY_CURRENT_USER, u"Software\\Brightwend\\RegistryTest\\Messages2"), ERROR_SUCCESS);
  EXPECT_TRUE(probe.QueryDword(u"v", &v));
  EXPECT_EQ(v, 2u);

  // A handle to a deleted key reads nothing and writes nothing; re-created,
  // the key starts empty.
  EXPECT_FALSE(b.QueryDword(u"Canceled", &v));
  EXPECT_EQ(b.SetDword(u"Canceled", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Brightwend\\RegistryTest\\Messages"), ERROR_FILE_NOT_FOUND);
  DWORD disposition = 0;
  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Brightwend\\RegistryTest\\Messages", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegKey hold(again);
  EXPECT_FALSE(hold.QueryDword(u"Canceled", &v));
}

TEST_F(Registry, HandlesAndArgumentsAreChecked) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kBase, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Closed, never opened, null.
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, Bytes(&v), 4), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(uintptr_t{12345})), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(nullptr, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);

  // Read-only handles refuse writes; write-only ones refuse reads.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kBase, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, Bytes(&v), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kBase, 0, KEY_WRITE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, Bytes(&v), 4), ERROR_SUCCESS);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, Bytes(&v), &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, u"V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"V"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  // Malformed paths; the root cannot be deleted.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\\\Brightwend", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, SeveralValuesAreWrittenAsOneChange) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
  const DWORD one = 1, two = 2, three = 3;
  const char16_t text[] = u"Uploading";
  // In the order given: a name given twice keeps its later value.
  const RegValueWrite values[] = {{u"Position", REG_DWORD, Bytes(&one), 4},
                                  {u"Status", REG_SZ, Bytes(text), sizeof text},
                                  {u"POSITION", REG_DWORD, Bytes(&two), 4}};
  ASSERT_EQ(RegSetValues(key.get(), values, 3), ERROR_SUCCESS);
  DWORD v = 0;
  EXPECT_TRUE(key.QueryDword(u"position", &v));
  EXPECT_EQ(v, 2u);
  WString s;
  EXPECT_TRUE(key.QueryString(u"Status", &s));
  EXPECT_EQ(s, u"Uploading");
  EXPECT_EQ(RegSetValues(key.get(), values, 0), ERROR_SUCCESS);

  // One bad entry: none is written.
  const RegValueWrite bad[] = {{u"Position", REG_DWORD, Bytes(&three), 4}, {u"Other", REG_BINARY, nullptr, 4}};
  EXPECT_EQ(RegSetValues(key.get(), bad, 2), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(key.QueryDword(u"Position", &v));
  EXPECT_EQ(v, 2u);

  RegKey read_only;
  ASSERT_EQ(read_only.Open(HKEY_CURRENT_USER, kBase, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValues(read_only.get(), values, 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValues(nullptr, values, 1), ERROR_INVALID_HANDLE);

  // A deleted key takes none of them.
  ASSERT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValues(key.get(), values, 3), ERROR_KEY_DELETED);
  RegKey again;
  ASSERT_EQ(again.Create(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
  EXPECT_FALSE(again.QueryDword(u"Position", &v));
  EXPECT_FALSE(again.QueryString(u"Status", &s));
}

TEST_F(Registry, SubKeysOpenBelowAnOpenKey) {
  RegKey parent;
  ASSERT_EQ(parent.Create(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
  RegKey child;
  ASSERT_EQ(child.Create(parent.get(), u"Child\\Grandchild"), ERROR_SUCCESS);
  child.SetString(u"", u"default value");
  RegKey probe;
  ASSERT_EQ(probe.Open(HKEY_CURRENT_USER, u"Software\\Brightwend\\RegistryTest\\child\\grandchild"), ERROR_SUCCESS);
  WString s;
  EXPECT_TRUE(probe.QueryString(u"", &s));
  EXPECT_EQ(s, u"default value");
  // Key names hold any letters; folding is not limited to ASCII.
  RegKey greek;
  ASSERT_EQ(greek.Create(parent.get(), u"\u0391\u03B2"), ERROR_SUCCESS);
  EXPECT_EQ(probe.Open(parent.get(), u"\u03B1\u0392"), ERROR_SUCCESS);
}

// Points the store at another file for one test, then back.
class OtherStore {
 public:
  explicit OtherStore(const std::filesystem::path& config)
      : config_(std::in_place, "XDG_CONFIG_HOME", config.string()) {
    RegCloseStore();
  }
  ~OtherStore() {
    config_.reset();
    RegCloseStore();
  }

 private:
  std::optional<qs::test::ScopedEnv> config_;
};

TEST(RegistryStore, DamagedStoreGivesErrorCodes) {
  qs::test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "quirestack");
  {
    // Not a database at all.
    qs::test::WriteFileBytes(dir.path() / "quirestack" / "registry.mdb", std::string(8192, 'x'));
    OtherStore other(dir.path());
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    DWORD v = 1;
    EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, u"v", 0, REG_DWORD, Bytes(&v), 4), ERROR_REGISTRY_CORRUPT);
    RegKey k(HKEY_CURRENT_USER);
    EXPECT_FALSE(k.QueryDword(u"v", &v));
    k.Release();
  }
  {
    // A folder where the file should be: cannot be opened at all.
    std::filesystem::remove(dir.path() / "quirestack" / "registry.mdb");
    std::filesystem::create_directories(dir.path() / "quirestack" / "registry.mdb");
    OtherStore other(dir.path());
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &key), ERROR_REGISTRY_IO_FAILED);
    // Repaired while the program runs: the next call works.
    std::filesystem::remove(dir.path() / "quirestack" / "registry.mdb");
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
}

// A program killed at any moment while it writes: every change it finished
// is there afterwards, the one it was in the middle of is there whole or not
// at all, and the store opens, reads and writes as before.
TEST(RegistryStore, ProgramKilledWhileWritingLeavesAWholeStore) {
  qs::test::TempDir dir;
  OtherStore other(dir.path());
  {
    RegKey keep;
    ASSERT_EQ(keep.Create(HKEY_CURRENT_USER, u"Software\\Brightwend\\Settings"), ERROR_SUCCESS);
    ASSERT_EQ(keep.SetString(u"Language", u"Deutsch"), ERROR_SUCCESS);
  }
  RegCloseStore();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(p[0]);
      // Reports each finished change; writes pairs, a large text, and makes
      // and deletes a key tree, so the kill lands in any of them.
      for (DWORD i = 1;; ++i) {
        RegKey key;
        if (key.Create(HKEY_CURRENT_USER, kBase) != ERROR_SUCCESS) _exit(2);
        const RegValueWrite pair[] = {{u"Position", REG_DWORD, Bytes(&i), 4}, {u"Max", REG_DWORD, Bytes(&i), 4}};
        if (RegSetValues(key.get(), pair, 2) != ERROR_SUCCESS) _exit(3);
        if (i % 7 == 0) key.SetString(u"Text", WString(3000 + i % 1000, u'a' + static_cast<char16_t>(i % 26)));
        if (i % 11 == 0) {
          RegKey sub;
          sub.Create(key.get(), u"Sub\\Deep");
          sub.SetDword(u"v", i);
          SHDeleteKeyW(key.get(), u"Sub");
        }
        if (write(p[1], &i, sizeof i) != sizeof i) _exit(4);
      }
    }
    close(p[1]);
    // Let it run for a while, then kill it in the middle of whatever it does.
    DWORD last = 0, got = 0;
    const DWORD stop_at = 300 + 500 * static_cast<DWORD>(round);
    while (last < stop_at) {
      pollfd pf{p[0], POLLIN, 0};
      if (poll(&pf, 1, static_cast<int>(qs::test::Scaled(std::chrono::seconds(20)).count())) != 1 || read(p[0], &got, sizeof got) != sizeof got) break;
      last = got;
    }
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
    while (read(p[0], &got, sizeof got) == sizeof got) last = got;
    close(p[0]);
    ASSERT_GE(last, stop_at);

    RegCloseStore();  // opened afresh, as by the next program
    RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kBase, KEY_ALL_ACCESS), ERROR_SUCCESS);
    DWORD pos = 0, max = 0;
    ASSERT_TRUE(key.QueryDword(u"Position", &pos));
    ASSERT_TRUE(key.QueryDword(u"Max", &max));
    EXPECT_EQ(pos, max);
    EXPECT_GE(pos, last);
    EXPECT_LE(pos, last + 1);
    WString text;
    if (key.QueryString(u"Text", &text)) {
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text, WString(text.size(), text[0]));
    }
    // Killed between making the tree and deleting it, the tree is there;
    // otherwise it is gone. Either way its keys open or are missing.
    RegKey deep;
    LSTATUS deep_rc = deep.Open(HKEY_CURRENT_USER, u"Software\\Brightwend\\RegistryTest\\Sub\\Deep");
    EXPECT_TRUE(deep_rc == ERROR_SUCCESS || deep_rc == ERROR_FILE_NOT_FOUND) << deep_rc;
    EXPECT_EQ(key.SetDword(u"After", 1), ERROR_SUCCESS);
    RegKey keep;
    ASSERT_EQ(keep.Open(HKEY_CURRENT_USER, u"software\\brightwend\\settings"), ERROR_SUCCESS);
    EXPECT_TRUE(keep.QueryString(u"Language", &text));
    EXPECT_EQ(text, u"Deutsch");
  }
}

// The store file as the next boot would find it after a power cut: written
// in an earlier boot, its pages torn.
void TearAsByPowerCut(const std::filesystem::path& config) {
  const std::filesystem::path folder = config / "quirestack";
  std::string state = qs::test::ReadFileBytes(folder / "registry.mdb-state");
  size_t nl = state.find('\n');
  ASSERT_NE(nl, std::string::npos);
  qs::test::WriteFileBytes(folder / "registry.mdb-state",
                           "00000000-0000-0000-0000-000000000000" + state.substr(nl));
  std::string live = qs::test::ReadFileBytes(folder / "registry.mdb");
  ASSERT_GE(live.size(), 16384u);
  for (size_t i = 0; i < 16384; ++i) live[i] = static_cast<char>(0xA5);
  qs::test::WriteFileBytes(folder / "registry.mdb", live);
}

// Runs `work` in a process that ends without saving anything, as a killed
// program does.
template <typename Work>
void InProgramThatIsKilled(Work work) {
  pid_t pid = fork();
  if (pid == 0) {
    work();
    _exit(0);  // no exit handlers: nothing is saved on the way out
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// After a restart of the machine the store starts again from its last
// durable save: what was flushed, closed, or found unsaved by a later
// program is there; what no program saved is lost; nothing is damaged.
TEST(RegistryStore, AfterARestartTheStoreStartsFromItsLastSave) {
  qs::test::TempDir dir;
  OtherStore other(dir.path());
  auto set = [](const char16_t* name, DWORD v) {
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(name, v), ERROR_SUCCESS);
    if (v == 100) {
      EXPECT_EQ(RegFlushKey(key.get()), ERROR_SUCCESS);
    }
  };
  auto get = [](const char16_t* name) -> DWORD {
    RegKey key;
    DWORD v = 0;
    if (key.Open(HKEY_CURRENT_USER, kBase) != ERROR_SUCCESS || !key.QueryDword(name, &v)) return 0;
    return v;
  };

  set(u"Flushed", 100);
  RegCloseStore();  // nothing left to save here
  InProgramThatIsKilled([&] { set(u"Unsaved", 1); });
  TearAsByPowerCut(dir.path());
  EXPECT_EQ(get(u"Flushed"), 100u);
  EXPECT_EQ(get(u"Unsaved"), 0u);

  // Closed: saved.
  set(u"Closed", 2);
  RegCloseStore();
  // Left unsaved by a killed program, saved by the next one that opens.
  InProgramThatIsKilled([&] { set(u"Killed", 3); });
  EXPECT_EQ(get(u"Killed"), 3u);
  RegCloseStore();
  TearAsByPowerCut(dir.path());
  EXPECT_EQ(get(u"Flushed"), 100u);
  EXPECT_EQ(get(u"Closed"), 2u);
  EXPECT_EQ(get(u"Killed"), 3u);
  set(u"Later", 4);
  EXPECT_EQ(get(u"Later"), 4u);
  EXPECT_EQ(RegFlushKey(reinterpret_cast<HKEY>(uintptr_t{12345})), ERROR_INVALID_HANDLE);
}

// Writes `count` values named <prefix><i> and bumps a shared value each
// time; returns the number of failed calls.
int WriteMany(const std::u16string& prefix, int count) {
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    RegKey key;
    if (key.Create(HKEY_CURRENT_USER, kBase) != ERROR_SUCCESS) {
      ++failures;
      continue;
    }
    if (key.SetDword(prefix + platform::IntToWide(i), static_cast<DWORD>(i))) ++failures;
    if (key.SetDword(u"Shared", static_cast<DWORD>(i))) ++failures;
  }
  return failures;
}

int ReadMany(int count) {
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    RegKey key;
    LSTATUS err = key.Open(HKEY_CURRENT_USER, kBase);
    if (err == ERROR_FILE_NOT_FOUND) continue;
    if (err != ERROR_SUCCESS) {
      ++failures;
      continue;
    }
    DWORD v = 0, type = 0, size = 4;
    err = RegQueryValueExW(key.get(), u"Shared", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) ++failures;
  }
  return failures;
}

pid_t Spawn(int (*work)(const std::u16string&, int), const std::u16string& prefix, int count) {
  pid_t pid = fork();
  if (pid == 0) _exit(work(prefix, count) == 0 ? 0 : 1);
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (qs::test::WaitChild(pid, &status, "a registry child process") != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(Registry, KeyDeletedByAnotherProcessIsGoneHereToo) {
  const char16_t* const kMessages = u"Software\\Brightwend\\RegistryTest\\Messages";
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kMessages), ERROR_SUCCESS);
  RegKey probe;
  ASSERT_EQ(probe.Open(HKEY_CURRENT_USER, kMessages), ERROR_SUCCESS);  // known here now

  pid_t pid = fork();
  if (pid == 0) _exit(SHDeleteKeyW(HKEY_CURRENT_USER, kMessages) == ERROR_SUCCESS ? 0 : 1);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(probe.Open(HKEY_CURRENT_USER, kMessages), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.SetDword(u"v", 1), ERROR_KEY_DELETED);
  // Made again by another process: found again.
  pid = fork();
  if (pid == 0) {
    RegKey again;
    _exit(again.Create(HKEY_CURRENT_USER, kMessages) == ERROR_SUCCESS ? 0 : 1);
  }
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(probe.Open(HKEY_CURRENT_USER, kMessages), ERROR_SUCCESS);
}

// Runs `work` in a child process; its exit code, 0 when it returned true.
template <typename Work>
int InChild(Work work) {
  pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  return ExitCode(pid);
}

// Values read here once are read afresh after another process changes,
// removes or deletes them, for keys small enough to be read whole and for
// larger ones.
TEST_F(Registry, ValuesChangedByAnotherProcessAreSeenAtOnce) {
  for (int extra : {0, 100}) {
    SCOPED_TRACE(extra);
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
    for (int i = 0; i < extra; ++i) key.SetDword(u"Filler" + platform::IntToWide(i), static_cast<DWORD>(i));
    key.SetDword(u"Position", 1);
    key.SetString(u"Status", u"first");
    DWORD v = 0;
    WString text;
    ASSERT_TRUE(key.QueryDword(u"Position", &v));
    ASSERT_TRUE(key.QueryString(u"Status", &text));

    auto in_child = [](auto change) {
      return InChild([&] {
        RegKey k;
        return k.Open(HKEY_CURRENT_USER, kBase, KEY_ALL_ACCESS) == ERROR_SUCCESS && change(k) == ERROR_SUCCESS;
      });
    };
    EXPECT_EQ(in_child([](RegKey& k) { return k.SetDword(u"Position", 2); }), 0);
    EXPECT_TRUE(key.QueryDword(u"Position", &v));
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(in_child([](RegKey& k) {
                const DWORD three = 3;
                const char16_t second[] = u"second";
                const RegValueWrite both[] = {{u"Position", REG_DWORD, Bytes(&three), 4},
                                              {u"Status", REG_SZ, Bytes(second), sizeof second}};
                return RegSetValues(k.get(), both, 2);
              }),
              0);
    EXPECT_TRUE(key.QueryDword(u"Position", &v));
    EXPECT_EQ(v, 3u);
    EXPECT_TRUE(key.QueryString(u"Status", &text));
    EXPECT_EQ(text, u"second");
    EXPECT_EQ(in_child([](RegKey& k) { return RegDeleteValueW(k.get(), u"Position"); }), 0);
    EXPECT_FALSE(key.QueryDword(u"Position", &v));
    EXPECT_TRUE(key.QueryString(u"Status", &text));
    EXPECT_EQ(in_child([](RegKey&) { return SHDeleteKeyW(HKEY_CURRENT_USER, kBase); }), 0);
    EXPECT_FALSE(key.QueryString(u"Status", &text));
  }
}

// A value too large to keep with its key is still read whole.
TEST_F(Registry, LargeValuesAreReadWhole) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
  WString big(20000, u'x');
  ASSERT_EQ(key.SetString(u"Big", big), ERROR_SUCCESS);
  key.SetDword(u"Small", 7);
  for (int round = 0; round < 2; ++round) {
    WString text;
    EXPECT_TRUE(key.QueryString(u"Big", &text, 1u << 20));
    EXPECT_EQ(text, big);
    DWORD v = 0;
    EXPECT_TRUE(key.QueryDword(u"Small", &v));
    EXPECT_EQ(v, 7u);
  }
}

// A reader in another process reads the position and then its maximum;
// written as one change, the pair is never seen with the position ahead.
TEST_F(Registry, PairWrittenAsOneChangeIsNeverSeenHalfDone) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
  constexpr DWORD kCount = 2000;
  pid_t reader = fork();
  if (reader == 0) {
    RegKey probe;
    DWORD pos = 0, max = 0;
    // Bounded, so that a writer failing early cannot leave it spinning.
    for (int reads = 0; reads < 1000000 && pos < kCount; ++reads) {
      if (probe.Open(HKEY_CURRENT_USER, kBase) != ERROR_SUCCESS) _exit(2);
      if (probe.QueryDword(u"Position", &pos) && probe.QueryDword(u"Max", &max) && pos > max) _exit(1);
    }
    _exit(pos == kCount ? 0 : 3);
  }
  ASSERT_GT(reader, 0);
  for (DWORD i = 1; i <= kCount; ++i) {
    const RegValueWrite pair[] = {{u"Position", REG_DWORD, Bytes(&i), 4}, {u"Max", REG_DWORD, Bytes(&i), 4}};
    EXPECT_EQ(RegSetValues(key.get(), pair, 2), ERROR_SUCCESS);
  }
  EXPECT_EQ(ExitCode(reader), 0);
}

TEST_F(Registry, TwoWritersAndAReaderAtOnce) {
  // Opened here first, so the children inherit a connection they must not use.
  RegKey warm;
  ASSERT_EQ(warm.Create(HKEY_CURRENT_USER, u"Software\\Brightwend"), ERROR_SUCCESS);
  constexpr int kCount = 300;
  pid_t a = Spawn(WriteMany, u"A", kCount);
  pid_t b = Spawn(WriteMany, u"B", kCount);
  pid_t r = fork();
  if (r == 0) _exit(ReadMany(kCount) == 0 ? 0 : 1);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(r, 0);
  EXPECT_EQ(ExitCode(a), 0);
  EXPECT_EQ(ExitCode(b), 0);
  EXPECT_EQ(ExitCode(r), 0);

  RegKey key;
  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
  for (int i = 0; i < kCount; ++i) {
    DWORD v = 0;
    ASSERT_TRUE(key.QueryDword(u"a" + platform::IntToWide(i), &v)) << i;
    EXPECT_EQ(v, static_cast<DWORD>(i));
    ASSERT_TRUE(key.QueryDword(u"b" + platform::IntToWide(i), &v)) << i;
    EXPECT_EQ(v, static_cast<DWORD>(i));
  }
  DWORD shared = 0;
  EXPECT_TRUE(key.QueryDword(u"Shared", &shared));
  EXPECT_EQ(shared, static_cast<DWORD>(kCount - 1));
}

}  // namespace
