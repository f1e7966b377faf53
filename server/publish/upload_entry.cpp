// Checking and decoding the fields of one upload.
#include "server/publish/upload_entry.h"

#include <cstring>

#include "crypto/md5.h"
#include "platform/wide.h"
#include "server/text/form_text.h"
#include "server/store/server_store.h"
#include "util/guid_text.h"
#include "util/utf8.h"

namespace qs::server {
namespace {

struct TypeName {
  const char* name;
  QSEntryType type;
};
constexpr TypeName kTypeNames[] = {
    {"BookCreated", QSEntryType::kBookCreated},
    {"BookModified", QSEntryType::kBookModified},
    {"NodeCreated", QSEntryType::kNodeCreated},
    {"NodeModified", QSEntryType::kNodeModified},
    {"NodeDeleted", QSEntryType::kNodeDeleted},
    {"NodeDataModified", QSEntryType::kNodeDataModified},
    {"AttachmentCreated", QSEntryType::kAttachmentCreated},
    {"AttachmentModified", QSEntryType::kAttachmentModified},
    {"AttachmentDeleted", QSEntryType::kAttachmentDeleted},
    {"AttachmentDataModified", QSEntryType::kAttachmentDataModified},
};

bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A decimal number of at most 18 digits, with an optional minus sign.
bool ParseDecimal(const std::string& text, int64_t* value) {
  size_t i = 0;
  bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  if (i == text.size() || text.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = negative ? -v : v;
  return true;
}

std::string Take(std::map<std::string, std::string>& fields, const char* name) {
  auto it = fields.find(name);
  if (it == fields.end()) return {};
  std::string v = std::move(it->second);
  fields.erase(it);
  return v;
}

bool Refuse(std::string* reason, const char* text) {
  *reason = text;
  return false;
}

}  // namespace

bool ParseEntryType(const std::string& name, QSEntryType* type) {
  for (const auto& t : kTypeNames) {
    if (EqualsIgnoringAsciiCase(name, t.name)) {
      *type = t.type;
      return true;
    }
  }
  return false;
}

bool EntryCarriesData(QSEntryType type) {
  return type == QSEntryType::kNodeDataModified || type == QSEntryType::kAttachmentDataModified;
}

std::string QSUploadEntry::Fingerprint() const {
  // The type as a number, so a re-sent entry matches whatever letter case
  // its type name had; the msg and digest as sent. Kept as its digest: the
  // store keeps one per applied entry, and a msg may be 64 KiB.
  return AppliedEntryFingerprint(std::to_string(static_cast<int>(type)) + "\n" + md5 + "\n" + msg);
}

bool ParseUploadEntry(QSUploadParts parts, QSUploadEntry* e, std::string* reason) {
  if (parts.duplicate) return Refuse(reason, "A field was sent twice.");
  if (!parts.long_field.empty())
    return Refuse(reason, parts.long_field == "msg" ? "The field msg is too long." : "A field is too long.");
  auto& f = parts.fields;
  if (!f.count("guid") || !f.count("sn") || !f.count("msgtype") || !f.count("msg"))
    return Refuse(reason, "Missing field: guid, sn, msgtype and msg are required.");

  e->book = GuidAddressText(Take(f, "guid"));
  if (e->book.empty()) return Refuse(reason, "The field guid is not a GUID.");

  e->sn = Take(f, "sn");
  if (e->sn.empty() || e->sn.size() > 16) return Refuse(reason, "The field sn is not a hexadecimal entry number.");
  for (char& c : e->sn) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
      return Refuse(reason, "The field sn is not a hexadecimal entry number.");
  }

  e->msgtype = Take(f, "msgtype");
  if (!ParseEntryType(e->msgtype, &e->type)) return Refuse(reason, "Unknown msgtype.");

  e->msg = Take(f, "msg");
  if (e->msg.size() > kMaxUploadFieldBytes) return Refuse(reason, "The field msg is too long.");
  auto msg = DecodeFormText(e->msg);
  // Texts the store keeps and pages show: made valid UTF-8 here, since a
  // store may refuse other bytes (PostgreSQL does) and no reader can take
  // them.
  auto value = [&msg](const char* key) {
    auto it = msg.find(key);
    return it == msg.end() ? std::string() : RepairedUtf8(it->second);
  };

  if (EntryCarriesData(e->type)) {
    if (!f.count("md5") || !parts.has_data) return Refuse(reason, "Missing field: md5 and data are required.");
    e->md5 = Take(f, "md5");
    if (parts.data_size == 0) return Refuse(reason, "The data is empty.");
    e->data_fd = parts.data_fd;
    e->data_size = parts.data_size;
    // The digest text the worker writes: four little-endian words, each as
    // eight lower-case hexadecimal digits.
    std::string expected = platform::WideToUtf8(Md5TextOfFile(parts.data_fd));
    if (expected.empty()) return Refuse(reason, "The server cannot read the data.");
    std::string sent = e->md5;
    for (char& c : sent) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    if (sent != expected) return Refuse(reason, "MD5 mismatch: the data was damaged on the way.");
    e->md5 = expected;
  } else if (f.count("md5") || parts.has_data) {
    return Refuse(reason, "This msgtype carries no data.");
  }

  switch (e->type) {
    case QSEntryType::kBookCreated:
    case QSEntryType::kBookModified:
      e->title = value("title");
      break;
    case QSEntryType::kNodeCreated:
    case QSEntryType::kNodeModified: {
      e->parent = value("parent");
      if (!e->parent.empty()) {
        e->parent = GuidAddressText(e->parent);
        if (e->parent.empty()) return Refuse(reason, "The node's parent is not a GUID.");
      }
      std::string pos = value("position"), type = value("type");
      if (!pos.empty() && !ParseDecimal(pos, &e->position)) return Refuse(reason, "The node's position is not a number.");
      if (!type.empty() && !ParseDecimal(type, &e->node_type)) return Refuse(reason, "The node's type is not a number.");
      e->title = value("title");
      e->url = value("url");
      [[fallthrough]];
    }
    case QSEntryType::kNodeDeleted:
    case QSEntryType::kNodeDataModified:
      e->node = GuidAddressText(value("guid"));
      if (e->node.empty()) return Refuse(reason, "The msg names no node GUID.");
      if (e->node == e->parent) return Refuse(reason, "A node cannot be its own parent.");
      if (e->type == QSEntryType::kNodeDataModified) e->title = value("title");
      break;
    case QSEntryType::kAttachmentCreated:
    case QSEntryType::kAttachmentModified:
    case QSEntryType::kAttachmentDeleted:
    case QSEntryType::kAttachmentDataModified:
      if (!ParseDecimal(value("id"), &e->attachment_id) || e->attachment_id <= 0 || e->attachment_id > 0x7FFFFFFF)
        return Refuse(reason, "The msg names no attachment ID.");
      e->attachment_name = value("name");
      break;
  }
  return true;
}

}  // namespace qs::server
