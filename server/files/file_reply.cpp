// Status, headers and byte range for a stored file, from its facts and the
// request's headers.
#include "server/files/file_reply.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace qs::server {
namespace {

// Files this small gain nothing worth a second file from compression.
constexpr uint64_t kMinCompressedSize = 256;

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string item = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) items.push_back(item);
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// The opaque part of an entity tag, without W/ (weak comparison).
std::string Opaque(const std::string& tag) { return tag.rfind("W/", 0) == 0 ? tag.substr(2) : tag; }

bool NoneMatchHits(const std::string& header, const std::vector<std::string>& tags) {
  for (const auto& item : SplitList(header)) {
    if (item == "*") return true;
    for (const auto& tag : tags) {
      if (Opaque(item) == tag) return true;
    }
  }
  return false;
}

bool ParseDecimal(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

enum class RangeAsk { kWhole, kPart, kUnsatisfiable };

// One "bytes=" range of a file of `size` bytes; anything but one
// well-formed byte range asks for the whole file.
RangeAsk ParseRange(const std::string& header, uint64_t size, uint64_t* first, uint64_t* last) {
  std::string h = Trim(header);
  if (Lower(h.substr(0, 6)) != "bytes=") return RangeAsk::kWhole;
  std::string spec = Trim(h.substr(6));
  if (spec.find(',') != std::string::npos) return RangeAsk::kWhole;
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return RangeAsk::kWhole;
  std::string a = Trim(spec.substr(0, dash)), b = Trim(spec.substr(dash + 1));
  uint64_t x = 0, y = 0;
  if (a.empty()) {  // the last y bytes
    if (!ParseDecimal(b, &y)) return RangeAsk::kWhole;
    if (y == 0 || size == 0) return RangeAsk::kUnsatisfiable;
    *first = y >= size ? 0 : size - y;
    *last = size - 1;
    return RangeAsk::kPart;
  }
  if (!ParseDecimal(a, &x) || (!b.empty() && (!ParseDecimal(b, &y) || y < x))) return RangeAsk::kWhole;
  if (x >= size) return RangeAsk::kUnsatisfiable;
  *first = x;
  *last = b.empty() || y >= size ? size - 1 : y;
  return RangeAsk::kPart;
}

}  // namespace

bool AcceptsGzip(const std::string& header) {
  bool star = false, gzip = false, gzip_named = false;
  for (const auto& item : SplitList(header)) {
    size_t semi = item.find(';');
    std::string coding = Lower(Trim(item.substr(0, semi)));
    bool refused = false;
    if (semi != std::string::npos) {
      std::string param = Lower(Trim(item.substr(semi + 1)));
      if (param.rfind("q=", 0) == 0) {
        std::string q = Trim(param.substr(2));
        refused = q.find_first_not_of("0.") == std::string::npos;
      }
    }
    if (coding == "gzip" || coding == "x-gzip") {
      gzip_named = true;
      gzip = !refused;
    } else if (coding == "*") {
      star = !refused;
    }
  }
  return gzip_named ? gzip : star;
}


bool FileFactsOf(int fd, const std::string& content_type, QSFileFacts* facts) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return false;
  facts->size = static_cast<uint64_t>(st.st_size);
  facts->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  facts->inode = static_cast<uint64_t>(st.st_ino);
  facts->content_type = content_type;
  return true;
}

std::string QSFileReply::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return {};
}

bool IsCompressibleType(const std::string& content_type) {
  std::string type = Lower(Trim(content_type.substr(0, content_type.find(';'))));
  for (const char* t : {"text/html", "text/css", "text/plain", "text/javascript", "application/javascript",
                        "image/svg+xml", "application/json", "text/xml", "application/xml"}) {
    if (type == t) return true;
  }
  return false;
}

std::string FileETag(const QSFileFacts& file) {
  char tag[80];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(file.size),
                static_cast<unsigned long long>(file.mtime_ns), static_cast<unsigned long long>(file.inode));
  return tag;
}

