// Extension to Content-Type table for the web books' files.
#include "server/files/content_types.h"

namespace qs::server {
namespace {

constexpr QSContentTypeEntry kTypes[] = {
    {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},   {"txt", "text/plain; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},         {"png", "image/png"},
    {"jpg", "image/jpeg"},                {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},                 {"bmp", "image/bmp"},
    {"webp", "image/webp"},               {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},              {"pdf", "application/pdf"},
    {"zip", "application/zip"},           {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},                 {"wav", "audio/wav"},
    {"mp4", "video/mp4"},                 {"webm", "video/webm"},
    {"woff", "font/woff"},                {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},                  {"otf", "font/otf"},
};

}  // namespace

std::span<const QSContentTypeEntry> ContentTypeTable() { return kTypes; }

std::string ContentTypeForName(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& t : kTypes) {
    if (ext == t.extension) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace qs::server
