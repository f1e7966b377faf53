// CKelZipStream: archives built in a temporary file of the program's
// temporary folder and handed out as memory streams; the stream operations
// under it; and no "kzs_" file left behind on any path.
#include "zip/kel_zip_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <cctype>
#include <cstring>

#include "tests/support/test_env.h"
#include "tests/zip/zip_reading.h"
#include "tests/support/recording_global.h"
#include "zip/stream_file.h"

namespace {

namespace fs = std::filesystem;
using platform::ComPtr;
using platform::IStream;
using platform::Utf8ToWide;
using platform::WString;
using platform::WideToUtf8;

fs::path TempFolder() { return WideToUtf8(KelGlobal().GetTempFolder()); }

std::vector<std::string> LeftoverFiles() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(TempFolder())) {
    std::string name = e.path().filename().string();
    if (name.rfind("kzs_", 0) == 0) names.push_back(name);
  }
  return names;
}

std::string Bytes(IStream* stream) {
  std::vector<uint8_t>* block = nullptr;
  EXPECT_EQ(platform::GetHGlobalFromStream(stream, &block), platform::S_OK);
  return block ? std::string(block->begin(), block->end()) : std::string();
}

ComPtr<IStream> StreamOf(const std::string& bytes) {
  ComPtr<IStream> s = platform::NewMemStream();
  uint32_t written = 0;
  EXPECT_EQ(s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written), platform::S_OK);
  return s;
}

// "kzs_", 32 lower-case hexadecimal digits, ".tmp".
bool IsTempFileName(const std::string& name) {
  if (name.size() != 4 + 32 + 4 || name.compare(0, 4, "kzs_") != 0 || name.compare(36, 4, ".tmp") != 0) return false;
  for (size_t i = 4; i < 36; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i])) && !(name[i] >= 'a' && name[i] <= 'f')) return false;
  return true;
}

// Every test ends with the temporary folder free of archive files.
class ZipStream : public testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(LeftoverFiles().empty()) << LeftoverFiles().front(); }
};

