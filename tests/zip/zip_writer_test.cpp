// Byte-level checks of the archives CKelZipFile and ZipWriter write: every
// header field read back, names, times, attributes, refused adds, the file
// itself while it is open, and the limits of the 32-bit format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <random>
#include <vector>

#include "tests/support/test_env.h"
#include "tests/zip/zip_reading.h"
#include "tests/zip/zip_test_inputs.h"
#include "zip/kel_zip_file.h"
#include "zip/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using platform::Utf8ToWide;
using platform::WString;
using qs::test::ReadFileBytes;
using qs::test::TempDir;
using qs::test::WriteFileBytes;
using ziptest::Le16;
using ziptest::Le32;

using ziptest::RandomBytes;
using ziptest::W;

// Text that deflates well but is not one repeated byte.
std::string PageText(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i)
    s += "<p class=\"item\">Paragraph " + std::to_string(i) + " of the saved page, with a link.</p>\n";
  s.resize(size);
  return s;
}

void SetTimes(const fs::path& p, int64_t accessed, int64_t modified) {
  struct timespec times[2] = {{static_cast<time_t>(accessed), 0}, {static_cast<time_t>(modified), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The creation time the writer can learn for a file, as statx reports it.
int64_t CreationTime(const fs::path& p) {
  struct statx st {};
  EXPECT_EQ(statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &st), 0);
  return (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
}

// Runs of blanks collapsed to one, so that zipinfo's column layout does not
// matter.
std::string Squeeze(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

constexpr int64_t k2009 = 1237470359;  // 2009-03-19 13:45:59 UTC
constexpr int64_t k2010 = 1262304000;  // 2010-01-01 00:00:00 UTC

TEST(ZipWriter, EmptyArchiveIsOnlyTheEndRecord) {
  TempDir dir;
  fs::path path = dir.path() / "empty.zip";
  CKelZipFile zip;
  ASSERT_TRUE(zip.Create(W(path)));
  EXPECT_TRUE(zip.Close());
  std::string expected("PK\x05\x06", 4);
  expected.append(18, '\0');
  EXPECT_EQ(ReadFileBytes(path), expected);
  ziptest::ExpectReadersAccept(path);
}

TEST(ZipWriter, EveryHeaderFieldOfStoredAndDeflatedFileEntries) {
  TempDir dir;
  fs::path page = dir.path() / "page.html", packed = dir.path() / "data.gz";
  const std::string page_text = PageText(200000), packed_bytes = RandomBytes(40000, 1);
  WriteFileBytes(page, page_text);
  WriteFileBytes(packed, packed_bytes);
  SetTimes(page, k2010, k2009);
  SetTimes(packed, k2010 + 7, k2009);
  fs::path path = dir.path() / "out.zip";
  {
    CKelZipFile zip;
    ASSERT_TRUE(zip.Create(W(path)));
    ASSERT_TRUE(zip.AddFile(u"index.html", W(page)));
    ASSERT_TRUE(zip.AddFile(u"res\\data.gz", W(packed)));
    zip.Close();
  }
  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), 2u);

  struct Expect {
    const char* name;
    fs::path source;
    const std::string& content;
    uint16_t method, flags;
    int64_t accessed;
  } expects[] = {
      {"index.html", page, page_text, 8, 0x0002, k2010},
      {"res/data.gz", packed, packed_bytes, 0, 0x0000, k2010 + 7},
  };
  uint32_t offset = 0, directory_size = 0;
  for (size_t i = 0; i < 2; ++i) {
    const Expect& x = expects[i];
    const ziptest::LocalHeader& l = a.local[i];
    const ziptest::CentralHeader& c = a.central[i];
    SCOPED_TRACE(x.name);
    // Local header
    EXPECT_EQ(l.offset, offset);
    EXPECT_EQ(l.version_needed, 20);
    EXPECT_EQ(l.flags, x.flags);
    EXPECT_EQ(l.method, x.method);
    EXPECT_EQ(l.dos_time, 0x6DBD);
    EXPECT_EQ(l.dos_date, 0x3A73);
    EXPECT_EQ(l.crc32, ziptest::Crc32(x.content));
    EXPECT_EQ(l.uncompressed_size, x.content.size());
    EXPECT_EQ(l.name, x.name);
    if (x.method == 0) EXPECT_EQ(l.compressed_size, x.content.size());
    else EXPECT_LT(l.compressed_size, x.content.size() / 4);
    EXPECT_EQ(ziptest::EntryContent(l), x.content);
    ASSERT_EQ(l.extra.size(), 17u);
    EXPECT_EQ(l.extra.substr(0, 5), std::string("UT\x0D\x00\x07", 5));
    EXPECT_EQ(Le32(l.extra, 5), static_cast<uint32_t>(k2009));
    EXPECT_EQ(Le32(l.extra, 9), static_cast<uint32_t>(x.accessed));
    EXPECT_EQ(Le32(l.extra, 13), static_cast<uint32_t>(CreationTime(x.source)));
    // Central header
    EXPECT_EQ(c.version_made_by, 0x0B17);
    EXPECT_EQ(c.version_needed, 20);
    EXPECT_EQ(c.flags, x.flags);
    EXPECT_EQ(c.method, x.method);
    EXPECT_EQ(c.dos_time, 0x6DBD);
    EXPECT_EQ(c.dos_date, 0x3A73);
    EXPECT_EQ(c.crc32, l.crc32);
    EXPECT_EQ(c.compressed_size, l.compressed_size);
    EXPECT_EQ(c.uncompressed_size, l.uncompressed_size);
    EXPECT_EQ(c.comment_length, 0);
    EXPECT_EQ(c.disk_number, 0);
    EXPECT_EQ(c.internal_attributes, 0);
    EXPECT_EQ(c.external_attributes, 0x81800000u);
    EXPECT_EQ(c.local_header_offset, offset);
    EXPECT_EQ(c.extra, l.extra.substr(0, 2) + std::string("\x05\x00\x07", 3) + l.extra.substr(5, 4));
    offset += 30 + static_cast<uint32_t>(l.name.size()) + 17 + l.compressed_size;
    directory_size += 46 + static_cast<uint32_t>(c.name.size()) + 9;
  }
  EXPECT_EQ(a.end.disk, 0);
  EXPECT_EQ(a.end.directory_disk, 0);
  EXPECT_EQ(a.end.entries_on_disk, 2);
  EXPECT_EQ(a.end.entries_total, 2);
  EXPECT_EQ(a.end.directory_offset, offset);
  EXPECT_EQ(a.end.directory_size, directory_size);
  EXPECT_EQ(a.end.comment_length, 0);
  EXPECT_EQ(fs::file_size(path), offset + directory_size + 22);

  ziptest::ExpectReadersAccept(path);
  // What an independent reader makes of the same fields.
  std::string info = Squeeze(ziptest::ZipInfoVerbose(path));
  for (size_t i = 0; i < 2; ++i) {
    const ziptest::CentralHeader& c = a.central[i];
    SCOPED_TRACE(c.name);
    size_t from = info.find("Central directory entry #" + std::to_string(i + 1) + ":");
    ASSERT_NE(from, std::string::npos) << info;
    std::string entry = info.substr(from, info.find("Central directory entry #" + std::to_string(i + 2) + ":") - from);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", c.crc32);
    std::vector<std::string> fields = {
        "offset of local header from start of archive: " + std::to_string(c.local_header_offset),
        "file system or operating system of origin: NTFS",
        "version of encoding software: 2.3",
        "minimum software version required to extract: 2.0",
        i == 0 ? "compression method: deflated" : "compression method: none (stored)",
        "extended local header: no",
        "file last modified on (DOS date/time): 2009 Mar 19 13:45:58",
        "file last modified on (UT extra field modtime): 2009 Mar 19 13:45:59 UTC",
        std::string("32-bit CRC value (hex): ") + crc,
        "compressed size: " + std::to_string(c.compressed_size) + " bytes",
        "uncompressed size: " + std::to_string(c.uncompressed_size) + " bytes",
        "length of extra field: 9 bytes",
        "non-MSDOS external file attributes: 818000 hex",
        "MS-DOS file attributes (00 hex): none",
        "A subfield with ID 0x5455 (universal time) and 5 data bytes.",
        "The local extra field has UTC/GMT modification/access/creation times.",
    };
    if (i == 0) fields.push_back("compression sub-type (deflation): maximum");
    for (const std::string& field : fields)
      EXPECT_NE(entry.find(field), std::string::npos) << "zipinfo -v lacks: " << field << "\n" << entry;
  }
}

TEST(ZipWriter, MethodAndFlagsFollowTheName) {
  struct Case {
    const char* name;
    bool stored;
  } cases[] = {{"photo.JPG", false}, {"index.html", false}, {"backup.ZIP", true},
               {"x.tar.gz", true},   {".gz", true},         {"notes", false}};
  TempDir dir;
  fs::path path = dir.path() / "names.zip";
  // Random bytes, so that a deflated entry comes out larger than its input
  // and still keeps method 8.
  const std::string content = RandomBytes(5000, 2);
  {
    CKelZipFile zip;
    ASSERT_TRUE(zip.Create(W(path)));
    for (const Case& c : cases) ASSERT_TRUE(zip.AddBuffer(W(c.name), content.data(), content.size())) << c.name;
  }
  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ziptest::CentralHeader& c = a.central[i];
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(c.name, cases[i].name);
    EXPECT_EQ(c.method, cases[i].stored ? 0 : 8);
    EXPECT_EQ(c.flags, cases[i].stored ? 0x0000 : 0x0002);
    if (cases[i].stored) EXPECT_EQ(c.compressed_size, c.uncompressed_size);
    else EXPECT_GT(c.compressed_size, c.uncompressed_size);
    EXPECT_EQ(ziptest::EntryContent(a.local[i]), content);
  }
  ziptest::ExpectReadersAccept(path);
}

TEST(ZipWriter, MemoryEntryIsARegularFileStampedWithTheWallClock) {
  TempDir dir;
  fs::path path = dir.path() / "mem.zip";
  const std::string content = "attachment bytes";
  std::time_t before = std::time(nullptr);
  {
    CKelZipFile zip;
    ASSERT_TRUE(zip.Create(W(path)));
    ASSERT_TRUE(zip.AddBuffer(u"12", content.data(), content.size()));
  }
  std::time_t after = std::time(nullptr);
  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), 1u);
  const ziptest::CentralHeader& c = a.central[0];
  EXPECT_EQ(c.external_attributes, 0x80000000u);
  EXPECT_EQ(c.internal_attributes, 0);
  EXPECT_EQ(c.crc32, ziptest::Crc32(content));
  const std::string& extra = a.local[0].extra;
  ASSERT_EQ(extra.size(), 17u);
  uint32_t modified = Le32(extra, 5);
  EXPECT_EQ(Le32(extra, 9), modified);
  EXPECT_EQ(Le32(extra, 13), modified);
  // The local wall-clock reading counted as UTC.
  std::tm local{};
  localtime_r(&before, &local);
  int64_t lo = timegm(&local);
  localtime_r(&after, &local);
  int64_t hi = timegm(&local);
  EXPECT_GE(modified, static_cast<uint32_t>(lo));
  EXPECT_LE(modified, static_cast<uint32_t>(hi));
  // The DOS stamp shows the same wall-clock reading.
  std::time_t as_utc = static_cast<std::time_t>(modified);
  std::tm wall{};
  gmtime_r(&as_utc, &wall);
  EXPECT_EQ(c.dos_date, ((wall.tm_year - 80) << 9) | ((wall.tm_mon + 1) << 5) | wall.tm_mday);
  EXPECT_EQ(c.dos_time, (wall.tm_hour << 11) | (wall.tm_min << 5) | (wall.tm_sec / 2));
  ziptest::ExpectReadersAccept(path);
}

