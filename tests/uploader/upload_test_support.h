// What the upload engine's tests share: a progress channel that records
// every report in order and can ask to stop at a chosen report, a web
// server on 127.0.0.1 that publishes a server list, answers logins and
// uploads and records every request, and the fake book dressed with
// web-share settings pointing at that server.
#pragma once

#include <httplib.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/qs_host.h"
#include "crypto/password.h"
#include "platform/registry.h"
#include "tests/http/loopback_server.h"
#include "tests/support/fake_host.h"
#include "tests/support/test_env.h"
#include "host/server_list_url.h"

namespace qs::test {

// The channel: each report becomes one line, "status: text", "error: text",
// "warning: text", "detail: 3/7", "master: 1/2", "complete".
class RecordingEvents final : public host::IQSBookWebUploaderEvents {
 public:
  platform::HRESULT QueryInterface(const platform::IID& iid, void** out) override {
    *out = iid == platform::IID_IUnknown ? this : nullptr;
    return *out ? platform::S_OK : platform::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }

  int32_t ClearMessages() override {
    Add("clear");
    return 0;
  }
  int64_t OnMasterProgress(int32_t pos, int32_t max) override {
    return Add("master: " + std::to_string(pos) + "/" + std::to_string(max));
  }
  int64_t OnDetailProgress(int32_t pos, int32_t max) override {
    ++detail_reports;
    if (record_detail) return Add("detail: " + std::to_string(pos) + "/" + std::to_string(max));
    return 0;
  }
  int64_t OnStatus(const platform::WString& t) override { return Add("status: " + platform::WideToUtf8(t)); }
  int64_t OnError(const platform::WString& t) override { return Add("error: " + platform::WideToUtf8(t)); }
  int64_t OnWarning(const platform::WString& t) override { return Add("warning: " + platform::WideToUtf8(t)); }
  int64_t Complete() override { return Add("complete"); }
  bool IsCanceled() override {
    ++cancel_polls;
    return cancel_when && cancel_when(*this);
  }

  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }
  bool Has(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }

  std::vector<std::string> lines;
  bool record_detail = true;
  int detail_reports = 0;
  int cancel_polls = 0;
  // Asked at every poll; true means the desktop application asks to stop.
  std::function<bool(const RecordingEvents&)> cancel_when;

 private:
  int64_t Add(std::string line) {
    lines.push_back(std::move(line));
    return 0;
  }
};

// One request the test server received.
struct ReceivedRequest {
  std::string path;
  std::map<std::string, std::string> fields;  // every form field, files included
  std::string file_name;                      // of the "data" part
};

// The web server of the tests: serves /qsweb/serverlist.xml listing
// `listed_host`, answers logins and uploads with a status block and
// records every POST. Replies can be replaced per test.
class TestWebServer {
 public:
  TestWebServer() {
    auto& s = http_.server();
    s.Get("/qsweb/serverlist.xml", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      res.set_content("<?xml version=\"1.0\"?>\n<QSWebServerList>\n  <QSWebServer Host=\"" + listed_host +
                          "\" Port=\"80\" Description=\"test\"/>\n</QSWebServerList>\n",
                      "text/xml");
    });
    s.Post("/qsweb/api/login.jsp", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(Record(req), "text/html");
    });
    s.Post("/qsweb/api/upload.jsp", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(Record(req), "text/html");
    });
    port_ = http_.Start();
  }

  static std::string Status(const std::string& status) {
    return "<html><body><!--QSStatusBegin" + status + "QSStatusEnd--></body></html>";
  }

  uint16_t port() const { return port_; }
  std::string ListUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/qsweb/serverlist.xml"; }

  std::vector<ReceivedRequest> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<ReceivedRequest> Uploads() {
    std::vector<ReceivedRequest> out;
    for (auto& r : Requests())
      if (r.path == "/qsweb/api/upload.jsp") out.push_back(r);
    return out;
  }

  std::string listed_host = "127.0.0.1";
  // The reply to the nth POST (counting from 1, login included).
  std::function<std::string(int nth, const ReceivedRequest&)> reply = [](int, const ReceivedRequest&) {
    return Status("OK");
  };

 private:
  std::string Record(const httplib::Request& req) {
    ReceivedRequest r;
    r.path = req.path;
    for (const auto& [k, v] : req.params) r.fields[k] = v;
    for (const auto& [k, f] : req.files) {
      r.fields[k] = f.content;
      if (k == "data") r.file_name = f.filename;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(r);
    return reply(static_cast<int>(requests_.size()), r);
  }

  LoopbackHttpServer http_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
};

// Points this process's server-list address at `url` (per user, through
// the registry value), as an operator would.
inline void SetServerListUrl(const std::string& url) {
  platform::RegKey key;
  key.Create(platform::HKEY_CURRENT_USER, kWorkerSettingsKey);
  key.SetString(kServerListUrlValue, platform::Utf8ToWide(url));
}

// The stored form of a password, as the desktop side keeps it.
inline std::string StoredPassword(const std::string& clear) {
  platform::WString stored;
  EncryptStoredPassword(platform::Utf8ToWide(clear), &stored);
  return platform::WideToUtf8(stored);
}

// Web-share settings for `server`, with `password` stored encrypted.
inline void ShareWith(FakeHost& host, const TestWebServer& server, const std::string& password = "s3cret&pw=1") {
  host.SetParam("Host", "127.0.0.1");
  host.SetParam("HostPort", std::to_string(server.port()));
  host.SetParam("UserName", "reader");
  host.SetParam("Password", StoredPassword(password));
  host.SetWebBookGuid("{6F1D2E3C-0000-4000-8000-00000000B00C}");
}

// The entries of an archive, read back with unzip: name -> bytes. Empty
// when the bytes are not a valid archive (unzip -t fails).
inline std::map<std::string, std::string> UnzipEntries(const std::string& zip_bytes) {
  TempDir dir;
  std::string zip = dir.File("data.zip");
  WriteFileBytes(zip, zip_bytes);
  std::map<std::string, std::string> out;
  if (std::system(("unzip -tqq '" + zip + "' >/dev/null 2>&1").c_str()) != 0) return out;
  std::string out_dir = dir.File("x");
  if (std::system(("unzip -qq -o '" + zip + "' -d '" + out_dir + "' >/dev/null 2>&1").c_str()) != 0) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out_dir))
    if (e.is_regular_file())
      out[std::filesystem::relative(e.path(), out_dir).string()] = ReadFileBytes(e.path());
  return out;
}

}  // namespace qs::test
