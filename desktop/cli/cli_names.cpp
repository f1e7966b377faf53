// Book and node names of the `quirestack` command line (see cli_names.h).
#include "desktop/cli/cli_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "platform/wide.h"

namespace qs::desktop {

namespace {

namespace fs = std::filesystem;

// The GUID's hexadecimal digits and dashes in upper case, without braces, or
// empty when `text` holds anything else, so it can be compared as a prefix.
std::string GuidPrefixKey(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.front() == '{') t.erase(0, 1);
  if (!t.empty() && t.back() == '}') t.pop_back();
  if (t.empty()) return {};
  for (char& c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return {};
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return t;
}

bool HasGuidPrefix(const std::string& guid, const std::string& key) {
  std::string g = GuidPrefixKey(guid);
  return !key.empty() && g.compare(0, key.size(), key) == 0;
}

bool IsNumber(const std::string& s) {
  return !s.empty() && s.size() <= 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The winner of the three kinds, in order of strength.
template <typename T>
QSNameResult Pick(std::vector<T> exact, std::vector<T> titled, std::vector<T> prefixed, T* found,
                  std::vector<T>* candidates) {
  for (auto* kind : {&exact, &titled, &prefixed}) {
    if (kind->empty()) continue;
    if (kind->size() == 1) {
      *found = kind->front();
      return QSNameResult::kFound;
    }
    *candidates = std::move(*kind);
    return QSNameResult::kAmbiguous;
  }
  return QSNameResult::kNotFound;
}

}  // namespace

std::vector<QSBookName> ListBooks(const std::string& books_folder, std::string* error) {
  std::vector<QSBookName> books;
  std::error_code ec;
  fs::directory_iterator it(books_folder, ec), end;
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != kBookFileExtension || GuidRegistryText(p.stem().string()).empty()) continue;
    std::string open_error, title;
    auto book = CQSBookFile::Open(books_folder, p.stem().string(), &open_error);
    if (book && book->GetTitle(&title)) books.push_back({book->Guid(), title});
  }
  if (ec && error) *error = "books folder " + books_folder + ": cannot read it: " + ec.message();
  // By title as a reader looks for it, letter case aside; books of one
  // title stay in GUID order, so the listing is the same every time.
  std::sort(books.begin(), books.end(), [](const QSBookName& a, const QSBookName& b) { return a.guid < b.guid; });
  std::vector<std::pair<platform::WString, QSBookName>> keyed;
  keyed.reserve(books.size());
  for (auto& b : books) keyed.emplace_back(platform::Utf8ToWide(b.title), std::move(b));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return platform::CompareNoCase(a.first, b.first) < 0; });
  books.clear();
  for (auto& k : keyed) books.push_back(std::move(k.second));
  return books;
}

QSNameResult ResolveBook(const std::string& books_folder, const std::string& name, QSBookName* found,
                         std::vector<QSBookName>* candidates) {
  std::string guid = GuidRegistryText(name);
  std::string key = GuidPrefixKey(name);
  std::vector<QSBookName> exact, titled, prefixed;
  for (const auto& b : ListBooks(books_folder)) {
    if (!guid.empty() && b.guid == guid) exact.push_back(b);
    if (b.title == name) titled.push_back(b);
    if (HasGuidPrefix(b.guid, key)) prefixed.push_back(b);
  }
  return Pick(std::move(exact), std::move(titled), std::move(prefixed), found, candidates);
}

QSNameResult ResolveNode(CQSBookFile& book, const std::string& name, QSNodeRecord* found,
                         std::vector<QSNodeRecord>* candidates) {
  std::shared_ptr<const QSNodeOrder> order = book.NodeOrder();
  if (!order) return QSNameResult::kNotFound;
  std::string guid = GuidRegistryText(name);
  std::string key = GuidPrefixKey(name);
  std::vector<QSNodeRecord> exact, titled, prefixed;
  for (const auto& n : order->nodes) {
    if ((IsNumber(name) && std::to_string(n.id) == name) || (!guid.empty() && GuidRegistryText(n.guid) == guid))
      exact.push_back(n);
    if (n.title == name) titled.push_back(n);
    if (HasGuidPrefix(n.guid, key)) prefixed.push_back(n);
  }
  return Pick(std::move(exact), std::move(titled), std::move(prefixed), found, candidates);
}

}  // namespace qs::desktop
