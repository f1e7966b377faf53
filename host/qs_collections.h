// The three collections of the desktop application's object model: pending
// modification log entries, attachments and nodes. Items come back as
// IUnknown pointers to be queried for the item interface.
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace qs::host {

using platform::HRESULT;
using platform::IID;
using platform::IUnknown;

struct IQSModificationCollection : IUnknown {
  static constexpr IID kIID{0x229004F2, 0x805D, 0x4387, {0xA0, 0xDE, 0xFD, 0xA6, 0x41, 0xF4, 0x48, 0x72}};
  virtual HRESULT GetCount(int32_t* count) = 0;
  // Item at `index`, counting from 0; answers IQSModificationLog.
  virtual HRESULT GetItem(int32_t index, IUnknown** item) = 0;

 protected:
  ~IQSModificationCollection() = default;
};

struct IQSAttachmentCollection : IUnknown {
  static constexpr IID kIID{0x3E899B1D, 0x06F3, 0x4248, {0xBF, 0xE6, 0x9E, 0x71, 0x0F, 0x78, 0xB6, 0xE1}};
  virtual HRESULT GetCount(int32_t* count) = 0;
  // Item at `index`, counting from 0; answers IQSAttachment.
  virtual HRESULT GetItem(int32_t index, IUnknown** item) = 0;

 protected:
  ~IQSAttachmentCollection() = default;
};

struct IQSNodeCollection : IUnknown {
  static constexpr IID kIID{0x11279419, 0x5ECF, 0x43B3, {0x85, 0x10, 0xFD, 0x55, 0x0B, 0x6E, 0x9F, 0x61}};
  virtual HRESULT GetCount(int32_t* count) = 0;
  // Item at `index`, counting from 0; answers IQSNode.
  virtual HRESULT GetItem(int32_t index, IUnknown** item) = 0;

 protected:
  ~IQSNodeCollection() = default;
};

}  // namespace qs::host
