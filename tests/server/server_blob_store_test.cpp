// The blob store on real files: equal bytes stored once, blobs named by
// their SHA-256 and read-only, collection of what nothing links, writers
// and collectors at once; and through the server, articles sharing blobs,
// quotas counting each article's own bytes, replaced content collected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "server/files/blob_store.h"
#include "server/files/book_folders.h"
#include "tests/server/server_harness.h"
#include "tests/support/bounded_wait.h"

using namespace qs::test;
using qs::server::CBlobStore;

namespace fs = std::filesystem;

namespace {

struct stat Stat(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The blobs below the store's root (the two-digit folders' files).
std::vector<std::string> Blobs(const CBlobStore& blobs) {
  std::vector<std::string> out;
  for (const auto& f : FilesBelow(blobs.Root())) out.push_back(f);
  return out;
}

TEST(BlobStore, EqualBytesAreStoredOnceUnderTheirDigestAndStayReadOnly) {
  TempDir dir;
  CBlobStore blobs(dir.path().string());
  ASSERT_TRUE(blobs.Prepare());
  fs::create_directories(dir.path() / "a/sub");
  fs::create_directories(dir.path() / "b");
  WriteFileBytes(dir.path() / "a/sub/theme.css", "body{}");
  WriteFileBytes(dir.path() / "a/index.html", "<p>one</p>");
  WriteFileBytes(dir.path() / "b/theme.css", "body{}");
  WriteFileBytes(dir.path() / "b/empty.txt", "");
  ASSERT_TRUE(blobs.ShareFolder((dir.path() / "a").string()));
  ASSERT_TRUE(blobs.ShareFolder((dir.path() / "b").string()));

  // SHA-256 of "body{}" and of no bytes.
  const std::string theme = blobs.BlobPath("7c98040a541657584690ae2a1cc3b42a8b53b159cc60c5d3abbfecbaeac6c94a");
  const std::string empty = blobs.BlobPath("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string hex;
  ASSERT_TRUE(blobs.ShareFile((dir.path() / "b/theme.css").string(), &hex));
  EXPECT_EQ(blobs.BlobPath(hex), theme);
  EXPECT_EQ(Blobs(blobs).size(), 3u);
  struct stat blob = Stat(theme);
  EXPECT_EQ(blob.st_nlink, 3u);  // the blob and both articles' files
  EXPECT_EQ(Stat((dir.path() / "a/sub/theme.css").string()).st_ino, blob.st_ino);
  EXPECT_EQ(Stat((dir.path() / "b/theme.css").string()).st_ino, blob.st_ino);
  EXPECT_EQ(blob.st_mode & 0777, 0444u);
  EXPECT_EQ(Stat(empty).st_nlink, 2u);
  EXPECT_EQ(ReadFileBytes(dir.path() / "b/theme.css"), "body{}");
  // Sharing leaves nothing beside the files.
  EXPECT_EQ(FilesBelow((dir.path() / "b").string()), (std::vector<std::string>{"empty.txt", "theme.css"}));
}

// One user storing a common file until its blob holds the file system's
// most links per file must not stop anyone's later uploads of those bytes:
// the next file becomes a fresh blob, and files after it share that one.
TEST(BlobStore, ABlobThatCannotTakeAnotherLinkMakesWayForAFreshOne) {
  TempDir dir;
  CBlobStore blobs(dir.path().string());
  ASSERT_TRUE(blobs.Prepare());
  fs::create_directories(dir.path() / "full");
  for (const char* name : {"first.css", "next.css", "after.css"}) WriteFileBytes(dir.path() / name, "a{}");
  std::string hex;
  ASSERT_TRUE(blobs.ShareFile((dir.path() / "first.css").string(), &hex));
  const std::string blob = blobs.BlobPath(hex);
  // Links up to the limit, as 65,000 stored copies on ext4 make them.
  const ino_t full = Stat(blob).st_ino;
  int planted = 0;
  for (;; ++planted) {
    if (link(blob.c_str(), (dir.path() / "full" / std::to_string(planted)).c_str()) == 0) continue;
    ASSERT_EQ(errno, EMLINK) << "after " << planted << " links";
    break;
  }
  ASSERT_TRUE(blobs.ShareFile((dir.path() / "next.css").string()));
  const struct stat fresh = Stat(blob);
  EXPECT_NE(fresh.st_ino, full);
  EXPECT_EQ(Stat((dir.path() / "next.css").string()).st_ino, fresh.st_ino);
  ASSERT_TRUE(blobs.ShareFile((dir.path() / "after.css").string()));
  EXPECT_EQ(Stat((dir.path() / "after.css").string()).st_ino, fresh.st_ino);
  EXPECT_EQ(Stat(blob).st_nlink, 3u);
  for (const char* name : {"first.css", "next.css", "after.css"}) EXPECT_EQ(ReadFileBytes(dir.path() / name), "a{}");
  EXPECT_EQ(Stat((dir.path() / "first.css").string()).st_ino, full) << "the earlier files keep theirs";
}

TEST(BlobStore, CollectionRemovesOnlyBlobsNothingLinks) {
  TempDir dir;
  CBlobStore blobs(dir.path().string());
  ASSERT_TRUE(blobs.Prepare());
  for (const char* folder : {"a", "b"}) {
    fs::create_directories(dir.path() / folder);
    WriteFileBytes(dir.path() / folder / "shared.css", "shared");
    WriteFileBytes(dir.path() / folder / "own.html", std::string("own ") + folder);
    ASSERT_TRUE(blobs.ShareFolder((dir.path() / folder).string()));
  }
  ASSERT_EQ(Blobs(blobs).size(), 3u);
  fs::remove_all(dir.path() / "a");
  auto swept = blobs.Sweep();
  EXPECT_EQ(swept.blobs_removed, 1u);  // a's own page
  EXPECT_EQ(swept.bytes_removed, 5u);
  EXPECT_EQ(swept.blobs_kept, 2u);
  EXPECT_EQ(ReadFileBytes(dir.path() / "b/shared.css"), "shared");
  fs::remove_all(dir.path() / "b");
  EXPECT_EQ(blobs.Sweep().blobs_removed, 2u);
  EXPECT_TRUE(Blobs(blobs).empty());
  // A collection that stopped half-way leaves its moved blob for the next start.
  WriteFileBytes(dir.path() / "blobs/.sweep-1-2-3", "left");
  ASSERT_TRUE(blobs.Prepare());
  EXPECT_FALSE(fs::exists(dir.path() / "blobs/.sweep-1-2-3"));
}

// Writers sharing the same few contents while collectors run: every file
// keeps its bytes, every blob a file links has its name, and once the
// files go a collection leaves no blob.
TEST(BlobStore, WritersAndCollectorsAtOnceLoseNothing) {
  TempDir dir;
  CBlobStore blobs(dir.path().string());
  ASSERT_TRUE(blobs.Prepare());
  constexpr int kWriters = 4, kRounds = 60;
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        fs::path folder = dir.path() / ("w" + std::to_string(w) + "-" + std::to_string(r));
        fs::create_directories(folder);
        WriteFileBytes(folder / "f", "content " + std::to_string(r % 3));
        if (!blobs.ShareFile((folder / "f").string())) ++failures;
        if (ReadFileBytes(folder / "f") != "content " + std::to_string(r % 3)) ++failures;
        // Every other round's file goes again, making garbage to collect.
        if (r % 2) fs::remove_all(folder);
      }
    });
  }
  std::thread collector([&] {
    while (writing) blobs.Sweep();
  });
  for (auto& t : threads) t.join();
  writing = false;
  collector.join();
  EXPECT_EQ(failures.load(), 0);
  blobs.Sweep();
  // Every kept file is still a link of a named blob, unless a race made
  // it a copy of its own (allowed, never a loss).
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename() == "blobs") continue;
    EXPECT_GE(Stat((entry.path() / "f").string()).st_nlink, 1u);
    fs::remove_all(entry.path());
  }
  blobs.Sweep();
  EXPECT_TRUE(Blobs(blobs).empty());
}

