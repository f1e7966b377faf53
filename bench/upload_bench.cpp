// Upload throughput: a 64 MB multipart body posted to a loopback server
// through CKelHttpServer (1 KB pieces, a progress report after each), beside
// the curl command-line tool posting the same bytes with --data-binary to
// the same server in the same run. The figure that matters is the ratio of
// the two, printed at the end: the streamed send must not be the bottleneck
// of an upload.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "http/http_server.h"
#include "http/multipart_form_data.h"

namespace {

constexpr size_t kFileSize = 64u << 20;

// The server counts the bytes of the parts and answers their number.
class SinkServer {
 public:
  SinkServer() {
    server_.Post("/up", [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
      size_t n = 0;
      if (req.is_multipart_form_data()) {
        reader([](const httplib::MultipartFormData&) { return true; },
               [&](const char*, size_t len) {
                 n += len;
                 return true;
               });
      } else {
        reader([&](const char*, size_t len) {
          n += len;
          return true;
        });
      }
      res.set_content(std::to_string(n), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SinkServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

class CountingProgress final : public IKelHttpWriteFileProgress {
 public:
  platform::HRESULT QueryInterface(const platform::IID&, void** out) override {
    *out = nullptr;
    return platform::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int32_t OnWriteFileProgress(uint32_t sent, uint32_t) override {
    last = sent;
    ++reports;
    return 0;
  }
  uint32_t last = 0;
  uint64_t reports = 0;
};

// The body, built once: two text fields and the 64 MB file part, kept as a
// finished form object and as a file for curl.
struct Fixture {
  Fixture() {
    std::string file(kFileSize, '\0');
    std::mt19937_64 rng(42);
    for (size_t i = 0; i + 8 <= file.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&file[i], &v, 8);
    }
    form.AddField(u"guid", u"{5D0C3B9E-0000-4000-8000-000000000001}");
    form.AddField(u"sn", u"1");
    platform::ComPtr<platform::IStream> source = platform::NewMemStream();
    uint32_t n = 0;
    source->Write(file.data(), static_cast<uint32_t>(file.size()), &n);
    form.AddFilePart(u"data", u"data.zip", source.Get());
    platform::ComPtr<platform::IStream> body = form.Finish();
    std::vector<uint8_t>* block = nullptr;
    platform::GetHGlobalFromStream(body.Get(), &block);
    body_size = block->size();
    body_path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/upload_bench_body." +
                std::to_string(getpid());
    std::ofstream(body_path, std::ios::binary).write(reinterpret_cast<const char*>(block->data()), block->size());
    content_type = platform::WideToUtf8(form.GetContentTypeHeader());
    while (!content_type.empty() && (content_type.back() == '\n' || content_type.back() == '\r'))
      content_type.pop_back();
  }
  ~Fixture() { std::remove(body_path.c_str()); }

  SinkServer server;
  CKelHttpMultipartFormData form;
  size_t body_size = 0;
  std::string body_path;
  std::string content_type;
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

const std::string& ExpectedReply() {
  static const std::string r = std::to_string(kFileSize + 38 + 1);
  return r;
}

void BM_UploadThroughHttpServer(benchmark::State& state) {
  Fixture& f = TheFixture();
  CKelHttpServer http;
  http.Init(u"QSWebBookUploaderHttpServer", nullptr, nullptr, u"127.0.0.1", static_cast<uint16_t>(f.server.port()));
  if (!http.Open()) return state.SkipWithError("cannot open");
  for (auto _ : state) {
    CountingProgress progress;
    platform::WString reply;
    if (!http.Request(u"/up", f.form, reply, &progress)) return state.SkipWithError("request failed");
    if (platform::WideToUtf8(reply) != ExpectedReply() || progress.last != f.body_size)
      return state.SkipWithError("server saw another body");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.body_size));
}

void BM_UploadWithCurlDataBinary(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::string url = "http://127.0.0.1:" + std::to_string(f.server.port()) + "/up";
  std::string data = "@" + f.body_path;
  std::string reply_path = f.body_path + ".reply";
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      execlp("curl", "curl", "-s", "-o", reply_path.c_str(), "-H", f.content_type.c_str(), "-H", "Expect:",
             "--data-binary", data.c_str(), url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("curl failed");
    std::ifstream in(reply_path);
    std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (reply != ExpectedReply()) return state.SkipWithError("server saw another body");
  }
  std::remove(reply_path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.body_size));
}

BENCHMARK(BM_UploadThroughHttpServer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_UploadWithCurlDataBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Prints the usual table, then the throughput ratio of the two ways.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      // With repetitions the median stands for the benchmark.
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
        rate_[r.run_name.function_name] = it->second;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double ours = rate_["BM_UploadThroughHttpServer"], curl = rate_["BM_UploadWithCurlDataBinary"];
    if (ours > 0 && curl > 0)
      std::printf("throughput: CKelHttpServer %.1f MB/s, curl --data-binary %.1f MB/s, ratio %.2f\n", ours / 1e6,
                  curl / 1e6, ours / curl);
  }

 private:
  std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
