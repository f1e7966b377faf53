// Where the server keeps the files of its web books, and how it replaces
// them:
//
//   <data>/books/<web book guid>/<node guid>/        an article: index.html,
//                                                    index_files/, ...
//   <data>/books/<web book guid>/attachments/<id>    an attachment's bytes
//   <data>/books/<web book guid>/.staging-XXXXXX     work in progress
//   <data>/gzip-cache/<web book guid>/<node guid>/   compressed copies of
//   <data>/gzip-cache/<web book guid>/attachments/<id>/   served files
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

#include <cstdint>
#include <string>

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

 private:
  std::string path_;
};

// The bytes of every regular file below `folder` (links are not followed;
// extraction writes none).
uint64_t FolderFileBytes(const std::string& folder);

class CBookFolders {
 public:
  explicit CBookFolders(std::string data_dir);

  // Creates <data>/books when missing and removes staging left behind by a
  // server that stopped half-way.
  bool Prepare();

  std::string BooksRoot() const { return data_dir_ + "/books"; }
  std::string BookFolder(const std::string& book) const { return BooksRoot() + "/" + book; }
  std::string NodeFolder(const std::string& book, const std::string& node) const {
    return BookFolder(book) + "/" + node;
  }
  std::string AttachmentFile(const std::string& book, int64_t id) const {
    return BookFolder(book) + "/attachments/" + std::to_string(id);
  }

  std::string CompressedRoot() const { return data_dir_ + "/gzip-cache"; }
  std::string NodeCompressedFolder(const std::string& book, const std::string& node) const {
    return CompressedRoot() + "/" + book + "/" + node;
  }
  std::string AttachmentCompressedFolder(const std::string& book, int64_t id) const {
    return CompressedRoot() + "/" + book + "/attachments/" + std::to_string(id);
  }

  // A new empty folder in the book's folder (created when missing), for
  // content being extracted; empty text on failure.
  std::string MakeStagingFolder(const std::string& book) const;
  // A name for a new file in the book's folder; empty text on failure.
  std::string MakeStagingFileName(const std::string& book) const;

  // Puts the finished `staging` folder in place of the node's folder; the
  // old content is left at the staging name for the caller to remove (it
  // may take long, so not while anything waits on this).
  bool ReplaceNodeFolder(const std::string& book, const std::string& node, const std::string& staging) const;
  // Also drops the node's compressed copies.
  bool RemoveNodeFolder(const std::string& book, const std::string& node) const;
  // Drops compressed copies of content that was replaced.
  bool DropNodeCompressedCopies(const std::string& book, const std::string& node) const;
  bool DropAttachmentCompressedCopies(const std::string& book, int64_t id) const;
  // Puts the finished `staging` file in place of the attachment's file.
  bool ReplaceAttachmentFile(const std::string& book, int64_t id, const std::string& staging) const;
  // Also drops the attachment's compressed copies.
  bool RemoveAttachmentFile(const std::string& book, int64_t id) const;
  // Removes the book's whole folder and its compressed copies.
  bool RemoveBookFolder(const std::string& book) const;

 private:
  std::string data_dir_;
};

}  // namespace qs::server
