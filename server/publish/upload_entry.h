// One upload as the worker posts it to /qsweb/api/upload.jsp: the multipart
// fields "guid" (web book GUID), "sn" (entry number, hexadecimal), "msgtype"
// (one of the ten entry types, any letter case), "msg" (URL-encoded
// key=value text naming the node or attachment), and for the two content
// types "md5" (digest text of the archive) and the file part "data"
// (data.zip). ParseUploadEntry checks all of it before anything is applied.
//
// What "msg" holds per type:
//   BookCreated, BookModified        guid, title, webbookguid
//   NodeCreated, NodeModified        guid, parent, position, type, title, url
//   NodeDeleted                      guid
//   NodeDataModified                 guid, title
//   AttachmentCreated, AttachmentModified, AttachmentDataModified   id, name
//   AttachmentDeleted                id
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qs::server {

enum class QSEntryType {
  kBookCreated,
  kBookModified,
  kNodeCreated,
  kNodeModified,
  kNodeDeleted,
  kNodeDataModified,
  kAttachmentCreated,
  kAttachmentModified,
  kAttachmentDeleted,
  kAttachmentDataModified,
};

// The type named `name`, compared ignoring the case of ASCII letters; false
// for any other name.
bool ParseEntryType(const std::string& name, QSEntryType* type);
// Whether entries of `type` carry md5 and data.zip.
bool EntryCarriesData(QSEntryType type);

struct QSUploadEntry {
  std::string book;        // canonical web book GUID
  std::string sn;          // upper-case hexadecimal
  std::string msgtype;     // as sent
  QSEntryType type = QSEntryType::kBookCreated;
  std::string msg;         // as sent
  std::string md5;         // content types only
  int data_fd = -1;        // the archive, content types only: an open file the parts own
  uint64_t data_size = 0;

  // Decoded from msg, as the type needs them.
  std::string title;
  std::string node;        // canonical node GUID
  std::string parent;      // canonical, empty at the top level
  int64_t position = 0;
  int64_t node_type = 1;
  std::string url;
  int64_t attachment_id = 0;
  std::string attachment_name;

  // Tells a re-sent entry (same sn, same content) from a different one:
  // 64 hex digits whatever the entry's size.
  std::string Fingerprint() const;
};

// Field texts of a multipart upload by part name, and the "data" part as
// an open file (read with pread, from offset 0) that whoever gathered the
// parts owns and keeps open while the entry is used; a name given more
// than once is refused, and so is a text field over kMaxUploadFieldBytes.
struct QSUploadParts {
  std::map<std::string, std::string> fields;
  bool has_data = false;
  int data_fd = -1;
  uint64_t data_size = 0;
  bool duplicate = false;
  std::string long_field;  // the name of a text field over the limit, if any
};

// The longest text field kept: "msg" holds titles and addresses, never
// content, and the other fields are short.
inline constexpr size_t kMaxUploadFieldBytes = 64 * 1024;

// Checks the parts and fills `entry` (which refers to the parts' data
// file); on refusal returns false with a short reason for the uploader.
bool ParseUploadEntry(QSUploadParts parts, QSUploadEntry* entry, std::string* reason);

}  // namespace qs::server
