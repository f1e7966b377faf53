// ApplyCharSubstitutions: the per-code-page character substitution tables
// (strconv/<code page>.txt beside the program) applied before encoding.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "platform/native_path.h"
#include "util/charset.h"
#include "util/file_utils.h"
#include "util/path_utils.h"

using platform::DWORD;
using platform::WString;
using platform::WStringView;

namespace {

// The folder of the running executable (the long form of its path), where
// the tables are installed. Resolving the long form walks every part of the
// path with a system call each; a publication converts text thousands of
// times, so it is resolved once per executable path (a test may put another
// in its place) and kept.
std::filesystem::path ProgramFolder() {
  char16_t module[1024] = {};
  DWORD n = platform::GetModuleFileNameW(nullptr, module, 1024);
  if (n == 0 || n >= 1024) return std::filesystem::path();
  static std::mutex mutex;
  static WString resolved_for;
  static std::filesystem::path folder;
  std::lock_guard lock(mutex);
  WString path(module, n);
  if (folder.empty() || path != resolved_for) {
    folder = std::filesystem::path(platform::PathToNative(ExtractFolder(LongPathOf(path))));
    resolved_for = std::move(path);
  }
  return folder;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

template <typename Text>
void ReplaceAll(Text& text, char16_t c, WStringView replacement) {
  if (replacement.size() == 1) {
    for (char16_t& u : text)
      if (u == c) u = replacement[0];
    return;
  }
  Text out;
  out.reserve(text.size());
  for (char16_t u : text) {
    if (u == c)
      out.append(replacement);
    else
      out.push_back(u);
  }
  text.swap(out);
}

}  // namespace

namespace {

// The usable rules of one table, in its order: a character and the text
// that replaces it.
using Rules = std::vector<std::pair<char16_t, WString>>;

Rules ReadRules(const std::filesystem::path& path) {
  Rules rules;
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return rules;
  // UTF-16LE; an odd last byte is no character. The first unit is the
  // byte order mark.
  WString table(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  WStringView rest(table);
  if (rest.empty()) return rules;
  rest.remove_prefix(1);
  while (!rest.empty()) {
    size_t end = rest.find(u'\n');
    WStringView line = rest.substr(0, end);
    rest = end == WStringView::npos ? WStringView() : rest.substr(end + 1);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line[0] == u'\0') break;
    char16_t c = line[0];
    WStringView replacement = line.size() > 2 ? line.substr(2) : WStringView();
    // A rule that would re-create its own character, or delete it, is not a
    // usable pair.
    if (replacement.empty() || replacement.find(c) != WStringView::npos) continue;
    rules.emplace_back(c, WString(replacement));
  }
  return rules;
}

// The rules of a code page's table, read once per table file: every page
// of a publication is converted, and the tables (mostly absent) were
// looked for on disk each time. Tables are installed with the program and
// do not change while it runs.
const Rules& RulesOf(uint32_t code_page) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, Rules> tables;
  std::filesystem::path path = ProgramFolder() / "strconv" / (std::to_string(code_page) + ".txt");
  std::lock_guard lock(mutex);
  auto it = tables.find(path);
  if (it == tables.end()) it = tables.emplace(path, ReadRules(path)).first;
  return it->second;
}

}  // namespace

template <typename Text>
void ApplyTable(uint32_t code_page, Text& text) {
  for (const auto& [c, replacement] : RulesOf(code_page)) ReplaceAll(text, c, replacement);
}

void ApplyCharSubstitutions(uint32_t code_page, WString& text) { ApplyTable(code_page, text); }
void ApplyCharSubstitutions(uint32_t code_page, platform::SecretWString& text) { ApplyTable(code_page, text); }
