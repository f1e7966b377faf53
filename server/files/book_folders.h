// Where the server keeps the files of its web books, and how it replaces
// them. <files> is the files folder all instances of a deployment share
// (`--files`, by default the data folder):
//
//   <files>/books/<web book guid>/<node guid>/        an article: index.html,
//                                                     index_files/, ...
//   <files>/books/<web book guid>/attachments/<id>    an attachment's bytes
//   <files>/books/<web book guid>/.staging-<id>-XXXXXX  work in progress of
//                                                     the instance <id>: an
//                                                     article's new folder,
//                                                     or a new attachment
//                                                     as its file `data`
//   <files>/instances/<id>                            held locked by each
//                                                     running instance
//                                                     (instance_mark.h)
//   <files>/blobs/...                                 the bytes, once (blob_store.h)
//   <files>/gzip-cache/<web book guid>/<node guid>/   compressed copies of
//   <files>/gzip-cache/<web book guid>/attachments/<id>/   served files
//
// Every file below books/ is a hard link to a blob: new content is shared
// into the blob store while it is still in its staging folder, so the
// folder swapped in is complete and every byte in it stored once. Removing
// content removes links only; the blobs nothing links any more are
// collected afterwards (NoteRemoval).
//
// The compressed copies live outside the books' folders, so none is ever
// served as one of an article's files; they go when their node or
// attachment is replaced or removed.
//
// GUIDs are canonical (lower case, no braces) and IDs decimal, so no name
// built here can leave the data folder. New content is prepared in a staging
// folder or file beside its target and then swapped in with one rename, so
// a reader sees either the old article or the new one, never half of each.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "server/files/blob_store.h"
#include "server/files/instance_mark.h"

namespace qs::server {

// A folder or file that is removed with its contents when the object goes,
// unless Release was called.
class CScopedPath {
 public:
  CScopedPath() = default;
  explicit CScopedPath(std::string path) : path_(std::move(path)) {}
  ~CScopedPath();
  CScopedPath(const CScopedPath&) = delete;
  CScopedPath& operator=(const CScopedPath&) = delete;
  const std::string& path() const { return path_; }
  void Release() { path_.clear(); }
  // Removes it now rather than when the object goes.
  void Remove();

 private:
  std::string path_;
};

// The bytes of every regular file below `folder` (links are not followed;
// extraction writes none).
uint64_t FolderFileBytes(const std::string& folder);

// Collects unreferenced blobs on a thread of its own when asked, so a
// removal never waits for a walk over every blob. Requests that come while
// a collection runs make one more collection after it, not one each.
class CBlobCollector {
 public:
  explicit CBlobCollector(const CBlobStore& blobs);
  ~CBlobCollector();
  CBlobCollector(const CBlobCollector&) = delete;
  CBlobCollector& operator=(const CBlobCollector&) = delete;

  void Request();
  // Collections finished so far (for tests and the operator's curiosity).
  uint64_t Collections() const;

 private:
  void Run();

  const CBlobStore& blobs_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  uint64_t collections_ = 0;
  std::thread thread_;
};

// A compressed copy's temporary file (gzip-cache/.../.tmp-*) is written
// from start to end in well under a second; one untouched for this long
// belongs to a process that stopped while writing it.
inline constexpr int64_t kAbandonedCopyAge = 10 * 60;  // seconds

class CBookFolders {
 public:
  explicit CBookFolders(std::string files_dir);

  // Creates <files>/books and the blob store when missing, marks this
  // instance as running and removes the staging left behind by instances
  // that stopped half-way (never another running instance's), and the
  // compressed copies' temporary files nobody wrote to for a while (see
  // kAbandonedCopyAge).
  bool Prepare();