TEST(ZipWriter, NamesUseSlashesAndUtf8WithoutTheUtf8Flag) {
  TempDir dir;
  fs::path path = dir.path() / "names.zip";
  const std::string png = RandomBytes(300, 3);
  {
    CKelZipFile zip;
    ASSERT_TRUE(zip.Create(W(path)));
    ASSERT_TRUE(zip.AddBuffer(u"index_files\\a.png", png.data(), png.size()));
    ASSERT_TRUE(zip.AddBuffer(W("r\xC3\xA9sum\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt"), "x", 1));
  }
  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), 2u);
  EXPECT_EQ(a.central[0].name, "index_files/a.png");
  EXPECT_EQ(a.central[1].name, "r\xC3\xA9sum\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt");
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a.central[i].flags & 0x0800, 0);
    EXPECT_EQ(a.local[i].flags & 0x0800, 0);
    EXPECT_EQ(a.local[i].flags & 0x0008, 0);
  }
  ziptest::ExpectReadersAccept(path);
}

TEST(ZipWriter, NameLengthLimits) {
  struct Case {
    WString name;
    bool accepted;
  } cases[] = {
      {WString(259, u'a'), true},
      {WString(260, u'a'), false},
      {WString(129, u'\u00E9') + u"x", true},  // 259 bytes of UTF-8
      {WString(130, u'\u00E9'), false},        // 130 units but 260 bytes
      {u"", false},
      {WString(u"\0abc", 4), false},  // the name ends at its terminator
  };
  TempDir dir;
  fs::path path = dir.path() / "long.zip";
  auto writer = ZipWriter::Create(W(path));
  ASSERT_TRUE(writer);
  size_t accepted = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(writer->AddBuffer(c.name, "x", 1), c.accepted) << c.name.size();
    if (c.accepted) ++accepted;
    else EXPECT_EQ(writer->last_failure(), ZipFailure::kBadArguments);
  }
  EXPECT_EQ(writer->entries().size(), accepted);
  writer->Close();
  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), accepted);
  EXPECT_EQ(a.central[0].name.size(), 259u);
  EXPECT_EQ(a.central[1].name.size(), 259u);
  ziptest::ExpectReadersAccept(path);
}

