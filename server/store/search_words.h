// The text forms both search indexes share: Chinese, Japanese and Korean
// characters kept apart by zero-width spaces, so that word splitters that
// take a run of them for one word see each character as a word of its own,
// and a reader's query cut into its words.
#pragma once

#include <string>
#include <vector>

namespace qs::server {

// The zero-width space (U+200B) in UTF-8.
inline constexpr char kZeroWidthSpace[] = "\xE2\x80\x8B";

// The text as the indexes store it: a zero-width space between any two
// characters of which one is Chinese, Japanese or Korean.
std::string SeparateCjkCharacters(const std::string& text);

// The text without the zero-width spaces SeparateCjkCharacters put in.
std::string WithoutZeroWidthSpaces(std::string text);

// The words of what a reader typed: the runs between spaces, tabs and line
// breaks, each separated as the indexes store text.
std::vector<std::string> TypedWords(const std::string& typed);

// Snippets are made from a page's excerpt, not its whole text: making one
// reads the text it is made from, and pages run to megabytes. The excerpt
// is the text's start up to this many bytes, cut before a character (and,
// where there is one, a space) at its end.
inline constexpr size_t kExcerptBytes = 32 * 1024;
std::string TextExcerpt(const std::string& text);

// A snippet when none of the words is in the excerpt: its first `words`
// words, followed by "…" when there is more.
std::string LeadingWords(const std::string& text, size_t words);

}  // namespace qs::server
