// The page tokenizer. It is the innermost loop of page rewriting: it scans
// once, copies each piece with one memcpy and never allocates.
#include "html/html_tokenizer.h"

#include <cstring>

#include "html/html_chars.h"
#include "html/html_tag_scan.h"

namespace {

// "<" at `p` opens markup: a tag, an end tag, a comment or declaration, or
// a processing instruction.
inline bool OpensMarkup(const char16_t* p) {
  char16_t c = p[1];
  return kel_html::IsAsciiLetter(c) || c == u'!' || c == u'?' || (c == u'/' && p[2] != 0);
}

// End of "<!..." or "<?...": just past the first ">", or the end of the text.
const char16_t* ScanToGreater(const char16_t* q) {
  while (*q && *q != u'>') ++q;
  return *q ? q + 1 : q;
}

// End of a text run starting at `p` (not at a markup "<").
const char16_t* ScanText(const char16_t* q) {
  for (;;) {
    char16_t c = *q;
    if (c == 0) return q;
    if (c == u'<' && OpensMarkup(q)) return q;
    ++q;
  }
}

}  // namespace

const char16_t* HTMLGetSentence(const char16_t* input, char16_t* output) {
  const char16_t* end;
  if (*input == 0) {
    end = input;
  } else if (*input != u'<') {
    end = ScanText(input + 1);
  } else if (!OpensMarkup(input)) {
    end = input + 1;
  } else if (input[1] == u'!' || input[1] == u'?') {
    end = ScanToGreater(input + 2);
  } else {
    end = kel_html::FindTagClose(input + 1);
    if (*end) ++end;
  }
  size_t n = static_cast<size_t>(end - input);
  std::memcpy(output, input, n * sizeof(char16_t));
  output[n] = 0;
  return end;
}
