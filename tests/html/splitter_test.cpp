// KelHTMLParseText with the real tokenizer: which pieces a handler receives
// for scripts, styles, comments and stray "<", progress, failures and
// exceptions.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "html/html_splitter.h"
#include "html/html_tokenizer.h"
#include "tests/html/html_test_support.h"
#include "tests/support/recording_global.h"

using platform::HRESULT;
using platform::WString;
using qs::test::U;
using qs::test::W;

namespace {

// Records every piece as "T[name,flags]:text" or "X:text".
class CPieceRecorder : public IKelHTMLParserEvents {
 public:
  std::vector<std::string> pieces;
  std::vector<int> progress;
  int join = 1;
  int stopAtPercent = 1000;  // OnProgress answers non-zero from here on
  size_t failAt = SIZE_MAX;  // index of the piece to fail
  bool throwStd = false, throwOther = false;

  HRESULT OnTag(const char16_t* piece, const char16_t* name, uint32_t flags) override {
    pieces.push_back("T[" + U(name) + "," + std::to_string(flags) + "]:" + U(piece));
    return Answer();
  }
  HRESULT OnText(const char16_t* piece) override {
    pieces.push_back("X:" + U(piece));
    return Answer();
  }
  int OnProgress(int percent) override {
    progress.push_back(percent);
    return percent >= stopAtPercent ? 1 : 0;
  }
  int JoinComments() override { return join; }

