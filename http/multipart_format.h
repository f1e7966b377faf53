// The multipart/form-data wire format of an upload: the boundary rule and
// the three templates a body is built from. The server splits uploads on
// exactly these bytes.
//
// A body is its parts in the order they were added, then the closing
// delimiter:
//   text part:  "--" boundary CRLF
//               "Content-Disposition: form-data; name="<name>"" CRLF
//               "Content-Type: text/plain; charset=utf-8" CRLF CRLF
//               <value> CRLF
//   file part:  "--" boundary CRLF
//               "Content-Disposition: form-data; name="<name>"; filename="<file>"" CRLF
//               "Content-Type: application/octet-stream" CRLF CRLF
//               <raw bytes> CRLF
//   closing:    "--" boundary "--" CRLF CRLF
// Filled templates are written as UTF-8.
#pragma once

#include "platform/wide.h"

// 20 hyphens; the MD5 text of a fresh GUID follows them.
inline constexpr char16_t kMultipartBoundaryPrefix[] = u"--------------------";

// %1 boundary, %2 field name, %3 field value.
inline constexpr char16_t kMultipartTextPartTemplate[] =
    u"--%1\r\nContent-Disposition: form-data; name=\"%2\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%3\r\n";
// %1 boundary, %2 field name, %3 file name; the file's bytes and CR LF follow.
inline constexpr char16_t kMultipartFilePartHeaderTemplate[] =
    u"--%1\r\nContent-Disposition: form-data; name=\"%2\"; filename=\"%3\"\r\n"
    u"Content-Type: application/octet-stream\r\n\r\n";
// %1 boundary.
inline constexpr char16_t kMultipartClosingTemplate[] = u"--%1--\r\n\r\n";
// %1 boundary.
inline constexpr char16_t kMultipartContentTypeHeaderTemplate[] =
    u"Content-Type: multipart/form-data; boundary=%1\r\n";

// A new boundary: the prefix and Md5TextOfString of NewGuidText, 52
// characters; the prefix alone when no GUID can be made.
platform::WString MakeMultipartBoundary();

// Fills a template by plain substitution, one placeholder after the other:
// every "%1" by `p1`, then every "%2" by `p2`, then every "%3" by `p3`. A
// value that itself holds a later placeholder is therefore substituted too
// (a name containing "%3" receives the value).
platform::WString FillMultipartTemplate(platform::WStringView format, platform::WStringView p1,
                                        platform::WStringView p2 = {}, platform::WStringView p3 = {});
