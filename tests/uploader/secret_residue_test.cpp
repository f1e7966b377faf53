// What a login leaves in the worker's memory: once the engine is gone, no
// trace of the password or the proxy password may remain anywhere in this
// process's heap or writable memory, freed blocks included, in UTF-8, in
// UTF-16LE or as the login body escaped it. The server runs in a child
// process, so the only copies here are the worker's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "crypto/password.h"
#include "http/form_data.h"
#include "platform/secret.h"
#include "tests/support/memory_scan.h"
#include "tests/support/recording_global.h"
#include "tests/uploader/upload_test_support.h"
#include "uploader/qs_book_web_uploader.h"

namespace qs::test {
namespace {

// 44 characters each, with characters a form body escapes (a space, "&",
// "=", "+", "%", "/", "?", "#", "[", a letter outside ASCII): long enough
// that a copy survives the allocator's bookkeeping in a freed block.
constexpr char16_t kPassword[] = u"Qz7&k=P+%v/ ?#\u00e9Lm9~R!x$Y(w)J*4;N@u,Hb3_Tq8[G";
// The password as the login body carries it.
constexpr char kPasswordEscaped[] = "Qz7%26k%3DP%2B%25v%2F%20%3F%23%C3%A9Lm9~R!x$Y(w)J*4;N@u,Hb3_Tq8%5BG";
constexpr char16_t kProxyPassword[] = u"Px-9d\u00fcW=k&2+4%zQ r/Ts?#7vL~e!b8N$cF(h)3Jm@Kd";
static_assert(std::size(kPassword) == 45 && std::size(kProxyPassword) == 45);

// A copy shorter than this is not counted: 6 characters in UTF-16, which
// no other text of the run shares with these passwords.
constexpr size_t kShortestCopy = 12;

void PushUtf8(MaskedBytes& out, char16_t c) {
  if (c < 0x80) {
    out.Push(static_cast<uint8_t>(c));
  } else if (c < 0x800) {
    out.Push(static_cast<uint8_t>(0xC0 | (c >> 6)));
    out.Push(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.Push(static_cast<uint8_t>(0xE0 | (c >> 12)));
    out.Push(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.Push(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  }
}

// The forms a password may take in memory, built straight from the
// constants into masked bytes.
void AddForms(std::vector<MaskedBytes>& patterns, const std::string& name, const char16_t* password,
              const char* escaped) {
  MaskedBytes utf8(name + " in UTF-8"), utf16(name + " in UTF-16LE");
  for (const char16_t* p = password; *p; ++p) {
    PushUtf8(utf8, *p);
    utf16.Push(static_cast<uint8_t>(*p & 0xFF));
    utf16.Push(static_cast<uint8_t>(*p >> 8));
  }
  patterns.push_back(std::move(utf8));
  patterns.push_back(std::move(utf16));
  if (escaped) {
    MaskedBytes url(name + " URL-encoded");
    for (const char* p = escaped; *p; ++p) url.Push(static_cast<uint8_t>(*p));
    patterns.push_back(std::move(url));
  }
}

// The stored form of a password, made without leaving the clear text behind.
std::string Stored(const char16_t* clear) {
  platform::SecretWString secret(clear);
  platform::WString stored;
  EXPECT_TRUE(EncryptStoredPassword(secret, &stored));
  return platform::WideToUtf8(stored);
}

// The web server in a child process: the server list, and a login that
// answers "OK" only to the right user and password.
class ServerProcess {
 public:
  ServerProcess() {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      close(fds[0]);
      Serve(fds[1]);
    }
    close(fds[1]);
    if (read(fds[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    close(fds[0]);
  }
  ~ServerProcess() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  uint16_t port() const { return port_; }
  std::string ListUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/qsweb/serverlist.xml"; }

 private:
  [[noreturn]] static void Serve(int report) {
    LoopbackHttpServer http;
    auto& s = http.server();
    s.Get("/qsweb/serverlist.xml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<?xml version=\"1.0\"?>\n<QSWebServerList>\n  <QSWebServer Host=\"127.0.0.1\" Port=\"80\" "
                      "Description=\"test\"/>\n</QSWebServerList>\n",
                      "text/xml");
    });
    s.Post("/qsweb/api/login.jsp", [](const httplib::Request& req, httplib::Response& res) {
      bool ok = req.get_param_value("user") == "reader" &&
                req.get_param_value("password") == platform::WideToUtf8(kPassword);
      res.set_content(TestWebServer::Status(ok ? "OK" : "Wrong password"), "text/html");
    });
    uint16_t port = http.Start();
    if (write(report, &port, sizeof port) != sizeof port) _exit(1);
    close(report);
    for (;;) pause();
  }

  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

TEST(Secrets, NoCopyOfThePasswordsOutlivesTheEngineThatLoggedIn) {
  // Before anything else, so the child is a copy of a process without
  // threads.
  ServerProcess server;
  ASSERT_NE(server.port(), 0);
  RecordingGlobal global;
  SetServerListUrl(server.ListUrl());
  FakeHost host;
  host.SetParam("Host", "127.0.0.1");
  host.SetParam("HostPort", std::to_string(server.port()));
  host.SetParam("UserName", "reader");
  host.SetParam("Password", Stored(kPassword));
  // A proxy password reaches the session set-up, though no proxy is used.
  host.SetParam("ProxyServer", "proxy.invalid:3128");
  host.SetParam("ProxyPassword", Stored(kProxyPassword));
  host.SetWebBookGuid("{6F1D2E3C-0000-4000-8000-00000000B00C}");
  host.SetTracking(true);
  auto book = host.NewBook();
  ASSERT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));

  std::vector<MaskedBytes> patterns;
  AddForms(patterns, "password", kPassword, kPasswordEscaped);
  AddForms(patterns, "proxy password", kProxyPassword, nullptr);

  {
    RecordingEvents events;
    auto engine = std::make_unique<CQSBookWebUploader>(book.Get(), &events);
    ASSERT_TRUE(engine->InitParams()) << ::testing::PrintToString(events.lines);
    ASSERT_TRUE(engine->Login()) << ::testing::PrintToString(events.lines);
    // The search finds what is there: the engine holds both passwords, and
    // a login body and its UTF-8 value held here hold the other forms.
    CKelHttpFormData body;
    body.AddField(u"password", kPassword);
    platform::SecretString utf8 = platform::WideToUtf8Secret(kPassword);
    std::vector<MemoryFind> live = FindInOwnMemory(patterns, kShortestCopy);
    for (const char* form : {"password in UTF-16LE", "password in UTF-8", "password URL-encoded",
                             "proxy password in UTF-16LE"})
      EXPECT_TRUE(Found(live, form)) << form << " not found while in use";
  }

  std::vector<MemoryFind> left = FindInOwnMemory(patterns, kShortestCopy);
  EXPECT_TRUE(left.empty()) << DescribeFinds(left);
}

}  // namespace
}  // namespace qs::test
