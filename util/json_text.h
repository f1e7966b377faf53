// A JSON string literal, for the programs' JSON output (the publication's
// progress and summary, a web book's contents.json).
#pragma once

#include <string>
#include <string_view>

// `text` in quotes with '"', '\' and the control characters escaped (\n,
// \r and \t by their short forms, the others as \u00XX). UTF-8 passes as
// it is, and so do the bytes of invalid UTF-8, which JSON readers replace.
std::string JsonString(std::string_view text);
