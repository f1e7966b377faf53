// Test helpers for the HTML parser: a processor that records which of its
// operations were called (and can be told to change tags), and a one-call
// rewrite of a page through the real splitter, tokenizer and parser.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "html/html_parser.h"
#include "html/html_parser_events.h"
#include "html/html_splitter.h"
#include "html/html_tokenizer.h"
#include "platform/wide.h"

namespace qs::test {

class CRecordingProcessor : public IKelHTMLParserProcessor {
 public:
  // Operation names in call order, "OnUrlAttribute" with ":" and the name.
  std::vector<std::string> calls;
  std::vector<int> progress;
  int splitComments = 0;
  // Called for every operation with its name, to change the tag.
  std::function<void(const std::string&, CKelCharBuffer&)> edit;

  void OnTagDone(CKelCharBuffer& t) override { Note("OnTagDone", t); }
  void OnTextRun(CKelCharBuffer& t) override { Note("OnTextRun", t); }
  void OnProgress(int percent) override { progress.push_back(percent); }
  int SplitComments() override { return splitComments; }
  void OnUrlAttribute(CKelCharBuffer& t, const char16_t* name) override {
    Note("OnUrlAttribute:" + platform::WideToUtf8(name), t);
  }
  void OnImg(CKelCharBuffer& t) override { Note("OnImg", t); }
  void OnFrame(CKelCharBuffer& t) override { Note("OnFrame", t); }
  void OnStyle(CKelCharBuffer& t) override { Note("OnStyle", t); }
  void Reserved(CKelCharBuffer& t) override { Note("Reserved", t); }
  void OnLink(CKelCharBuffer& t) override { Note("OnLink", t); }
  void OnAnchor(CKelCharBuffer& t) override { Note("OnAnchor", t); }
  void OnScript(CKelCharBuffer& t) override { Note("OnScript", t); }
  void OnAppletBegin(CKelCharBuffer& t) override { Note("OnAppletBegin", t); }
  void OnAppletEnd(CKelCharBuffer& t) override { Note("OnAppletEnd", t); }
  void OnObjectBegin(CKelCharBuffer& t) override { Note("OnObjectBegin", t); }
  void OnObjectEnd(CKelCharBuffer& t) override { Note("OnObjectEnd", t); }
  void OnParam(CKelCharBuffer& t) override { Note("OnParam", t); }
  void OnBase(CKelCharBuffer& t) override { Note("OnBase", t); }
  void OnEmbed(CKelCharBuffer& t) override { Note("OnEmbed", t); }
  void OnInput(CKelCharBuffer& t) override { Note("OnInput", t); }
  void OnTagExtra1(CKelCharBuffer& t) override { Note("OnTagExtra1", t); }
  void OnTagExtra2(CKelCharBuffer& t) override { Note("OnTagExtra2", t); }
  void OnMeta(CKelCharBuffer& t) override { Note("OnMeta", t); }

 private:
  void Note(const std::string& op, CKelCharBuffer& t) {
    calls.push_back(op);
    if (edit) edit(op, t);
  }
};

struct RewriteResult {
  int ok = 0;
  platform::WString html;
  platform::WString plain;
};

// Splits and parses `page` with `processor`, as page packaging does.
inline RewriteResult Rewrite(const platform::WString& page, IKelHTMLParserProcessor& processor) {
  CKelHTMLParser parser(page, &processor);
  RewriteResult r;
  r.ok = KelHTMLParseText(HTMLGetSentence, page.c_str(), &parser);
  r.html = platform::WString(parser.GetHtml());
  r.plain = platform::WString(parser.GetPlainText());
  return r;
}

inline platform::WString W(const std::string& utf8) { return platform::Utf8ToWide(utf8); }
inline std::string U(platform::WStringView wide) { return platform::WideToUtf8(wide); }

}  // namespace qs::test
