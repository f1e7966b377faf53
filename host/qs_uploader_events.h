// The progress channel as the upload engine sees it: status lines, progress,
// warnings, errors and completion for the desktop application's window, and
// the desktop application's request to stop. The engine sits below the
// application in the build, so it knows the channel only by this interface;
// CUploaderEvents (app/uploader_events.h) implements it.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/wide.h"

namespace qs::host {

struct IQSBookWebUploaderEvents : platform::IUnknown {
  // Removes the values of an earlier run ("Canceled" included); returns the
  // registry result of the deletion.
  virtual int32_t ClearMessages() = 0;
  // Each report returns the window's answer to the message, or 0 when there
  // is no live window to tell.
  virtual int64_t OnMasterProgress(int32_t position, int32_t maximum) = 0;
  virtual int64_t OnDetailProgress(int32_t position, int32_t maximum) = 0;
  virtual int64_t OnStatus(const platform::WString& text) = 0;
  virtual int64_t OnError(const platform::WString& text) = 0;
  virtual int64_t OnWarning(const platform::WString& text) = 0;
  virtual int64_t Complete() = 0;
  // True when the desktop application asked the run to stop.
  virtual bool IsCanceled() = 0;

 protected:
  ~IQSBookWebUploaderEvents() = default;
};

}  // namespace qs::host
