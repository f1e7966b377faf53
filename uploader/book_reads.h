// A span of the worker's reads of the book that the book answers from one
// view of itself, when it offers that (IQSBookReads): a node and its
// article are read as one state of the book, and the store locks its file
// once instead of once per read. Spans nest. A span is ended before
// anything that waits: a report to the window (whose handler may edit the
// book), a page rewrite, a deflate, the network. The engine holds the one
// span of an entry (CQSBookWebUploader::BeginEntryReads).
#pragma once

#include "host/qs_host.h"
#include "platform/com.h"

class CQSBookReads {
 public:
  explicit CQSBookReads(const platform::ComPtr<qs::host::IQSBook>& book) : reads_(book.As<qs::host::IQSBookReads>()) {
    if (reads_ && platform::Failed(reads_->BeginReads())) reads_.Reset();
  }
  ~CQSBookReads() { End(); }
  CQSBookReads(const CQSBookReads&) = delete;
  CQSBookReads& operator=(const CQSBookReads&) = delete;

  void End() {
    if (reads_) reads_->EndReads();
    reads_.Reset();
  }

 private:
  platform::ComPtr<qs::host::IQSBookReads> reads_;
};
