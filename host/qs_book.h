// The desktop application's book: the object the worker creates by class
// identifier, opens by GUID, and reads nodes, attachments, web-share settings
// and modification log entries from. Objects come back as IUnknown pointers
// and are queried for the interface named, as the desktop application does
// not promise more than that; a null object with success means "none".
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/wide.h"

namespace qs::host {

using platform::HRESULT;
using platform::IID;
using platform::IUnknown;
using platform::WString;

// The class identifier of the desktop application's book class, created with
// CoCreateInstance and asked for IQSBook.
inline constexpr platform::CLSID CLSID_QSBook{0x550304B5, 0xEFAC, 0x4E14, {0xB6, 0x0A, 0x4F, 0x0B, 0xF0, 0x7B, 0x93, 0xB4}};

struct IQSBook : IUnknown {
  static constexpr IID kIID{0x8EB32A32, 0xFF79, 0x41D4, {0x9B, 0x2D, 0xA7, 0xB5, 0x60, 0xF4, 0xC3, 0xF7}};

  // Opens the book with this GUID; fails for a book that does not exist or
  // cannot be read. Every other operation needs an open book.
  virtual HRESULT OpenBook(const WString& book_guid) = 0;
  // The book's attachments, answering IQSAttachmentCollection.
  virtual HRESULT GetAttachments(IUnknown** collection) = 0;
  // Every node of the book in book order, answering IQSNodeCollection.
  virtual HRESULT GetAllNodes(IUnknown** collection) = 0;
  // The node or attachment with this data ID (the ID a modification log entry
  // names); fails when there is none.
  virtual HRESULT GetNodeById(int32_t data_id, IUnknown** node) = 0;
  virtual HRESULT GetAttachmentById(int32_t data_id, IUnknown** attachment) = 0;
  // Walks the book order (the node tree depth first, parents before their
  // children). A neighbour past either end is a null node with success.
  virtual HRESULT GetFirstNode(IUnknown** node) = 0;
  virtual HRESULT GetPrevNode(IUnknown* node, IUnknown** prev) = 0;
  virtual HRESULT GetNextNode(IUnknown* node, IUnknown** next) = 0;
  virtual HRESULT GetLastNode(IUnknown** node) = 0;
  // A web-share setting ("Host", "HostPort", "ProxyServer", "ProxyPassword",
  // "UserName", "Password"); `default_value` when the book has none.
  virtual HRESULT GetParam(const WString& name, const WString& default_value, WString* value) = 0;

 protected:
  ~IQSBook() = default;
};

// The second interface of the book: web identity, modification tracking and
// the modification log.
struct IQSBook2 : IUnknown {
  static constexpr IID kIID{0x0608A9C5, 0x6C43, 0x41D1, {0x9C, 0xD9, 0x61, 0x60, 0x84, 0x32, 0x5E, 0xC5}};

  // The book's identity on the web server.
  virtual HRESULT GetWebBookGUID(WString* guid) = 0;
  // While tracking is on, every change to the book adds its log entries.
  virtual HRESULT GetTrackModification(bool* on) = 0;
  virtual HRESULT SetTrackModification(bool on) = 0;
  // A snapshot of the pending entries in entry-number order, answering
  // IQSModificationCollection. The snapshot keeps its items and their order
  // while entries are deleted from the book. `reserved` is 0.
  virtual HRESULT GetModificationLogs(int32_t reserved, IUnknown** collection) = 0;
  // Removes the pending entries; the worker passes 2147483647.
  virtual HRESULT ClearModificationLogs(int32_t limit) = 0;
  // Add the entries that create the book, a node (with its article data) or
  // an attachment (with its data) on the server.
  virtual HRESULT GenCreateBookModificationLogs() = 0;
  virtual HRESULT GenCreateNodeModificationLogs(IUnknown* node) = 0;
  virtual HRESULT GenCreateAttachmentModificationLogs(IUnknown* attachment) = 0;
  // Adds the entries for the links of the node's article to other articles.
  virtual HRESULT GenChangeNodeRelativeArticleModificationLogs(IUnknown* node) = 0;

 protected:
  ~IQSBook2() = default;
};

// Not one of the desktop application's interfaces: offered by the desktop
// side's own book store, and asked for by the worker, which goes on without
// it. Reads between BeginReads and EndReads (they nest) see the book as it
// was at the first of them, so a node and its article are read as one
// state of the book, and the store locks its file once for all of them.
// Other programs' edits of the book wait while reads are open, so the
// worker opens them around one entry's reading and packing only, never
// across a wait for the network.
struct IQSBookReads : IUnknown {
  static constexpr IID kIID{0xDF9D565D, 0x5F43, 0x47F7, {0x98, 0xF1, 0x7C, 0x95, 0x80, 0x97, 0xB1, 0x06}};

  virtual HRESULT BeginReads() = 0;
  // S_FALSE when no reads were open.
  virtual HRESULT EndReads() = 0;

 protected:
  ~IQSBookReads() = default;
};

}  // namespace qs::host
