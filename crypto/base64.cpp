// The lenient Base64 decoder of stored passwords and its encoder.
#include "crypto/base64.h"

namespace {

// The 6-bit value of a Base64 character, or -1 for a byte to skip.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool DecodeBase64(const char* input, size_t length, uint8_t* output, size_t capacity, size_t* produced) {
  size_t total = 0;
  bool writing = true;
  size_t i = 0;
  while (input && i < length && input[i] != '\0') {
    uint32_t bits = 0;
    int count = 0;
    while (count < 4 && i < length) {
      int v = Base64Value(static_cast<unsigned char>(input[i++]));
      if (v < 0) continue;
      bits = bits << 6 | static_cast<uint32_t>(v);
      ++count;
    }
    // n characters carry 6n bits; the whole bytes among them are the top ones.
    const int bytes = count * 6 / 8;
    const int spare = count * 6 - bytes * 8;
    if (writing && total + bytes > capacity) writing = false;
    if (writing) {
      for (int b = 0; b < bytes; ++b)
        output[total + b] = static_cast<uint8_t>(bits >> (spare + 8 * (bytes - 1 - b)));
    }
    total += static_cast<size_t>(bytes);
  }
  if (produced) *produced = total;
  return writing;
}

std::string EncodeBase64(const uint8_t* data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    const size_t n = size - i < 3 ? size - i : 3;
    uint32_t bits = uint32_t(data[i]) << 16;
    if (n > 1) bits |= uint32_t(data[i + 1]) << 8;
    if (n > 2) bits |= data[i + 2];
    out += kAlphabet[bits >> 18 & 63];
    out += kAlphabet[bits >> 12 & 63];
    out += n > 1 ? kAlphabet[bits >> 6 & 63] : '=';
    out += n > 2 ? kAlphabet[bits & 63] : '=';
  }
  return out;
}
