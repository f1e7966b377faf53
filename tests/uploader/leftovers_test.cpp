// A run starts by deleting what earlier runs left in the program's
// temporary folder when they were killed: the archive files of zip streams,
// an unfinished download of the server list and working folders named by
// node GUID. Everything else there stays, and links are never followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/recording_global.h"
#include "tests/uploader/upload_test_support.h"
#include "uploader/qs_book_web_uploader.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(Leftovers, ARunDeletesWhatKilledRunsLeftAndNothingElse) {
  RecordingGlobal global;
  TestWebServer server;
  FakeHost host;
  RecordingEvents events;
  SetServerListUrl(server.ListUrl());
  ShareWith(host, server);
  host.SetTracking(true);  // nothing to send: the run ends after the host check

  const fs::path temp = platform::WideToUtf8(global.GetTempFolder());
  TempDir outside;
  WriteFileBytes(outside.path() / "precious.txt", "keep me");
  const std::string digest(32, 'a');
  enum Kind { kFile, kFolder, kLink };
  const struct {
    std::string name;
    Kind kind;
    bool stays;
  } entries[] = {
      {"kzs_" + digest + ".tmp", kFile, false},
      {"kzs_0123456789ABCDEFabcdef0123456789.tmp", kFile, false},
      {"QSWebServerList.xml.part-Ab12Cd", kFile, false},
      {"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}", kFolder, false},
      {"{0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9}", kFolder, false},
      // The list itself is replaced by the download and stays.
      {"QSWebServerList.xml", kFile, true},
      // Not of this shape: someone else's.
      {"notes.txt", kFile, true},
      {"kzs_short.tmp", kFile, true},
      {"kzs_" + digest + ".tmp.bak", kFile, true},
      {"kzs_" + std::string(31, 'a') + "g.tmp", kFile, true},
      {"QSWebServerList.xml.part-Ab12Cd7", kFile, true},
      {"Other.xml.part-Ab12Cd", kFile, true},
      {"keep", kFolder, true},
      {"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F}", kFolder, true},
      {"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9", kFolder, true},
      {"kzs_" + digest + ".tmp.d", kFolder, true},
      // Links of a leftover's name are not ours and lead elsewhere.
      {"{11111111-2222-3333-4444-555555555555}", kLink, true},
      {"kzs_" + std::string(32, 'b') + ".tmp", kLink, true},
      {"QSWebServerList.xml.part-Link00", kLink, true},
  };
  std::set<std::string> staying;
  for (const auto& e : entries) {
    const fs::path p = temp / e.name;
    if (e.kind == kFile) WriteFileBytes(p, "left");
    if (e.kind == kFolder) {
      fs::create_directories(p / "index_files");
      WriteFileBytes(p / "index.html", "<p>page</p>");
      WriteFileBytes(p / "index_files" / "a.png", "PNG");
    }
    if (e.kind == kLink) fs::create_symlink(e.name[0] == '{' ? outside.path() : outside.path() / "precious.txt", p);
    if (e.stays) staying.insert(e.name);
  }

  auto book = host.NewBook();
  ASSERT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));
  CQSBookWebUploader engine(book.Get(), &events);
  ASSERT_TRUE(engine.Run()) << ::testing::PrintToString(events.lines);

  EXPECT_EQ(Names(temp), staying);
  EXPECT_EQ(Names(temp / "keep"), (std::set<std::string>{"index.html", "index_files"}));
  EXPECT_EQ(Names(outside.path()), (std::set<std::string>{"precious.txt"}));
  EXPECT_EQ(ReadFileBytes(outside.path() / "precious.txt"), "keep me");
}

}  // namespace
}  // namespace qs::test
