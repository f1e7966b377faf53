// The worker's engine factory: the upload engine of uploader/ behind the
// driver's seam.
#include "app/upload_engine.h"

#include "uploader/qs_book_web_uploader.h"

namespace qs::app {

namespace {

class CBookWebUploadEngine final : public IUploadEngine {
 public:
  CBookWebUploadEngine(host::IQSBook* book, host::IQSBookWebUploaderEvents* events) : uploader_(book, events) {}
  bool Run() override { return uploader_.Run(); }

 private:
  CQSBookWebUploader uploader_;
};

}  // namespace

UploadEngineFactory DefaultUploadEngineFactory() {
  return [](host::IQSBook* book, host::IQSBookWebUploaderEvents* events) -> std::unique_ptr<IUploadEngine> {
    if (!book || !events) return nullptr;
    return std::make_unique<CBookWebUploadEngine>(book, events);
  };
}

}  // namespace qs::app
