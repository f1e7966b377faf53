// Answering a stored file: validators and 304, caching headers, byte
// ranges and gzip, decided from a table of requests; and the compressed
// copies in a real cache folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "server/files/file_reply.h"
#include "server/files/gzip_variant.h"
#include "tests/server/server_harness.h"

using namespace qs::server;

namespace {

// Sun, 06 Nov 1994 08:49:37 GMT and 5 ns.
constexpr int64_t kModified = 784111777;
const QSFileFacts kPage{1000, kModified * 1000000000 + 5, 0x2a, "text/html; charset=utf-8"};
const QSFileFacts kImage{1000, kModified * 1000000000 + 5, 0x2a, "image/png"};
const char kTag[] = "\"3e8-ae1b981bc490a05-2a\"";
const char kGzipTag[] = "\"3e8-ae1b981bc490a05-2a-gz\"";
const char kDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";

QSRequestHeaders Req(std::string method = "GET", std::string if_none_match = "", std::string if_modified_since = "",
                     std::string if_range = "", std::string range = "", std::string accept_encoding = "") {
  return {method, if_none_match, if_modified_since, if_range, range, accept_encoding};
}

}  // namespace

TEST(FileReply, RequestHeadersDecideStatusHeadersAndBytes) {
  struct Case {
    const char* what;
    QSFileFacts file;
    QSRequestHeaders request;
    int status;
    const char* etag;
    const char* content_range;  // "" for none
    const char* encoding;       // "" for none
    uint64_t first, length;
    bool body;
  } cases[] = {
      {"plain GET", kImage, Req(), 200, kTag, "", "", 0, 1000, true},
      {"HEAD", kImage, Req("HEAD"), 200, kTag, "", "", 0, 1000, false},
      {"tag matches", kImage, Req("GET", kTag), 304, kTag, "", "", 0, 0, false},
      {"weak tag in a list", kImage, Req("GET", "\"x\", W/\"3e8-ae1b981bc490a05-2a\""), 304, kTag, "", "", 0, 0, false},
      {"star", kImage, Req("GET", "*"), 304, kTag, "", "", 0, 0, false},
      {"other tag", kImage, Req("GET", "\"3e8-ae1b981bc490a05-2b\""), 200, kTag, "", "", 0, 1000, true},
      {"other tag wins over a date", kImage, Req("GET", "\"x\"", kDate), 200, kTag, "", "", 0, 1000, true},
      {"not modified since", kImage, Req("GET", "", kDate), 304, kTag, "", "", 0, 0, false},
      {"modified since", kImage, Req("GET", "", "Sun, 06 Nov 1994 08:49:36 GMT"), 200, kTag, "", "", 0, 1000, true},
      {"obsolete date form", kImage, Req("GET", "", "Sunday, 06-Nov-94 08:49:37 GMT"), 200, kTag, "", "", 0, 1000, true},
      {"range", kImage, Req("GET", "", "", "", "bytes=10-19"), 206, kTag, "bytes 10-19/1000", "", 10, 10, true},
      {"open range", kImage, Req("GET", "", "", "", "bytes=990-"), 206, kTag, "bytes 990-999/1000", "", 990, 10, true},
      {"range past the end is cut", kImage, Req("GET", "", "", "", "bytes=995-2000"), 206, kTag, "bytes 995-999/1000", "",
       995, 5, true},
      {"suffix", kImage, Req("GET", "", "", "", "bytes=-3"), 206, kTag, "bytes 997-999/1000", "", 997, 3, true},
      {"suffix longer than the file", kImage, Req("GET", "", "", "", "bytes=-5000"), 206, kTag, "bytes 0-999/1000", "", 0,
       1000, true},
      {"start past the end", kImage, Req("GET", "", "", "", "bytes=1000-"), 416, kTag, "bytes */1000", "", 0, 0, false},
      {"empty suffix", kImage, Req("GET", "", "", "", "bytes=-0"), 416, kTag, "bytes */1000", "", 0, 0, false},
      {"several ranges: the whole file", kImage, Req("GET", "", "", "", "bytes=0-1,5-9"), 200, kTag, "", "", 0, 1000, true},
      {"malformed range", kImage, Req("GET", "", "", "", "bytes=9-1"), 200, kTag, "", "", 0, 1000, true},
      {"other unit", kImage, Req("GET", "", "", "", "lines=1-2"), 200, kTag, "", "", 0, 1000, true},
      {"range for HEAD is ignored", kImage, Req("HEAD", "", "", "", "bytes=0-1"), 200, kTag, "", "", 0, 1000, false},
      {"if-range matches", kImage, Req("GET", "", "", kTag, "bytes=0-1"), 206, kTag, "bytes 0-1/1000", "", 0, 2, true},
      {"if-range by date", kImage, Req("GET", "", "", kDate, "bytes=0-1"), 206, kTag, "bytes 0-1/1000", "", 0, 2, true},
      {"if-range stale", kImage, Req("GET", "", "", "\"old\"", "bytes=0-1"), 200, kTag, "", "", 0, 1000, true},
      {"gzip taken", kPage, Req("GET", "", "", "", "", "br, gzip"), 200, kGzipTag, "", "gzip", 0, 1000, true},
      {"gzip with weight", kPage, Req("GET", "", "", "", "", "gzip;q=0.5"), 200, kGzipTag, "", "gzip", 0, 1000, true},
      {"gzip refused", kPage, Req("GET", "", "", "", "", "gzip;q=0, *"), 200, kTag, "", "", 0, 1000, true},
      {"any coding", kPage, Req("GET", "", "", "", "", "*"), 200, kGzipTag, "", "gzip", 0, 1000, true},
      {"no gzip for a range", kPage, Req("GET", "", "", "", "bytes=0-1", "gzip"), 206, kTag, "bytes 0-1/1000", "", 0, 2,
       true},
      {"no gzip for images", kImage, Req("GET", "", "", "", "", "gzip"), 200, kTag, "", "", 0, 1000, true},
      {"no gzip for tiny files", {100, 0, 1, "text/css"}, Req("GET", "", "", "", "", "gzip"), 200, "\"64-0-1\"", "", "",
       0, 100, true},
      {"the identity tag revalidates a page", kPage, Req("GET", kTag, "", "", "", "gzip"), 304, kGzipTag, "", "", 0, 0,
       false},
      {"and so does the compressed one", kPage, Req("GET", kGzipTag), 304, kTag, "", "", 0, 0, false},
  };
  for (const auto& c : cases) {
    QSFileReply r = DecideFileReply(c.file, c.request);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.Header("ETag"), c.etag) << c.what;
    EXPECT_EQ(r.Header("Content-Range"), c.content_range) << c.what;
    EXPECT_EQ(r.Header("Content-Encoding"), c.encoding) << c.what;
    EXPECT_EQ(r.gzip, std::string(c.encoding) == "gzip") << c.what;
    EXPECT_EQ(r.send_body, c.body) << c.what;
    if (c.body) {
      EXPECT_EQ(r.first, c.first) << c.what;
      EXPECT_EQ(r.length, c.length) << c.what;
    }
    EXPECT_EQ(r.Header("Last-Modified"), HttpDate(c.file.mtime_ns / 1000000000)) << c.what;
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache") << c.what;
    EXPECT_EQ(r.Header("Vary"), c.file.content_type.rfind("text/", 0) == 0 ? "Accept-Encoding" : "") << c.what;
    EXPECT_EQ(r.Header("Content-Type"), r.status == 304 ? "" : c.file.content_type) << c.what;
  }
}

