// The progress channel to the desktop application's window. Every report is
// stored as registry values under the messages key and then announced to the
// window with the registered message, whose first parameter is the report's
// code; the desktop application reads the values while it handles the
// message. The desktop application asks the worker to stop by setting
// "Canceled" under the same key. The names, types and codes are the ones
// both sides share (host/qs_worker_channel.h).
#pragma once

#include <cstdint>

#include "host/qs_uploader_events.h"
#include "host/qs_worker_channel.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/window.h"

namespace qs::app {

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
  int64_t Send(host::EUploaderEventCode code);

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
