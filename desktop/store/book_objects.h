// The desktop application's object model (host/) over the book store:
// the book class and the node, article, attachment, entry and collection
// objects it hands out. Objects keep the book file open for as long as any
// of them lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "host/qs_host.h"
#include "desktop/store/book_file.h"
#include "platform/com.h"
#include "platform/wide.h"

namespace qs::desktop {

// Answers the books folder when a book is opened, so a changed setting
// applies to the next book.
using BooksFolderSource = std::function<platform::WString()>;

// A new, unopened book object; OpenBook looks for the book in the folder
// `books_folder` answers.
platform::ComPtr<host::IQSBook> NewBookObject(BooksFolderSource books_folder);

// The item objects, each with one reference for the caller.
platform::IUnknown* NewNodeObject(std::shared_ptr<CQSBookFile> file, int32_t id);
platform::IUnknown* NewAttachmentObject(std::shared_ptr<CQSBookFile> file, int32_t id);
platform::IUnknown* NewLogObject(std::shared_ptr<CQSBookFile> file, QSLogRecord record);
platform::IUnknown* NewNodeCollection(std::shared_ptr<CQSBookFile> file, std::vector<int32_t> ids);
platform::IUnknown* NewAttachmentCollection(std::shared_ptr<CQSBookFile> file, std::vector<int32_t> ids);
platform::IUnknown* NewLogCollection(std::shared_ptr<CQSBookFile> file, std::vector<QSLogRecord> records);
// The data ID when `object` is a node (attachment) of this book file, else 0.
int32_t NodeIdOf(platform::IUnknown* object, const CQSBookFile* file);
int32_t AttachmentIdOf(platform::IUnknown* object, const CQSBookFile* file);

}  // namespace qs::desktop
