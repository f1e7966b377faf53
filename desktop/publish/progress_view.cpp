// The three forms of the publication progress (see progress_view.h).
#include "desktop/publish/progress_view.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "desktop/publish/worker_reports.h"
#include "util/json_text.h"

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

const char* OutcomeName(const QSPublishOutcome& o) {
  switch (o.kind) {
    case QSPublishOutcome::kPublished: return o.skipped.empty() ? "published" : "published-with-skips";
    case QSPublishOutcome::kNothingToDo: return "nothing-to-do";
    case QSPublishOutcome::kCancelled: return "cancelled";
    case QSPublishOutcome::kFailed: return "failed";
  }
  return "failed";
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The closing list of skipped entries, one line each.
std::string SkipSummary(const std::vector<QSSkip>& skips) {
  std::string text = "Skipped " + Plural(skips.size(), "entry", "entries") +
                     " (the worker deleted them unsent; change an article to send it again):\n";
  for (const auto& s : skips) {
    text += "  " + DescribeEntry(s.entry) + ": " + s.reason;
    std::string hint = SkipHint(s.reason);
    if (!hint.empty()) text += " -- " + hint;
    text += "\n";
  }
  return text;
}

std::string JsonSkips(const std::vector<QSSkip>& skips) {
  std::string out = "[";
  for (const auto& s : skips) {
    if (out.size() > 1) out += ",";
    out += "{\"entry\":" + std::to_string(s.entry.entry) + ",\"type\":" + JsonString(s.entry.type) +
           ",\"id\":" + std::to_string(s.entry.data_id) + ",\"title\":" + JsonString(s.entry.title) +
           ",\"reason\":" + JsonString(s.reason) + "}";
  }
  return out + "]";
}

}  // namespace

std::string DescribeEntry(const QSEntryName& e) {
  bool attachment = e.type.rfind("Attachment", 0) == 0;
  if (!e.title.empty() || e.data_id) {
    if (attachment) return "attachment \"" + e.title + "\" (" + std::to_string(e.data_id) + ")";
    return "\"" + e.title + "\" (node " + std::to_string(e.data_id) + ")";
  }
  if (e.entry) return "entry " + std::to_string(e.entry);
  return "an entry";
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
      entry_errors_.clear();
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
      entry_errors_.push_back(r.text);
      break;
    case QSReport::kComplete:
      complete_ = true;
      break;
    case QSReport::kWarning:
      // The worker reports the most specific text first: the first error of
      // the entry says why better than the warning that closes it.
      if (IsSkipWarning(r.text)) {
        skips_.push_back({r.entry, entry_errors_.empty() ? r.text : entry_errors_.front()});
        entry_errors_.clear();
      }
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
  // An entry done is the count the user follows: shown at once, whatever
  // the request bar's pace (a fast run would otherwise end before its
  // first entry is drawn).
  DrawLocked(r.kind == QSReport::kMaster);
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
  std::string entries = Plural(o.entries, "entry", "entries");
  std::string line;
  switch (o.kind) {
    case QSPublishOutcome::kPublished: {
      size_t skipped = std::min<size_t>(o.skipped.size(), o.entries);
      std::string where = o.address.empty() ? std::string() : " to " + o.address;
      if (skipped == 0)
        line = "Published " + entries + where + ".";
      else
        line = "Published " + std::to_string(o.entries - skipped) + " of " + entries + where + "; " +
               Plural(skipped, "entry", "entries") + " skipped (listed above).";
      break;
    }
    case QSPublishOutcome::kNothingToDo: line = "Nothing to publish: the web book is up to date."; break;
    case QSPublishOutcome::kCancelled:
      line = "Cancelled after " + entries + (o.total ? " of " + std::to_string(o.total) : std::string()) +
             "; the rest is left for the next publication.";
      break;
    case QSPublishOutcome::kFailed:
      line = "Failed after " + entries + ": " + o.reason + (o.tried.empty() ? "" : " (" + o.tried + ")");
      break;
  }
  if (mode_ == QSProgressMode::kJson) {
    out_ << "{\"event\":\"result\",\"outcome\":\"" << OutcomeName(o) << "\",\"entries\":" << o.entries
         << ",\"total\":" << o.total << ",\"skipped\":" << JsonSkips(o.skipped);
    if (!o.address.empty()) out_ << ",\"address\":" << JsonString(o.address);
    out_ << ",\"message\":" << JsonString(line) << "}\n";
  } else {
    // The list and the last line go together, on standard error when the
    // publication failed.
    std::ostream& stream = o.kind == QSPublishOutcome::kFailed ? err_ : out_;
    if (&stream == &err_) out_.flush();
    if (!o.skipped.empty()) stream << SkipSummary(o.skipped);
    stream << line << "\n";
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
std::string CQSProgressView::FailureReason() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry_errors_.empty() ? last_error_ : entry_errors_.front();
}
std::vector<QSSkip> CQSProgressView::Skips() {
  std::lock_guard<std::mutex> lock(mutex_);
  return skips_;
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