TEST(FileReply, DatesAreImfFixdates) {
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(HttpDate(kModified), kDate);
  EXPECT_EQ(ParseHttpDate(kDate), kModified);
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun, 06 Xyz 1994 08:49:37 GMT",
                          "Sun Nov  6 08:49:37 1994"})
    EXPECT_EQ(ParseHttpDate(bad), -1) << bad;
}

namespace {

std::string ReadFd(int fd) {
  std::string out;
  char buf[4096];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

}  // namespace

TEST(GzipVariant, MadeOnceKeptByTagAndOnlyWhenSmaller) {
  qs::test::TempDir temp;
  std::string page;
  for (int i = 0; i < 200; ++i) page += "<p>line " + std::to_string(i) + "</p>\n";
  qs::test::WriteFileBytes(temp.File("page.html"), page);
  qs::server::CServedFile source;
  ASSERT_TRUE(source.Open(temp.path().string(), "page.html"));
  QSFileFacts facts;
  ASSERT_TRUE(FileFactsOf(source.fd(), "text/html", &facts));
  std::string cache = temp.File("cache/book/node");

  CServedFile first;
  ASSERT_TRUE(GzipVariant(source.fd(), facts, cache, &first));
  EXPECT_LT(first.size(), page.size());
  EXPECT_EQ(qs::test::Gunzip(ReadFd(first.fd())), page);
  std::string tag = FileETag(facts);
  EXPECT_EQ(qs::test::FilesBelow(cache), std::vector<std::string>{tag.substr(1, tag.size() - 2) + ".gz"});

  // The second request takes the kept copy: an unreadable source would
  // otherwise fail.
  CServedFile again;
  ASSERT_TRUE(GzipVariant(-1, facts, cache, &again));
  EXPECT_EQ(ReadFd(again.fd()), ReadFd(first.fd()));

  // Bytes that do not pack are sent as they are.
  std::string noise(4096, '\0');
  uint32_t x = 7;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  qs::test::WriteFileBytes(temp.File("noise.txt"), noise);
  CServedFile noisy;
  ASSERT_TRUE(noisy.Open(temp.path().string(), "noise.txt"));
  QSFileFacts noise_facts;
  ASSERT_TRUE(FileFactsOf(noisy.fd(), "text/plain", &noise_facts));
  CServedFile none;
  EXPECT_FALSE(GzipVariant(noisy.fd(), noise_facts, cache, &none));

  QSFileReply reply = DecideFileReply(noise_facts, Req("GET", "", "", "", "", "gzip"));
  ASSERT_TRUE(reply.gzip);
  SettleGzip(&reply, noise_facts, std::nullopt);
  EXPECT_FALSE(reply.gzip);
  EXPECT_EQ(reply.Header("Content-Encoding"), "");
  EXPECT_EQ(reply.Header("ETag"), FileETag(noise_facts));
  EXPECT_EQ(reply.length, noise.size());
}
