// libFuzzer target for translation files: CKelTranslations::LoadFile and
// Translate, ReadProfileString and the escape rules, fed the input as a
// file in a private temporary folder (the loaders read files only). The
// file's text is read once more with LoadTextFile to know what the loader
// saw. Checked on every input:
// - every "key=value" line of that text is in the table (later lines win),
//   with key and value exactly as the line has them around its first "=",
//   and the table holds nothing else;
// - Translate gives the unescaped value of a stored key, or the source
//   when the value is empty;
// - ReadProfileString of a key of the file's first section is shorter than
//   its capacity and a piece of one line of the file;
// - Unescape undoes Escape for every line.
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "i18n/profile_string.h"
#include "i18n/translation_escape.h"
#include "i18n/translations.h"
#include "platform/wide.h"
#include "util/text_decode.h"

namespace {

using platform::WString;
using platform::WStringView;

struct CFuzzFiles {
  qs::fuzz::CFuzzTempFolder folder{"translation-fuzz"};
  std::string file = (folder.path() / "QuirestackBookWebUploader.ini").string();
  WString wide_file = platform::Utf8ToWide(file);
  WString module = platform::Utf8ToWide((folder.path() / "QuirestackBookWebUploader").string());
};

const CFuzzFiles& Files() {
  static const CFuzzFiles files;
  return files;
}

std::vector<WString> Lines(const WString& text) {
  std::vector<WString> lines;
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find(u'\n', pos);
    if (end == WString::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CFuzzFiles& files = Files();
  qs::fuzz::WriteInputFile(files.file, data, size);

  WString text;
  QS_FUZZ_CHECK(LoadTextFile(files.wide_file, text));
  const std::vector<WString> lines = Lines(text);

  // What the table must hold, by the rules of the file format.
  std::map<WString, WString> expected;
  WString first_section, first_key;
  bool in_first_section = false;
  for (const WString& raw : lines) {
    const WString line = platform::TrimWhiteSpace(raw);
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      const bool first = first_section.empty() && line.find(u']') != WString::npos;
      if (first) first_section = platform::TrimWhiteSpace(WStringView(line).substr(1, line.find(u']') - 1));
      in_first_section = first && !first_section.empty();
      continue;
    }
    const size_t eq = line.find(u'=');
    if (eq == WString::npos) continue;
    expected[line.substr(0, eq)] = line.substr(eq + 1);
    if (in_first_section && first_key.empty()) first_key = platform::TrimWhiteSpace(WStringView(line).substr(0, eq));
  }

  CKelTranslations translations(files.module);
  QS_FUZZ_CHECK(translations.LoadFile(files.wide_file));
  QS_FUZZ_CHECK(translations.Table().Size() == expected.size());
  for (const auto& [key, value] : expected) {
    const WString* stored = translations.Table().Find(key);
    QS_FUZZ_CHECK(stored && *stored == value);

    // A key that is the escaped form of some text translates that text.
    WString source = key;
    Unescape(source);
    WString escaped = source;
    Escape(escaped);
    if (source.empty() || escaped != key) continue;
    WString want = value;
    if (want.size() > 1) Unescape(want);
    WString got;
    const bool translated = translations.Translate(source, got);
    QS_FUZZ_CHECK(translated == !want.empty());
    QS_FUZZ_CHECK(got == (want.empty() ? source : want));
  }

  if (!first_section.empty() && !first_key.empty()) {
    for (size_t capacity : {1, 2, 8, 260}) {
      const WString value = ReadProfileString(files.wide_file, first_section, first_key, capacity);
      QS_FUZZ_CHECK(value.size() < capacity);
      QS_FUZZ_CHECK(value.find(u'\n') == WString::npos);
      QS_FUZZ_CHECK(text.find(value) != WString::npos);
    }
  }

  for (const WString& line : lines) {
    WString round = line;
    Escape(round);
    QS_FUZZ_CHECK(round.size() >= line.size());
    Unescape(round);
    QS_FUZZ_CHECK(round == line);
  }
  return 0;
}