// Instances sharing one files folder: one that starts removes what an
// instance that died left half-done (its own staging, with its mark
// unlocked, or a staging named before instances were told apart) but never
// the work in progress of one that runs beside it.
TEST(BookFolders, AStartingInstanceRemovesOnlyTheStagingOfInstancesThatAreGone) {
  TempDir dir;
  const std::string files = (dir.path() / "files").string();
  const std::string book = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
  auto running = std::make_unique<qs::server::CBookFolders>(files);
  ASSERT_TRUE(running->Prepare());
  const std::string in_progress = running->MakeStagingFolder(book);
  ASSERT_FALSE(in_progress.empty());
  WriteFileBytes(in_progress + "/index.html", "half");

  // Left by a server that ran alone, and by an instance killed (its mark
  // is still there, but nothing holds it).
  const fs::path book_dir = fs::path(files) / "books" / book;
  fs::create_directories(book_dir / ".staging-Ab12Cd");
  fs::create_directories(book_dir / ".staging-Dead00-Xy34Zw");
  WriteFileBytes(fs::path(files) / "instances/Dead00", "");

  {
    qs::server::CBookFolders starting(files);
    ASSERT_TRUE(starting.Prepare());
    EXPECT_TRUE(fs::exists(in_progress + "/index.html"));
    EXPECT_FALSE(fs::exists(book_dir / ".staging-Ab12Cd"));
    EXPECT_FALSE(fs::exists(book_dir / ".staging-Dead00-Xy34Zw"));
    EXPECT_FALSE(fs::exists(fs::path(files) / "instances/Dead00"));
    EXPECT_EQ(FilesBelow(files + "/instances").size(), 2u);
  }

  // Once the first has gone too, its work is a leftover like any other.
  running.reset();
  qs::server::CBookFolders next(files);
  ASSERT_TRUE(next.Prepare());
  EXPECT_FALSE(fs::exists(in_progress));
  EXPECT_EQ(FilesBelow(files + "/instances").size(), 1u);
}

