// Writing the nginx configuration for instances behind nginx.
#include "server/cli/nginx_config.h"

#include <chrono>

#include "server/files/content_types.h"
#include "server/files/file_reply.h"
#include "server/files/served_name.h"
#include "server/http/http_transport.h"
#include "server/http/qsweb_server.h"
#include "server/pages/page_policy.h"

namespace qs::server {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The types the server compresses (file_reply.h), spelled as the types
// table gives them: nginx matches the whole Content-Type text, charset
// included.
std::string GzipTypes() {
  std::string out;
  for (const auto& t : ContentTypeTable()) {
    const std::string quoted = Quoted(t.type);
    if (!IsCompressibleType(t.type) || out.find(quoted) != std::string::npos) continue;
    out += ' ';
    out += quoted;
  }
  return out;
}


void FileHeaders(std::string& out) {
  // `always`: also on 304 and 206, as the server sends them.
  out += "      add_header Content-Security-Policy " + Quoted(kContentPolicy) + " always;\n";
  out += "      add_header X-Content-Type-Options nosniff always;\n";
  // Kept but revalidated: the next publication may change any file.
  out += "      add_header Cache-Control no-cache always;\n";
}

}  // namespace

QSNginxConnectionBudget NginxConnectionBudget() {
  QSNginxConnectionBudget b;
  const QSTransportLimits limits;
  // A few idle connections per worker: enough to skip most connection
  // set-ups, few enough that an instance keeps no crowd of idle ones.
  b.workers = 4;
  b.idle_per_worker = 4;
  // Below the instance's own keep-alive deadline, so nginx drops an idle
  // connection before the instance does and never sends a request down a
  // connection being closed.
  const auto instance_idle = std::chrono::duration_cast<std::chrono::seconds>(limits.keep_alive_timeout);
  b.idle_seconds = static_cast<int>(instance_idle.count()) * 2 / 3;
  return b;
}

