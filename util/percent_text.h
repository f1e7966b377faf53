// Percent-encoding of byte strings ("%XX", upper-case hexadecimal), the
// programs' one encoder and one decoder. What varies between their users
// is a parameter: the set of bytes the encoder keeps as they are (an
// address segment keeps the unreserved characters, a log line every
// visible ASCII character), and whether the decoder reads '+' as a blank
// (form texts) or as itself (paths).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A set of bytes, built at compile time.
class CKeptBytes {
 public:
  // No byte.
  constexpr CKeptBytes() = default;
  // RFC 3986's unreserved characters: ASCII letters and digits, - . _ ~
  static constexpr CKeptBytes Unreserved() {
    CKeptBytes s = Range('A', 'Z').And(Range('a', 'z')).And(Range('0', '9'));
    return s.And("-._~");
  }
  // The bytes from `first` to `last`, both included.
  static constexpr CKeptBytes Range(uint8_t first, uint8_t last) {
    CKeptBytes s;
    for (unsigned b = first; b <= last; ++b) s.Add(static_cast<uint8_t>(b));
    return s;
  }
  constexpr CKeptBytes And(std::string_view bytes) const {
    CKeptBytes s = *this;
    for (char c : bytes) s.Add(static_cast<uint8_t>(c));
    return s;
  }
  constexpr CKeptBytes And(const CKeptBytes& other) const {
    CKeptBytes s = *this;
    for (int i = 0; i < 4; ++i) s.bits_[i] |= other.bits_[i];
    return s;
  }
  constexpr bool Keeps(uint8_t b) const { return (bits_[b >> 6] >> (b & 63)) & 1; }

 private:
  constexpr void Add(uint8_t b) { bits_[b >> 6] |= uint64_t{1} << (b & 63); }
  uint64_t bits_[4] = {};
};

// Appends `byte` as "%XX".
void AppendPercentEscape(uint8_t byte, std::string* out);
// Appends `text` with every byte `kept` does not hold as "%XX".
void AppendPercentEncoded(std::string_view text, const CKeptBytes& kept, std::string* out);
std::string PercentEncoded(std::string_view text, const CKeptBytes& kept);

// What '+' means to the decoder.
enum class EPercentPlus { kItself, kBlank };
// `text` with every "%XX" (two hexadecimal digits, either case) made its
// byte; a '%' without two digits after it stays as written.
std::string PercentDecoded(std::string_view text, EPercentPlus plus = EPercentPlus::kItself);

// The value of one hexadecimal digit, either case; -1 for anything else.
int HexDigitValue(char c);
