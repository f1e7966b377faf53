// The worker's engine factory. The upload engine has not been built into the
// worker yet, so the run it makes fails openly: it clears the channel as
// every run does, reports that there is no engine and ends as a failure,
// never as a pretended success.
#include "app/upload_engine.h"

#include "util/kel_global.h"

namespace qs::app {

namespace {

class CMissingUploadEngine final : public IUploadEngine {
 public:
  explicit CMissingUploadEngine(host::IQSBookWebUploaderEvents* events) : events_(events) {}
  bool Run() override {
    events_->ClearMessages();
    KelWriteLog(kNoEngineError);
    events_->OnError(kNoEngineError);
    return false;
  }

 private:
  host::IQSBookWebUploaderEvents* events_;
};

}  // namespace

UploadEngineFactory DefaultUploadEngineFactory() {
  return [](host::IQSBook*, host::IQSBookWebUploaderEvents* events) -> std::unique_ptr<IUploadEngine> {
    return std::make_unique<CMissingUploadEngine>(events);
  };
}

}  // namespace qs::app
