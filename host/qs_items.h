// The items of the desktop application's object model: a modification log
// entry, a node with its article, and an attachment.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/stream.h"
#include "platform/wide.h"

namespace qs::host {

using platform::HRESULT;
using platform::IID;
using platform::IUnknown;
using platform::WString;

// The entry type names of the modification log, as the desktop application
// writes them; the worker compares them without regard to case.
inline constexpr char16_t kLogBookCreated[] = u"BookCreated";
inline constexpr char16_t kLogBookModified[] = u"BookModified";
inline constexpr char16_t kLogNodeCreated[] = u"NodeCreated";
inline constexpr char16_t kLogNodeModified[] = u"NodeModified";
inline constexpr char16_t kLogNodeDeleted[] = u"NodeDeleted";
inline constexpr char16_t kLogNodeDataModified[] = u"NodeDataModified";
inline constexpr char16_t kLogAttachmentCreated[] = u"AttachmentCreated";
inline constexpr char16_t kLogAttachmentModified[] = u"AttachmentModified";
inline constexpr char16_t kLogAttachmentDeleted[] = u"AttachmentDeleted";
inline constexpr char16_t kLogAttachmentDataModified[] = u"AttachmentDataModified";

// One pending change of the book.
struct IQSModificationLog : IUnknown {
  static constexpr IID kIID{0x05E5AE43, 0x107A, 0x4D3C, {0xAC, 0xD1, 0xC8, 0x29, 0xFE, 0x39, 0xAE, 0x7C}};
  // Entry number, growing with every entry the book adds.
  virtual HRESULT GetID(int32_t* id) = 0;
  // One of the type names above.
  virtual HRESULT GetType(WString* type) = 0;
  // Data ID of the node or attachment the entry concerns.
  virtual HRESULT GetDataID(int32_t* data_id) = 0;
  // The entry's text, for the server.
  virtual HRESULT GetLogData(WString* text) = 0;
  // Removes the entry from the book (a collection already handed out keeps
  // its item).
  virtual HRESULT Delete() = 0;

 protected:
  ~IQSModificationLog() = default;
};

// GetNodeType of a node that holds an article.
inline constexpr int32_t kQSNodeTypeArticle = 1;

struct IQSNode : IUnknown {
  static constexpr IID kIID{0xBFBC2B7B, 0xBB0C, 0x4B60, {0x87, 0x10, 0xAA, 0x66, 0xE6, 0x34, 0x5C, 0xF9}};
  // kQSNodeTypeArticle when the node holds an article, 0 for a folder node.
  virtual HRESULT GetNodeType(int32_t* type) = 0;
  virtual HRESULT GetTitle(WString* title) = 0;
  // The address the article was saved from; empty when there is none.
  virtual HRESULT GetURL(WString* url) = 0;
  // The node's article, answering IQSArticle; fails for a node without one.
  virtual HRESULT GetArticle(IUnknown** article) = 0;
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
  virtual HRESULT GetNodeGUID(WString* guid) = 0;

 protected:
  ~IQSNode() = default;
};

struct IQSArticle : IUnknown {
  static constexpr IID kIID{0xFEF3978E, 0x634E, 0x4270, {0xBE, 0xA5, 0xAB, 0x4D, 0xAA, 0x84, 0x00, 0xC2}};
  // Writes the page to `file_path` and its resource files in that file's
  // folder or below it, under their relative paths. Missing folders on the
  // way are created.
  virtual HRESULT SaveHtmlForProcess(const WString& file_path) = 0;

 protected:
  ~IQSArticle() = default;
};

struct IQSAttachment : IUnknown {
  static constexpr IID kIID{0x0B89C4AF, 0x53C4, 0x4128, {0xBB, 0xAF, 0x6D, 0x6C, 0x51, 0xC6, 0x8B, 0x3F}};
  // The name shown to the user (the file name it was attached as).
  virtual HRESULT GetDisplayName(WString* name) = 0;
  // Writes the attachment's bytes to the stream at its position.
  virtual HRESULT SaveToStream(platform::IStream* stream) = 0;

 protected:
  ~IQSAttachment() = default;
};

}  // namespace qs::host
