// The seam between the run driver and the upload engine: the driver makes
// one engine per run, for the opened book and the progress channel, through
// a factory, runs it once and destroys it before the channel. Tests hand the
// driver engines of their own through the same seam.
#pragma once

#include <functional>
#include <memory>

#include "host/qs_host.h"

namespace qs::app {

class IUploadEngine {
 public:
  virtual ~IUploadEngine() = default;
  // The whole run; true when it ended normally (everything sent, nothing to
  // send, or the desktop application asked to stop). Failures have been
  // reported through the channel.
  virtual bool Run() = 0;
};

// Makes the engine for `book` (opened) and `events`; both outlive the
// engine. Null when no engine can be made.
using UploadEngineFactory =
    std::function<std::unique_ptr<IUploadEngine>(host::IQSBook* book, host::IQSBookWebUploaderEvents* events)>;

// The factory the worker runs with: the upload engine (CQSBookWebUploader).
UploadEngineFactory DefaultUploadEngineFactory();

}  // namespace qs::app
