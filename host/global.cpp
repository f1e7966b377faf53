// The diagnostics log and the temporary folder of the process-wide service:
// the line format, the log file's byte order mark and roll-over, and the
// single instance installed as the library's IKelGlobal.
#include "host/global.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/native_path.h"
#include "platform/tick_count.h"
#include "util/file_utils.h"
#include "util/temp_folder.h"

using platform::WString;
using platform::WStringView;

namespace {

// A log file larger than this is started again.
constexpr uint32_t kMaxLogBytes = 1024 * 1024;

enum FileEncoding { kAnsi = 1, kUtf8 = 2, kUtf16Le = 3 };

class SystemClock final : public ILogClock {
 public:
  std::tm LocalTime() override {
    time_t now = time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
  }
  int32_t TickCount() override { return static_cast<int32_t>(platform::GetTickCount()); }
};

void AppendUtf16Le(std::string& out, WStringView text) {
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
}

}  // namespace

CQuirestackGlobal::CQuirestackGlobal(ILogClock* clock) : clock_(clock) {
  // The system clock lives exactly as long as this service: a line logged
  // from a static destructor at exit must not reach a clock destroyed
  // before the service.
  if (!clock_) {
    owned_clock_ = std::make_unique<SystemClock>();
    clock_ = owned_clock_.get();
  }
}

CQuirestackGlobal::~CQuirestackGlobal() = default;

WString CQuirestackGlobal::FormatLogLine(const std::tm& t, int32_t tick_count, WStringView text) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char date[64];
  std::snprintf(date, sizeof date, "%s %s %02d %02d:%02d:%02d %04d (%d): ", kDays[(t.tm_wday % 7 + 7) % 7],
                kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900,
                tick_count);
  WString line = platform::AsciiToWide(date);
  line.reserve(line.size() + text.size() + 2);
  for (char16_t c : text) line += (c == u'\r' || c == u'\n') ? u' ' : c;
  line += u"\r\n";
  return line;
}

int CQuirestackGlobal::GetFileEncoding(const WString& path) {
  FILE* f = std::fopen(platform::PathToNative(path).c_str(), "rb");
  if (!f) return kAnsi;
  unsigned char head[4];
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (n <= 3) return kAnsi;
  if (head[0] == 0xFF && head[1] == 0xFE) return kUtf16Le;
  if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return kUtf8;
  return kAnsi;
}

void CQuirestackGlobal::WriteLog(const WString& text) {
  std::lock_guard lock(mutex_);
  WString path = folders_.GetLogFilePath();
  std::string native = platform::PathToNative(path);
  if (FileSizeOfPath(path) > kMaxLogBytes || GetFileEncoding(path) != kUtf16Le) unlink(native.c_str());

  // The log names the user's books and servers: a new log is the user's
  // alone, and a link planted in its place is never followed.
  std::string bytes;
  int fd = open(native.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bytes = "\xFF\xFE";
  }
  if (fd < 0) return;
  AppendUtf16Le(bytes, FormatLogLine(clock_->LocalTime(), clock_->TickCount(), text));
  // A failed write loses the line, nothing more.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

WString CQuirestackGlobal::GetTempFolder() { return ProgramTempFolder(); }

CQuirestackGlobal& QuirestackGlobal() {
  // Never destroyed: code running in other static destructors may still log.
  static CQuirestackGlobal* global = [] {
    auto* g = new CQuirestackGlobal;
    SetKelGlobal(g);
    return g;
  }();
  return *global;
}