std::string GzipETag(const QSFileFacts& file) {
  std::string tag = FileETag(file);
  return tag.insert(tag.size() - 1, "-gz");
}

std::string HttpDate(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

int64_t ParseHttpDate(const std::string& text) {
  // IMF-fixdate only; a date in the obsolete forms is ignored, which costs
  // that client a full reply, never a wrong 304.
  char day[4] = {}, month[4] = {}, zone[4] = {};
  int d = 0, y = 0, h = 0, m = 0, s = 0, used = 0;
  if (std::sscanf(text.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %3s%n", day, &d, month, &y, &h, &m, &s, zone, &used) !=
          8 ||
      static_cast<size_t>(used) != text.size() || std::string(zone) != "GMT" || std::string(day).size() != 3)
    return -1;
  if (text.size() != 29 || text[3] != ',') return -1;
  int mon = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::string(month) == kMonths[i]) mon = i;
  }
  if (mon < 0 || d < 1 || d > 31 || h > 23 || m > 59 || s > 60) return -1;
  struct tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return static_cast<int64_t>(timegm(&tm));
}

QSFileReply DecideFileReply(const QSFileFacts& file, const QSRequestHeaders& request) {
  QSFileReply reply;
  bool compressible = IsCompressibleType(file.content_type);
  bool ranged = !request.range.empty() && request.method == "GET";
  std::string etag = FileETag(file);
  int64_t modified = file.mtime_ns / 1000000000;
  std::string last_modified = HttpDate(modified);
  // A range is served from the file as stored; compressed copies go out
  // whole only.
  bool gzip = compressible && !ranged && file.size >= kMinCompressedSize && AcceptsGzip(request.accept_encoding);

  reply.headers = {{"ETag", gzip ? GzipETag(file) : etag},
                   {"Last-Modified", last_modified},
                   {"Cache-Control", "no-cache"},
                   {"Accept-Ranges", "bytes"}};
  if (compressible) reply.headers.emplace_back("Vary", "Accept-Encoding");

  bool not_modified = false;
  if (!request.if_none_match.empty()) {
    not_modified = NoneMatchHits(request.if_none_match, {etag, GzipETag(file)});
  } else if (!request.if_modified_since.empty()) {
    int64_t since = ParseHttpDate(request.if_modified_since);
    not_modified = since >= 0 && modified <= since;
  }
  if (not_modified) {
    reply.status = 304;
    reply.send_body = false;
    return reply;
  }
  reply.headers.emplace_back("Content-Type", file.content_type);

  uint64_t first = 0, last = 0;
  RangeAsk ask = ranged ? ParseRange(request.range, file.size, &first, &last) : RangeAsk::kWhole;
  // If-Range: the range holds only for the version it names.
  if (ask != RangeAsk::kWhole && !request.if_range.empty() && request.if_range != etag &&
      request.if_range != last_modified)
    ask = RangeAsk::kWhole;
  switch (ask) {
    case RangeAsk::kUnsatisfiable:
      reply.status = 416;
      reply.send_body = false;
      reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file.size));
      return reply;
    case RangeAsk::kPart:
      reply.status = 206;
      reply.first = first;
      reply.length = last - first + 1;
      reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                      std::to_string(file.size));
      break;
    case RangeAsk::kWhole:
      reply.length = file.size;
      reply.gzip = gzip;
      if (gzip) reply.headers.emplace_back("Content-Encoding", "gzip");
      break;
  }
  reply.send_body = request.method != "HEAD";
  return reply;
}

void SettleGzip(QSFileReply* reply, const QSFileFacts& file, std::optional<uint64_t> compressed_size) {
  if (!reply->gzip) return;
  reply->first = 0;
  if (compressed_size) {
    reply->length = *compressed_size;
    return;
  }
  reply->gzip = false;
  reply->length = file.size;
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& [name, value] : reply->headers) {
    if (name == "Content-Encoding") continue;
    kept.emplace_back(name, name == "ETag" ? FileETag(file) : value);
  }
  reply->headers = std::move(kept);
}

}  // namespace qs::server