TEST(ZipWriter, RefusedBufferLeavesTheArchiveUnchanged) {
  TempDir dir;
  fs::path path = dir.path() / "zero.zip";
  auto writer = ZipWriter::Create(W(path));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->AddBuffer(u"first.txt", "abc", 3));
  uint64_t written = writer->written();
  EXPECT_FALSE(writer->AddBuffer(u"empty.txt", "abc", 0));
  EXPECT_EQ(writer->last_failure(), ZipFailure::kBadArguments);
  EXPECT_FALSE(writer->AddBuffer(u"null.txt", nullptr, 3));
  EXPECT_EQ(writer->last_failure(), ZipFailure::kBadArguments);
  EXPECT_EQ(writer->written(), written);
  EXPECT_EQ(fs::file_size(path), written);
  EXPECT_TRUE(writer->AddBuffer(u"next.txt", "defg", 4));
  EXPECT_EQ(writer->last_failure(), ZipFailure::kNone);
  writer->Close();
  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), 2u);
  EXPECT_EQ(a.central[1].name, "next.txt");
  ziptest::ExpectReadersAccept(path);
}

TEST(ZipWriter, FailedAddsLeaveNoRecordAndLaterEntriesStayValid) {
  TempDir dir;
  fs::path path = dir.path() / "fail.zip";
  const std::string text = PageText(30000);
  auto writer = ZipWriter::Create(W(path));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->AddBuffer(u"a.html", text.data(), text.size()));
  struct Case {
    const char* name;
    std::string source;
    ZipFailure failure;
  } cases[] = {
      {"missing.html", (dir.path() / "missing.html").string(), ZipFailure::kCannotOpenSource},
      {"folder.html", dir.path().string(), ZipFailure::kCannotOpenSource},
      // Opens as a regular file, then every read fails: the header is
      // already written when the failure comes.
      {"mem.html", "/proc/self/mem", ZipFailure::kReadError},
      {"mem.gz", "/proc/self/mem", ZipFailure::kReadError},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(writer->AddFile(W(c.name), W(c.source))) << c.name;
    EXPECT_EQ(writer->last_failure(), c.failure) << c.name;
  }
  ASSERT_TRUE(writer->AddBuffer(u"b.html", text.data(), text.size()));
  writer->Close();
  EXPECT_FALSE(writer->AddBuffer(u"late.html", "x", 1));
  EXPECT_EQ(writer->last_failure(), ZipFailure::kAlreadyClosed);

  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), 2u);
  EXPECT_EQ(a.central[0].name, "a.html");
  EXPECT_EQ(a.central[1].name, "b.html");
  EXPECT_EQ(ziptest::EntryContent(a.local[1]), text);
  ziptest::ExpectReadersAccept(path);
}

