// Multipart form bodies: the boundary, the exact bytes on the wire, what a
// real multipart parser makes of them, and the streamed send with progress
// and cancel.
#include <gtest/gtest.h>

#include <string>

#include "http/multipart_form_data.h"
#include "http/multipart_format.h"
#include "tests/http/http_test_support.h"
#include "tests/http/loopback_server.h"

using namespace platform;
using qs::test::LoopbackHttpServer;
using qs::test::RawHttpPeer;
using qs::test::RecordingGlobal;
using qs::test::RecordingProgress;

namespace {

const std::string kOkReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";

std::string TextPart(const std::string& boundary, const std::string& name, const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + value + "\r\n";
}

std::string FilePart(const std::string& boundary, const std::string& name, const std::string& file,
                     const std::string& bytes) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
}

std::string Closing(const std::string& boundary) { return "--" + boundary + "--\r\n\r\n"; }

ComPtr<IStream> StreamOf(const std::string& bytes) {
  ComPtr<IStream> s = NewMemStream();
  uint32_t n = 0;
  s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &n);
  return s;
}

std::string BodyOf(CKelHttpMultipartFormData& form) {
  ComPtr<IStream> body = form.Finish();
  std::vector<uint8_t>* block = nullptr;
  GetHGlobalFromStream(body.Get(), &block);
  return std::string(block->begin(), block->end());
}

// A body with one text field "f" whose whole size is `total` bytes.
void FillToSize(CKelHttpMultipartFormData& form, size_t total) {
  CKelHttpMultipartFormData probe;
  probe.AddField(u"f", u"");
  size_t overhead = BodyOf(probe).size();
  ASSERT_LE(overhead, total);
  form.AddField(u"f", WString(total - overhead, u'v'));
}

}  // namespace

TEST(MultipartBoundary, TwentyHyphensAndTheMd5TextOfAFreshGuid) {
  WString a = MakeMultipartBoundary();
  WString b = MakeMultipartBoundary();
  ASSERT_EQ(a.size(), 52u);
  EXPECT_EQ(a.substr(0, 20), WString(20, u'-'));
  for (char16_t c : a.substr(20)) {
    EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << char(c);
  }
  EXPECT_NE(a, b);
  CKelHttpMultipartFormData form;
  EXPECT_EQ(form.GetContentTypeHeader(),
            u"Content-Type: multipart/form-data; boundary=" + form.GetBoundary() + u"\r\n");
}

TEST(MultipartBoundary, PlaceholdersAreFilledOneAfterTheOther) {
  EXPECT_EQ(FillMultipartTemplate(u"%1|%2|%3|%1", u"B", u"n%3", u"v"), u"B|nv|v|B");
  // A field name holding "%3" receives the value in the body.
  CKelHttpMultipartFormData form;
  form.AddField(u"x%3y", u"V");
  std::string b = WideToUtf8(form.GetBoundary());
  EXPECT_EQ(BodyOf(form), TextPart(b, "xVy", "V") + Closing(b));
}

// Bytes that differ from one mebibyte to the next, so a piece copied twice
// or out of order shows.
std::string LargeBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 20));
  return bytes;
}

TEST(MultipartFormData, BodyLayoutOfTextAndFileParts) {
  struct Case {
    const char* label;
    bool with_file;
    std::string file_bytes;
  } cases[] = {
      {"text fields only", false, ""},
      {"binary file", true, std::string("PK\x03\x04\r\n\0\xff--x", 11)},
      {"empty file", true, ""},
      // Copied into the body in several pieces.
      {"file of 2.5 MiB", true, LargeBytes((5u << 20) / 2)},
  };
  for (const Case& c : cases) {
    CKelHttpMultipartFormData form;
    ASSERT_TRUE(form.AddField(u"guid", u"{0A1B}"));
    ASSERT_TRUE(form.AddField(u"msg", u"\u00fc\u00df \u4e2d"));
    if (c.with_file) {
      ASSERT_TRUE(form.AddFilePart(u"data", u"data.zip", StreamOf(c.file_bytes).Get()));
    }
    std::string b = WideToUtf8(form.GetBoundary());
    std::string expected = TextPart(b, "guid", "{0A1B}") + TextPart(b, "msg", "\xC3\xBC\xC3\x9F \xE4\xB8\xAD");
    if (c.with_file) expected += FilePart(b, "data", "data.zip", c.file_bytes);
    expected += Closing(b);
    EXPECT_EQ(BodyOf(form), expected) << c.label;
    // Finishing again adds no second delimiter.
    EXPECT_EQ(BodyOf(form), expected) << c.label;
  }
}

