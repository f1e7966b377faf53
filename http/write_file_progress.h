// IKelHttpWriteFileProgress: the sink a streamed request body reports its
// progress to, and through which the receiver may stop the upload.
#pragma once

#include <cstdint>

#include "platform/com.h"

struct IKelHttpWriteFileProgress : platform::IUnknown {
  static constexpr platform::IID kIID{0xf0ddbced, 0x7bd1, 0x4a14, {0x99, 0x32, 0x99, 0x28, 0xee, 0x51, 0x3e, 0x4d}};

  // Called after every piece with the bytes of the whole body sent so far
  // and the body's total size; the last call has sent == total. Returning 0
  // goes on; any other value cancels the send.
  virtual int32_t OnWriteFileProgress(uint32_t sent, uint32_t total) = 0;

 protected:
  ~IKelHttpWriteFileProgress() = default;
};