TEST(ZipWriter, FileEntriesCarryTheFilesAttributes) {
  TempDir dir;
  struct Case {
    const char* file;
    std::string content;
    mode_t mode;
    uint32_t attributes;
  } cases[] = {
      {"plain.txt", "text", 0644, 0x81800000},
      {"locked.txt", "text", 0444, 0x81000001},
      {".hidden", "text", 0644, 0x81800002},
      {"tool", "\x7F" "ELF\x02\x01\x01", 0755, 0x81C00000},
      {"setup.exe", "MZ\x90\x00\x03", 0644, 0x81C00000},
  };
  fs::path path = dir.path() / "attrs.zip";
  {
    CKelZipFile zip;
    ASSERT_TRUE(zip.Create(W(path)));
    for (const Case& c : cases) {
      fs::path p = dir.path() / c.file;
      WriteFileBytes(p, c.content);
      ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
      ASSERT_TRUE(zip.AddFile(W(c.file), W(p))) << c.file;
    }
  }
  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(a.central[i].external_attributes, cases[i].attributes) << cases[i].file;
  ziptest::ExpectReadersAccept(path);
}

TEST(ZipWriter, ArchiveFileIsReplacedPrivateAndLockedWhileOpen) {
  TempDir dir;
  fs::path path = dir.path() / "locked.zip";
  WriteFileBytes(path, std::string(5000, 'o'));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  mode_t mask = umask(0);
  umask(mask);
  {
    CKelZipFile zip;
    ASSERT_TRUE(zip.Create(W(path)));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(ModeOf(path), 0600u);
    // A second archive on the same path is refused and does not truncate.
    ASSERT_TRUE(zip.AddBuffer(u"a.txt", "abc", 3));
    CKelZipFile other;
    EXPECT_FALSE(other.Create(W(path)));
    EXPECT_GT(fs::file_size(path), 0u);
    // One archive per object.
    EXPECT_FALSE(zip.Create(W(dir.path() / "second.zip")));
    EXPECT_FALSE(fs::exists(dir.path() / "second.zip"));
  }
  EXPECT_EQ(ModeOf(path), 0666u & ~mask);
  EXPECT_EQ(ziptest::ReadArchive(path).central.size(), 1u);

  CKelZipFile bad;
  EXPECT_FALSE(bad.Create(W(dir.path() / "no-such-folder" / "x.zip")));
  EXPECT_FALSE(bad.Create(u""));
  EXPECT_FALSE(bad.Create(W(dir.path())));
  EXPECT_FALSE(bad.AddBuffer(u"a.txt", "abc", 3));
  EXPECT_FALSE(bad.AddFile(u"a.txt", W(path)));
  EXPECT_TRUE(bad.Close());
}

