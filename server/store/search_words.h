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

}  // namespace qs::server
