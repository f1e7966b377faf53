// What `quirestack publish` shows of the worker's reports. Three forms:
//
//   terminal  one status line, a master bar (entries) and a detail bar (bytes
//             of the current request, with rate and time left), redrawn in
//             place at most every 100 ms whatever the report rate (the worker
//             reports after every 1,024 bytes it sends); warnings and errors
//             print as lines above the bars.
//   plain     one line per status change and per entry done; warnings and
//             errors on standard error. For logs and pipes.
//   json      one JSON object per line and per report, then one "result"
//             object, all on standard output. For scripts.
//
// Every form ends with the entries the worker skipped, each named with the
// reason the worker gave, and then the outcome: what was published and
// where, or the most specific error of the failed step and the server it
// tried.
//
// Reports arrive on the progress window's thread while the publication
// loop calls Tick on its own, so every operation takes the view's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "host/qs_worker_channel.h"

namespace qs::desktop {

enum class QSProgressMode { kTerminal, kPlain, kJson };

// The modification log entry a report is about, as the desktop side found
// it in the book.
struct QSEntryName {
  int32_t entry = 0;    // the entry's number; 0 when not known
  std::string type;     // "NodeDataModified", "AttachmentDataModified", ...
  int32_t data_id = 0;  // the node's or attachment's ID
  std::string title;    // the node's title or the attachment's name
};
// "\"Title\" (node 4)", "attachment \"a.txt\" (2)", "entry 12" or "an entry".
std::string DescribeEntry(const QSEntryName& entry);

// One report of the worker, with the values it announced.
struct QSReport {
  // The worker's report codes, which are the first parameter of its message.
  enum Kind {
    kMaster = host::kCodeMasterProgress,
    kDetail = host::kCodeDetailProgress,
    kStatus = host::kCodeStatus,
    kError = host::kCodeError,
    kComplete = host::kCodeComplete,
    kWarning = host::kCodeWarning,
  };
  Kind kind = kStatus;
  uint32_t position = 0;
  uint32_t maximum = 0;
  std::string text;
  // For a warning that says an entry was skipped: the entry being sent.
  QSEntryName entry;
};

// An entry the worker skipped: deleted from the book unsent.
struct QSSkip {
  QSEntryName entry;
  std::string reason;  // the first error the worker gave for it, else the warning
};

// How a publication ended, as the last line and the exit code say it.
struct QSPublishOutcome {
  enum Kind { kPublished, kNothingToDo, kCancelled, kFailed };
  Kind kind = kFailed;
  uint32_t entries = 0;  // entries done (sent or skipped)
  uint32_t total = 0;    // entries there were to publish
  std::string reason;    // for kFailed: the most specific error, or why the worker ended
  std::string tried;     // for kFailed: the server list and server the worker was given
  std::string address;   // the web book's address, when the settings name a server
  std::vector<QSSkip> skipped;
};

class CQSProgressView {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The smallest time between two redraws of the terminal form.
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  // `width` is the terminal's width in columns (terminal form only);
  // `clock` is for tests.
  CQSProgressView(QSProgressMode mode, std::ostream& out, std::ostream& err, int width = 80, Clock clock = {});

  void Report(const QSReport& report);
  // Redraws the terminal form when a report is waiting to be shown and the
  // last redraw is old enough.
  void Tick();
  // A line of the desktop side itself, such as the answer to Ctrl-C.
  void Note(const std::string& line);
  // Removes the bars and writes the last line (or the "result" object).
  void Finish(const QSPublishOutcome& outcome);

  // What the reports said so far.
  bool Completed();
  bool SawMasterProgress();
  uint32_t EntriesDone();
  uint32_t EntriesTotal();
  std::string LastError();
  // The most specific error of the step that failed: the first error since
  // the last entry was done that no skip accounted for; else the last error.
  std::string FailureReason();
  std::vector<QSSkip> Skips();

 private:
  void DrawLocked(bool force);
  void EraseLocked();
  void LineLocked(std::ostream& stream, const std::string& line);
  std::string DetailText(std::chrono::steady_clock::time_point now) const;

  QSProgressMode mode_;
  std::ostream& out_;
  std::ostream& err_;
  int width_;
  Clock clock_;
  std::mutex mutex_;

  std::string status_;
  uint32_t master_pos_ = 0, master_max_ = 0;
  uint32_t detail_pos_ = 0, detail_max_ = 0;
  // When the current request began, for its rate and time left.
  std::chrono::steady_clock::time_point detail_start_{};
  bool saw_master_ = false;
  bool complete_ = false;
  std::string last_error_;
  // Errors since the last entry was done: a skip warning or a failure ends
  // the chain the worker reports from the most specific text up.
  std::vector<std::string> entry_errors_;
  std::vector<QSSkip> skips_;

  bool drawn_ = false;  // the bars are on the screen
  bool dirty_ = false;  // a report is not shown yet
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace qs::desktop
