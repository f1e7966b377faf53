// Upload of one attachment entry to a running qsweb-server, the way the
// worker sends it: the file packed as the entry's archive, the multipart
// form of guid, sn, msgtype, msg, md5 and data, posted through
// CKelHttpServer in 1,024-byte pieces on a logged-in session. Each round
// sends it three ways, in turn so that all see the same machine load:
//   ours     progress going nowhere (the worker without a window)
//   curl     the curl tool posting the same body bytes with --data-binary
//            on a session of its own (the cookie jar run.sh logged in with)
//   window   a report after every piece to a live progress window in
//            another process, which reads the two values as the desktop
//            side does (CUploaderEvents, as the worker reports)
// The first send applies the entry; the server answers the later ones,
// which carry the same entry, without applying it again, so every timed
// send costs the server the same. Every reply must be "OK".
//
//   entry_upload_bench --port P --user NAME --cookie-jar FILE --file F
//                      --work DIR [--rounds N]      (password on stdin)
//
// Prints one JSON object: the body size and the MB/s (10^6 bytes) of every
// send of each way.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/uploader_events.h"
#include "bench/bench_support.h"
#include "bench/scratch_environment.h"
#include "crypto/md5.h"
#include "http/form_data.h"
#include "http/http_server.h"
#include "http/multipart_form_data.h"
#include "platform/message_window.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "uploader/qs_book_web_uploader.h"
#include "zip/kel_zip_stream.h"

namespace {

using namespace platform;

struct Options {
  std::string port, user, cookie_jar, file, work;
  int rounds = 3;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--port") o->port = v;
    else if (a == "--user") o->user = v;
    else if (a == "--cookie-jar") o->cookie_jar = v;
    else if (a == "--file") o->file = v;
    else if (a == "--work") o->work = v;
    else if (a == "--rounds") o->rounds = std::atoi(v.c_str());
    else return false;
  }
  return !o->port.empty() && !o->user.empty() && !o->cookie_jar.empty() && !o->file.empty() && !o->work.empty() &&
         o->rounds > 0;
}

// The progress window in a child process, started before this process has
// any thread. Writes its handle, then serves until the pipe closes.
struct WindowProcess {
  pid_t pid = -1;
  int stop_fd = -1;
  HWND hwnd = nullptr;

