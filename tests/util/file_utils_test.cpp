// File and folder utilities on real files: finding files by mask, sizes,
// long paths, emptying folders, UTF-8 text files, and file names that are
// not UTF-8.
#include "util/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/native_path.h"
#include "tests/support/test_env.h"
#include "util/text_decode.h"

namespace {

namespace fs = std::filesystem;
using platform::AsciiToWide;
using platform::Utf8ToWide;
using platform::WString;
using qs::test::ReadFileBytes;
using qs::test::TempDir;
using qs::test::WriteFileBytes;

// The file names found, relative to `root`, in the order found.
std::vector<std::string> Relative(const std::vector<WString>& list, const fs::path& root) {
  std::vector<std::string> out;
  std::string prefix = root.string() + "/";
  for (const auto& w : list) {
    std::string s = platform::WideToUtf8(w);
    out.push_back(s.rfind(prefix, 0) == 0 ? s.substr(prefix.size()) : "outside:" + s);
  }
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"a.htm", "b.HTML", "c", ".d.htm", "s/e.htm", ".h/f.htm", "s/t/g.HTM"}) {
      fs::create_directories((dir_.path() / f).parent_path());
      WriteFileBytes(dir_.path() / f, "x");
    }
  }
  std::vector<std::string> Find(const std::string& masks, uint32_t flags) {
    std::vector<WString> list;
    FindFiles(Utf8ToWide(dir_.path().string()), AsciiToWide(masks), list, flags);
    return Relative(list, dir_.path());
  }
  TempDir dir_;
};

TEST_F(FindFilesTest, MasksFlagsAndHiddenFiles) {
  struct Case {
    const char* masks;
    uint32_t flags;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // b.HTML: "*.HTML" is not in "*.htm"; c has no extension; .d.htm is hidden.
      {"*.htm", 2, {".h/f.htm", "a.htm", "s/e.htm", "s/t/g.HTM"}},
      {"*.htm", 3, {".d.htm", ".h/f.htm", "a.htm", "s/e.htm", "s/t/g.HTM"}},
      {"*.htm", 0, {"a.htm"}},
      {"*.htm", 1, {".d.htm", "a.htm"}},
      // "*.htm" occurs inside "*.html".
      {"*.html", 0, {"a.htm", "b.HTML"}},
      {"*.html", 2, {".h/f.htm", "a.htm", "b.HTML", "s/e.htm", "s/t/g.HTM"}},
      {"*.htm;*.html", 0, {"a.htm", "b.HTML"}},
      {"*.*", 0, {"a.htm", "b.HTML", "c"}},
      {"*.*", 3, {".d.htm", ".h/f.htm", "a.htm", "b.HTML", "c", "s/e.htm", "s/t/g.HTM"}},
      {"*.txt", 3, {}},
      // Bits other than 1 and 2 are ignored.
      {"*.HTML", 4, {"a.htm", "b.HTML"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.masks) + " flags " + std::to_string(c.flags));
    EXPECT_EQ(Sorted(Find(c.masks, c.flags)), c.expected);
  }
}

TEST_F(FindFilesTest, SubfolderFilesComeWhereTheSubfolderWasMet) {
  std::vector<std::string> found = Find("*.*", 2);
  ASSERT_EQ(found.size(), 6u);
  // s/e.htm and s/t/g.HTM come together, with nothing of the top level
  // between them, and g.HTM (deeper) right after or before e.htm.
  auto e = std::find(found.begin(), found.end(), "s/e.htm");
  auto g = std::find(found.begin(), found.end(), "s/t/g.HTM");
  ASSERT_NE(e, found.end());
  ASSERT_NE(g, found.end());
  EXPECT_EQ(std::abs(static_cast<int>(e - g)), 1);
}

TEST_F(FindFilesTest, AppendsAndAcceptsEitherFolderEnding) {
  std::vector<WString> list = {u"kept"};
  FindFiles(Utf8ToWide(dir_.path().string() + "/"), u"*.htm", list, 0);
  FindFiles(Utf8ToWide(dir_.path().string() + "\\"), u"*.htm", list, 0);  // no such folder here
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], u"kept");
  EXPECT_EQ(list[1], Utf8ToWide(dir_.path().string() + "/a.htm"));
}