TEST(ZipWriter, CloseIsFinalAndRepeatable) {
  TempDir dir;
  fs::path path = dir.path() / "twice.zip";
  CKelZipFile zip;
  ASSERT_TRUE(zip.Create(W(path)));
  ASSERT_TRUE(zip.AddBuffer(u"a.txt", "abc", 3));
  EXPECT_TRUE(zip.Close());
  std::string once = ReadFileBytes(path);
  EXPECT_TRUE(zip.Close());
  EXPECT_FALSE(zip.AddBuffer(u"b.txt", "abc", 3));
  EXPECT_EQ(ReadFileBytes(path), once);
  // The object can hold a new archive after Close.
  fs::path second = dir.path() / "again.zip";
  ASSERT_TRUE(zip.Create(W(second)));
  zip.Close();
  EXPECT_EQ(fs::file_size(second), 22u);
}

TEST(ZipWriter, EntriesPastTheFormatLimitsAreRefused) {
  TempDir dir;
  const std::string text = PageText(60000);
  const std::string noise = RandomBytes(6000, 4);

  // Entry size: declared up front, found while reading, or reached by the
  // compressed output of incompressible data.
  {
    fs::path path = dir.path() / "size.zip";
    auto writer = ZipWriter::Create(W(path), ZipLimits{.max_entry_size = 5000});
    ASSERT_TRUE(writer);
    fs::path big = dir.path() / "big.html";
    WriteFileBytes(big, text);
    EXPECT_FALSE(writer->AddFile(u"big.html", W(big)));
    EXPECT_EQ(writer->last_failure(), ZipFailure::kFormatLimit);
    EXPECT_EQ(writer->written(), 0u);
    EXPECT_FALSE(writer->AddBuffer(u"big.txt", text.data(), text.size()));
    EXPECT_EQ(writer->last_failure(), ZipFailure::kFormatLimit);
    // /proc files declare no size and deliver more than the limit only when
    // read; the status file of this process is well above 1 KB.
    auto small = ZipWriter::Create(W(dir.path() / "proc.zip"), ZipLimits{.max_entry_size = 1000});
    EXPECT_FALSE(small->AddFile(u"status.gz", u"/proc/self/status"));
    EXPECT_EQ(small->last_failure(), ZipFailure::kFormatLimit);
    EXPECT_FALSE(small->AddFile(u"status", u"/proc/self/status"));
    EXPECT_EQ(small->last_failure(), ZipFailure::kFormatLimit);
    EXPECT_EQ(small->written(), 0u);
    small->Close();
    // The compressor was abandoned mid-stream above; the next deflated
    // entry starts a fresh stream.
    ASSERT_TRUE(writer->AddBuffer(u"fits.html", text.data(), 4000));
    ASSERT_TRUE(writer->AddBuffer(u"fits.bin", noise.data(), 4900));
    writer->Close();
    ziptest::Archive a = ziptest::ReadArchive(path);
    ASSERT_EQ(a.central.size(), 2u);
    EXPECT_EQ(ziptest::EntryContent(a.local[0]), text.substr(0, 4000));
    EXPECT_EQ(ziptest::EntryContent(a.local[1]), noise.substr(0, 4900));
    ziptest::ExpectReadersAccept(path);
  }
  // Offsets: nothing is written past the last offset the directory can name.
  {
    fs::path path = dir.path() / "offset.zip";
    auto writer = ZipWriter::Create(W(path), ZipLimits{.max_offset = 10000});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->AddBuffer(u"one.bin", noise.data(), 4000));
    ASSERT_TRUE(writer->AddBuffer(u"two.gz", noise.data(), 4000));
    uint64_t written = writer->written();
    EXPECT_FALSE(writer->AddBuffer(u"three.gz", noise.data(), 4000));
    EXPECT_EQ(writer->last_failure(), ZipFailure::kFormatLimit);
    EXPECT_EQ(writer->written(), written);
    EXPECT_EQ(fs::file_size(path), written);
    ASSERT_TRUE(writer->AddBuffer(u"four.gz", noise.data(), 10000 - written - 30 - 7 - 17));
    EXPECT_EQ(writer->written(), 10000u);
    EXPECT_FALSE(writer->AddBuffer(u"five.gz", "x", 1));
    writer->Close();
    ziptest::Archive a = ziptest::ReadArchive(path);
    ASSERT_EQ(a.central.size(), 3u);
    EXPECT_EQ(a.end.directory_offset, 10000u);
    ziptest::ExpectReadersAccept(path);
  }
  // Entry count.
  {
    fs::path path = dir.path() / "count.zip";
    auto writer = ZipWriter::Create(W(path), ZipLimits{.max_entries = 3});
    for (const char16_t* name : {u"1", u"2", u"3"}) ASSERT_TRUE(writer->AddBuffer(name, "x", 1));
    EXPECT_FALSE(writer->AddBuffer(u"4", "x", 1));
    EXPECT_EQ(writer->last_failure(), ZipFailure::kFormatLimit);
    writer->Close();
    EXPECT_EQ(ziptest::ReadArchive(path).central.size(), 3u);
  }
}

