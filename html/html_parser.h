// CKelHTMLParser: rebuilds a page from the pieces the splitter hands it. Each
// tag goes through the processor operation its name calls for and is then
// appended, changed or not, to the HTML output; text goes the same way. A
// plain-text rendering of the page (entities decoded, line breaks for block
// elements) is built beside it.
#pragma once

#include <cstdint>

#include "html/html_char_buffer.h"
#include "html/html_parser_events.h"
#include "platform/wide.h"

class CKelHTMLParser : public IKelHTMLParserEvents {
 public:
  // One parser serves one page. `page` only sizes the output buffers (twice
  // the page plus 4,097 characters, at least 16,384); they grow when the
  // rewritten page needs more. `processor` is not owned and must outlive the
  // walk; without one every piece fails the walk.
  CKelHTMLParser(platform::WStringView page, IKelHTMLParserProcessor* processor);

  platform::HRESULT OnTag(const char16_t* piece, const char16_t* name, uint32_t flags) override;
  platform::HRESULT OnText(const char16_t* piece) override;
  // Passes the percentage to the processor; never stops the walk.
  int OnProgress(int percent) override;
  // 1 when the processor's SplitComments answers 0.
  int JoinComments() override;

  // The rewritten page so far (NUL-terminated in its buffer).
  platform::WStringView GetHtml() const;
  // The plain-text rendering so far.
  platform::WStringView GetPlainText() const;

 private:
  // How a tag name affects the plain text and the PRE/TD state, or which
  // processor operation it calls.
  enum class Action : uint8_t;
  Action FindAction(const char16_t* name, bool endTag) const;
  void Dispatch(Action action);

  void AppendHtml(const char16_t* text, size_t n);
  void AppendPlain(const char16_t* text, size_t n, bool decode);
  void AppendPlainChar(char16_t c);

  IKelHTMLParserProcessor* processor_;
  CKelCharBuffer html_;
  CKelCharBuffer plain_;
  // Scratch copies of the current tag and text piece handed to the
  // processor; they grow with the longest piece and are reused.
  CKelCharBuffer tag_;
  CKelCharBuffer text_;
  size_t htmlPos_ = 0;
  size_t plainPos_ = 0;
  // Set by a start tag, cleared by the end tag; not nesting counters.
  uint32_t inPre_ = 0;
  uint32_t inTd_ = 0;
};
