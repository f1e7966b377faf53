// A real folder of a few hundred files (HTML documentation with its images,
// as installed on this machine) archived entry by entry, then read back by
// our parser and by the independent readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/support/machine_inputs.h"
#include "tests/support/test_env.h"
#include "tests/zip/zip_reading.h"
#include "zip/kel_zip_file.h"
#include "zip/zip_fields.h"

namespace {

namespace fs = std::filesystem;
using platform::Utf8ToWide;

TEST(ZipFolder, DocumentationFolderRoundTrips) {
  std::vector<fs::path> files;
  fs::path folder = qs::test::InstalledDocumentationFolder(&files);
  QS_SKIP_WITHOUT(!folder.empty(), "installed HTML documentation corpus");
  std::sort(files.begin(), files.end());

  qs::test::TempDir dir;
  fs::path path = dir.path() / "docs.zip";
  std::map<std::string, fs::path> sources;
  {
    CKelZipFile zip;
    ASSERT_TRUE(zip.Create(Utf8ToWide(path.string())));
    for (const fs::path& file : files) {
      std::string name = fs::relative(file, folder).string();
      ASSERT_TRUE(zip.AddFile(Utf8ToWide(name), Utf8ToWide(file.string()))) << file;
      sources[name] = file;
    }
  }
  ziptest::Archive a = ziptest::ReadArchive(path);
  ASSERT_EQ(a.central.size(), files.size());
  size_t deflated = 0;
  for (size_t i = 0; i < a.central.size(); ++i) {
    const ziptest::CentralHeader& c = a.central[i];
    ASSERT_TRUE(sources.count(c.name)) << c.name;
    std::string content = qs::test::ReadFileBytes(sources[c.name]);
    EXPECT_EQ(ziptest::EntryContent(a.local[i]), content) << c.name;
    EXPECT_EQ(c.crc32, ziptest::Crc32(content)) << c.name;
    EXPECT_EQ(c.method, IsStoredName(Utf8ToWide(c.name)) ? 0 : 8) << c.name;
    if (c.method == 8) ++deflated;
  }
  EXPECT_GT(deflated, files.size() / 2);
  ziptest::ExpectReadersAccept(path);
}

}  // namespace