TEST(FindFiles, MissingFoldersAndLinksListNothingExtra) {
  TempDir dir;
  std::vector<WString> list;
  FindFiles(Utf8ToWide(dir.File("missing")), u"*.*", list, 3);
  FindFiles(WString(300, u'x'), u"*.*", list, 3);
  EXPECT_TRUE(list.empty());

  // A link back up the tree would never end; links to folders are not walked.
  fs::create_directories(dir.path() / "sub");
  WriteFileBytes(dir.path() / "sub" / "a.htm", "x");
  fs::create_directory_symlink(dir.path(), dir.path() / "sub" / "loop");
  fs::create_symlink(dir.path() / "sub" / "a.htm", dir.path() / "link.htm");
  FindFiles(Utf8ToWide(dir.path().string()), u"*.htm", list, 3);
  EXPECT_EQ(Sorted(Relative(list, dir.path())), (std::vector<std::string>{"link.htm", "sub/a.htm"}));
}

TEST(FileSizeOfPath, FilesFoldersAndMissingPaths) {
  TempDir dir;
  WriteFileBytes(dir.path() / "five", "12345");
  WriteFileBytes(dir.path() / "empty", "");
  EXPECT_EQ(FileSizeOfPath(Utf8ToWide(dir.File("five"))), 5u);
  EXPECT_EQ(FileSizeOfPath(Utf8ToWide(dir.File("empty"))), 0u);
  EXPECT_EQ(FileSizeOfPath(Utf8ToWide(dir.File("missing"))), 0u);
  EXPECT_EQ(FileSizeOfPath(Utf8ToWide(dir.path().string())), 0u);
  EXPECT_EQ(FileSizeOfPath(u""), 0u);
}

TEST(LongPathOf, ResolvesOrGivesThePathBack) {
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const std::string real = fs::canonical(dir.path() / "real").string();
  EXPECT_EQ(LongPathOf(Utf8ToWide(dir.File("link"))), Utf8ToWide(real));
  EXPECT_EQ(LongPathOf(Utf8ToWide(dir.File("link") + "/")), Utf8ToWide(real + "/"));
  EXPECT_EQ(LongPathOf(Utf8ToWide(dir.File("real") + "/../real")), Utf8ToWide(real));
  EXPECT_EQ(LongPathOf(u"/no/such/path"), u"/no/such/path");
  EXPECT_EQ(LongPathOf(u""), u"");
}

TEST(ComparePaths, SamePathsIgnoringCaseAndOneTrailingSeparator) {
  TempDir dir;
  fs::create_directories(dir.path() / "X");
  fs::create_directory_symlink(dir.path() / "X", dir.path() / "Y");
  WString x = Utf8ToWide(dir.File("X"));
  EXPECT_EQ(ComparePaths(x + u"/", x), 0);
  EXPECT_EQ(ComparePaths(Utf8ToWide(dir.File("Y")), x + u"/"), 0);
  EXPECT_EQ(ComparePaths(u"C:\\Temp\\X\\", u"c:\\temp\\x"), 0);
  EXPECT_EQ(ComparePaths(u"/no/such/a/", u"/NO/SUCH/A"), 0);
  EXPECT_NE(ComparePaths(u"/no/such/a//", u"/no/such/a"), 0);
  EXPECT_LT(ComparePaths(u"/no/a", u"/no/b"), 0);
}

