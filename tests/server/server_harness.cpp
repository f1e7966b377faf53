// The in-process server, client helpers and ZIP inputs of the server tests.
#include "tests/server/server_harness.h"
#include "tests/support/bounded_wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "crypto/md5.h"
#include "http/multipart_format.h"
#include "platform/wide.h"
#include "server/auth/user_accounts.h"
#include "server/pages/status_block.h"
#include "server/store/pg_connection.h"
#include "sqlite/sqlite_db.h"
#include "zip/kel_zip_file.h"

namespace fs = std::filesystem;

namespace qs::test {

CRunningServer::CRunningServer(const std::function<void(server::QSServerOptions&)>& adjust)
    : data_dir_((temp_.path() / "data").string()), location_(data_dir_, database_.uri()) {
  Start(adjust);
}

CRunningServer::CRunningServer(const server::QSStoreLocation& shared,
                               const std::function<void(server::QSServerOptions&)>& adjust)
    : data_dir_(shared.data_dir), location_(shared) {
  Start(adjust);
}

void CRunningServer::Start(const std::function<void(server::QSServerOptions&)>& adjust) {
  server::QSServerOptions options;
  options.data_dir = location_.data_dir;
  options.database = location_.database;
  options.port = 0;
  options.log_sink = [this](const std::string& line) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.push_back(line);
  };
  if (adjust) adjust(options);
  server_ = std::make_unique<server::CQSWebServer>(options);
  std::string error;
  if (!server_->Open(&error)) {
    std::fprintf(stderr, "server did not open: %s\n", error.c_str());
    std::abort();
  }
  thread_ = std::thread([this] { server_->Run(); });
}

CRunningServer::~CRunningServer() {
  server_->Stop();
  thread_.join();
}

std::unique_ptr<httplib::Client> CRunningServer::Client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port());
  client->set_connection_timeout(Scaled(std::chrono::seconds(10)));
  client->set_read_timeout(Scaled(std::chrono::seconds(60)));
  client->set_write_timeout(Scaled(std::chrono::seconds(60)));
  return client;
}

std::unique_ptr<server::IServerStore> CRunningServer::OpenStore() const {
  server::QSStores stores;
  std::string error;
  if (!server::OpenServerStores(location_.database, location_.data_dir, &stores, &error)) {
    std::fprintf(stderr, "cannot open the store: %s\n", error.c_str());
    std::abort();
  }
  return std::move(stores.store);
}

bool RunSqlBehindServer(const CRunningServer& server, const std::string& file, const std::string& sql) {
  const server::QSStoreLocation location = server.store_location();
  if (!location.database.empty()) {
    server::pg::CConnection conn;
    std::string error;
    if (!conn.Open(location.database, &error) || !conn.RunScript(sql.c_str())) {
      std::fprintf(stderr, "cannot run %s: %s %s\n", sql.c_str(), error.c_str(), conn.LastError().c_str());
      return false;
    }
    return true;
  }
  sqlite::CQSDatabase db;
  if (!db.Open(location.data_dir + "/" + file, false) || !db.Exec(sql.c_str())) {
    std::fprintf(stderr, "cannot run %s: %s\n", sql.c_str(), db.LastError().c_str());
    return false;
  }
  return true;
}

void CRunningServer::AddUser(const std::string& name, const std::string& password, server::QSUserRole role) {

  std::string error;
  if (!server::AddServerUser(store_location(), name, password, &error, kTestIterations, role)) {
    std::fprintf(stderr, "cannot add %s: %s\n", name.c_str(), error.c_str());
    std::abort();
  }
}

std::vector<std::string> CRunningServer::LogLines() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return log_;
}

std::string LoginBody(const std::string& user, const std::string& password) {
  return "method=login&user=" + MsgText({{"", user}}).substr(1) + "&password=" + MsgText({{"", password}}).substr(1);
}

QSLoginReply LogInReply(httplib::Client& client, const std::string& user, const std::string& password) {
  auto result = client.Post("/qsweb/api/login.jsp", LoginBody(user, password), "application/x-www-form-urlencoded");
  QSLoginReply reply;
  if (!result) return reply;
  reply.status = result->status;
  reply.status_text = StatusOf(result);
  reply.set_cookie = result->get_header_value("Set-Cookie");
  if (result->status == 200) reply.cookie = reply.set_cookie.substr(0, reply.set_cookie.find(';'));
  return reply;
}

