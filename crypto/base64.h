// Base64 as the stored password format uses it: a lenient decoder that
// never rejects a character, and the plain encoder the desktop side writes
// stored values with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes `length` bytes of `input` into `output` (room for `capacity`
// bytes). Only A-Z a-z 0-9 + / count; every other byte, '=' included, is
// skipped. Characters are taken in groups of up to four; a group of n
// characters gives floor(6n/8) bytes. A 0 byte where a group would start
// ends the input.
//
// `*produced` receives the total number of bytes the input decodes to, even
// past the capacity: as soon as a group would not fit, writing stops for
// good and the result is false. `output` may be null when `capacity` is 0.
bool DecodeBase64(const char* input, size_t length, uint8_t* output, size_t capacity, size_t* produced);

// Standard Base64 with '=' padding and no line breaks.
std::string EncodeBase64(const uint8_t* data, size_t size);
