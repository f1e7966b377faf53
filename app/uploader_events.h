// The progress channel to the desktop application's window. Every report is
// stored as registry values under the messages key below and then announced
// to the window with the registered message, whose first parameter is the
// report's code; the desktop application reads the values while it handles
// the message. The desktop application asks the worker to stop by setting
// "Canceled" under the same key. These names, types and codes are what the
// desktop application relies on.
#pragma once

#include <cstdint>

#include "host/qs_uploader_events.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/window.h"

namespace qs::app {

// Under HKEY_CURRENT_USER.
inline constexpr char16_t kMessagesKey[] = u"Software\\Brightwend\\Quirestack\\QuirestackBookWebUploader\\Messages";
inline constexpr char16_t kMessagesWindowMessage[] = u"QuirestackBookWebUploaderMessages";

// Values: REG_DWORD for the numbers and "Complete", REG_SZ (with its
// terminating zero) for the texts. "Canceled" is written by the desktop
// application, of any type, and read as a 32-bit number.
inline constexpr char16_t kValueMasterProgress[] = u"ProgressMasterProgress";
inline constexpr char16_t kValueMasterProgressMax[] = u"ProgressMasterProgressMax";
inline constexpr char16_t kValueDetailProgress[] = u"ProgressDetailProgress";
inline constexpr char16_t kValueDetailProgressMax[] = u"ProgressDetailProgressMax";
inline constexpr char16_t kValueStatus[] = u"Status";
inline constexpr char16_t kValueError[] = u"Error";
inline constexpr char16_t kValueWarning[] = u"Warning";
inline constexpr char16_t kValueComplete[] = u"Complete";
inline constexpr char16_t kValueCanceled[] = u"Canceled";

// The first message parameter: which values changed. The second is 0.
enum EUploaderEventCode : uint32_t {
  kCodeMasterProgress = 1,
  kCodeDetailProgress = 2,
  kCodeStatus = 3,
  kCodeError = 4,
  kCodeComplete = 5,
  kCodeWarning = 6,
};

class CUploaderEvents final : public host::IQSBookWebUploaderEvents {
 public:
  // Keeps the window (null: nobody listens) and registers the message name.
  // Writes nothing.
  explicit CUploaderEvents(platform::HWND window);
  ~CUploaderEvents();
  CUploaderEvents(const CUploaderEvents&) = delete;
  CUploaderEvents& operator=(const CUploaderEvents&) = delete;

  // Answers only IUnknown. Release never destroys the object: the run
  // driver owns it for the length of the run.
  platform::HRESULT QueryInterface(const platform::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Deletes the messages key with everything in it, whether or not a window
  // listens.
  int32_t ClearMessages() override;
  // Each report does nothing and returns 0 when the window is null or no
  // longer a window; otherwise it writes its values in the order listed
  // (position before maximum) and returns the window's answer.
  int64_t OnMasterProgress(int32_t position, int32_t maximum) override;
  int64_t OnDetailProgress(int32_t position, int32_t maximum) override;
  int64_t OnStatus(const platform::WString& text) override;
  int64_t OnError(const platform::WString& text) override;
  int64_t OnWarning(const platform::WString& text) override;
  // Sets "Complete" to 1.
  int64_t Complete() override;
  // True when a window listens and "Canceled" holds a non-zero number of at
  // most 4 bytes; a missing key or value, or a longer one, is no request.
  bool IsCanceled() override;

  platform::HWND Window() const { return window_; }
  platform::UINT Message() const { return message_; }

 private:
  bool Listening() const;
  // Writes one value under the messages key, opening it (or creating it)
  // when no handle is kept or the kept one no longer names a key; a value
  // that cannot be written is skipped.
  void WriteValues(const platform::RegValueWrite* values, size_t count);
  void WriteValue(const char16_t* name, platform::DWORD type, const void* data, platform::DWORD size);
  void WriteDword(const char16_t* name, int32_t value);
  // A position and its maximum, in that order, as one change: the desktop
  // application never sees one without the other, and a report after every
  // 1,024 bytes sent pays for one commit instead of two.
  void WriteDwordPair(const char16_t* first, int32_t first_value, const char16_t* second, int32_t second_value);
  void WriteText(const char16_t* name, const platform::WString& text);
  bool OpenKey();
  void CloseKey();
  int64_t Send(EUploaderEventCode code);

  const char16_t* messages_key_;
  platform::HWND window_;
  platform::UINT message_;
  platform::RefCount refs_;
  // The messages key, kept open between reports: detail progress comes
  // after every 1,024 bytes sent, and opening the key for every value would
  // double the cost of a report. The desktop application sees the same
  // values either way.
  platform::HKEY key_ = nullptr;
};

}  // namespace qs::app
