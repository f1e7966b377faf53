// libFuzzer target for page rewriting: the splitter with the tokenizer feeds
// the tag parser. The input is read as UTF-8 page text; its first byte picks
// whether comments are joined. Checked on every input: a processor that
// changes nothing gives the page back unchanged, and a processor that
// rewrites links, empties scripts and replaces words gets through without a
// fault. Every start tag a browser would read as a script or a frame (its
// name ends at a blank, "/" or ">") reaches OnScript or OnFrame, so none
// can slip through the rewriting.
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
  void OnTagDone(CKelCharBuffer& tag) override {
    if (!rewrite_ && IsBrowserScriptOrFrame(tag.Data()) && !dropped_) std::abort();
    dropped_ = false;
  }
  void OnTextRun(CKelCharBuffer& text) override {
    if (rewrite_) ReplaceInPlaceNoCase(text, u"a", u"&amp;");
  }
  void OnUrlAttribute(CKelCharBuffer& tag, const char16_t* name) override { Read(tag, name); }
  void OnImg(CKelCharBuffer& tag) override { Read(tag, u"src"); }
  void OnFrame(CKelCharBuffer& tag) override {
    dropped_ = true;
    Empty(tag);
  }
  void OnStyle(CKelCharBuffer& tag) override { Read(tag, u"type"); }
  void Reserved(CKelCharBuffer&) override { std::abort(); }  // never called
  void OnLink(CKelCharBuffer& tag) override { Read(tag, u"href"); }
  void OnAnchor(CKelCharBuffer& tag) override {
    platform::WString href = GetAttributeValue(tag.Data(), u"HREF");
    if (rewrite_) SetHrefValue(tag, u"../" + href + u"'\"/#x");
  }
  void OnScript(CKelCharBuffer& tag) override {
    dropped_ = true;
    Empty(tag);
  }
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
  // A start tag named script, frame or iframe as a browser reads it: "<"
  // directly followed by the name (ASCII letters in any case), which ends at
  // HTML white space, "/", ">" or the end of the piece.
  static bool IsBrowserScriptOrFrame(const char16_t* piece) {
    if (piece[0] != u'<') return false;
    size_t n = 1;
    while (piece[n] && piece[n] != u' ' && piece[n] != u'\t' && piece[n] != u'\n' && piece[n] != u'\f' &&
           piece[n] != u'\r' && piece[n] != u'/' && piece[n] != u'>')
      ++n;
    std::u16string_view name(piece + 1, n - 1);
    for (std::u16string_view wanted : {u"script", u"frame", u"iframe"}) {
      if (name.size() != wanted.size()) continue;
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) same = platform::FoldAscii(name[i]) == wanted[i];
      if (same) return true;
    }
    return false;
  }
  void Read(CKelCharBuffer& tag, const char16_t* name) {
    char16_t value[64];
    GetAttributeValue(tag.Data(), name, value, 64);
  }
  void Empty(CKelCharBuffer& tag) {
    if (rewrite_) tag.Data()[0] = 0;
  }
  bool rewrite_;
  bool split_;
  bool dropped_ = false;  // OnScript or OnFrame reached for the current tag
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