 private:
  HRESULT Answer() {
    if (throwStd) throw std::runtime_error("handler gave up");
    if (throwOther) throw 42;
    return pieces.size() - 1 == failAt ? platform::E_FAIL : platform::S_OK;
  }
};

std::vector<std::string> Split(const std::string& page, int join = 1) {
  CPieceRecorder r;
  r.join = join;
  WString text = W(page);
  EXPECT_EQ(KelHTMLParseText(HTMLGetSentence, text.c_str(), &r), 1) << page;
  return r.pieces;
}

using Pieces = std::vector<std::string>;

TEST(Splitter, ScriptElementsTravelAsOneTag) {
  struct Case {
    const char* what;
    const char* page;
    Pieces pieces;
  } cases[] = {
      {"end tag in a JS string", "<script>var s = \"</script>\"; f('</script>');</script><p>",
       {"T[script,0]:<script>var s = \"</script>\"; f('</script>');</script>", "T[p,0]:<p>"}},
      {"escaped quote in a JS string", "<script>s = \"a\\\"</script>\";</script>x",
       {"T[script,0]:<script>s = \"a\\\"</script>\";</script>", "X:x"}},
      {"end tag in a VBScript string", "<script language=\"VBScript\">s = \"a\"\"</script>\"</script>x",
       {"T[script,0]:<script language=\"VBScript\">s = \"a\"\"</script>\"</script>", "X:x"}},
      {"VBScript comment runs to the line end", "<SCRIPT language=vbscript>' don't </script>\nx=1</SCRIPT>",
       {"T[SCRIPT,0]:<SCRIPT language=vbscript>' don't </script>\nx=1</SCRIPT>"}},
      {"regex literal after =", "<script>x = /<\\/script>/; y();</script>z",
       {"T[script,0]:<script>x = /<\\/script>/; y();</script>", "X:z"}},
      {"regex literal after ( and ,", "<script>f(a, /\"/); g(/'/);</script>z",
       {"T[script,0]:<script>f(a, /\"/); g(/'/);</script>", "X:z"}},
      {"division after a name", "<script>x = a /<\\/script>/; y();</script>",
       {"T[script,0]:<script>x = a /<\\/script>", "X:/; y();", "T[script,1]:</script>"}},
      {"division after )", "<script>x = (a) / 2; s = '</script>';</script>",
       {"T[script,0]:<script>x = (a) / 2; s = '</script>';</script>"}},
      {"hiding comment idiom", "<script>\n<!--\nf(1 > 0);\n// -->\n</script><p>",
       {"T[script,0]:<script>\n<!--\nf(1 > 0);\n// -->\n</script>", "T[p,0]:<p>"}},
      {"end tag in a line comment", "<script>a(); // </script> b</script>",
       {"T[script,0]:<script>a(); // </script>", "X: b", "T[script,1]:</script>"}},
      {"line comment holding <!-- goes on after ->", "<script>// <!-- x --> '\nf('</script>');</script>",
       {"T[script,0]:<script>// <!-- x --> '\nf('</script>');</script>"}},
      {"end tag in a block comment", "<script>a(); /* </script> */ b();</script>",
       {"T[script,0]:<script>a(); /* </script> */ b();</script>"}},
      {"end tag with spaces before >", "<script>a()</script >x", {"T[script,0]:<script>a()</script >", "X:x"}},
      {"script without end tag", "<script>a = \"open;\n</scrip", {"T[script,0]:<script>a = \"open;\n</scrip"}},
      {"unterminated block comment", "<script>/* a", {"T[script,0]:<script>/* a"}},
      {"unterminated regex stops at the line end", "<script>x = /abc\n</script>x",
       {"T[script,0]:<script>x = /abc\n</script>", "X:x"}},
      {"quote as the last character", "<script>'", {"T[script,0]:<script>'"}},
      {"script end tag outside a script", "a</script>b", {"X:a", "T[script,1]:</script>", "X:b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.page), c.pieces) << c.what;
}

TEST(Splitter, StyleElementsTravelAsOneTag) {
  EXPECT_EQ(Split("<style>a:after{content:\"</p>\"}</STYLE>x"),
            (Pieces{"T[style,0]:<style>a:after{content:\"</p>\"}</STYLE>", "X:x"}));
  EXPECT_EQ(Split("<p><style>p { }<b>rest</b>"), (Pieces{"T[p,0]:<p>", "T[style,0]:<style>p { }<b>rest</b>"}));
  EXPECT_EQ(Split("<style>x</style"), (Pieces{"T[style,0]:<style>x</style"}));
}

TEST(Splitter, NamesAndKeywordsFoldOnlyAsciiLetters) {
  // U+017F (long s) folds to "s" in Unicode but is no "s" to a browser: it
  // neither ends nor starts a script or style element.
  struct Case {
    const char* what;
    const char* page;
    Pieces pieces;
  } cases[] = {
      {"long s in a script end tag", "<script>a = 1; </\u017Fcript> b = 2;</SCRIPT>x",
       {"T[script,0]:<script>a = 1; </\u017Fcript> b = 2;</SCRIPT>", "X:x"}},
      {"long s in an escaped end tag", "<script>a <\\/\u017Fcript> b</script>x",
       {"T[script,0]:<script>a <\\/\u017Fcript> b</script>", "X:x"}},
      {"long s in an end tag inside a line comment", "<script>a(); // </\u017Fcript> '\n</script>x",
       {"T[script,0]:<script>a(); // </\u017Fcript> '\n</script>", "X:x"}},
      {"long s in a style end tag", "<style>p{}</\u017Ftyle><b>x</b></Style>y",
       {"T[style,0]:<style>p{}</\u017Ftyle><b>x</b></Style>", "X:y"}},
      {"long s in a start tag (no tag at all)", "<\u017Fcript>a</script>",
       {"X:<", "X:\u017Fcript>a", "T[script,1]:</script>"}},
      {"long s in the language", "<script language=\"vb\u017Fcript\">' </script>\nx</script>",
       {"T[script,0]:<script language=\"vb\u017Fcript\">' </script>", "X:\nx", "T[script,1]:</script>"}},
      {"upper-case ASCII still matches", "<SCRIPT LANGUAGE=VBSCRIPT>' </script>\nx</Script>",
       {"T[SCRIPT,0]:<SCRIPT LANGUAGE=VBSCRIPT>' </script>\nx</Script>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.page), c.pieces) << c.what;
}

TEST(Splitter, CommentsAreJoinedWhenTheHandlerAsks) {
  EXPECT_EQ(Split("<!-- a > b -->x", 1), (Pieces{"T[!--,0]:<!-- a > b -->", "X:x"}));
  EXPECT_EQ(Split("<!-- a > b -->x", 0), (Pieces{"T[!--,0]:<!-- a >", "X: b -->x"}));
  EXPECT_EQ(Split("<!-->x", 1), (Pieces{"T[!--,0]:<!-->", "X:x"}));
  // Unclosed: the piece stays as the tokenizer cut it.
  EXPECT_EQ(Split("<!-- a > b", 1), (Pieces{"T[!--,0]:<!-- a >", "X: b"}));
  EXPECT_EQ(Split("<!-- x > <!-- y > z -->w", 1),
            (Pieces{"T[!--,0]:<!-- x > <!-- y > z -->", "X:w"}));
}

TEST(Splitter, StrayLessThanIsText) {
  EXPECT_EQ(Split("<>"), (Pieces{"X:<", "X:>"}));
  EXPECT_EQ(Split("< "), (Pieces{"X:<", "X: "}));
  EXPECT_EQ(Split("< p>"), (Pieces{"X:<", "X: p>"}));
  EXPECT_EQ(Split("a < b <3 </"), (Pieces{"X:a < b <3 </"}));
  EXPECT_EQ(Split("<<b>"), (Pieces{"X:<", "T[b,0]:<b>"}));
  EXPECT_EQ(Split("x</>y"), (Pieces{"X:x", "X:</>", "X:y"}));
}

TEST(Splitter, DeclarationsAndInstructions) {
  EXPECT_EQ(Split("<!DOCTYPE html><?xml version=\"1.0\"?><p title='a>b'>"),
            (Pieces{"T[!DOCTYPE,0]:<!DOCTYPE html>", "T[?xml,0]:<?xml version=\"1.0\"?>", "T[p,0]:<p title='a>b'>"}));
}

TEST(Splitter, ProgressNeverDecreasesAndReachesHundred) {
  CPieceRecorder r;
  WString page = W("<html><head><script>var a = '</script>';</script><style>p{}</style></head>"
                   "<body><!-- c > d --><p>text &amp; more</p>< x</body></html>");
  ASSERT_EQ(KelHTMLParseText(HTMLGetSentence, page.c_str(), &r), 1);
  ASSERT_FALSE(r.progress.empty());
  for (size_t i = 1; i < r.progress.size(); ++i) EXPECT_LE(r.progress[i - 1], r.progress[i]);
  EXPECT_EQ(r.progress.back(), 100);
  EXPECT_EQ(r.progress.size(), r.pieces.size());
}

TEST(Splitter, StopsEarlyWithSuccessWhenProgressSaysSo) {
  CPieceRecorder r;
  r.stopAtPercent = 50;
  WString page = u"<a>1234567890<b>1234567890<c>";
  EXPECT_EQ(KelHTMLParseText(HTMLGetSentence, page.c_str(), &r), 1);
  EXPECT_EQ(r.pieces.size(), 3u);
}

TEST(Splitter, HandlerFailureFailsTheWalkUnlessProgressStops) {
  WString page = u"<a>b<c>";
  CPieceRecorder failing;
  failing.failAt = 1;
  EXPECT_EQ(KelHTMLParseText(HTMLGetSentence, page.c_str(), &failing), 0);
  EXPECT_EQ(failing.pieces.size(), 2u);

  CPieceRecorder stopping;
  stopping.failAt = 1;
  stopping.stopAtPercent = 0;
  EXPECT_EQ(KelHTMLParseText(HTMLGetSentence, page.c_str(), &stopping), 1);
}

TEST(Splitter, EmptyAndMissingArguments) {
  CPieceRecorder r;
  EXPECT_EQ(KelHTMLParseText(HTMLGetSentence, u"", &r), 1);
  EXPECT_TRUE(r.pieces.empty());
  EXPECT_TRUE(r.progress.empty());
  EXPECT_EQ(KelHTMLParseText(HTMLGetSentence, nullptr, &r), 0);
  EXPECT_EQ(KelHTMLParseText(HTMLGetSentence, u"x", nullptr), 0);
  EXPECT_EQ(KelHTMLParseText(nullptr, u"x", &r), 0);
}

TEST(Splitter, TheTextEndsAtItsFirstNul) {
  WString page = u"<p>a";
  page.push_back(u'\0');
  page += u"<b>hidden";
  EXPECT_EQ(Split(U(page)), (Pieces{"T[p,0]:<p>", "X:a"}));
}

TEST(Splitter, ExceptionsAreLoggedAndFailTheWalk) {
  qs::test::RecordingGlobal log;
  CPieceRecorder std;
  std.throwStd = true;
  EXPECT_EQ(KelHTMLParseText(HTMLGetSentence, u"<p>x", &std), 0);
  CPieceRecorder other;
  other.throwOther = true;
  EXPECT_EQ(KelHTMLParseText(HTMLGetSentence, u"<p>x", &other), 0);
  EXPECT_EQ(log.lines, (std::vector<WString>{u"exception was thorwed in KelHTMLParseText!\n", u"handler gave up",
                                             u"Unknown error occurred in KelHTMLParseText!"}));
}

// A tokenizer that copies a piece but claims to have consumed nothing.
const char16_t* StuckTokenizer(const char16_t* input, char16_t* output) {
  output[0] = input[0];
  output[1] = 0;
  return input;
}

TEST(Splitter, ATokenizerThatDoesNotMoveFailsTheWalk) {
  CPieceRecorder r;
  EXPECT_EQ(KelHTMLParseText(StuckTokenizer, u"abc", &r), 0);
  EXPECT_TRUE(r.pieces.empty());
}

}  // namespace