const std::string kBook = "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
const std::string kBookDir = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

std::string NodeDir(const std::string& guid) {
  std::string d = guid.substr(1, 36);
  for (char& c : d) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return d;
}

TEST(BlobStoreServer, ArticlesShareBlobsQuotasCountEachArticleAndReplacedBytesAreCollected) {
  TempDir files;
  CRunningServer server([&](qs::server::QSServerOptions& o) { o.files_dir = files.path().string(); });
  server.AddUser("ann", "ann-pw");
  auto client = server.Client();
  std::string cookie = LogIn(*client, "ann", "ann-pw");
  const std::string theme(3000, 't');
  const std::string a = WriterZip({{"index.html", "<p>a</p>"}, {"index_files/theme.css", theme}});
  const std::string b = WriterZip({{"index.html", "<p>b</p>"}, {"index_files/theme.css", theme}});
  const std::string a2 = WriterZip({{"index.html", "<p>a, again</p>"}});
  const std::string n1 = "{A1000000-0000-0000-0000-000000000001}", n2 = "{A2000000-0000-0000-0000-000000000002}";
  auto send = [&](const std::string& sn, const std::string& node, const std::string& zip) {
    return StatusOf(PostUpload(*client, cookie, {kBook, sn, "NodeDataModified", MsgText({{"guid", node}}), &zip}));
  };
  ASSERT_EQ(send("1", n1, a), "OK");
  ASSERT_EQ(send("2", n2, b), "OK");

  const std::string book = files.path().string() + "/books/" + kBookDir;
  CBlobStore blobs(files.path().string());
  EXPECT_EQ(Stat(book + "/" + NodeDir(n1) + "/index_files/theme.css").st_ino,
            Stat(book + "/" + NodeDir(n2) + "/index_files/theme.css").st_ino);
  EXPECT_EQ(Blobs(blobs).size(), 3u);
  // The data folder keeps the store only; the files went to --files.
  EXPECT_FALSE(fs::exists(server.data_dir() + "/books/" + kBookDir));
  {
    auto store = server.OpenStore();
    ASSERT_TRUE(store);
    auto record = store->FindBook(kBookDir);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->bytes, static_cast<int64_t>(2 * (theme.size() + 8)));
  }
  // The article is served from its links.
  auto page = client->Get("/books/" + kBookDir + "/" + NodeDir(n1) + "/index_files/theme.css");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, theme);

  // Replacing the first article frees its page; the theme is still the
  // second's. The collection runs after the reply, on its own thread.
  std::string old_page;
  for (const auto& f : Blobs(blobs))
    if (ReadFileBytes(blobs.Root() + "/" + f) == "<p>a</p>") old_page = blobs.Root() + "/" + f;
  ASSERT_FALSE(old_page.empty());
  ASSERT_EQ(send("3", n1, a2), "OK");
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(old_page); }, "the old page's blob to go"));
  EXPECT_EQ(Blobs(blobs).size(), 3u);
  EXPECT_EQ(ReadFileBytes(book + "/" + NodeDir(n2) + "/index_files/theme.css"), theme);
  EXPECT_EQ(Stat(book + "/" + NodeDir(n2) + "/index_files/theme.css").st_nlink, 2u);
}

}  // namespace
