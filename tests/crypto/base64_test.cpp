// The lenient Base64 decoder: skipped characters, short groups, the 0 byte
// that ends the input, the capacity rule, and arbitrary input.
#include "crypto/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Decoded {
  bool ok;
  size_t produced;
  std::string bytes;  // what was written, up to the capacity
};

Decoded Decode(const std::string& input, size_t capacity) {
  // Exactly `capacity` bytes, so a write past it is caught by the sanitizer.
  std::vector<uint8_t> out(capacity, 0xAA);
  size_t produced = 12345;
  bool ok = DecodeBase64(input.data(), input.size(), out.data(), capacity, &produced);
  size_t written = ok ? produced : 0;
  if (!ok) {
    // Bytes before the failing group were written; find them by the fill.
    while (written < capacity && out[written] != 0xAA) ++written;
  }
  return {ok, produced, std::string(out.begin(), out.begin() + written)};
}

}  // namespace

TEST(Base64, DecodesLeniently) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TWE", "Ma"},        // a short last group without padding
      {"T", ""},            // one character carries no whole byte
      {"TWFuT", "Man"},
      {"TW\r\nFu", "Man"},  // line breaks and blanks are skipped
      {" T W F u ", "Man"},
      {"=\r\n==\n", ""},
      {"\xffTW\x80" "Fu\xc3\xa9", "Man"},  // bytes above 0x7F are skipped
      {"TW-F_u", "Man"},                   // the URL-safe letters are not ours
      {"TW\0Fu"s, "Man"},                  // a 0 inside a group is skipped
      {"\0TWFu"s, ""},                     // a 0 where a group starts ends the input
      {"TWFu\0TWFu"s, "Man"},
      {"/+/+", "\xff\xef\xfe"s},
      {"AAAA", "\0\0\0"s},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.input, 64);
    EXPECT_TRUE(d.ok) << c.input;
    EXPECT_EQ(d.produced, c.bytes.size()) << c.input;
    EXPECT_EQ(d.bytes, c.bytes) << c.input;
  }
}

TEST(Base64, CapacityStopsWritingButCountingGoesOn) {
  struct Case {
    std::string input;
    size_t capacity;
    bool ok;
    size_t produced;
    std::string written;
  } cases[] = {
      {"TWFuTWFu", 6, true, 6, "ManMan"},
      {"TWFuTWFu", 5, false, 6, "Man"},  // the second group does not fit at all
      {"TWFuTWFu", 3, false, 6, "Man"},
      {"TWFuTWFu", 0, false, 6, ""},
      {"TWFuTWFuTQ", 5, false, 7, "Man"},
      // After the first group that does not fit, a later one that would fit
      // is only counted.
      {"TWFuTWFuT", 4, false, 6, "Man"},
      // '=' does not close a group: T Q T W make the first group, F u the
      // second, which no longer fits.
      {"TQ==TWFu", 3, false, 4, "M\x04\xd6"},
      {"", 0, true, 0, ""},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.input, c.capacity);
    EXPECT_EQ(d.ok, c.ok) << c.input << " / " << c.capacity;
    EXPECT_EQ(d.produced, c.produced) << c.input << " / " << c.capacity;
    EXPECT_EQ(d.bytes, c.written) << c.input << " / " << c.capacity;
  }
  size_t produced = 99;
  EXPECT_FALSE(DecodeBase64("TWFu", 4, nullptr, 0, &produced));
  EXPECT_EQ(produced, 3u);
}

TEST(Base64, EncodedBytesDecodeBack) {
  std::mt19937 rng(7);
  for (size_t size = 0; size < 70; ++size) {
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    std::string text = EncodeBase64(bytes.data(), bytes.size());
    EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
    Decoded d = Decode(text, size);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, std::string(bytes.begin(), bytes.end()));
  }
  const uint8_t man[] = {'M', 'a', 'n', 'M'};
  EXPECT_EQ(EncodeBase64(man, 4), "TWFuTQ==");
}

TEST(Base64, AnyBytesDecodeWithinTheCapacity) {
  // Arbitrary input never writes past the buffer, and failure means exactly
  // that the bytes did not fit.
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::string input(rng() % 200, '\0');
    for (char& c : input) c = static_cast<char>(rng());
    size_t capacity = rng() % 160;
    Decoded d = Decode(input, capacity);
    EXPECT_EQ(d.ok, d.produced <= capacity);
    EXPECT_LE(d.produced, input.size() * 3 / 4);
  }
}
