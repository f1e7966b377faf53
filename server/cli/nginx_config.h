// The nginx configuration `qsweb-server nginx-config` prints: nginx in
// front of one or more server instances that share a files folder.
//
// nginx serves an article's files, /books/<book>/<node>/..., straight from
// <files>/books, with the headers the server sends for them (the content
// policy with its sandbox, nosniff, Cache-Control: no-cache, the server's
// content types, gzip for the same types from the same size, validators
// and ranges). Whatever nginx has no file for goes to the instances, so
// their 404 pages and redirects (other spellings of a GUID, a node address
// without its slash) stay the server's. The API, the server's own pages
// and the attachments (whose names live in the store) go to the instances
// too, through one upstream with passive health checks and a cap on the
// connections to each instance (see QSNginxConnectionBudget); an upload
// body is read whole by nginx before an instance sees it, so a slow client
// ties up nginx rather than an instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qs::server {

struct QSNginxSettings {
  // The shared files folder, absolute.
  std::string files_dir;
  // The instances, "host:port" each.
  std::vector<std::string> upstreams;
  int listen_port = 80;
  // The server's upload cap: nginx refuses larger bodies itself.
  uint64_t max_upload_bytes = 1ull << 30;
  // Where nginx keeps its pid file and temporary files; empty: its
  // compiled-in places (a system nginx). Tests and private setups give a
  // folder they own.
  std::string runtime_dir;
};

// How nginx keeps its connections to the instances. All come from nginx's
// address; instances started with `--trusted-proxy` for it leave them out
// of their per-address cap (nginx caps its own clients), so nginx opens
// as many as its requests need.
struct QSNginxConnectionBudget {
  int workers = 0;
  // Idle kept-alive connections each worker may hold to the instances.
  int idle_per_worker = 0;
  // How long an idle connection is kept, below the instance's keep-alive.
  int idle_seconds = 0;
};
QSNginxConnectionBudget NginxConnectionBudget();

// A whole nginx.conf (for `nginx -c`).
std::string RenderNginxConfig(const QSNginxSettings& settings);

}  // namespace qs::server