  const CBlobStore& blobs() const { return blobs_; }
  // Removals from now on ask `collector` (null: nobody) to collect blobs.
  void SetCollector(CBlobCollector* collector) { collector_ = collector; }
  // Content was unlinked outside these functions (an old article removed
  // with its staging name): its blobs may be garbage now.
  void NoteRemoval() const {
    if (collector_) collector_->Request();
  }
  // Makes every file below the staging `folder` a link into the blob store.
  bool ShareContent(const std::string& folder) const { return blobs_.ShareFolder(folder); }
  bool ShareFile(const std::string& file) const { return blobs_.ShareFile(file); }

  std::string BooksRoot() const { return files_dir_ + "/books"; }
  std::string BookFolder(const std::string& book) const { return BooksRoot() + "/" + book; }
  std::string NodeFolder(const std::string& book, const std::string& node) const {
    return BookFolder(book) + "/" + node;
  }
  std::string AttachmentFile(const std::string& book, int64_t id) const {
    return BookFolder(book) + "/attachments/" + std::to_string(id);
  }

  std::string CompressedRoot() const { return files_dir_ + "/gzip-cache"; }
  std::string NodeCompressedFolder(const std::string& book, const std::string& node) const {
    return CompressedRoot() + "/" + book + "/" + node;
  }
  std::string AttachmentCompressedFolder(const std::string& book, int64_t id) const {
    return CompressedRoot() + "/" + book + "/attachments/" + std::to_string(id);
  }

  // A new empty folder in the book's folder (created when missing), for
  // content being extracted; empty text on failure.
  std::string MakeStagingFolder(const std::string& book) const;
  // A name for a new file, `data` in a new staging folder of the book
  // (the caller removes that folder); empty text on failure.
  std::string MakeStagingFileName(const std::string& book) const;

  // Puts the finished `staging` folder in place of the node's folder; the
  // old content is left at the staging name for the caller to remove (it
  // may take long, so not while anything waits on this).
  bool ReplaceNodeFolder(const std::string& book, const std::string& node, const std::string& staging) const;
  // Undoes ReplaceNodeFolder when the records could not follow: the old
  // content back in place (or no folder, when there was none), the new at
  // the staging name.
  bool RestoreNodeFolder(const std::string& book, const std::string& node, const std::string& staging) const;
  // Also drops the node's compressed copies.
  bool RemoveNodeFolder(const std::string& book, const std::string& node) const;
  // Moves the node's folder (when it has one) to `aside`, a name in a
  // staging folder, where nothing serves it; for a delete, inside its
  // transaction, so no record-less folder stays servable whatever happens
  // after the commit (a web server in front serves any file present).
  bool MoveNodeFolderAside(const std::string& book, const std::string& node, const std::string& aside) const;
  // Undoes MoveNodeFolderAside when the delete's records could not follow.
  bool MoveNodeFolderBack(const std::string& book, const std::string& node, const std::string& aside) const;
  // Drops compressed copies of content that was replaced.
  bool DropNodeCompressedCopies(const std::string& book, const std::string& node) const;
  bool DropAttachmentCompressedCopies(const std::string& book, int64_t id) const;
  // Puts the finished `staging` file in place of the attachment's file
  // (already shared into the blob store); the replaced file is left at the
  // staging name for the caller to remove.
  bool ReplaceAttachmentFile(const std::string& book, int64_t id, const std::string& staging) const;
  // Undoes ReplaceAttachmentFile, as RestoreNodeFolder does.
  bool RestoreAttachmentFile(const std::string& book, int64_t id, const std::string& staging) const;
  // Also drops the attachment's compressed copies.
  bool RemoveAttachmentFile(const std::string& book, int64_t id) const;
  // Removes the book's whole folder and its compressed copies.
  bool RemoveBookFolder(const std::string& book) const;

 private:
  std::string InstancesRoot() const { return files_dir_ + "/instances"; }
  void SweepAbandonedCopies() const;

  std::string files_dir_;
  CBlobStore blobs_;
  CInstanceMark mark_;
  CBlobCollector* collector_ = nullptr;
};

}  // namespace qs::server
