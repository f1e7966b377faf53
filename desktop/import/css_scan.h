// The references of a style sheet: every url(...) and the string form of
// @import, with where each stands in the sheet's bytes, so an import can
// point them at the files it stores and leave every other byte as it was.
// A light tokenizer, not a CSS parser: it knows comments, strings,
// escapes and url() tokens, which is all it takes to find references
// without being misled by text inside comments or strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qs::desktop {

struct QSCssReference {
  // The bytes that stand for the address: for url(...) everything between
  // the parentheses (quotes and blanks included), for @import "x" the
  // string with its quotes.
  size_t begin = 0;
  size_t end = 0;
  std::string value;  // the address, CSS escapes decoded, blanks trimmed
  bool import = false;      // the string form of @import: must stay a string
  bool stylesheet = false;  // named by @import, in either form: a style sheet
};

// Every reference of `css`, in sheet order.
std::vector<QSCssReference> FindCssReferences(std::string_view css);

// The text to put in place of a reference's bytes for the address `value`:
// unquoted inside url() when it holds only characters that need no quoting,
// else a double-quoted string.
std::string CssReferenceText(const QSCssReference& ref, const std::string& value);

}  // namespace qs::desktop
