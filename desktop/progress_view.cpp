// The three forms of the publication progress (see progress_view.h).
#include "desktop/progress_view.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace qs::desktop {

namespace {

using Steady = std::chrono::steady_clock;

// Terminal controls: cursor up two lines, clear to the end of the screen.
constexpr char kUpTwo[] = "\x1b[2A";
constexpr char kClearBelow[] = "\x1b[J";

std::string Bar(uint32_t pos, uint32_t max, int width) {
  int filled = max ? static_cast<int>(static_cast<uint64_t>(std::min(pos, max)) * static_cast<uint64_t>(width) / max) : 0;
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') + "]";
}

std::string Bytes(double n) {
  char buf[32];
  if (n < 1024)
    std::snprintf(buf, sizeof buf, "%.0f B", n);
  else if (n < 1024.0 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f KiB", n / 1024);
  else
    std::snprintf(buf, sizeof buf, "%.1f MiB", n / (1024.0 * 1024));
  return buf;
}

// Cut to `width` columns, counting UTF-8 lead bytes, so a long status line
// never wraps and breaks the redraw.
std::string Fit(const std::string& s, int width) {
  int cols = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++cols > width) return s.substr(0, i);
  }
  return s;
}

const char* KindName(QSReport::Kind kind) {
  switch (kind) {
    case QSReport::kMaster: return "master";
    case QSReport::kDetail: return "detail";
    case QSReport::kStatus: return "status";
    case QSReport::kError: return "error";
    case QSReport::kComplete: return "complete";
    case QSReport::kWarning: return "warning";
  }
  return "unknown";
}

const char* OutcomeName(QSPublishOutcome::Kind kind) {
  switch (kind) {
    case QSPublishOutcome::kPublished: return "published";
    case QSPublishOutcome::kNothingToDo: return "nothing-to-do";
    case QSPublishOutcome::kCancelled: return "cancelled";
    case QSPublishOutcome::kFailed: return "failed";
  }
  return "failed";
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

CQSProgressView::CQSProgressView(QSProgressMode mode, std::ostream& out, std::ostream& err, int width, Clock clock)
    : mode_(mode), out_(out), err_(err), width_(std::max(width, 40)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return Steady::now(); };
}

void CQSProgressView::Report(const QSReport& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  Steady::time_point now = clock_();
  switch (r.kind) {
    case QSReport::kMaster:
      master_pos_ = r.position;
      master_max_ = r.maximum;
      saw_master_ = true;
      break;
    case QSReport::kDetail:
      // A position that goes back, or a new end, is the next request.
      if (r.position < detail_pos_ || r.maximum != detail_max_ || detail_start_ == Steady::time_point{})
        detail_start_ = now;
      detail_pos_ = r.position;
      detail_max_ = r.maximum;
      break;
    case QSReport::kStatus:
      break;
    case QSReport::kError:
      last_error_ = r.text;
      break;
    case QSReport::kComplete:
      complete_ = true;
      break;
    case QSReport::kWarning:
      break;
  }

  if (mode_ == QSProgressMode::kJson) {
    std::string line = "{\"event\":\"" + std::string(KindName(r.kind)) + "\"";
    if (r.kind == QSReport::kMaster || r.kind == QSReport::kDetail)
      line += ",\"position\":" + std::to_string(r.position) + ",\"maximum\":" + std::to_string(r.maximum);
    if (r.kind == QSReport::kStatus || r.kind == QSReport::kError || r.kind == QSReport::kWarning)
      line += ",\"text\":" + JsonString(r.text);
    out_ << line << "}\n";
    out_.flush();
    return;
  }

  if (mode_ == QSProgressMode::kPlain) {
    switch (r.kind) {
      case QSReport::kStatus:
        // The worker repeats its status for every entry; one line is enough.
        if (r.text != status_) LineLocked(out_, r.text);
        break;
      case QSReport::kMaster:
        LineLocked(out_, "Entry " + std::to_string(r.position) + " of " + std::to_string(r.maximum) + " done");
        break;
      case QSReport::kWarning: LineLocked(err_, "warning: " + r.text); break;
      case QSReport::kError: LineLocked(err_, "error: " + r.text); break;
      default: break;
    }
    if (r.kind == QSReport::kStatus) status_ = r.text;
    return;
  }

  if (r.kind == QSReport::kStatus) status_ = r.text;
  if (r.kind == QSReport::kWarning || r.kind == QSReport::kError) {
    LineLocked(err_, (r.kind == QSReport::kWarning ? "warning: " : "error: ") + r.text);
    DrawLocked(true);
    return;
  }
  dirty_ = true;
  DrawLocked(false);
}