TEST_F(ZipStream, EachObjectHasItsOwnTemporaryFileUntilItGoes) {
  std::string first_path;
  {
    CKelZipStream a, b;
    EXPECT_NE(a.TempPath(), b.TempPath());
    fs::path pa = WideToUtf8(a.TempPath());
    EXPECT_EQ(pa.parent_path(), TempFolder().parent_path());
    EXPECT_TRUE(IsTempFileName(pa.filename().string())) << pa;
    EXPECT_FALSE(fs::exists(pa));  // construction creates nothing
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    EXPECT_TRUE(fs::exists(pa));
    struct stat st {};
    ASSERT_EQ(stat(pa.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(a.Create());
    first_path = pa.string();
  }
  EXPECT_FALSE(fs::exists(first_path));
}

TEST_F(ZipStream, FinishedArchiveComesOutAsAMemoryStream) {
  qs::test::TempDir dir;
  fs::path page = dir.path() / "index.html";
  const std::string html = "<html><body>" + std::string(5000, 'x') + "</body></html>";
  qs::test::WriteFileBytes(page, html);
  const std::string attachment = "attachment bytes \x01\x02\x03";
  for (auto backing : {CKelZipStream::Backing::kTemporaryFile, CKelZipStream::Backing::kMemory}) {
    SCOPED_TRACE(backing == CKelZipStream::Backing::kMemory ? "in memory" : "in a file");
    CKelZipStream zip(backing);
    ASSERT_TRUE(zip.Create());
    // An archive built in memory has no file at any time.
    EXPECT_EQ(LeftoverFiles().empty(), backing == CKelZipStream::Backing::kMemory);
    ASSERT_TRUE(zip.ZipFile().AddFile(u"index.html", Utf8ToWide(page.string())));
    ComPtr<IStream> source = StreamOf(attachment);
    ASSERT_TRUE(AddStreamToZip(source.Get(), &zip, u"12"));

    IStream* raw = nullptr;
    ASSERT_TRUE(zip.GetData(&raw));
    ComPtr<IStream> data = ComPtr<IStream>::Attach(raw);
    std::string bytes = Bytes(data.Get());
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06", 4));
    uint64_t position = 0;
    ASSERT_EQ(data->Seek(0, platform::STREAM_SEEK_CUR, &position), platform::S_OK);
    EXPECT_EQ(position, bytes.size());  // left at its end

    ziptest::Archive a;
    std::string error;
    ASSERT_TRUE(ziptest::ParseArchive(bytes, &a, &error)) << error;
    ASSERT_EQ(a.central.size(), 2u);
    EXPECT_EQ(ziptest::EntryContent(a.local[0]), html);
    EXPECT_EQ(a.central[1].name, "12");
    EXPECT_EQ(ziptest::EntryContent(a.local[1]), attachment);
    EXPECT_EQ(a.central[1].external_attributes, 0x80000000u);
    fs::path copy = dir.path() / "data.zip";
    qs::test::WriteFileBytes(copy, bytes);
    ziptest::ExpectReadersAccept(copy);

    // A second GetData loads the same archive again, into a stream that is
    // emptied first.
    ComPtr<IStream> target = StreamOf(std::string(100000, 'j'));
    ASSERT_TRUE(zip.GetData(target.Get()));
    EXPECT_EQ(Bytes(target.Get()), bytes);
  }
}

TEST_F(ZipStream, OneStreamEntryNamed12) {
  CKelZipStream zip;
  ASSERT_TRUE(zip.Create());
  ComPtr<IStream> source = StreamOf("x");
  ASSERT_TRUE(source->Seek(0, platform::STREAM_SEEK_END, nullptr) == platform::S_OK);
  ASSERT_TRUE(AddStreamToZip(source.Get(), &zip, u"12"));
  ComPtr<IStream> data = platform::NewMemStream();
  ASSERT_TRUE(zip.GetData(data.Get()));
  std::string bytes = Bytes(data.Get());
  // local header + "12" + extra + 3 bytes of deflate, central record, end record
  ASSERT_EQ(bytes.size(), 30 + 2 + 17 + 3 + 46 + 2 + 9 + 22u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  std::string end("PK\x05\x06\0\0\0\0\x01\0\x01\0", 12);
  EXPECT_EQ(bytes.substr(bytes.size() - 22, 12), end);
  EXPECT_EQ(ziptest::Le32(bytes, bytes.size() - 6), 52u);  // directory offset
}

TEST_F(ZipStream, RefusedStreamsAddNothing) {
  // A stream whose reads come short, or whose seeks fail.
  class Faulty final : public IStream {
   public:
    Faulty(bool short_reads, bool failing_seeks) : short_reads_(short_reads), failing_seeks_(failing_seeks) {}
    platform::HRESULT QueryInterface(const platform::IID&, void**) override { return platform::E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    platform::HRESULT Read(void* buffer, uint32_t size, uint32_t* read) override {
      uint32_t n = short_reads_ ? size / 2 : size;
      std::memset(buffer, 'r', n);
      *read = n;
      return n == size ? platform::S_OK : platform::S_FALSE;
    }
    platform::HRESULT Write(const void*, uint32_t, uint32_t*) override { return platform::E_NOTIMPL; }
    platform::HRESULT Seek(int64_t, uint32_t origin, uint64_t* new_pos) override {
      if (failing_seeks_) return platform::E_FAIL;
      if (new_pos) *new_pos = origin == platform::STREAM_SEEK_END ? 1000 : 0;
      return platform::S_OK;
    }
    platform::HRESULT SetSize(uint64_t) override { return platform::E_NOTIMPL; }
    platform::HRESULT GetSize(uint64_t* size) override {
      *size = 1000;
      return platform::S_OK;
    }

   private:
    bool short_reads_, failing_seeks_;
  };
  Faulty short_reads(true, false), failing_seeks(false, true), sound(false, false);
  EXPECT_EQ(GetStreamSize(&failing_seeks), 0u);
  EXPECT_EQ(GetStreamSize(&sound), 1000u);

  CKelZipStream zip;
  ASSERT_TRUE(zip.Create());
  ComPtr<IStream> empty = platform::NewMemStream();
  EXPECT_FALSE(AddStreamToZip(empty.Get(), &zip, u"empty"));
  EXPECT_FALSE(AddStreamToZip(&short_reads, &zip, u"short"));
  EXPECT_FALSE(AddStreamToZip(&failing_seeks, &zip, u"seekless"));
  EXPECT_FALSE(AddStreamToZip(nullptr, &zip, u"none"));
  EXPECT_TRUE(AddStreamToZip(&sound, &zip, u"sound"));
  ComPtr<IStream> data = platform::NewMemStream();
  ASSERT_TRUE(zip.GetData(data.Get()));
  ziptest::Archive a;
  std::string error;
  ASSERT_TRUE(ziptest::ParseArchive(Bytes(data.Get()), &a, &error)) << error;
  ASSERT_EQ(a.central.size(), 1u);
  EXPECT_EQ(ziptest::EntryContent(a.local[0]), std::string(1000, 'r'));
}

TEST_F(ZipStream, GetStreamSizeKeepsThePosition) {
  ComPtr<IStream> s = StreamOf("0123456789");
  ASSERT_EQ(s->Seek(3, platform::STREAM_SEEK_SET, nullptr), platform::S_OK);
  EXPECT_EQ(GetStreamSize(s.Get()), 10u);
  uint64_t position = 0;
  ASSERT_EQ(s->Seek(0, platform::STREAM_SEEK_CUR, &position), platform::S_OK);
  EXPECT_EQ(position, 3u);
}

TEST_F(ZipStream, LoadFileIntoStreamReplacesTheContent) {
  qs::test::TempDir dir;
  fs::path file = dir.path() / "file.bin";
  qs::test::WriteFileBytes(file, std::string("abc\0def", 7));
  fs::path empty = dir.path() / "empty.bin";
  qs::test::WriteFileBytes(empty, "");
  // Read in several pieces.
  std::string large((5u << 20) / 2, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) ^ (i >> 20));
  fs::path large_file = dir.path() / "large.bin";
  qs::test::WriteFileBytes(large_file, large);
  struct Case {
    fs::path path;
    bool loaded;
    std::string content;
  } cases[] = {
      {file, true, std::string("abc\0def", 7)},
      {empty, true, ""},
      {large_file, true, large},
      {dir.path() / "missing.bin", false, ""},
      {dir.path(), false, ""},
  };
  for (const Case& c : cases) {
    ComPtr<IStream> s = StreamOf("previous content");
    EXPECT_EQ(LoadFileIntoStream(s.Get(), Utf8ToWide(c.path.string())), c.loaded) << c.path;
    EXPECT_EQ(Bytes(s.Get()), c.content) << c.path;
  }
}

TEST_F(ZipStream, WithoutAUsableTemporaryFolderNothingIsMadeButInMemory) {
  qs::test::TempDir dir;
  for (const WString& folder : {WString(), Utf8ToWide((dir.path() / "missing").string() + "/")}) {
    qs::test::RecordingGlobal override_folder(folder);
    CKelZipStream zip;
    EXPECT_FALSE(zip.Create());
    EXPECT_FALSE(AddStreamToZip(StreamOf("x").Get(), &zip, u"x"));
    ComPtr<IStream> data = platform::NewMemStream();
    EXPECT_FALSE(zip.GetData(data.Get()));
    EXPECT_EQ(GetStreamSize(data.Get()), 0u);

    CKelZipStream in_memory(CKelZipStream::Backing::kMemory);
    ASSERT_TRUE(in_memory.Create());
    EXPECT_TRUE(AddStreamToZip(StreamOf("x").Get(), &in_memory, u"x"));
    EXPECT_TRUE(in_memory.GetData(data.Get()));
    EXPECT_GT(GetStreamSize(data.Get()), 22u);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(ZipStream, AbandonedArchiveIsFinishedThenDeleted) {
  std::string path;
  {
    CKelZipStream zip;
    ASSERT_TRUE(zip.Create());
    ASSERT_TRUE(zip.ZipFile().AddBuffer(u"a.txt", "abc", 3));
    EXPECT_FALSE(zip.ZipFile().AddFile(u"b.txt", u"/no/such/file"));
    path = WideToUtf8(zip.TempPath());
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
