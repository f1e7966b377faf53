// Tag dispatch, the HTML and plain-text outputs of CKelHTMLParser.
#include "html/html_parser.h"

#include <algorithm>
#include <cstring>

#include "html/html_chars.h"
#include "html/html_tag_ops.h"

using kel_html::IsSpace;
using platform::HRESULT;
using platform::WStringView;

enum class CKelHTMLParser::Action : uint8_t {
  kNone,
  kLineBreak,
  kPreOn,
  kPreOff,
  kTdOn,
  kTdOff,
  kStylesheetHref,
  kSoundSrc,
  kImageDataSrc,
  kAnchor,
  kAppletBegin,
  kAppletEnd,
  kBase,
  kEmbed,
  kFrame,
  kImg,
  kInput,
  kLink,
  kMeta,
  kObjectBegin,
  kObjectEnd,
  kParam,
  kScript,
  kStyle,
};

namespace {

// Names are compared with only A-Z folded.
bool NameEquals(const char16_t* name, WStringView entry) {
  size_t i = 0;
  for (; i < entry.size(); ++i) {
    if (platform::FoldAscii(name[i]) != platform::FoldAscii(entry[i])) return false;
  }
  return name[i] == 0;
}

}  // namespace

CKelHTMLParser::Action CKelHTMLParser::FindAction(const char16_t* name, bool endTag) const {
  using A = CKelHTMLParser::Action;
  struct Row {
    WStringView name;
    A action;
  };
  static constexpr Row kEndTags[] = {
      {u"APPLET", A::kAppletEnd}, {u"DIV", A::kLineBreak}, {u"OBJECT", A::kObjectEnd}, {u"PRE", A::kPreOff},
      {u"TD", A::kTdOff},         {u"TR", A::kLineBreak},  {u"UL", A::kLineBreak},
  };
  static constexpr Row kStartTags[] = {
      {u"?XML-STYLESHEET", A::kStylesheetHref},
      {u"A", A::kAnchor},
      {u"APPLET", A::kAppletBegin},
      {u"AREA", A::kAnchor},
      {u"BASE", A::kBase},
      {u"BGSOUND", A::kSoundSrc},
      {u"BR", A::kLineBreak},
      {u"EMBED", A::kEmbed},
      {u"FRAME", A::kFrame},
      {u"IMG", A::kImg},
      {u"IFRAME", A::kFrame},
      {u"INPUT", A::kInput},
      {u"LINK", A::kLink},
      {u"LI", A::kLineBreak},
      {u"META", A::kMeta},
      {u"OBJECT", A::kObjectBegin},
      {u"PARAM", A::kParam},
      {u"P", A::kLineBreak},
      {u"PRE", A::kPreOn},
      {u"SCRIPT", A::kScript},
      {u"STYLE", A::kStyle},
      {u"TD", A::kTdOn},
      {u"V:IMAGEDATA", A::kImageDataSrc},
  };
  // No entry is longer than 15 characters; longer names are never looked up.
  size_t n = 0;
  while (name[n] && n < 16) ++n;
  if (n == 0 || n > 15) return A::kNone;
  auto scan = [&](const auto& rows) {
    for (const Row& r : rows) {
      if (r.name.size() == n && NameEquals(name, r.name)) return r.action;
    }
    return A::kNone;
  };
  return endTag ? scan(kEndTags) : scan(kStartTags);
}

CKelHTMLParser::CKelHTMLParser(WStringView page, IKelHTMLParserProcessor* processor) : processor_(processor) {
  size_t capacity = std::max<size_t>(2 * page.size() + 4097, 16384);
  html_.Reserve(capacity);
  plain_.Reserve(capacity);
}

