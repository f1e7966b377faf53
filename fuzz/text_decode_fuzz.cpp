// libFuzzer target for text decoding: DecodeText under each file-name rule,
// DecodeBytes, DecodeHtmlBytes, DecodeXmlBytes and NormalizeLineEnds. The
// first input byte picks the file name DecodeText sees and the ANSI code
// page; the rest is the text. The buffer is allocated to exactly the size DecodeText is promised
// (data plus four zero bytes), so a read past it is caught. Checked on every
// input: the decoded text is never longer than the bytes it came from (no
// decoding makes more than one unit per byte), neither NUL nor CR comes
// out of DecodeText unless the text declares UTF-7, DecodeBytes
// agrees with DecodeText without a file name, and line-end normalisation
// keeps no NUL or CR and writes its terminator within the buffer.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/wide.h"
#include "util/charset.h"
#include "util/text_decode.h"

namespace {

const char16_t* const kFileNames[] = {u"", u"page.htm", u"index.HTML", u"list.xml", u"notes.txt", u"dir.htm/x"};

constexpr uint32_t kUtf7 = 65000;

bool HasUnit(platform::WStringView text, char16_t unit) { return text.find(unit) != platform::WStringView::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  qs::fuzz::SelectAnsiCodePage(data[0] / 8);
  const platform::WStringView file_name = kFileNames[data[0] % std::size(kFileNames)];
  const std::string_view bytes = qs::fuzz::AsChars(data + 1, size - 1);

  // DecodeText changes its buffer: a fresh exact-size copy for each call.
  auto decode = [&](platform::WStringView name, platform::WString& text) {
    std::unique_ptr<char[]> buffer(new char[bytes.size() + 4]);
    if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
    std::memset(buffer.get() + bytes.size(), 0, 4);
    QS_FUZZ_CHECK(DecodeText(buffer.get(), bytes.size(), text, name));
  };

  platform::WString text;
  decode(file_name, text);
  QS_FUZZ_CHECK(text.size() <= bytes.size());
  // Only a declared UTF-7 can spell NUL or CR in letters ("+AAA-").
  std::string normal(bytes);
  normal.resize(NormalizeLineEnds(normal.data(), normal.size()));
  const bool utf7 = CharsetToCodePage(GetHtmlCharset(normal)) == kUtf7 || CharsetToCodePage(GetXmlEncoding(normal)) == kUtf7;
  if (!utf7) {
    QS_FUZZ_CHECK(!HasUnit(text, u'\r'));
    QS_FUZZ_CHECK(!HasUnit(text, u'\0'));
  }

  platform::WString plain, from_bytes;
  decode(u"", plain);
  QS_FUZZ_CHECK(DecodeBytes(bytes.data(), bytes.size(), from_bytes));
  QS_FUZZ_CHECK(from_bytes == plain);

  // The in-memory decoders take 8-bit text up to its first NUL.
  const platform::WString html = DecodeHtmlBytes(bytes);
  const platform::WString xml = DecodeXmlBytes(bytes);
  QS_FUZZ_CHECK(html.size() <= bytes.size());
  QS_FUZZ_CHECK(xml.size() <= bytes.size());

  // Line ends, on 8-bit and on 16-bit units.
  std::unique_ptr<char[]> narrow(new char[bytes.size() + 1]);
  if (!bytes.empty()) std::memcpy(narrow.get(), bytes.data(), bytes.size());
  const size_t kept = NormalizeLineEnds(narrow.get(), bytes.size());
  QS_FUZZ_CHECK(kept <= bytes.size());
  QS_FUZZ_CHECK(narrow[kept] == '\0');
  QS_FUZZ_CHECK(std::memchr(narrow.get(), '\r', kept) == nullptr);
  QS_FUZZ_CHECK(std::memchr(narrow.get(), '\0', kept) == nullptr);
  // Normalising twice changes nothing more.
  QS_FUZZ_CHECK(NormalizeLineEnds(narrow.get(), kept) == kept);

  const size_t units = bytes.size() / 2;
  std::unique_ptr<char16_t[]> wide(new char16_t[units + 1]);
  if (units) std::memcpy(wide.get(), bytes.data(), units * 2);
  const size_t wide_kept = NormalizeLineEnds(wide.get(), units);
  QS_FUZZ_CHECK(wide_kept <= units);
  QS_FUZZ_CHECK(wide[wide_kept] == u'\0');
  const platform::WStringView wide_text(wide.get(), wide_kept);
  QS_FUZZ_CHECK(!HasUnit(wide_text, u'\r') && !HasUnit(wide_text, u'\0'));
  return 0;
}