std::string RenderNginxConfig(const QSNginxSettings& s) {
  const std::string& run = s.runtime_dir;
  std::string out;
  out += "# nginx in front of qsweb-server, as `qsweb-server nginx-config` prints it.\n";
  out += "# nginx serves the articles' files from the shared files folder; the API,\n";
  out += "# the server's pages, attachments and whatever has no file go to the instances.\n";
  out += "# Start every instance with --trusted-proxy <nginx's address as the instances\n";
  out += "# see it> (127.0.0.1 on one machine), so they take the client's address from\n";
  out += "# X-Forwarded-For and their login limits count clients, not nginx.\n";
  const QSNginxConnectionBudget budget = NginxConnectionBudget();
  out += "# A fixed number of workers, each keeping a few idle connections to the\n";
  out += "# instances (which, told nginx is a trusted proxy, do not cap its address).\n";
  out += "worker_processes " + std::to_string(budget.workers) + ";\n";
  if (!run.empty()) {
    out += "pid " + Quoted(run + "/nginx.pid") + ";\n";
    out += "error_log " + Quoted(run + "/error.log") + ";\n";
  }
  out += "events {\n  worker_connections 4096;\n}\n";
  out += "http {\n";
  out += "  types {\n";
  for (const auto& t : ContentTypeTable()) out += "    " + Quoted(t.type) + " " + t.extension + ";\n";
  out += "  }\n";
  out += "  default_type application/octet-stream;\n";
  if (!run.empty()) {
    out += "  access_log " + Quoted(run + "/access.log") + ";\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      out += "  " + std::string(temp) + "_temp_path " + Quoted(run + "/" + temp) + ";\n";
  }
  out += "  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n  server_tokens off;\n";
  // The server's own deadlines and head limit.
  out += "  client_header_timeout 10s;\n  client_body_timeout 30s;\n  send_timeout 30s;\n";
  out += "  keepalive_timeout 30s;\n  large_client_header_buffers 4 16k;\n";
  out += "\n  upstream qsweb_instances {\n";
  // Passive health checks: an instance that fails twice is left alone for
  // ten seconds, then tried again.
  for (const auto& u : s.upstreams) out += "    server " + u + " max_fails=2 fail_timeout=10s;\n";
  out += "    keepalive " + std::to_string(budget.idle_per_worker) + ";\n";
  out += "    keepalive_timeout " + std::to_string(budget.idle_seconds) + "s;\n  }\n";
  out += "\n  server {\n";
  out += "    listen " + std::to_string(s.listen_port) + ";\n";
  // In whole MiB, as the server's --max-upload-mb; nginx answers larger
  // bodies 413 itself.
  out += "    client_max_body_size " + std::to_string((s.max_upload_bytes + (1u << 20) - 1) >> 20) + "m;\n";
  out += "    # Bodies are read whole before an instance sees them: a slow client\n";
  out += "    # ties up nginx, not an instance.\n";
  out += "    proxy_request_buffering on;\n    proxy_buffering on;\n";
  out += "    proxy_http_version 1.1;\n    proxy_set_header Connection \"\";\n";
  out += "    proxy_set_header Host $http_host;\n";
  out += "    proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n";
  out += "    proxy_connect_timeout 5s;\n    proxy_send_timeout 60s;\n";
  // An upload is extracted and stored before it is answered.
  out += "    proxy_read_timeout 300s;\n";
  out += "    # An entry sent again is recognised and confirmed, so a request whose\n";
  out += "    # instance failed before answering may go to the next one, POST too.\n";
  out += "    proxy_next_upstream error non_idempotent;\n";
  out += "    proxy_next_upstream_tries 3;\n";
  out += "\n    location / {\n      proxy_pass http://qsweb_instances;\n    }\n";
  out += "    location @qsweb {\n      proxy_pass http://qsweb_instances;\n    }\n";
  out += "    # A share link's address holds its secret token: not in the access log\n";
  out += "    # (the instances log it without the token).\n";
  out += "    location ^~ /s/ {\n      access_log off;\n      proxy_pass http://qsweb_instances;\n    }\n";
  out += "    # Before a book's file is served, an instance says whether the requester\n";
  out += "    # may read the book (private books: owner, named readers, share links).\n";
  out += "    # A location's own proxy_set_header replaces the server's, so all are here.\n";
  out += std::string("    location = ") + kAccessCheckPath + " {\n      internal;\n";
  out += "      proxy_pass http://qsweb_instances;\n";
  out += "      proxy_pass_request_body off;\n";
  out += "      proxy_set_header Content-Length \"\";\n";
  out += "      proxy_set_header Connection \"\";\n      proxy_set_header Host $http_host;\n";
  out += "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n";
  out += std::string("      proxy_set_header ") + kOriginalUriHeader + " $request_uri;\n";
  out += "    }\n";
  // The names served_name.h allows nginx to serve.
  std::string article = std::string("^/books/") + kNginxGuidPattern + "/" + kNginxGuidPattern + "/(?:" +
                        kNginxComponentPattern + "/)*";
  const std::string root = Quoted(s.files_dir);
  auto file_location = [&](const std::string& pattern, const std::string& tries) {
    out += "    location ~ " + Quoted(pattern) + " {\n";
    out += "      root " + root + ";\n";
    out += "      disable_symlinks on;\n      autoindex off;\n";
    out += std::string("      auth_request ") + kAccessCheckPath + ";\n";
    out += "      # Refused: the instances answer as without nginx (the 404 of a book\n";
    out += "      # that does not exist) and log the refusal.\n";
    out += "      error_page 403 = @qsweb;\n";
    out += "      try_files " + tries + " @qsweb;\n";
    FileHeaders(out);
    out += "      etag on;\n";
    out += "      gzip on;\n      gzip_min_length 256;\n      gzip_vary on;\n      gzip_proxied any;\n";
    out += "      gzip_types" + GzipTypes() + ";\n";
    out += "    }\n";
  };
  out += "    # An article's files; a folder's address serves its index.html.\n";
  file_location(article + kNginxComponentPattern + "$", "$uri");
  file_location(article + "$", "${uri}index.html");
  out += "  }\n}\n";
  return out;
}

}  // namespace qs::server
