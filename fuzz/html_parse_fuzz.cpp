// libFuzzer target for page rewriting: the splitter with the tokenizer feeds
// the tag parser. The input is read as UTF-8 page text; its first byte picks
// whether comments are joined. Checked on every input: a processor that
// changes nothing gives the page back unchanged, and a processor that
// rewrites links, empties scripts and replaces words gets through without a
// fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "html/html_parser.h"
#include "html/html_splitter.h"
#include "html/html_tag_ops.h"
#include "html/html_tokenizer.h"
#include "platform/wide.h"

namespace {

class CFuzzProcessor : public IKelHTMLParserProcessor {
 public:
  CFuzzProcessor(bool rewrite, bool split) : rewrite_(rewrite), split_(split) {}

  int SplitComments() override { return split_ ? 1 : 0; }
  void OnTextRun(CKelCharBuffer& text) override {
    if (rewrite_) ReplaceInPlaceNoCase(text, u"a", u"&amp;");
  }
  void OnUrlAttribute(CKelCharBuffer& tag, const char16_t* name) override { Read(tag, name); }
  void OnImg(CKelCharBuffer& tag) override { Read(tag, u"src"); }
  void OnFrame(CKelCharBuffer& tag) override { Empty(tag); }
  void OnStyle(CKelCharBuffer& tag) override { Read(tag, u"type"); }
  void Reserved(CKelCharBuffer&) override { std::abort(); }  // never called
  void OnLink(CKelCharBuffer& tag) override { Read(tag, u"href"); }
  void OnAnchor(CKelCharBuffer& tag) override {
    platform::WString href = GetAttributeValue(tag.Data(), u"HREF");
    if (rewrite_) SetHrefValue(tag, u"../" + href + u"'\"/#x");
  }
  void OnScript(CKelCharBuffer& tag) override { Empty(tag); }
  void OnAppletBegin(CKelCharBuffer& tag) override { Read(tag, u"code"); }
  void OnAppletEnd(CKelCharBuffer&) override {}
  void OnObjectBegin(CKelCharBuffer& tag) override { Read(tag, u"data"); }
  void OnObjectEnd(CKelCharBuffer&) override {}
  void OnParam(CKelCharBuffer& tag) override { Read(tag, u"value"); }
  void OnBase(CKelCharBuffer& tag) override { Read(tag, u"href"); }
  void OnEmbed(CKelCharBuffer& tag) override { Read(tag, u"src"); }
  void OnInput(CKelCharBuffer& tag) override { Read(tag, u"src"); }
  void OnTagExtra1(CKelCharBuffer& tag) override { Read(tag, u"style"); }
  void OnTagExtra2(CKelCharBuffer&) override {}
  void OnMeta(CKelCharBuffer& tag) override { Read(tag, u"content"); }

 private:
  void Read(CKelCharBuffer& tag, const char16_t* name) {
    char16_t value[64];
    GetAttributeValue(tag.Data(), name, value, 64);
  }
  void Empty(CKelCharBuffer& tag) {
    if (rewrite_) tag.Data()[0] = 0;
  }
  bool rewrite_;
  bool split_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool split = data[0] & 1;
  platform::WString page;
  if (data[0] & 2) {
    for (size_t i = 1; i + 1 < size; i += 2) page.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  } else {
    page = platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  }
  platform::WString upToNul = page.substr(0, page.find(u'\0'));

  CFuzzProcessor identity(false, split);
  CKelHTMLParser same(page, &identity);
  if (KelHTMLParseText(HTMLGetSentence, page.c_str(), &same) != 1) std::abort();
  if (same.GetHtml() != upToNul) std::abort();

  CFuzzProcessor rewriting(true, split);
  CKelHTMLParser changed(page, &rewriting);
  if (KelHTMLParseText(HTMLGetSentence, page.c_str(), &changed) != 1) std::abort();
  return 0;
}
