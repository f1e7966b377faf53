// The texts of the modification log entries the book store writes. The
// worker sends an entry's text to the server unchanged as the field "msg", so
// the text is what tells the server which node or attachment an entry is
// about and where it belongs: a URL-encoded form (key=value pairs joined by
// "&", UTF-8, every byte but A-Z a-z 0-9 - . _ ~ written as %XX), which any
// web server can parse with its form decoder.
//
//   BookCreated, BookModified        guid, title, webbookguid
//   NodeCreated, NodeModified        guid, parent (GUID, empty at the top
//                                    level), position (from 0 among its
//                                    siblings), type (1 article, 0 folder),
//                                    title, url
//   NodeDeleted                      guid
//   NodeDataModified                 guid, title
//   AttachmentCreated, AttachmentModified, AttachmentDataModified
//                                    id, name
//   AttachmentDeleted                id
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qs::desktop {

// "key=value&key=value" with both sides percent-encoded.
std::string EncodeLogText(const std::vector<std::pair<std::string, std::string>>& fields);
// The fields of such a text, decoded; malformed escapes are kept as written.
std::vector<std::pair<std::string, std::string>> DecodeLogText(const std::string& text);

}  // namespace qs::desktop
