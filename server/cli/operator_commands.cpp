// users list/remove and books list/remove on the store and book folders.
#include "server/cli/operator_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <vector>

#include "server/files/book_folders.h"
#include "server/publish/search_sync.h"
#include "server/store/store_factory.h"
#include "util/guid_text.h"

namespace qs::server {
namespace {

// A text as one field of a tab-separated line.
std::string Field(std::string text) {
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return text;
}

bool OpenExistingStore(const std::string& data_dir, const std::string& database, QSStores* stores,
                       std::string* error) {
  // A mistyped folder is named rather than made: these commands only read
  // or remove what a server stored.
  struct stat st{};
  if (stat(data_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "no data folder " + data_dir;
    return false;
  }
  return OpenServerStores(database, data_dir, stores, error);
}

void ListUsers(IServerStore& store, std::FILE* out) {
  std::fprintf(out, "name\tbooks\tbytes\n");
  for (const auto& u : store.ListUsers()) {
    std::fprintf(out, "%s\t%lld\t%lld\n", Field(u.name).c_str(), static_cast<long long>(u.usage.books),
                 static_cast<long long>(u.usage.bytes));
  }
}

void ListBooks(IServerStore& store, std::FILE* out) {
  std::map<int64_t, std::string> owners;
  for (const auto& u : store.ListUsers()) owners[u.id] = u.name;
  std::vector<QSBookRecord> books = store.ListBooks();
  std::sort(books.begin(), books.end(), [](const auto& a, const auto& b) { return a.guid < b.guid; });
  std::fprintf(out, "guid\towner\ttitle\tnodes\tbytes\tvisibility\n");
  for (const auto& b : books) {
    std::fprintf(out, "%s\t%s\t%s\t%lld\t%lld\t%s\n", b.guid.c_str(), Field(owners[b.owner]).c_str(),
                 Field(b.title).c_str(), static_cast<long long>(b.nodes), static_cast<long long>(b.bytes),
                 VisibilityName(b.visibility));
  }
}

bool RemoveUser(IServerStore& store, ISearchIndex& search, const CBookFolders& folders, const std::string& name, std::FILE* out,
                std::string* error) {
  if (!store.FindUser(name)) {
    *error = "unknown user " + name;
    return false;
  }
  std::vector<std::string> books;
  if (!store.RemoveUser(name, &books)) {
    *error = "cannot remove the user " + name;
    return false;
  }
  // The records went first, so nothing of these books is served while
  // their files are removed.
  for (const auto& book : books) {
    search.RemoveBook(book);
    folders.RemoveBookFolder(book);
  }
  std::fprintf(out, "qsweb-server: removed user %s and %zu book%s\n", name.c_str(), books.size(),
               books.size() == 1 ? "" : "s");
  return true;
}

bool RemoveBook(IServerStore& store, ISearchIndex& search, const CBookFolders& folders, const std::string& given, std::FILE* out,
                std::string* error) {
  std::string guid = GuidAddressText(given);
  if (guid.empty() || !store.FindBook(guid)) {
    *error = "unknown book " + given;
    return false;
  }
  if (!store.RemoveBook(guid)) {
    *error = "cannot remove the book " + guid;
    return false;
  }
  search.RemoveBook(guid);
  folders.RemoveBookFolder(guid);
  std::fprintf(out, "qsweb-server: removed book %s\n", guid.c_str());
  return true;
}

bool Reindex(IServerStore& store, ISearchIndex& search, const CBookFolders& folders, const std::string& given,
             std::FILE* out, std::string* error) {
  std::vector<std::string> books;
  if (given.empty()) {
    for (const auto& b : store.ListBooks()) books.push_back(b.guid);
  } else {
    std::string guid = GuidAddressText(given);
    if (guid.empty() || !store.FindBook(guid)) {
      *error = "unknown book " + given;
      return false;
    }
    books.push_back(guid);
  }
  std::vector<std::string> failures;
  CSearchSync sync(store, folders, search, [&](const std::string& line) { failures.push_back(line); });
  uint64_t pages = 0;
  for (const auto& book : books) {
    uint64_t in_book = 0;
    sync.ReindexBook(book, &in_book);
    pages += in_book;
  }
  // Whatever the marks asked for is done now, unless it failed.
  if (failures.empty()) sync.SyncPending(given.empty() ? std::string() : books.front());
  if (!failures.empty()) {
    *error = failures.front() + (failures.size() > 1 ? " (and " + std::to_string(failures.size() - 1) + " more)" : "");
    return false;
  }
  std::fprintf(out, "qsweb-server: indexed %llu page%s of %zu book%s\n", static_cast<unsigned long long>(pages),
               pages == 1 ? "" : "s", books.size(), books.size() == 1 ? "" : "s");
  return true;
}

bool SetVisibility(IServerStore& store, const std::string& given, QSVisibility visibility, std::FILE* out,
                   std::string* error) {
  std::string guid = GuidAddressText(given);
  if (guid.empty() || !store.FindBook(guid)) {
    *error = "unknown book " + given;
    return false;
  }
  if (!store.SetBookVisibility(guid, visibility)) {
    *error = "cannot change the book " + guid;
    return false;
  }
  std::fprintf(out, "qsweb-server: book %s is %s\n", guid.c_str(), VisibilityName(visibility));
  return true;
}

}  // namespace

bool RunOperatorCommand(const QSServerCommand& command, std::FILE* out, std::string* error) {
  const std::string& data_dir = command.options.data_dir;
  QSStores stores;
  if (!OpenExistingStore(data_dir, command.options.database, &stores, error)) return false;
  CBookFolders folders(command.options.files_dir.empty() ? data_dir : command.options.files_dir);
  IServerStore& store = *stores.store;
  ISearchIndex& search = *stores.search;
  switch (command.kind) {
    case QSServerCommand::Kind::kUsersList:
      ListUsers(store, out);
      return true;
    case QSServerCommand::Kind::kBooksList:
      ListBooks(store, out);
      return true;
    case QSServerCommand::Kind::kBooksVisibility:
      return SetVisibility(store, command.book, command.visibility, out, error);
    case QSServerCommand::Kind::kReindex:
      return Reindex(store, search, folders, command.book, out, error);
    case QSServerCommand::Kind::kUsersRemove:
    case QSServerCommand::Kind::kBooksRemove: {
      bool removed = command.kind == QSServerCommand::Kind::kUsersRemove
                         ? RemoveUser(store, search, folders, command.user, out, error)
                         : RemoveBook(store, search, folders, command.book, out, error);
      // The removed files' bytes go now, unless other books share them.
      if (removed) folders.blobs().Sweep();
      return removed;
    }
    default:
      *error = "not an operator's command";
      return false;
  }
}

}  // namespace qs::server