TEST(ZipWriter, TheLastEntryTheFormatCanCountIsAcceptedAndTheNextRefused) {
  TempDir dir;
  fs::path path = dir.path() / "many.zip";
  {
    CKelZipFile zip;
    ASSERT_TRUE(zip.Create(W(path)));
    for (int i = 0; i < 65535; ++i) {
      std::string name = std::to_string(i) + ".gz";
      ASSERT_TRUE(zip.AddBuffer(W(name), name.data(), 1)) << i;
    }
    EXPECT_FALSE(zip.AddBuffer(u"65535.gz", "x", 1));
  }
  ziptest::Archive a = ziptest::ReadArchive(path);
  EXPECT_EQ(a.end.entries_total, 65535);
  EXPECT_EQ(a.central.back().name, "65534.gz");
  ziptest::ExpectReadersAccept(path, /*verbose_listing=*/false);
}

}  // namespace

namespace {

// Sizes on both sides of where the writer changes compressors (1 KiB and
// 8 MiB), from a buffer and from a file, page text and random bytes; a
// buffer past 8 MiB is still deflated in one call.
TEST(ZipWriter, EntriesOfEverySizeComeBackWhole) {
  TempDir dir;
  fs::path path = dir.path() / "sizes.zip";
  std::vector<std::pair<std::string, std::string>> entries;
  for (size_t size : {size_t{1}, size_t{1023}, size_t{1024}, size_t{200000}, size_t{8} << 20, (size_t{8} << 20) + 1,
                      size_t{9} << 20}) {
    entries.emplace_back("text-" + std::to_string(size) + ".html", PageText(size));
    entries.emplace_back("random-" + std::to_string(size) + ".bin", RandomBytes(size, static_cast<uint32_t>(size)));
  }
  {
    CKelZipFile zip;
    ASSERT_TRUE(zip.Create(W(path)));
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& [name, content] = entries[i];
      if (i % 4 < 2) {
        ASSERT_TRUE(zip.AddBuffer(W(name), content.data(), content.size())) << name;
      } else {
        fs::path source = dir.path() / name;
        WriteFileBytes(source, content);
        ASSERT_TRUE(zip.AddFile(W(name), W(source))) << name;
      }
    }
  }
  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].first);
    EXPECT_EQ(a.central[i].name, entries[i].first);
    EXPECT_EQ(a.central[i].method, 8);
    EXPECT_EQ(ziptest::EntryContent(a.local[i]), entries[i].second);
    if (entries[i].first.rfind("text-", 0) == 0 && entries[i].second.size() >= 1024) {
      EXPECT_LT(a.central[i].compressed_size * 4, a.central[i].uncompressed_size);
    }
  }
  ziptest::ExpectReadersAccept(path);
}

}  // namespace

