// The two interfaces of HTML page rewriting. The splitter (KelHTMLParseText)
// walks a page and calls an IKelHTMLParserEvents for every tag and text piece;
// CKelHTMLParser is that handler and in turn asks an IKelHTMLParserProcessor
// what to do with each tag of interest before writing it out. The slot order
// of both interfaces is part of their contract.
#pragma once

#include <cstdint>

#include "html/html_char_buffer.h"
#include "platform/com.h"

// Flags passed with a tag: set for an end tag ("/" after "<" and optional
// white space).
inline constexpr uint32_t kKelHtmlEndTag = 1;

class IKelHTMLParserEvents {
 public:
  virtual ~IKelHTMLParserEvents() = default;
  // 0: a tag piece and its name; 0 to go on, anything else fails the walk.
  virtual platform::HRESULT OnTag(const char16_t* piece, const char16_t* name, uint32_t flags) = 0;
  // 1: a text piece; 0 to go on, anything else fails the walk.
  virtual platform::HRESULT OnText(const char16_t* piece) = 0;
  // 2: how far the walk is, 0 to 100; non-zero stops the walk (with success).
  virtual int OnProgress(int percent) = 0;
  // 3: non-zero when a comment is to be delivered as one tag up to "-->".
  virtual int JoinComments() = 0;
};

// The rewriting decisions. Each tag operation receives the tag's text in a
// writable buffer; it may change the text in place (growing the buffer when
// it needs room) or empty it by setting the first character to NUL, in which
// case nothing is written for the tag.
class IKelHTMLParserProcessor {
 public:
  virtual ~IKelHTMLParserProcessor() = default;

  // 0: every tag, after all other operations for it.
  virtual void OnTagDone(CKelCharBuffer& /*tag*/) {}
  // 1: every text piece.
  virtual void OnTextRun(CKelCharBuffer& /*text*/) {}
  // 2: each progress report of the splitter.
  virtual void OnProgress(int /*percent*/) {}
  // 3: non-zero means comments are not joined into one tag.
  virtual int SplitComments() { return 0; }
  // 4: a tag whose attribute `attributeName` holds a URL ("HREF" of
  // ?XML-STYLESHEET, "SRC" of BGSOUND and V:IMAGEDATA, "BACKGROUND" of every tag).
  virtual void OnUrlAttribute(CKelCharBuffer& tag, const char16_t* attributeName) = 0;
  virtual void OnImg(CKelCharBuffer& tag) = 0;            // 5: IMG
  virtual void OnFrame(CKelCharBuffer& tag) = 0;          // 6: FRAME, IFRAME
  virtual void OnStyle(CKelCharBuffer& tag) = 0;          // 7: STYLE with sheet and end tag
  virtual void Reserved(CKelCharBuffer& tag) = 0;         // 8: never called
  virtual void OnLink(CKelCharBuffer& tag) = 0;           // 9: LINK
  virtual void OnAnchor(CKelCharBuffer& tag) = 0;         // 10: A, AREA
  virtual void OnScript(CKelCharBuffer& tag) = 0;         // 11: SCRIPT with body and end tag
  virtual void OnAppletBegin(CKelCharBuffer& tag) = 0;    // 12
  virtual void OnAppletEnd(CKelCharBuffer& tag) = 0;      // 13
  virtual void OnObjectBegin(CKelCharBuffer& tag) = 0;    // 14
  virtual void OnObjectEnd(CKelCharBuffer& tag) = 0;      // 15
  virtual void OnParam(CKelCharBuffer& tag) = 0;          // 16
  virtual void OnBase(CKelCharBuffer& tag) = 0;           // 17
  virtual void OnEmbed(CKelCharBuffer& tag) = 0;          // 18
  virtual void OnInput(CKelCharBuffer& tag) = 0;          // 19
  virtual void OnTagExtra1(CKelCharBuffer& tag) = 0;      // 20: every tag
  virtual void OnTagExtra2(CKelCharBuffer& tag) = 0;      // 21: every tag
  virtual void OnMeta(CKelCharBuffer& tag) = 0;           // 22: META
};

// A processor that leaves every tag as it is. A processor that changes only
// a few kinds of tag derives from it and overrides just those.
class CKelHTMLPassThroughProcessor : public IKelHTMLParserProcessor {
 public:
  void OnUrlAttribute(CKelCharBuffer&, const char16_t*) override {}
  void OnImg(CKelCharBuffer&) override {}
  void OnFrame(CKelCharBuffer&) override {}
  void OnStyle(CKelCharBuffer&) override {}
  void Reserved(CKelCharBuffer&) override {}
  void OnLink(CKelCharBuffer&) override {}
  void OnAnchor(CKelCharBuffer&) override {}
  void OnScript(CKelCharBuffer&) override {}
  void OnAppletBegin(CKelCharBuffer&) override {}
  void OnAppletEnd(CKelCharBuffer&) override {}
  void OnObjectBegin(CKelCharBuffer&) override {}
  void OnObjectEnd(CKelCharBuffer&) override {}
  void OnParam(CKelCharBuffer&) override {}
  void OnBase(CKelCharBuffer&) override {}
  void OnEmbed(CKelCharBuffer&) override {}
  void OnInput(CKelCharBuffer&) override {}
  void OnTagExtra1(CKelCharBuffer&) override {}
  void OnTagExtra2(CKelCharBuffer&) override {}
  void OnMeta(CKelCharBuffer&) override {}
};