TEST(DeleteFolderContents, EmptiesTheFolderButKeepsIt) {
  TempDir dir;
  fs::path work = dir.path() / "work";
  fs::path outside = dir.path() / "outside";
  fs::create_directories(work / "sub" / "deeper");
  fs::create_directories(outside);
  WriteFileBytes(work / "a.htm", "x");
  WriteFileBytes(work / ".hidden", "x");
  WriteFileBytes(work / "sub" / "deeper" / "b.png", "x");
  WriteFileBytes(outside / "keep.txt", "x");
  chmod((work / "a.htm").c_str(), 0400);
  // Links inside go; what they point to stays.
  fs::create_directory_symlink(outside, work / "to-outside");
  fs::create_symlink(outside / "keep.txt", work / "keep-link");

  DeleteFolderContents(Utf8ToWide(work.string()));
  EXPECT_TRUE(fs::is_directory(work));
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // With a trailing separator, on a missing folder, and refused texts.
  WriteFileBytes(work / "c", "x");
  DeleteFolderContents(Utf8ToWide(work.string() + "/"));
  EXPECT_TRUE(fs::is_empty(work));
  DeleteFolderContents(Utf8ToWide(dir.File("missing")));
  DeleteFolderContents(u"");
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(DeleteFolderContents, PatternBeyondTheBufferIsRefused) {
  TempDir dir;
  // Nest folders until "<folder>/*.*" plus two zeros needs 1,025 units.
  fs::path deep = dir.path();
  while (deep.string().size() + 1 + 3 + 2 < 1025 - 200) deep /= std::string(200, 'd');
  deep /= std::string(1025 - (deep.string().size() + 1 + 3 + 2) - 1, 'e');
  ASSERT_EQ(deep.string().size() + 1 + 3 + 2, 1025u);
  fs::create_directories(deep);
  WriteFileBytes(deep / "f", "x");
  DeleteFolderContents(Utf8ToWide(deep.string()));
  EXPECT_TRUE(fs::exists(deep / "f"));

  // One unit shorter fits.
  fs::path fits = deep.parent_path() / std::string(deep.filename().string().size() - 1, 'e');
  fs::create_directories(fits);
  WriteFileBytes(fits / "f", "x");
  DeleteFolderContents(Utf8ToWide(fits.string()));
  EXPECT_FALSE(fs::exists(fits / "f"));
}

TEST(WriteUtf8TextFile, BomAndCrLfLineEnds) {
  TempDir dir;
  const std::string path = dir.File("out.txt");
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"a\nb", "\xEF\xBB\xBF" "a\r\nb"},
      {"a\r\nb\n", "\xEF\xBB\xBF" "a\r\r\nb\r\n"},
      {"", "\xEF\xBB\xBF"},
      {"\xC3\xA9", "\xEF\xBB\xBF\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ASSERT_TRUE(WriteUtf8TextFile(Utf8ToWide(path), c.in));
    EXPECT_EQ(ReadFileBytes(path), c.out);
  }
  // Stops at the terminating zero.
  const char with_zero[] = "ab\0cd";
  ASSERT_TRUE(WriteUtf8TextFile(Utf8ToWide(path), with_zero));
  EXPECT_EQ(ReadFileBytes(path), "\xEF\xBB\xBF" "ab");

  EXPECT_FALSE(WriteUtf8TextFile(Utf8ToWide(dir.File("missing/out.txt")), "x"));
  EXPECT_FALSE(WriteUtf8TextFile(Utf8ToWide(dir.path().string()), "x"));
  EXPECT_FALSE(WriteUtf8TextFile(u"", "x"));
}

// A file saved under a Latin-1 name, in a folder whose name is not UTF-8
// either: the paths FindFiles gives lead back to those very files.
TEST(FileNames, NamesThatAreNotUtf8AreListedByPathsThatOpen) {
  TempDir dir;
  const fs::path folder = dir.path() / "r\xE9sum\xE9";
  fs::create_directory(folder);
  WriteFileBytes(folder / "caf\xE9.htm", "<p>caf\xC3\xA9</p>");
  WriteFileBytes(folder / "caf\xC3\xA9.htm", "utf-8 name");  // the name a lossy listing would collide with

  std::vector<WString> list;
  FindFiles(Utf8ToWide(dir.path().string()), u"*.htm", list, kFindSubfolders);
  ASSERT_EQ(list.size(), 2u);
  std::sort(list.begin(), list.end());
  const WString& latin1 = list[1];  // U+DCE9 sorts after U+00E9
  EXPECT_EQ(platform::PathToNative(latin1), (folder / "caf\xE9.htm").string());
  EXPECT_EQ(platform::PathToNative(list[0]), (folder / "caf\xC3\xA9.htm").string());

  WString text;
  ASSERT_TRUE(LoadTextFile(latin1, text));
  EXPECT_EQ(text, u"<p>caf\u00E9</p>");
  EXPECT_EQ(FileSizeOfPath(latin1), 12u);
  EXPECT_EQ(LongPathOf(latin1), platform::PathFromNative(fs::canonical(folder / "caf\xE9.htm").string()));
  EXPECT_EQ(ComparePaths(latin1, latin1 + u""), 0);

  // Written back through the same path: the same file, not a new one.
  ASSERT_TRUE(WriteUtf8TextFile(latin1, "new"));
  EXPECT_EQ(ReadFileBytes(folder / "caf\xE9.htm"), "\xEF\xBB\xBFnew");
  EXPECT_EQ(ReadFileBytes(folder / "caf\xC3\xA9.htm"), "utf-8 name");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  DeleteFolderContents(platform::PathFromNative(folder.string()));
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