namespace {

// Every field of two archives' entries but the times.
void ExpectSameEntriesButTimes(const ziptest::Archive& a, const ziptest::Archive& b) {
  ASSERT_EQ(a.central.size(), b.central.size());
  for (size_t i = 0; i < a.central.size(); ++i) {
    const ziptest::CentralHeader &x = a.central[i], &y = b.central[i];
    SCOPED_TRACE(x.name);
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.version_made_by, y.version_made_by);
    EXPECT_EQ(x.flags, y.flags);
    EXPECT_EQ(x.method, y.method);
    EXPECT_EQ(x.crc32, y.crc32);
    EXPECT_EQ(x.compressed_size, y.compressed_size);
    EXPECT_EQ(x.uncompressed_size, y.uncompressed_size);
    EXPECT_EQ(x.external_attributes, y.external_attributes);
    EXPECT_EQ(x.extra.size(), y.extra.size());
    EXPECT_EQ(a.local[i].data, b.local[i].data);
  }
}

}  // namespace

TEST(ZipWriter, AnArchiveInMemoryIsTheArchiveInAFileByteForByte) {
  TempDir dir;
  // Small and large entries, one whose header has left the output buffer
  // before its data is done (patched where it went), one stored, one
  // empty, and adds that fail before and after their header is out.
  const std::string noise = RandomBytes(200000, 7);
  struct Source {
    const char* name;
    std::string path;
  } sources[] = {
      {"index.html", (dir.path() / "index.html").string()},
      {"index_files/noise.bin", (dir.path() / "noise.bin").string()},
      {"missing.html", (dir.path() / "missing.html").string()},
      {"index_files/big.html", (dir.path() / "big.html").string()},
      {"mem.html", "/proc/self/mem"},
      {"index_files/a.gz", (dir.path() / "a.gz").string()},
      {"index_files/empty.css", (dir.path() / "empty.css").string()},
      {"index_files/tiny.css", (dir.path() / "tiny.css").string()},
  };
  WriteFileBytes(dir.path() / "index.html", PageText(30000));
  WriteFileBytes(dir.path() / "noise.bin", noise);
  WriteFileBytes(dir.path() / "big.html", PageText(700000));
  WriteFileBytes(dir.path() / "a.gz", noise.substr(0, 3000));
  WriteFileBytes(dir.path() / "empty.css", "");
  WriteFileBytes(dir.path() / "tiny.css", "p{}");
  // The entries record the files' access times, which the first read of a
  // file written just now may move (relatime): each is read once before
  // either writer reads it.
  for (const Source& s : sources) ReadFileBytes(s.path);

  fs::path path = dir.path() / "file.zip";
  auto in_file = ZipWriter::Create(W(path));
  auto in_memory = ZipWriter::CreateInMemory();
  ASSERT_TRUE(in_file && in_memory);
  for (const Source& s : sources) {
    const bool added = in_file->AddFile(W(s.name), W(s.path));
    EXPECT_EQ(in_memory->AddFile(W(s.name), W(s.path)), added) << s.name;
    EXPECT_EQ(in_memory->last_failure(), in_file->last_failure()) << s.name;
    EXPECT_EQ(in_memory->written(), in_file->written()) << s.name;
  }
  EXPECT_EQ(in_file->entries().size(), 6u);
  in_file->Close();
  in_memory->Close();
  std::vector<uint8_t> bytes = in_memory->TakeMemory();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ReadFileBytes(path));
  EXPECT_TRUE(in_memory->TakeMemory().empty());  // handed over once
  EXPECT_TRUE(in_file->TakeMemory().empty());
}

