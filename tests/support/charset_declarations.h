// The ways a page declares its character set, with the name each
// declaration gives and the code page that name stands for, shared by the
// tests of the worker's reading (util/charset) and of the importer's
// (desktop page encoding), which must agree on every row.
#pragma once

#include <cstdint>

namespace qs::test {

struct QSCharsetDeclaration {
  const char* html;
  const char16_t* charset;  // what GetHtmlCharset reads; empty for none
  uint32_t code_page;       // what it stands for; 0: none, the guess decides
};

inline constexpr QSCharsetDeclaration kCharsetDeclarations[] = {
    {"<meta charset=\"windows-1251\">", u"windows-1251", 1251},
    {"<meta charset='windows-1251'>", u"windows-1251", 1251},
    {"<meta charset=windows-1251>", u"windows-1251", 1251},
    {"<meta charset=windows-1251 />", u"windows-1251", 1251},
    {"<META CHARSET = \"KOI8-R\" >", u"KOI8-R", 20866},
    {"<meta charset=\" utf-8 \">", u"utf-8", 65001},
    {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">", u"gb2312", 936},
    {"<meta http-equiv='Content-Type' content='text/html; charset=gb2312'>", u"gb2312", 936},
    {"<meta content=\"text/html;charset=shift_jis;x=y\" http-equiv=content-type>", u"shift_jis", 932},
    {"<meta http-equiv=Content-Type content=text/html;charset=big5>", u"big5", 950},
    {"<meta content=\"text/html; charset = 'euc-kr'\">", u"euc-kr", 949},
    {"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<meta charset=\"big5\">", u"big5", 950},
    {"<meta name=\"charset-notes\" content=\"x\"><meta charset=iso-8859-2>", u"iso-8859-2", 28592},
    {"<!-- <meta charset=\"euc-jp\"> --><meta charset=\"utf-8\">", u"utf-8", 65001},
    {"<!--> <meta charset=\"euc-jp\"> -->", u"euc-jp", 51932},  // "<!-->" is a whole comment
    {"<!-- never closed <meta charset=\"euc-jp\">", u"", 0},
    {"<metadata charset=big5><meta charset=koi8-r>", u"koi8-r", 20866},
    {"<meta charset=\"\"><meta charset=\"big5\">", u"big5", 950},  // an empty value declares nothing
    {"<meta charset=\"big5\"><meta charset=\"utf-8\">", u"big5", 950},  // the first declaration wins
    {"<meta charset=\"x-no-such-set\"><meta charset=\"utf-8\">", u"x-no-such-set", 0},
    {"<meta charset=\"utf-8\"", u"", 0},  // never closed
    {"<html><body>no declaration</body></html>", u"", 0},
};

}  // namespace qs::test