void CQSProgressView::Tick() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ == QSProgressMode::kTerminal && dirty_) DrawLocked(false);
}

void CQSProgressView::Note(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ == QSProgressMode::kJson) {
    out_ << "{\"event\":\"note\",\"text\":" << JsonString(line) << "}\n";
    out_.flush();
    return;
  }
  LineLocked(err_, line);
  if (mode_ == QSProgressMode::kTerminal) DrawLocked(true);
}

void CQSProgressView::Finish(const QSPublishOutcome& o) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ == QSProgressMode::kTerminal) EraseLocked();
  std::string n = std::to_string(o.entries);
  std::string entries = n + (o.entries == 1 ? " entry" : " entries");
  std::string line;
  switch (o.kind) {
    case QSPublishOutcome::kPublished: line = "Published " + entries + "."; break;
    case QSPublishOutcome::kNothingToDo: line = "Nothing to publish: the web book is up to date."; break;
    case QSPublishOutcome::kCancelled:
      line = "Cancelled after " + entries + (o.total ? " of " + std::to_string(o.total) : std::string()) +
             "; the rest is left for the next publication.";
      break;
    case QSPublishOutcome::kFailed: line = "Failed after " + entries + ": " + o.reason; break;
  }
  if (mode_ == QSProgressMode::kJson) {
    out_ << "{\"event\":\"result\",\"outcome\":\"" << OutcomeName(o.kind) << "\",\"entries\":" << o.entries
         << ",\"total\":" << o.total << ",\"message\":" << JsonString(line) << "}\n";
  } else {
    (o.kind == QSPublishOutcome::kFailed ? err_ : out_) << line << "\n";
  }
  out_.flush();
  err_.flush();
}

bool CQSProgressView::Completed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return complete_;
}
bool CQSProgressView::SawMasterProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return saw_master_;
}
uint32_t CQSProgressView::EntriesDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  return master_pos_;
}
uint32_t CQSProgressView::EntriesTotal() {
  std::lock_guard<std::mutex> lock(mutex_);
  return master_max_;
}
std::string CQSProgressView::LastError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

std::string CQSProgressView::DetailText(Steady::time_point now) const {
  double seconds = std::chrono::duration<double>(now - detail_start_).count();
  std::string text = Bytes(detail_pos_) + " / " + Bytes(detail_max_);
  if (seconds >= 0.2 && detail_pos_ > 0) {
    double rate = detail_pos_ / seconds;
    text += "  " + Bytes(rate) + "/s";
    if (detail_pos_ < detail_max_) {
      auto left = static_cast<long>((detail_max_ - detail_pos_) / rate + 0.5);
      char buf[32];
      std::snprintf(buf, sizeof buf, "  %ld:%02ld left", left / 60, left % 60);
      text += buf;
    }
  }
  return text;
}

void CQSProgressView::DrawLocked(bool force) {
  Steady::time_point now = clock_();
  if (!force && drawn_ && now - last_draw_ < kRedrawInterval) return;
  EraseLocked();
  int bar = std::max(10, std::min(30, width_ - 50));
  std::string entries = "Entries " + Bar(master_pos_, master_max_, bar) + " " + std::to_string(master_pos_) + "/" +
                        std::to_string(master_max_);
  std::string request = "Request " + Bar(detail_pos_, detail_max_, bar) + " " + DetailText(now);
  out_ << Fit(status_, width_ - 1) << "\n" << Fit(entries, width_ - 1) << "\n" << Fit(request, width_ - 1);
  out_.flush();
  drawn_ = true;
  dirty_ = false;
  last_draw_ = now;
}

void CQSProgressView::EraseLocked() {
  if (!drawn_) return;
  out_ << "\r" << kUpTwo << kClearBelow;
  drawn_ = false;
}

void CQSProgressView::LineLocked(std::ostream& stream, const std::string& line) {
  if (mode_ == QSProgressMode::kTerminal) EraseLocked();
  if (&stream == &err_) out_.flush();
  stream << line << "\n";
  stream.flush();
}

}  // namespace qs::desktop