TEST(MultipartFormData, ServerReceivesTheExactBytesAndParsesEveryField) {
  RecordingGlobal log;
  const std::string zip = std::string("PK\x03\x04 \r\n--\0\x80\xff", 13) + std::string(3000, 'z');
  CKelHttpMultipartFormData form;
  form.AddField(u"guid", u"{5D0C}");
  form.AddField(u"sn", u"42");
  form.AddField(u"msg", u"caf\u00e9 & more");
  form.AddFilePart(u"data", u"data.zip", StreamOf(zip).Get());
  std::string b = WideToUtf8(form.GetBoundary());
  const std::string expected = TextPart(b, "guid", "{5D0C}") + TextPart(b, "sn", "42") +
                               TextPart(b, "msg", "caf\xC3\xA9 & more") + FilePart(b, "data", "data.zip", zip) +
                               Closing(b);

  // The raw bytes, as a plain TCP peer sees them.
  {
    RawHttpPeer peer(kOkReply);
    CKelHttpServer http;
    qs::test::OpenLoopback(http, peer.port());
    WString reply;
    ASSERT_TRUE(http.Request(u"/qsweb/api/upload.jsp", form, reply, nullptr));
    EXPECT_EQ(reply, u"OK");
    EXPECT_EQ(peer.Body(), expected);
    std::string headers = peer.Headers();
    EXPECT_NE(headers.find("POST /qsweb/api/upload.jsp HTTP/1.1\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(headers.find("\r\nContent-Type: multipart/form-data; boundary=" + b + "\r\n"), std::string::npos);
    EXPECT_EQ(headers.find("Expect"), std::string::npos);
  }

  // The same object sent again, to a server that parses multipart bodies.
  LoopbackHttpServer server;
  httplib::MultipartFormDataMap files;
  std::string content_length;
  server.server().Post("/qsweb/api/upload.jsp", [&](const httplib::Request& req, httplib::Response& res) {
    files = req.files;
    content_length = req.get_header_value("Content-Length");
    res.set_content("OK", "text/plain");
  });
  CKelHttpServer http;
  qs::test::OpenLoopback(http, server.Start());
  WString reply;
  ASSERT_TRUE(http.Request(u"/qsweb/api/upload.jsp", form, reply, nullptr));
  EXPECT_EQ(content_length, std::to_string(expected.size()));
  ASSERT_EQ(files.size(), 4u);
  struct Field {
    const char* name;
    std::string content;
    const char* filename;
    const char* type;
  } fields[] = {
      {"guid", "{5D0C}", "", "text/plain; charset=utf-8"},
      {"sn", "42", "", "text/plain; charset=utf-8"},
      {"msg", "caf\xC3\xA9 & more", "", "text/plain; charset=utf-8"},
      {"data", zip, "data.zip", "application/octet-stream"},
  };
  for (const Field& f : fields) {
    auto it = files.find(f.name);
    ASSERT_NE(it, files.end()) << f.name;
    EXPECT_EQ(it->second.content, f.content) << f.name;
    EXPECT_EQ(it->second.filename, f.filename) << f.name;
    EXPECT_EQ(it->second.content_type, f.type) << f.name;
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST(MultipartFormData, ProgressIsReportedAfterEveryKilobyte) {
  struct Case {
    size_t size;
    std::vector<std::pair<uint32_t, uint32_t>> reports;
  } cases[] = {
      {1024, {{1024, 1024}}},
      {1025, {{1024, 1025}, {1025, 1025}}},
      {3000, {{1024, 3000}, {2048, 3000}, {3000, 3000}}},
  };
  LoopbackHttpServer server;
  size_t received = 0;
  server.server().Post("/up", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.files.empty() ? 0 : req.files.begin()->second.content.size();
    res.set_content("OK", "text/plain");
  });
  CKelHttpServer http;
  qs::test::OpenLoopback(http, server.Start());
  for (const Case& c : cases) {
    CKelHttpMultipartFormData form;
    FillToSize(form, c.size);
    RecordingProgress progress;
    WString reply;
    ASSERT_TRUE(http.Request(u"/up", form, reply, &progress)) << c.size;
    EXPECT_EQ(progress.reports, c.reports) << c.size;
    EXPECT_GT(received, 0u);
  }
}

TEST(MultipartFormData, SinkThatCancelsStopsTheUploadAfterOnePieceAndTheRequestIsEnded) {
  for (int32_t answer : {1, -1}) {
    RecordingGlobal log;
    RawHttpPeer peer(kOkReply);
    CKelHttpServer http;
    qs::test::OpenLoopback(http, peer.port());
    CKelHttpMultipartFormData form;
    FillToSize(form, 5000);
    RecordingProgress progress(1, answer);
    WString reply;
    EXPECT_FALSE(http.Request(u"/up", form, reply, &progress));
    EXPECT_EQ(progress.reports, (std::vector<std::pair<uint32_t, uint32_t>>{{1024, 5000}}));
    // The peer got the first piece and then saw the request abandoned.
    EXPECT_EQ(peer.Body(), BodyOf(form).substr(0, 1024));
    EXPECT_EQ(log.Utf8Lines(), (std::vector<std::string>{"User canceled KelHttpWriteFile", "HttpEndRequest failed",
                                                   "SendRequest failed!"}));
  }
}

TEST(MultipartFormData, SendingTwiceSendsTheSameBytesWithOneDelimiter) {
  std::vector<std::string> bodies;
  for (int i = 0; i < 2; ++i) bodies.emplace_back();
  CKelHttpMultipartFormData form;
  form.AddField(u"a", u"1");
  for (std::string& seen : bodies) {
    RawHttpPeer peer(kOkReply);
    CKelHttpServer http;
    qs::test::OpenLoopback(http, peer.port());
    WString reply;
    ASSERT_TRUE(http.Request(u"/up", form, reply, nullptr));
    seen = peer.Body();
  }
  std::string b = WideToUtf8(form.GetBoundary());
  EXPECT_EQ(bodies[0], TextPart(b, "a", "1") + Closing(b));
  EXPECT_EQ(bodies[1], bodies[0]);
}