  bool Start() {
    int handle_pipe[2], stop_pipe[2];
    if (pipe(handle_pipe) != 0 || pipe(stop_pipe) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(handle_pipe[0]);
      close(stop_pipe[1]);
      MessageWindow window;
      int64_t handle = window.Create(qs::bench::ReadDetailValues) ? HwndToNumber(window.hwnd()) : 0;
      char c;
      if (write(handle_pipe[1], &handle, sizeof handle) == sizeof handle) {
        while (read(stop_pipe[0], &c, 1) < 0) {
        }
      }
      window.Destroy();
      _exit(0);
    }
    close(handle_pipe[1]);
    close(stop_pipe[0]);
    stop_fd = stop_pipe[1];
    int64_t handle = 0;
    bool ok = pid > 0 && read(handle_pipe[0], &handle, sizeof handle) == sizeof handle && handle != 0;
    close(handle_pipe[0]);
    hwnd = HwndFromNumber(handle);
    return ok;
  }
  ~WindowProcess() {
    if (stop_fd >= 0) close(stop_fd);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

// What the worker's engine does with every piece sent.
class CEventsProgress final : public IKelHttpWriteFileProgress {
 public:
  explicit CEventsProgress(qs::host::IQSBookWebUploaderEvents* events) : events_(events) {}
  HRESULT QueryInterface(const IID&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int32_t OnWriteFileProgress(uint32_t sent, uint32_t total) override {
    events_->OnDetailProgress(static_cast<int32_t>(sent), static_cast<int32_t>(total));
    return 0;
  }

 private:
  qs::host::IQSBookWebUploaderEvents* events_;
};

// The attachment packed as PackageAttachment packs it: one entry named by
// the data ID.
ComPtr<IStream> PackFile(const std::string& path, const WString& name) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ComPtr<IStream> source = NewMemStream();
  uint32_t written = 0;
  if (bytes.empty() || Failed(source->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written)))
    return nullptr;
  CKelZipStream zip;
  if (!zip.Create() || !AddStreamToZip(source.Get(), &zip, name)) return nullptr;
  ComPtr<IStream> out = NewMemStream();
  if (!zip.GetData(out.Get())) return nullptr;
  return out;
}

bool ReplyIsOk(const WString& reply) {
  WString status;
  return ParseStatusBlock(reply, status) && EqualsNoCase(status, u"OK");
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One post of the body file by the curl tool on the jar's session.
bool CurlPost(const Options& o, const std::string& body_path, const std::string& content_type) {
  std::string url = "http://127.0.0.1:" + o.port + "/qsweb/api/upload.jsp";
  std::string data = "@" + body_path, reply_path = o.work + "/curl-reply.html";
  pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "-s", "-o", reply_path.c_str(), "-b", o.cookie_jar.c_str(), "-H", content_type.c_str(),
           "-H", "Expect:", "--data-binary", data.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::ifstream in(reply_path, std::ios::binary);
  std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ReplyIsOk(Utf8ToWide(reply));
}

int Fail(const char* what) {
  std::fprintf(stderr, "entry_upload_bench: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) return Fail("usage: --port P --user NAME --cookie-jar FILE --file F --work DIR [--rounds N]");
  std::string password;
  std::getline(std::cin, password);

  qs::bench::Scratch();
  WindowProcess window;
  if (!window.Start()) return Fail("no progress window");

  ComPtr<IStream> archive = PackFile(o.file, u"1");
  if (!archive) return Fail("cannot pack the file");

  CKelHttpServer http;
  http.Init(u"QSWebBookUploaderHttpServer", nullptr, nullptr, u"127.0.0.1",
            static_cast<uint16_t>(std::atoi(o.port.c_str())));
  if (!http.Open()) return Fail("cannot open the session");
  {
    CKelHttpFormData login;
    login.AddField(u"method", u"login");
    login.AddField(u"user", Utf8ToWide(o.user));
    login.AddField(u"password", Utf8ToWide(password));
    WString reply;
    bool ok = http.Request(u"/qsweb/api/login.jsp", login, reply, nullptr) && ReplyIsOk(reply);
    login.Wipe();
    if (!ok) return Fail("login refused");
  }

  CKelHttpMultipartFormData form;
  bool built = form.AddField(u"guid", u"{6A2F0C1E-3B7D-4E59-9A0B-5C4D3E2F1A00}") && form.AddField(u"sn", u"1") &&
               form.AddField(u"msgtype", u"AttachmentDataModified") &&
               form.AddField(u"msg", u"id=1&name=attachment.bin") &&
               form.AddField(u"md5", Md5TextOfStream(archive.Get())) &&
               form.AddFilePart(u"data", u"data.zip", archive.Get());
  ComPtr<IStream> body = built ? form.Finish() : nullptr;
  std::vector<uint8_t>* block = nullptr;
  if (!body || Failed(GetHGlobalFromStream(body.Get(), &block)) || !block) return Fail("cannot build the form");
  archive.Reset();
  const double megabytes = static_cast<double>(block->size()) / 1e6;
  const std::string body_path = o.work + "/entry-body.bin";
  std::ofstream(body_path, std::ios::binary).write(reinterpret_cast<const char*>(block->data()), block->size());
  std::string content_type = WideToUtf8(form.GetContentTypeHeader());
  while (!content_type.empty() && (content_type.back() == '\n' || content_type.back() == '\r')) content_type.pop_back();

  qs::app::CUploaderEvents silent(nullptr);
  qs::app::CUploaderEvents live(window.hwnd);
  CEventsProgress to_nobody(&silent), to_window(&live);
  auto ours = [&](IKelHttpWriteFileProgress* progress, double* seconds) {
    WString reply;
    auto start = std::chrono::steady_clock::now();
    bool ok = http.Request(u"/qsweb/api/upload.jsp", form, reply, progress) && ReplyIsOk(reply);
    *seconds = Seconds(start);
    return ok;
  };

  double seconds = 0;
  if (!ours(&to_nobody, &seconds)) return Fail("the server refused the entry");
  std::vector<double> no_window, curl, with_window;
  for (int round = 0; round < o.rounds; ++round) {
    if (!ours(&to_nobody, &seconds)) return Fail("upload without a window failed");
    no_window.push_back(megabytes / seconds);
    auto start = std::chrono::steady_clock::now();
    if (!CurlPost(o, body_path, content_type)) return Fail("curl upload failed");
    curl.push_back(megabytes / Seconds(start));
    if (!ours(&to_window, &seconds)) return Fail("upload with a window failed");
    with_window.push_back(megabytes / seconds);
  }
  std::remove(body_path.c_str());
  std::printf("{\"body_bytes\": %zu, \"ours_mbps\": %s, \"curl_mbps\": %s, \"window_mbps\": %s}\n", block->size(),
              qs::bench::JsonList(no_window, 2).c_str(), qs::bench::JsonList(curl, 2).c_str(),
              qs::bench::JsonList(with_window, 2).c_str());
  return 0;
}
