// The user-account commands and the no-echo password prompt.
#include "server/auth/user_accounts.h"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "server/store/sqlite_server_store.h"

namespace qs::server {
namespace {

bool OpenStore(const QSStoreLocation& where, QSStores* stores, std::string* error) {
  const std::string& data_dir = where.data_dir;
  if (data_dir.empty()) {
    *error = "missing --data DIR";
    return false;
  }
  struct stat st{};
  if (mkdir(data_dir.c_str(), 0700) != 0 && !(errno == EEXIST && stat(data_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    *error = "cannot create the data folder " + data_dir;
    return false;
  }
  return OpenServerStores(where.database, data_dir, stores, error);
}

// Turns terminal echo off for its lifetime.
class CNoEcho {
 public:
  explicit CNoEcho(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~CNoEcho() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  CNoEcho(const CNoEcho&) = delete;
  CNoEcho& operator=(const CNoEcho&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

bool ReadLine(std::FILE* in, std::string* line) {
  line->clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

}  // namespace

void WipeText(std::string* text) {
  if (!text->empty()) OPENSSL_cleanse(text->data(), text->size());
  text->clear();
}

bool ReadNewPassword(std::FILE* in, std::string* password, std::string* error) {
  int fd = fileno(in);
  if (isatty(fd)) {
    CNoEcho quiet(fd);
    std::string again;
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    bool ok = ReadLine(in, password);
    std::fputs("Password again: ", stderr);
    std::fflush(stderr);
    ok = ok && ReadLine(in, &again);
    bool same = ok && again == *password;
    WipeText(&again);
    if (!same) {
      WipeText(password);
      *error = "the passwords differ";
      return false;
    }
  } else if (!ReadLine(in, password)) {
    *error = "no password on standard input";
    return false;
  }
  if (password->empty()) {
    *error = "the password is empty";
    return false;
  }
  return true;
}

bool AddServerUser(const QSStoreLocation& where, const std::string& name, const std::string& password,
                   std::string* error, uint32_t iterations, QSUserRole role) {
  if (password.empty()) {
    *error = "the password is empty";
    return false;
  }
  if (!IsValidUserName(name)) {
    *error = "not a valid user name (1 to 64 printable characters, no blanks at either end)";
    return false;
  }
  QSStores stores;
  if (!OpenStore(where, &stores, error)) return false;
  IServerStore& store = *stores.store;
  std::string hash = HashPassword(password, iterations);
  if (hash.empty()) {
    *error = "cannot hash the password";
    return false;
  }
  switch (store.AddUser(name, hash, role)) {
    case IServerStore::AddUserResult::kAdded: return true;
    case IServerStore::AddUserResult::kExists: *error = "the user " + name + " exists already"; return false;
    case IServerStore::AddUserResult::kInvalidName: *error = "not a valid user name"; return false;
    case IServerStore::AddUserResult::kFailed: break;
  }
  *error = "cannot store the user";
  return false;
}

bool SetServerUserPassword(const QSStoreLocation& where, const std::string& name, const std::string& password,
                           std::string* error, uint32_t iterations) {
  if (password.empty()) {
    *error = "the password is empty";
    return false;
  }
  QSStores stores;
  if (!OpenStore(where, &stores, error)) return false;
  IServerStore& store = *stores.store;
  if (!store.FindUser(name)) {
    *error = "no user " + name;
    return false;
  }
  std::string hash = HashPassword(password, iterations);
  if (hash.empty() || !store.SetUserPasswordHash(name, hash)) {
    *error = "cannot store the password";
    return false;
  }
  return true;
}

}  // namespace qs::server