std::string LogIn(httplib::Client& client, const std::string& user, const std::string& password) {
  return LogInReply(client, user, password).cookie;
}

std::pair<std::string, std::string> UploadBody(const QSTestUpload& u) {
  platform::WString boundary = MakeMultipartBoundary();
  platform::WString text;
  auto field = [&](const char16_t* name, const std::string& value) {
    text += FillMultipartTemplate(kMultipartTextPartTemplate, boundary, name, platform::Utf8ToWide(value));
  };
  field(u"guid", u.guid);
  field(u"sn", u.sn);
  field(u"msgtype", u.msgtype);
  field(u"msg", u.msg);
  std::string body;
  if (u.zip) {
    field(u"md5", u.md5.empty() ? Md5Text(*u.zip) : u.md5);
    body = platform::WideToUtf8(text) +
           platform::WideToUtf8(FillMultipartTemplate(kMultipartFilePartHeaderTemplate, boundary, u"data", u"data.zip")) +
           *u.zip + "\r\n";
  } else {
    body = platform::WideToUtf8(text);
  }
  body += platform::WideToUtf8(FillMultipartTemplate(kMultipartClosingTemplate, boundary));
  return {body, "multipart/form-data; boundary=" + platform::WideToUtf8(boundary)};
}

httplib::Result PostUpload(httplib::Client& client, const std::string& cookie, const QSTestUpload& upload) {
  auto [body, type] = UploadBody(upload);
  httplib::Headers headers;
  if (!cookie.empty()) headers.emplace("Cookie", cookie);
  return client.Post("/qsweb/api/upload.jsp", headers, body, type);
}

int ConnectFrom(int port, const std::string& from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Gunzip(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    size_t had = out.size();
    out.resize(had + (1 << 20));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + had);
    z.avail_out = 1 << 20;
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    // Without output room used up, inflate stopped for want of input.
    if (rc == Z_OK && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<damaged>";
}

std::string RawRequest(int port, const std::string& request, const std::string& from) {
  int fd = ConnectFrom(port, from);
  std::string reply;
  if (fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(30));
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  if (fd >= 0) close(fd);
  return reply;
}

std::string RawGet(int port, const std::string& target) {
  return RawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

std::string StatusOf(const httplib::Result& result) {
  if (!result) return "<none>";
  const std::string& b = result->body;
  size_t begin = b.find(server::kStatusBegin);
  if (begin == std::string::npos) return "<none>";
  begin += std::strlen(server::kStatusBegin);
  size_t end = b.find(server::kStatusEnd, begin);
  if (end == std::string::npos) return "<none>";
  return b.substr(begin, end - begin);
}

std::string MsgText(const std::vector<std::pair<std::string, std::string>>& fields) {
  static const char kHex[] = "0123456789ABCDEF";
  auto escape = [](const std::string& s) {
    std::string out;
    for (char ch : s) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out += ch;
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  };
  std::string text;
  for (const auto& [k, v] : fields) {
    if (!text.empty()) text += '&';
    text += escape(k) + "=" + escape(v);
  }
  return text;
}

std::string Md5Text(const std::string& bytes) { return platform::WideToUtf8(Md5DigestText(bytes.data(), bytes.size())); }

std::string WriterZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir dir;
  std::string path = dir.File("data.zip");
  {
    CKelZipFile zip;
    if (!zip.Create(platform::Utf8ToWide(path))) std::abort();
    for (const auto& [name, bytes] : entries) {
      if (!zip.AddBuffer(platform::Utf8ToWide(name), bytes.data(), bytes.size())) std::abort();
    }
    zip.Close();
  }
  return ReadFileBytes(path);
}

namespace {

void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}

}  // namespace

std::string RawZip(const std::vector<QSRawZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, 0);  // stored
    Put32(out, 0x3A736DBD);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name + e.data;
    Put32(central, 0x02014B50);
    Put16(central, e.version_made_by);
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0x3A736DBD);
    Put32(central, crc);
    Put32(central, static_cast<uint32_t>(e.data.size()));
    Put32(central, static_cast<uint32_t>(e.data.size()));
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, e.external_attributes);
    Put32(central, offset);
    central += e.name;
  }
  uint32_t central_offset = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, central_offset);
  Put16(out, 0);
  return out;
}

std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::exists(root, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec) || it->is_regular_file(ec)) files.push_back(fs::relative(it->path(), root, ec).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qs::test
