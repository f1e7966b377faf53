// The process-wide service: the log line format and the exact bytes of the
// log file, its roll-over and re-creation, the books and settings folder
// rules (CQuirestackFolders), the NETWORK SERVICE account, and the
// installed temporary folder.
#include "host/global.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/folders.h"
#include "platform/registry.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_env.h"
#include "util/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::Utf8ToWide;
using platform::WString;
using qs::test::ReadFileBytes;
using qs::test::TempDir;
using qs::test::WriteFileBytes;

class FixedClock final : public ILogClock {
 public:
  std::tm LocalTime() override {
    std::tm t{};
    t.tm_year = 2015 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_wday = 1;
    t.tm_hour = 9;
    t.tm_min = 3;
    t.tm_sec = 7;
    return t;
  }
  int32_t TickCount() override { return 812; }
};

std::string Utf16Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

const std::string kBom = "\xFF\xFE";
const std::string kLinePrefix = "Mon Jan 05 09:03:07 2015 (812): ";

// Sets "MyBooksFolder" for one test and removes the key afterwards.
class GlobalTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SHDeleteKeyW(platform::HKEY_CURRENT_USER, u"Software\\Brightwend\\Quirestack");
    platform::SetUserNameForTesting(nullptr);
  }
  void SetBooksFolder(const WString& folder) {
    platform::RegKey key;
    ASSERT_EQ(key.Create(platform::HKEY_CURRENT_USER, u"Software\\Brightwend\\Quirestack"), platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"MyBooksFolder", folder), platform::ERROR_SUCCESS);
  }
  std::string Books() const { return dir_.File("Books"); }
  std::string LogFile() const { return Books() + "/Settings/Quirestack.log"; }

  TempDir dir_;
  FixedClock clock_;
};

TEST(LogLine, ClassicDateTickCountAndBlanksForLineBreaks) {
  FixedClock clock;
  std::tm t = clock.LocalTime();
  EXPECT_EQ(CQuirestackGlobal::FormatLogLine(t, 812, u"Failed to send request!"),
            u"Mon Jan 05 09:03:07 2015 (812): Failed to send request!\r\n");
  EXPECT_EQ(CQuirestackGlobal::FormatLogLine(t, 812, u"a\r\nb"), u"Mon Jan 05 09:03:07 2015 (812): a  b\r\n");
  // The tick count is printed signed, as it is after 24.8 days of uptime.
  t.tm_wday = 6;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_year = 1999 - 1900;
  EXPECT_EQ(CQuirestackGlobal::FormatLogLine(t, -5, u""), u"Sat Dec 31 23:03:07 1999 (-5): \r\n");
}

TEST_F(GlobalTest, LogFileHoldsTheExactBytes) {
  SetBooksFolder(Utf8ToWide(Books()));  // no trailing separator
  CQuirestackGlobal global(&clock_);
  EXPECT_EQ(global.GetLogFilePath(), Utf8ToWide(LogFile()));
  global.WriteLog(u"Failed to send request!");
  global.WriteLog(u"a\r\nb \u00E9");
  EXPECT_EQ(ReadFileBytes(LogFile()), kBom + Utf16Le(kLinePrefix + "Failed to send request!\r\n") +
                                          Utf16Le(kLinePrefix + "a  b ") + std::string("\xE9\0", 2) +
                                          Utf16Le("\r\n"));
}

TEST_F(GlobalTest, RollsOverPastOneMebibyte) {
  SetBooksFolder(Utf8ToWide(Books()));
  CQuirestackGlobal global(&clock_);
  fs::create_directories(Books() + "/Settings");
  const std::string line = Utf16Le(kLinePrefix + "x\r\n");

  // Exactly 1 MiB is kept and appended to.
  WriteFileBytes(LogFile(), kBom + std::string(1048576 - 2, 'a'));
  global.WriteLog(u"x");
  EXPECT_EQ(fs::file_size(LogFile()), 1048576u + line.size());

  // One byte more, and the file starts again.
  WriteFileBytes(LogFile(), kBom + std::string(1048577 - 2, 'a'));
  global.WriteLog(u"x");
  EXPECT_EQ(ReadFileBytes(LogFile()), kBom + line);
}

TEST_F(GlobalTest, FilesThatAreNotUtf16AreStartedAgain) {
  SetBooksFolder(Utf8ToWide(Books()));
  CQuirestackGlobal global(&clock_);
  fs::create_directories(Books() + "/Settings");
  const std::string fresh = kBom + Utf16Le(kLinePrefix + "x\r\n");
  for (const std::string& before : {std::string("\xEF\xBB\xBFold text"), std::string("old text"), kBom,
                                    std::string("\xFF\xFE\x41")}) {
    SCOPED_TRACE(before);
    WriteFileBytes(LogFile(), before);
    global.WriteLog(u"x");
    EXPECT_EQ(ReadFileBytes(LogFile()), fresh);
  }
}

