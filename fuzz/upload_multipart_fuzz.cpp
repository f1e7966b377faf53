// libFuzzer target for how the reference server reads an upload: the
// streaming multipart reader and the upload receiver (text fields to
// memory, the data part to an unlinked file), fed the body in pieces whose
// size the input's length chooses, then ParseUploadEntry. The input's
// first line is the boundary and the rest is the body. Checked on every
// input:
// - the same body read whole gives the same fields and data;
// - every text field the receiver keeps is a piece of the body, and none
//   is longer than the cap;
// - an accepted entry holds only checked values: a canonical book GUID,
//   1 to 16 upper-case hexadecimal digits as entry number, a type its
//   msgtype names, node GUIDs in canonical form (a node never its own
//   parent), an attachment ID from 1 to 0x7FFFFFFF, and for content
//   entries non-empty data whose MD5 text is the digest kept;
// - a refused entry comes with a reason.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/md5.h"
#include "fuzz/fuzz_support.h"
#include "platform/wide.h"
#include "server/publish/upload_entry.h"
#include "server/publish/upload_receiver.h"

namespace {

using qs::server::CUploadReceiver;
using qs::server::QSUploadEntry;
using qs::server::QSUploadParts;

bool IsCanonicalGuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

void CheckEntry(const QSUploadEntry& e) {
  using qs::server::QSEntryType;
  QS_FUZZ_CHECK(IsCanonicalGuid(e.book));
  QS_FUZZ_CHECK(!e.sn.empty() && e.sn.size() <= 16);
  for (char c : e.sn) QS_FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  QSEntryType named;
  QS_FUZZ_CHECK(qs::server::ParseEntryType(e.msgtype, &named) && named == e.type);
  if (qs::server::EntryCarriesData(e.type)) {
    QS_FUZZ_CHECK(e.data_fd >= 0 && e.data_size > 0);
    QS_FUZZ_CHECK(e.md5 == platform::WideToUtf8(Md5TextOfFile(e.data_fd)));
  } else {
    QS_FUZZ_CHECK(e.md5.empty() && e.data_fd < 0);
  }
  switch (e.type) {
    case QSEntryType::kNodeCreated:
    case QSEntryType::kNodeModified:
    case QSEntryType::kNodeDeleted:
    case QSEntryType::kNodeDataModified:
      QS_FUZZ_CHECK(IsCanonicalGuid(e.node));
      QS_FUZZ_CHECK(e.parent.empty() || (IsCanonicalGuid(e.parent) && e.parent != e.node));
      break;
    case QSEntryType::kAttachmentCreated:
    case QSEntryType::kAttachmentModified:
    case QSEntryType::kAttachmentDeleted:
    case QSEntryType::kAttachmentDataModified:
      QS_FUZZ_CHECK(e.attachment_id >= 1 && e.attachment_id <= 0x7FFFFFFF);
      break;
    default:
      break;
  }
}

struct QSRead {
  bool complete = false;
  QSUploadParts parts;
  std::string data;
};

QSRead ReadBody(std::string_view body, size_t piece, CUploadReceiver& receiver) {
  QSRead r;
  for (size_t at = 0; at < body.size(); at += piece) {
    if (!receiver.Feed(body.data() + at, std::min(piece, body.size() - at))) break;
  }
  r.complete = receiver.Complete();
  r.parts = receiver.TakeParts();
  if (r.parts.has_data) {
    r.data.resize(r.parts.data_size);
    QS_FUZZ_CHECK(pread(r.parts.data_fd, r.data.data(), r.data.size(), 0) == static_cast<ssize_t>(r.data.size()));
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qs::fuzz::CFuzzTempFolder folder("upload");
  // Pieces of 1 to 64 bytes, varied with the input's length.
  const size_t piece = 1 + size % 64;
  const std::string_view input = qs::fuzz::AsChars(data, size);
  const size_t line_end = input.find("\r\n");
  if (line_end == std::string_view::npos) return 0;
  const std::string boundary(input.substr(0, line_end));
  const std::string_view body = input.substr(line_end + 2);

  const std::string where = folder.path().string();
  CUploadReceiver in_pieces(where, boundary);
  QSRead a = ReadBody(body, piece, in_pieces);
  CUploadReceiver whole(where, boundary);
  QSRead b = ReadBody(body, body.size() + 1, whole);
  QS_FUZZ_CHECK(a.complete == b.complete);
  if (!a.complete) return 0;
  QS_FUZZ_CHECK(a.parts.fields == b.parts.fields && a.data == b.data && a.parts.duplicate == b.parts.duplicate);
  for (const auto& [name, content] : a.parts.fields) {
    QS_FUZZ_CHECK(content.size() <= qs::server::kMaxUploadFieldBytes);
    QS_FUZZ_CHECK(body.find(content) != std::string_view::npos);
  }
  if (a.parts.has_data) QS_FUZZ_CHECK(body.find(a.data) != std::string_view::npos);

  QSUploadEntry entry;
  std::string reason;
  if (qs::server::ParseUploadEntry(std::move(a.parts), &entry, &reason)) {
    CheckEntry(entry);
  } else {
    QS_FUZZ_CHECK(!reason.empty());
  }
  return 0;
}
