// The streaming multipart reader and the upload receiver built on it: the
// same parts whatever pieces the body arrives in, malformed bodies refused,
// the data part written to an unlinked file and text fields capped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/publish/multipart_reader.h"
#include "server/publish/upload_receiver.h"
#include "tests/support/test_env.h"

using qs::server::CMultipartReader;
using qs::server::CUploadReceiver;
using qs::server::IMultipartParts;
using qs::server::MultipartBoundary;

namespace {

struct QSPart {
  std::string name, filename, data;
  bool operator==(const QSPart& o) const { return name == o.name && filename == o.filename && data == o.data; }
};

class CCollector : public IMultipartParts {
 public:
  bool BeginPart(const std::string& name, const std::string& filename) override {
    parts.push_back({name, filename, ""});
    return true;
  }
  bool PartData(const char* data, size_t size) override {
    parts.back().data.append(data, size);
    return true;
  }
  bool EndPart() override { return true; }
  std::vector<QSPart> parts;
};

struct QSOutcome {
  bool complete = false;
  bool failed = false;
  std::vector<QSPart> parts;
};

QSOutcome ReadInPieces(const std::string& boundary, const std::string& body, size_t piece) {
  CCollector collector;
  CMultipartReader reader(boundary, collector);
  for (size_t at = 0; at < body.size(); at += piece) reader.Feed(body.data() + at, std::min(piece, body.size() - at));
  return {reader.Complete(), reader.Failed(), collector.parts};
}

std::string Part(const std::string& disposition, const std::string& data) {
  return "--XyZ\r\nContent-Disposition: " + disposition + "\r\n\r\n" + data + "\r\n";
}

}  // namespace

TEST(MultipartReader, GivesTheSamePartsWhateverThePiecesAndRefusesMalformedBodies) {
  const std::string kEnd = "--XyZ--\r\n";
  const struct {
    const char* what;
    std::string body;
    bool complete, failed;
    std::vector<QSPart> parts;
  } cases[] = {
      {"fields and a file",
       Part("form-data; name=\"guid\"", "{G}") + Part("form-data; name=sn", "0001") +
           "--XyZ\r\nContent-Disposition: form-data; name=\"data\"; filename=\"data.zip\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\nPK\x03\x04zip\r\n" + kEnd,
       true, false, {{"guid", "", "{G}"}, {"sn", "", "0001"}, {"data", "data.zip", "PK\x03\x04zip"}}},
      {"a preamble and an epilogue are ignored", "ignored\r\n" + Part("form-data; name=a", "1") + kEnd + "after",
       true, false, {{"a", "", "1"}}},
      {"delimiter look-alikes inside the data stay data",
       Part("form-data; name=a", "x\r\n--XyY\r\n--Xy\r\n-XyZ--XyZ") + kEnd, true, false,
       {{"a", "", "x\r\n--XyY\r\n--Xy\r\n-XyZ--XyZ"}}},
      {"an empty part", Part("form-data; name=a", "") + kEnd, true, false, {{"a", "", ""}}},
      {"a quoted name with an escaped quote and a semicolon",
       Part("form-data; name=\"a\\\";b\"", "v") + kEnd, true, false, {{"a\";b", "", "v"}}},
      {"no closing boundary yet: what may begin a delimiter is held back", Part("form-data; name=a", "12345678"),
       false, false, {{"a", "", "1234"}}},
      {"a part without a name", Part("form-data", "1") + kEnd, false, true, {}},
      {"a part that is not form data", Part("attachment; name=a", "1") + kEnd, false, true, {}},
      {"a header line without a colon", "--XyZ\r\nbroken\r\n\r\nv\r\n" + kEnd, false, true, {}},
      {"garbage after a boundary", "--XyZjunk\r\n" + kEnd, false, true, {}},
      {"an endless header block", "--XyZ\r\nX-Pad: " + std::string(20000, 'p'), false, true, {}},
  };
  for (const auto& c : cases) {
    for (size_t piece : {c.body.size(), size_t{1}, size_t{7}}) {
      QSOutcome got = ReadInPieces("XyZ", c.body, piece);
      EXPECT_EQ(got.complete, c.complete) << c.what << " in pieces of " << piece;
      EXPECT_EQ(got.failed, c.failed) << c.what << " in pieces of " << piece;
      if (!c.failed) {
        EXPECT_EQ(got.parts, c.parts) << c.what << " in pieces of " << piece;
      }
    }
  }
}

TEST(MultipartReader, FindsTheBoundaryInTheContentType) {
  const struct {
    const char* content_type;
    const char* boundary;
  } cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; charset=utf-8; boundary=\"a b;c\"", "a b;c"},
      {"multipart/form-data;boundary=x ", "x"},
      {"multipart/form-data", ""},
      {"multipart/mixed; boundary=abc", ""},
      {"application/x-www-form-urlencoded", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MultipartBoundary(c.content_type), c.boundary) << c.content_type;
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=" + std::string(71, 'b')), "") << "over 70 characters";
}

TEST(UploadReceiver, WritesTheDataToAnUnlinkedFileAndCapsTheFields) {
  qs::test::TempDir temp;
  const std::string folder = temp.path().string();
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string body = Part("form-data; name=msg", std::string(qs::server::kMaxUploadFieldBytes + 1, 'm')) +
                     Part("form-data; name=sn", "1") + Part("form-data; name=sn", "2") +
                     Part("form-data; name=\"data\"; filename=\"data.zip\"", data) + "--XyZ--\r\n";
  CUploadReceiver receiver(folder, "XyZ");
  for (size_t at = 0; at < body.size(); at += 4000)
    ASSERT_TRUE(receiver.Feed(body.data() + at, std::min<size_t>(4000, body.size() - at)));
  ASSERT_TRUE(receiver.Complete());
  qs::server::QSUploadParts parts = receiver.TakeParts();
  EXPECT_EQ(parts.long_field, "msg");
  EXPECT_TRUE(parts.duplicate);
  ASSERT_TRUE(parts.has_data);
  ASSERT_EQ(parts.data_size, data.size());
  std::string back(data.size(), 'x');
  ASSERT_EQ(pread(parts.data_fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, data);
  struct stat st{};
  ASSERT_EQ(fstat(parts.data_fd, &st), 0);
  EXPECT_EQ(st.st_nlink, 0u) << "the data file has no name to leave behind";

  std::string many;
  for (size_t i = 0; i <= CUploadReceiver::kMaxParts; ++i) many += Part("form-data; name=f" + std::to_string(i), "v");
  CUploadReceiver flooded(folder, "XyZ");
  EXPECT_FALSE(flooded.Feed(many.data(), many.size())) << "more parts than an upload has";
}