TEST_F(GlobalTest, TheLogAndItsFoldersAreTheUsersAloneAndLinksAreNotFollowed) {
  SetBooksFolder(Utf8ToWide(Books()));
  CQuirestackGlobal global(&clock_);
  const mode_t old_mask = umask(022);
  global.WriteLog(u"x");
  umask(old_mask);
  for (const std::string& made : {Books(), Books() + "/Settings", LogFile()}) {
    struct stat st{};
    ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 077, 0u) << made;
  }

  // A link planted in the log's place: the line is lost, the target untouched.
  const std::string target = dir_.File("elsewhere");
  const std::string utf16_target = kBom + Utf16Le("keep\r\n");
  WriteFileBytes(target, utf16_target);
  fs::remove(LogFile());
  fs::create_symlink(target, LogFile());
  global.WriteLog(u"x");
  EXPECT_EQ(ReadFileBytes(target), utf16_target);
}

TEST_F(GlobalTest, FileEncodingByTheFirstBytes) {
  struct Case {
    std::string bytes;
    int encoding;
  };
  const Case cases[] = {
      {std::string("\xFF\xFE\x41\x00", 4), 3}, {"\xEF\xBB\xBF\x41", 2}, {"abcd", 1},
      {"\xFF\xFE\x41", 1},     {"\xEF\xBB\xBF", 1},     {"", 1},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir_.path() / "f", c.bytes);
    EXPECT_EQ(CQuirestackGlobal::GetFileEncoding(Utf8ToWide(dir_.File("f"))), c.encoding) << c.bytes;
  }
  EXPECT_EQ(CQuirestackGlobal::GetFileEncoding(Utf8ToWide(dir_.File("missing"))), 1);
  EXPECT_EQ(CQuirestackGlobal::GetFileEncoding(Utf8ToWide(dir_.path().string())), 1);
}

TEST_F(GlobalTest, BooksFolderRules) {
  // The rules stand on their own, without the log.
  CQuirestackFolders folders;
  // No value: the documents folder (created) + "My Books/", created.
  const std::string docs = std::getenv("XDG_DOCUMENTS_DIR");
  EXPECT_EQ(folders.GetDocumentsFolder(), Utf8ToWide(docs + "/"));
  EXPECT_EQ(folders.GetBooksFolder(), Utf8ToWide(docs + "/My Books/"));
  EXPECT_TRUE(fs::is_directory(docs + "/My Books"));
  EXPECT_EQ(folders.GetSettingsFolder(), Utf8ToWide(docs + "/My Books/Settings/"));
  EXPECT_TRUE(fs::is_directory(docs + "/My Books/Settings"));

  // A value ending in either separator keeps it; one too long for 1,024
  // bytes counts as missing.
  SetBooksFolder(Utf8ToWide(Books() + "/"));
  EXPECT_EQ(folders.GetBooksFolder(), Utf8ToWide(Books() + "/"));
  SetBooksFolder(Utf8ToWide(Books() + "\\"));
  EXPECT_EQ(folders.GetBooksFolder(), Utf8ToWide(Books() + "\\"));
  SetBooksFolder(WString(512, u'x'));  // 1,026 bytes with its zero
  EXPECT_EQ(folders.GetBooksFolder(), Utf8ToWide(docs + "/My Books/"));
}

TEST_F(GlobalTest, MissingParentsLoseTheLine) {
  // Folders are created one level deep only.
  SetBooksFolder(Utf8ToWide(dir_.File("missing/Books")));
  CQuirestackGlobal global(&clock_);
  global.WriteLog(u"lost");
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));

  // A folder where the log file should be.
  SetBooksFolder(Utf8ToWide(Books()));
  fs::create_directories(LogFile());
  global.WriteLog(u"lost too");
  EXPECT_TRUE(fs::is_directory(LogFile()));
}

TEST_F(GlobalTest, NetworkServiceLogsBesideTheProgram) {
  platform::SetUserNameForTesting(u"network service");
  // The program's folder is a private stand-in, never the build output.
  qs::test::PrivateProgramFolder program;
  CQuirestackGlobal global(&clock_);
  const WString module = global.GetModuleFolder();
  EXPECT_EQ(module, Utf8ToWide(program.path().string() + "/"));
  const fs::path folder = platform::WideToUtf8(module) + "WebShareSettings";
  ASSERT_FALSE(fs::exists(folder));
  EXPECT_EQ(global.GetSettingsFolder(), module + u"WebShareSettings/");

  // Not created: nothing is logged while it is missing.
  global.WriteLog(u"lost");
  EXPECT_FALSE(fs::exists(folder));

  fs::create_directory(folder);
  global.WriteLog(u"kept");
  std::string bytes = ReadFileBytes(folder / "Quirestack.log");
  EXPECT_EQ(bytes, kBom + Utf16Le(kLinePrefix + "kept\r\n"));
}

TEST(QuirestackGlobal, InstalledAsTheKelGlobal) {
  CQuirestackGlobal& g = QuirestackGlobal();
  EXPECT_EQ(&KelGlobal(), static_cast<IKelGlobal*>(&g));
  EXPECT_EQ(&QuirestackGlobal(), &g);
  WString temp = g.GetTempFolder();
  EXPECT_EQ(temp, ProgramTempFolder());
  EXPECT_EQ(platform::WideToUtf8(temp), std::string(std::getenv("TMPDIR")) + "/Quirestack/");
  SetKelGlobal(nullptr);
}

}  // namespace