void CKelHTMLParser::Dispatch(Action action) {
  IKelHTMLParserProcessor& p = *processor_;
  switch (action) {
    case Action::kNone: break;
    case Action::kLineBreak: AppendPlainChar(u'\n'); break;
    case Action::kPreOn: inPre_ = 1; break;
    case Action::kPreOff: inPre_ = 0; break;
    case Action::kTdOn: inTd_ = 1; break;
    case Action::kTdOff: inTd_ = 0; break;
    case Action::kStylesheetHref: p.OnUrlAttribute(tag_, u"HREF"); break;
    case Action::kSoundSrc: p.OnUrlAttribute(tag_, u"SRC"); break;
    case Action::kImageDataSrc: p.OnUrlAttribute(tag_, u"SRC"); break;
    case Action::kAnchor: p.OnAnchor(tag_); break;
    case Action::kAppletBegin: p.OnAppletBegin(tag_); break;
    case Action::kAppletEnd: p.OnAppletEnd(tag_); break;
    case Action::kBase: p.OnBase(tag_); break;
    case Action::kEmbed: p.OnEmbed(tag_); break;
    case Action::kFrame: p.OnFrame(tag_); break;
    case Action::kImg: p.OnImg(tag_); break;
    case Action::kInput: p.OnInput(tag_); break;
    case Action::kLink: p.OnLink(tag_); break;
    case Action::kMeta: p.OnMeta(tag_); break;
    case Action::kObjectBegin: p.OnObjectBegin(tag_); break;
    case Action::kObjectEnd: p.OnObjectEnd(tag_); break;
    case Action::kParam: p.OnParam(tag_); break;
    case Action::kScript: p.OnScript(tag_); break;
    case Action::kStyle: p.OnStyle(tag_); break;
  }
}

HRESULT CKelHTMLParser::OnTag(const char16_t* piece, const char16_t* name, uint32_t flags) {
  if (!piece || !*piece || !name || !*name) return platform::E_INVALIDARG;
  if (!processor_) return platform::E_POINTER;
  size_t len = kel_html::TextLength(piece);
  tag_.Assign(WStringView(piece, len), 2 * len + 4096);

  Dispatch(FindAction(name, (flags & kKelHtmlEndTag) != 0));
  processor_->OnUrlAttribute(tag_, u"BACKGROUND");
  processor_->OnTagExtra1(tag_);
  processor_->OnTagExtra2(tag_);
  processor_->OnTagDone(tag_);

  AppendHtml(tag_.Data(), tag_.Length());
  return platform::S_OK;
}

HRESULT CKelHTMLParser::OnText(const char16_t* piece) {
  if (!piece) return platform::E_INVALIDARG;
  if (!processor_) return platform::E_POINTER;
  size_t len = kel_html::TextLength(piece);
  text_.Assign(WStringView(piece, len), 2 * len + 4096);
  processor_->OnTextRun(text_);

  const char16_t* t = text_.Data();
  size_t n = text_.Length();
  AppendHtml(t, n);

  if (inPre_) {
    AppendPlain(t, n, true);
    return platform::S_OK;
  }
  size_t end = n;
  while (end > 0 && IsSpace(t[end - 1])) --end;
  if (end == 0) return platform::S_OK;
  size_t start = 0;
  while (IsSpace(t[start])) ++start;
  if (inTd_) AppendPlainChar(u' ');
  AppendPlain(t + start, end - start, true);
  if (inTd_) AppendPlainChar(u' ');
  return platform::S_OK;
}

int CKelHTMLParser::OnProgress(int percent) {
  if (processor_) processor_->OnProgress(percent);
  return 0;
}

int CKelHTMLParser::JoinComments() { return processor_ && processor_->SplitComments() == 0 ? 1 : 0; }

WStringView CKelHTMLParser::GetHtml() const { return WStringView(html_.Data(), htmlPos_); }

WStringView CKelHTMLParser::GetPlainText() const { return WStringView(plain_.Data(), plainPos_); }

void CKelHTMLParser::AppendHtml(const char16_t* text, size_t n) {
  if (n == 0) return;
  html_.ReserveGrowing(htmlPos_ + n + 1);
  std::memcpy(html_.Data() + htmlPos_, text, n * sizeof(char16_t));
  htmlPos_ += n;
  html_.Data()[htmlPos_] = 0;
}

void CKelHTMLParser::AppendPlain(const char16_t* text, size_t n, bool decode) {
  if (n == 0) return;
  plain_.ReserveGrowing(plainPos_ + n + 1);
  char16_t* out = plain_.Data() + plainPos_;
  if (decode) {
    plainPos_ += DecodeEntitiesTo(text, n, out, false);
  } else {
    std::memcpy(out, text, n * sizeof(char16_t));
    plainPos_ += n;
  }
  plain_.Data()[plainPos_] = 0;
}

void CKelHTMLParser::AppendPlainChar(char16_t c) { AppendPlain(&c, 1, false); }
