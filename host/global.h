// CQuirestackGlobal: the process-wide service behind IKelGlobal. It writes
// the diagnostics log (one UTF-16LE line per text, in the log file the
// folder rules name) and answers the program's temporary folder. The folder
// rules themselves live in CQuirestackFolders; the service passes their
// questions on, so callers keep one object to ask. Folder texts end with '/'.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>

#include "host/quirestack_folders.h"
#include "platform/wide.h"
#include "util/kel_global.h"

// The two readings a log line carries; the real one reads the system, tests
// give fixed ones.
class ILogClock {
 public:
  virtual ~ILogClock() = default;
  virtual std::tm LocalTime() = 0;
  // Milliseconds since start-up, as the log prints it (signed).
  virtual int32_t TickCount() = 0;
};

class CQuirestackGlobal final : public IKelGlobal {
 public:
  // `clock` (not owned) is for tests; null reads the system clocks.
  explicit CQuirestackGlobal(ILogClock* clock = nullptr);
  ~CQuirestackGlobal();

  // Appends one line to the log file (see FormatLogLine), whose path is
  // worked out afresh each time. A log file over 1 MiB, or one that is not
  // UTF-16LE text, is deleted first and started again with the byte order
  // mark FF FE. Nothing is reported: when the file cannot be opened or
  // written, the line is lost.
  void WriteLog(const platform::WString& text) override;

  // The program's private temporary folder (ProgramTempFolder), created
  // when missing; empty when it cannot be had.
  platform::WString GetTempFolder() override;

  // The folder rules (see CQuirestackFolders).
  platform::WString GetModuleFolder() { return folders_.GetModuleFolder(); }
  platform::WString GetDocumentsFolder() { return folders_.GetDocumentsFolder(); }
  platform::WString GetBooksFolder() { return folders_.GetBooksFolder(); }
  platform::WString GetSettingsFolder() { return folders_.GetSettingsFolder(); }
  platform::WString GetLogFilePath() { return folders_.GetLogFilePath(); }

  // 1 for ANSI, 2 for UTF-8 (EF BB BF), 3 for UTF-16LE (FF FE), judged by
  // the first bytes; a file of at most 3 bytes, or one that cannot be read,
  // counts as 1.
  static int GetFileEncoding(const platform::WString& path);

  // One log line: the local time as "Mon Jan 05 09:03:07 2015", " (",
  // the tick count, "): ", the text with every CR and LF made a blank, and
  // CR LF.
  static platform::WString FormatLogLine(const std::tm& local_time, int32_t tick_count, platform::WStringView text);

 private:
  std::unique_ptr<ILogClock> owned_clock_;
  ILogClock* clock_;
  CQuirestackFolders folders_;
  std::mutex mutex_;  // one line at a time, should a second thread log
};

// The process's one CQuirestackGlobal, created on first use and installed
// as KelGlobal(); it lives until the process ends.
CQuirestackGlobal& QuirestackGlobal();
