// The URL moniker download stand-in (URLDownloadToFileW): an HTTP GET whose
// body becomes a local file, carried out by libcurl.
//
// - Redirects are followed (at most 10), as the moniker does, but only to
//   http and https addresses; https checks certificate and host name.
// - An HTTP error status (400 and above) fails the download, as the moniker
//   answers an error page with a failure instead of saving it.
// - A connect time-out and a stall time-out bound the call: a server that
//   accepts and then stops sending ends the download with a failure.
// - The body is bounded (kMaxDownloadBytes, counted as saved, that is after
//   gzip or deflate decoding): a longer one fails the download.
// - The file is replaced only by a complete download: the body goes to a
//   temporary file beside it, renamed over the target on success and
//   removed on failure, so a failed download leaves any earlier copy intact.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com.h"
#include "platform/wide.h"

namespace platform {

// urlmon result codes.
inline constexpr HRESULT INET_E_INVALID_URL = static_cast<HRESULT>(0x800C0002);
inline constexpr HRESULT INET_E_CANNOT_CONNECT = static_cast<HRESULT>(0x800C0004);
inline constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = static_cast<HRESULT>(0x800C0005);
inline constexpr HRESULT INET_E_DOWNLOAD_FAILURE = static_cast<HRESULT>(0x800C0008);
inline constexpr HRESULT INET_E_CONNECTION_TIMEOUT = static_cast<HRESULT>(0x800C000B);
inline constexpr HRESULT INET_E_CANNOT_LOAD_DATA = static_cast<HRESULT>(0x800C000F);
inline constexpr HRESULT INET_E_SECURITY_PROBLEM = static_cast<HRESULT>(0x800C000E);

// Downloads `url` into the file `file_name`. `caller`, `reserved` and
// `callback` must be null/0: the system never binds the download to an
// object or watches its progress. S_OK when the whole body was saved.
HRESULT URLDownloadToFileW(IUnknown* caller, WStringView url, WStringView file_name, uint32_t reserved,
                           void* callback);

// When the calling thread's last download failed because the server
// refused it, the server's word, for the user: "the server answered 503 and
// asks to be tried again in 5 seconds" (with its Retry-After when it gave
// one). Empty after a success or any other failure (no connection, a
// time-out: the caller's own texts say those).
std::string UrlDownloadRefusal();

// Deletes the temporary files that downloads to `file_name` left beside it
// because their process was killed before it could remove them. Only for a
// caller that knows no download to `file_name` runs meanwhile: it would
// lose its body. Links and folders of that name are left alone.
void DeleteUnfinishedDownloads(WStringView file_name);

// The largest body a download may save, counted after decoding. The only
// download is the server list, a few kilobytes even for hundreds of
// servers. It comes from the network at every run, by default over plain
// HTTP, so a broken or hostile server (or one in the path) could otherwise
// fill the temporary folder, or send a small gzip body that decodes to
// gigabytes. 4 MiB is about a thousand times a real list.
inline constexpr int64_t kMaxDownloadBytes = 4 * 1024 * 1024;

// The limits of every download. The defaults suit a real network; tests
// shorten the times to keep a dead server from taking a minute, and may
// lower the size to reach it cheaply.
struct UrlDownloadLimits {
  long connect_seconds = 30;
  // A transfer that moves no byte for this long is given up, in seconds.
  long stall_seconds = 60;
  // Bytes saved at most; one more fails the download.
  int64_t max_bytes = kMaxDownloadBytes;
};
UrlDownloadLimits GetUrlDownloadLimits();
void SetUrlDownloadLimits(const UrlDownloadLimits& limits);

}  // namespace platform