TEST(ZipWriter, BytesAddedAsANewFileMakeTheEntryOfSuchAFile) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"index.html", "\xEF\xBB\xBF<html>\r\n" + PageText(40000)},
      {"index_files/frame.htm", PageText(500)},
      {"index_files/.hidden.htm", "<p>hidden</p>"},
      {"index_files/tool", "\x7F" "ELF\x02\x01\x01"},
      {"index_files/none.html", ""},
      {"index_files/b.tgz", RandomBytes(3000, 3)},
  };
  const std::time_t before = std::time(nullptr);
  fs::path files = dir.path() / "files.zip", memory = dir.path() / "memory.zip";
  {
    CKelZipFile from_files, from_memory;
    ASSERT_TRUE(from_files.Create(W(files)));
    ASSERT_TRUE(from_memory.Create(W(memory)));
    for (const Case& c : cases) {
      fs::path p = dir.path() / fs::path(c.name).filename();
      WriteFileBytes(p, c.content);
      ASSERT_TRUE(from_files.AddFile(W(c.name), W(p))) << c.name;
      ASSERT_TRUE(from_memory.AddAsNewFile(W(c.name), c.content.data(), c.content.size())) << c.name;
    }
  }
  const std::time_t after = std::time(nullptr);
  ziptest::Archive a = ziptest::ReadArchive(files), b = ziptest::ReadArchive(memory);
  ExpectSameEntriesButTimes(a, b);
  for (size_t i = 0; i < b.local.size(); ++i) {
    // The times are those of a file written during the add, in UTC.
    const std::string& extra = b.local[i].extra;
    ASSERT_EQ(extra.size(), 17u);
    for (size_t at : {5u, 9u, 13u}) {
      EXPECT_GE(Le32(extra, at), static_cast<uint32_t>(before));
      EXPECT_LE(Le32(extra, at), static_cast<uint32_t>(after));
    }
    std::time_t stamp = static_cast<std::time_t>(Le32(extra, 5));
    std::tm utc{};
    gmtime_r(&stamp, &utc);
    EXPECT_EQ(b.central[i].dos_date, ((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
    EXPECT_EQ(b.central[i].dos_time, (utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  }
  ziptest::ExpectReadersAccept(memory);
}
