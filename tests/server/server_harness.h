// Test support for the reference server: a CQSWebServer running in this
// process on a free loopback port with its data in a temporary folder and
// its request log kept in memory; an HTTP client for it; upload bodies
// built with the worker's own multipart templates; and ZIP inputs, from
// the project's ZIP writer or, for hostile ones it cannot express, from
// hand-built bytes.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/http/qsweb_server.h"
#include "server/store/store_factory.h"
#include "tests/support/test_database.h"
#include "tests/support/test_env.h"

namespace qs::test {

// Password hashes in tests use few rounds, so a login costs milliseconds;
// the default count is checked where the program makes a user.
inline constexpr uint32_t kTestIterations = 1000;

class CRunningServer {
 public:
  // `adjust` may change the options before the server opens.
  explicit CRunningServer(const std::function<void(server::QSServerOptions&)>& adjust = {});
  // A second instance on the records and files of `shared` (another
  // server's store_location()), as instances behind one proxy run.
  explicit CRunningServer(const server::QSStoreLocation& shared,
                          const std::function<void(server::QSServerOptions&)>& adjust = {});
  ~CRunningServer();
  CRunningServer(const CRunningServer&) = delete;
  CRunningServer& operator=(const CRunningServer&) = delete;

  int port() const { return server_->port(); }
  const std::string& data_dir() const { return data_dir_; }
  // Where the server's records are: its data folder, or its own database.
  server::QSStoreLocation store_location() const { return location_; }
  // Another store on the server's records, for looking behind its back.
  std::unique_ptr<server::IServerStore> OpenStore() const;
  server::CQSWebServer& server() { return *server_; }
  // A client with bounded waits.
  std::unique_ptr<httplib::Client> Client() const;
  void AddUser(const std::string& name, const std::string& password,
               server::QSUserRole role = server::QSUserRole::kPublisher);
  std::vector<std::string> LogLines();

 private:
  TempDir temp_;
  std::string data_dir_;
  // Outlives the server, whose connections go before it is dropped.
  CTestDatabase database_;
  server::QSStoreLocation location_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::unique_ptr<server::CQSWebServer> server_;
  std::thread thread_;

  void Start(const std::function<void(server::QSServerOptions&)>& adjust);
};

// Runs the statements `sql` behind the server's back, as another program
// on its machine would: on the SQLite file `file` of its data folder
// ("qsweb.db" the records, "search.db" the search index), or on its
// PostgreSQL database, which holds both. False, with the reason printed,
// when they fail.
bool RunSqlBehindServer(const CRunningServer& server, const std::string& file, const std::string& sql);

// The URL-encoded login body as the worker writes it.
std::string LoginBody(const std::string& user, const std::string& password);
// A login's reply.
struct QSLoginReply {
  int status = 0;            // HTTP status, 0 when no reply came
  std::string status_text;   // of the status block
  std::string set_cookie;    // the Set-Cookie header
  std::string cookie;        // "QSWEBSESSION=..." to send back, or empty
};
QSLoginReply LogInReply(httplib::Client& client, const std::string& user, const std::string& password);
// Logs in; the session cookie ("QSWEBSESSION=...") or empty.
std::string LogIn(httplib::Client& client, const std::string& user, const std::string& password);

// One upload as the worker sends it: guid, sn, msgtype, msg and, when
// `zip` is given, md5 (of the zip, or `md5` when set) and data.zip.
struct QSTestUpload {
  std::string guid;
  std::string sn;
  std::string msgtype;
  std::string msg;
  const std::string* zip = nullptr;
  std::string md5{};
};
// The multipart body and its Content-Type value.
std::pair<std::string, std::string> UploadBody(const QSTestUpload& upload);
httplib::Result PostUpload(httplib::Client& client, const std::string& cookie, const QSTestUpload& upload);

// A socket connected to the server's loopback port from the loopback
// address `from` (any 127.x.y.z is this machine); -1 when that fails. The
// caller closes it.
int ConnectFrom(int port, const std::string& from = "127.0.0.1");

// The bytes a gzip stream inflates to, or "<damaged>".
std::string Gunzip(const std::string& gz);

// The whole reply to `request`, sent as written from the loopback address
// `from` (any 127.x.y.z is this machine), up to the server's closing of the
// connection. Waits at most 30 s (scaled).
std::string RawRequest(int port, const std::string& request, const std::string& from = "127.0.0.1");

// The whole reply (status line, header lines, body) to a GET of `target`
// sent as written over a plain socket; the HTTP client would decode header
// values on the way in. Waits at most 30 s (scaled).
std::string RawGet(int port, const std::string& target);

// The status text of a reply's status block, or "<none>".
std::string StatusOf(const httplib::Result& result);

// key=value&... with every byte but A-Z a-z 0-9 - . _ ~ escaped, as the
// book store writes entry texts.
std::string MsgText(const std::vector<std::pair<std::string, std::string>>& fields);

// The digest text the worker sends as md5.
std::string Md5Text(const std::string& bytes);

// An archive made by the project's ZIP writer from (name, bytes) entries.
std::string WriterZip(const std::vector<std::pair<std::string, std::string>>& entries);

// A hand-built archive of stored entries with chosen external attributes
// and "version made by" (0x0314: Unix, where the high half of the
// attributes is a file mode, so 0xA1FF0000 is a link).
struct QSRawZipEntry {
  std::string name;
  std::string data;
  uint32_t external_attributes = 0x81A40000;  // regular file 0644
  uint16_t version_made_by = 0x0314;
};
std::string RawZip(const std::vector<QSRawZipEntry>& entries);

// Every file below `root`, as paths relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& root);

}  // namespace qs::test
