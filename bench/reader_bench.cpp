// What one reading view costs as a book grows: books of 1,000, 4,000 and
// 16,000 pages (documentation-shaped: 20 parts of chapters of 25 pages,
// titles with a shared site ending) are put in the reference server's
// store, the server runs in this process on a loopback port, and the
// reading view of a page in the middle of the book is asked for again and
// again over one kept-alive connection, gzip accepted, as a browser asks.
// Prints per book the compressed bytes of the page, the median and 99th
// percentile of its time to first byte, and the first request's (which
// reads the tree), one "name value" line each.
//
//   reader_bench [--requests N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/http/qsweb_server.h"
#include "server/store/sqlite_server_store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string Guid(char kind, size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "%c%07zx-0000-0000-0000-000000000000", kind, n);
  return text;
}

// The book's tree: part folders, chapter folders, articles with content.
// Returns the GUID of the article in the middle.
std::string FillBook(qs::server::IServerStore& store, const std::string& book, size_t pages) {
  using qs::server::QSNodeRecord;
  const size_t kParts = 20, kPerChapter = 25;
  std::string middle;
  store.Atomically([&] {
    size_t page = 0;
    for (size_t p = 0; p < kParts; ++p) {
      std::string part = Guid('a', p);
      store.PutNode(book, QSNodeRecord{part, "", static_cast<int64_t>(p), 0, "Part " + std::to_string(p + 1), "", false, 0});
      size_t in_part = pages / kParts;
      for (size_t c = 0; c * kPerChapter < in_part; ++c) {
        std::string chapter = Guid('b', p * 1000 + c);
        store.PutNode(book, QSNodeRecord{chapter, part, static_cast<int64_t>(c), 1,
                                         "Chapter " + std::to_string(c + 1) + " \xE2\x80\x94 Big Docs 1.0", "", false, 0});
        store.SetNodeContent(book, chapter, true, 1000);
        for (size_t k = 0; k < kPerChapter && c * kPerChapter + k < in_part; ++k, ++page) {
          std::string guid = Guid('c', page);
          store.PutNode(book, QSNodeRecord{guid, chapter, static_cast<int64_t>(k), 1,
                                           "Section " + std::to_string(page) + " of the reference \xE2\x80\x94 Big Docs 1.0",
                                           "", false, 0});
          store.SetNodeContent(book, guid, true, 1000);
          if (page == pages / 2) middle = guid;
        }
      }
    }
    return true;
  });
  return middle;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Reply {
  int status = 0;
  size_t body = 0;
  double first_byte_us = 0;
};

// One GET on the kept connection `fd`.
Reply Get(int fd, const std::string& path) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip, deflate\r\n\r\n";
  Reply reply;
  auto start = Clock::now();
  if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return reply;
  std::string got;
  char buffer[65536];
  size_t head_end = std::string::npos, length = 0;
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return reply;
    if (got.empty()) reply.first_byte_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    got.append(buffer, static_cast<size_t>(n));
    if (head_end == std::string::npos) {
      head_end = got.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      reply.status = std::atoi(got.c_str() + 9);
      size_t at = got.find("Content-Length: ");
      if (at == std::string::npos || at > head_end) at = got.find("content-length: ");
      length = at != std::string::npos && at < head_end ? std::strtoull(got.c_str() + at + 16, nullptr, 10) : 0;
    }
    if (got.size() >= head_end + 4 + length) break;
  }
  reply.body = length;
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  size_t requests = 200;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--requests") == 0) requests = std::strtoull(argv[++i], nullptr, 10);
  }
  int status = 0;
  for (size_t pages : {1000, 4000, 16000}) {
    fs::path dir = fs::temp_directory_path() / ("reader_bench." + std::to_string(getpid()) + "." + std::to_string(pages));
    fs::create_directories(dir);
    const std::string book = "d0000000-0000-0000-0000-000000000000";
    std::string middle;
    {
      qs::server::CSqliteServerStore store;
      std::string error;
      if (!store.Open(dir.string(), &error)) {
        std::fprintf(stderr, "reader_bench: %s\n", error.c_str());
        return 1;
      }
      store.AddUser("bench", "pbkdf2-sha256$1000$00$00");
      auto user = store.FindUser("bench");
      store.ClaimBook(book, user ? user->id : 1);
      store.SetBookTitle(book, "Big Docs");
      middle = FillBook(store, book, pages);
    }
    qs::server::QSServerOptions options;
    options.data_dir = dir.string();
    options.port = 0;
    options.log_sink = [](const std::string&) {};
    qs::server::CQSWebServer server(options);
    std::string error;
    if (!server.Open(&error)) {
      std::fprintf(stderr, "reader_bench: %s\n", error.c_str());
      return 1;
    }
    std::thread run([&] { server.Run(); });
    int fd = Connect(server.port());
    std::string path = "/books/" + book + "/read/" + middle + "/";
    Reply cold = Get(fd, path);
    std::vector<double> times;
    size_t bytes = 0;
    for (size_t r = 0; r < requests; ++r) {
      Reply reply = Get(fd, path);
      if (reply.status != 200) {
        std::fprintf(stderr, "reader_bench: %s answered %d\n", path.c_str(), reply.status);
        status = 1;
        break;
      }
      bytes = reply.body;
      times.push_back(reply.first_byte_us);
    }
    close(fd);
    server.Stop();
    run.join();
    fs::remove_all(dir);
    if (times.empty()) continue;
    std::sort(times.begin(), times.end());
    std::printf("pages_%zu %zu\nbytes_%zu %zu\nmedian_us_%zu %.1f\np99_us_%zu %.1f\ncold_us_%zu %.1f\n", pages, pages,
                pages, bytes, pages, times[times.size() / 2], pages,
                times[std::min(times.size() - 1, times.size() * 99 / 100)], pages, cold.first_byte_us);
  }
  return status;
}
