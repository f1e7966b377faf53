// Sources that cannot be read, sources whose size is not what they said, and
// a disk that fills up while the archive is written: the add fails (or takes
// the bytes actually read) and the closed archive still lists the entries
// that succeeded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "tests/support/bounded_wait.h"
#include "tests/support/machine_inputs.h"
#include "tests/support/test_env.h"
#include "tests/zip/zip_reading.h"
#include "tests/zip/zip_test_inputs.h"
#include "zip/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using platform::Utf8ToWide;
using platform::WString;
using qs::test::ReadFileBytes;
using qs::test::TempDir;
using qs::test::WriteFileBytes;

using ziptest::RandomBytes;
using ziptest::W;

TEST(ZipBadInput, SourcesThatCannotBeOpenedOrRead) {
  TempDir dir;
  fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path locked = dir.path() / "locked.html";
  WriteFileBytes(locked, "secret");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  struct Case {
    std::string source;
    ZipFailure failure;
  } cases[] = {
      {(dir.path() / "missing.html").string(), ZipFailure::kCannotOpenSource},
      {dir.path().string(), ZipFailure::kCannotOpenSource},  // a folder
      {fifo.string(), ZipFailure::kCannotOpenSource},        // not waited on
      {"/dev/null", ZipFailure::kCannotOpenSource},          // not a regular file
      {"/proc/self/mem", ZipFailure::kReadError},            // opens, then reads fail
  };
  fs::path path = dir.path() / "out.zip";
  auto writer = ZipWriter::Create(W(path));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->AddBuffer(u"first.txt", "first", 5));
  for (const Case& c : cases) {
    EXPECT_FALSE(writer->AddFile(u"entry.html", W(c.source))) << c.source;
    EXPECT_EQ(writer->last_failure(), c.failure) << c.source;
  }
  // Permissions only stop a process without the capability to override them.
  // The archive itself would grow as fast as it is read.
  EXPECT_FALSE(writer->AddFile(u"self.zip", W(path)));
  EXPECT_EQ(writer->last_failure(), ZipFailure::kCannotOpenSource);
  if (geteuid() != 0) {
    EXPECT_FALSE(writer->AddFile(u"locked.html", W(locked)));
    EXPECT_EQ(writer->last_failure(), ZipFailure::kCannotOpenSource);
  }
  ASSERT_TRUE(writer->AddBuffer(u"last.txt", "last", 4));
  writer->Close();
  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), 2u);
  EXPECT_EQ(a.central[1].name, "last.txt");
  ziptest::ExpectReadersAccept(path);
}

TEST(ZipBadInput, SourcesOfAnotherSizeThanDeclaredKeepTheBytesRead) {
  // sysfs files declare a page and deliver a few bytes; /proc files declare
  // nothing and deliver more. Either way the entry holds what was read.
  const fs::path shrinking = "/sys/devices/system/cpu/online";
  const fs::path growing = "/proc/self/status";
  std::error_code ec;
  QS_SKIP_WITHOUT(fs::exists(growing, ec) && fs::exists(shrinking, ec) &&
                      fs::file_size(shrinking, ec) > ReadFileBytes(shrinking).size(),
                  "sysfs file that declares more bytes than it holds, or no procfs");
  TempDir dir;
  fs::path path = dir.path() / "sizes.zip";
  auto writer = ZipWriter::Create(W(path));
  ASSERT_TRUE(writer);
  for (const char* name : {"online.gz", "online.txt"}) ASSERT_TRUE(writer->AddFile(W(name), W(shrinking))) << name;
  ASSERT_TRUE(writer->AddFile(u"status.txt", W(growing)));
  writer->Close();
  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), 3u);
  const std::string online = ReadFileBytes(shrinking);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a.central[i].uncompressed_size, online.size());
    EXPECT_EQ(ziptest::EntryContent(a.local[i]), online);
    EXPECT_EQ(a.central[i].crc32, ziptest::Crc32(online));
  }
  EXPECT_EQ(a.central[0].compressed_size, online.size());
  EXPECT_GT(a.central[2].uncompressed_size, 100u);
  EXPECT_NE(ziptest::EntryContent(a.local[2]).find("Name:"), std::string::npos);
  ziptest::ExpectReadersAccept(path);
}

// Runs `body` in a child process whose files may not grow past `limit`
// bytes, as on a full disk: writes beyond it fail instead of killing the
// process. Returns the child's exit status.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (qs::test::WaitChild(pid, &status, "the child with a file size limit") != pid) return 200;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(ZipBadInput, DiskFullFailsTheAddAndTheArchiveStillCloses) {
  TempDir dir;
  const std::string noise = RandomBytes(1 << 20, 5);
  fs::path big_file = dir.path() / "big.gz";
  WriteFileBytes(big_file, noise);
  fs::path path = dir.path() / "full.zip";
  int status = WithFileSizeLimit(256 * 1024, [&] {
    auto writer = ZipWriter::Create(W(path));
    if (!writer) return 1;
    if (!writer->AddBuffer(u"small.txt", "small entry", 11)) return 2;
    // Deflated from memory, then stored from a file: both run into the limit.
    if (writer->AddBuffer(u"big.bin", noise.data(), noise.size())) return 3;
    if (writer->last_failure() != ZipFailure::kWriteError) return 4;
    if (writer->AddFile(u"big.gz", W(big_file))) return 5;
    if (writer->last_failure() != ZipFailure::kWriteError) return 6;
    // The failed entries' bytes were given back, so this one fits.
    if (!writer->AddBuffer(u"after.bin", noise.data(), 100000)) return 7;
    writer->Close();
    return 0;
  });
  ASSERT_EQ(status, 0);
  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), 2u);
  EXPECT_EQ(a.central[0].name, "small.txt");
  EXPECT_EQ(a.central[1].name, "after.bin");
  EXPECT_EQ(ziptest::EntryContent(a.local[1]), noise.substr(0, 100000));
  ziptest::ExpectReadersAccept(path);
}

TEST(ZipBadInput, DiskFullInTheCentralDirectoryLeavesNoEndRecord) {
  TempDir dir;
  fs::path path = dir.path() / "nodir.zip";
  const std::string noise = RandomBytes(10000, 6);
  int status = WithFileSizeLimit(10150, [&] {
    auto writer = ZipWriter::Create(W(path));
    if (!writer) return 1;
    if (!writer->AddBuffer(u"a.gz", noise.data(), noise.size())) return 2;
    if (!writer->AddBuffer(u"b.gz", noise.data(), 10)) return 3;
    writer->Close();
    return 0;
  });
  ASSERT_EQ(status, 0);
  std::string bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes.size(), 10150u);
  EXPECT_EQ(bytes.find(std::string("PK\x05\x06", 4)), std::string::npos);
}

}  // namespace

namespace {

// A link planted where the archive is to be made must not make the writer
// fill, or change the mode of, the file it points to.
TEST(ZipWriter, ALinkAtTheArchivePathIsRefused) {
  qs::test::TempDir dir;
  const std::string victim = dir.File("victim.txt");
  qs::test::WriteFileBytes(victim, "precious");
  ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
  const std::string link = dir.File("archive.zip");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_EQ(ZipWriter::Create(Utf8ToWide(link)), nullptr);
  EXPECT_EQ(qs::test::ReadFileBytes(victim), "precious");
  struct stat st {};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
