// MD5 digest text: the little-endian word order, the UTF-16LE string form
// and the stream form.
#include "crypto/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::AsciiToWide;
using platform::WString;

TEST(Md5, DigestTextWritesLittleEndianWords) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", "d98c1dd404b2008f980980e97e42f8ec"},
      {"abc", "98500190b04fd23c7d3f96d6727fe128"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Md5DigestText(c.bytes.data(), c.bytes.size()), AsciiToWide(c.text)) << c.bytes;
    uint8_t digest[kMd5DigestSize];
    Md5(c.bytes.data(), c.bytes.size(), digest);
    EXPECT_EQ(Md5DigestText(digest), AsciiToWide(c.text)) << c.bytes;
  }
}

TEST(Md5, TextOfStringHashesUtf16LittleEndianBytes) {
  EXPECT_EQ(Md5TextOfString(u""), WString());
  EXPECT_EQ(Md5TextOfString(u"abc"), AsciiToWide("cf7314cefdb3c680c0dfe3a815c3ad06"));
  EXPECT_EQ(Md5TextOfString(u"\u00fc\u20ac\U0001D11E"), AsciiToWide("e57bf0f4923c66b7fe1f21ce6e1274bf"));
}

TEST(Md5, TextOfStreamReadsFromStartAndRewinds) {
  // An empty stream is the digest of no bytes, unlike an empty string.
  auto empty = platform::NewMemStream();
  EXPECT_EQ(Md5TextOfStream(empty.Get()), AsciiToWide("d98c1dd404b2008f980980e97e42f8ec"));

  // Larger than one read piece, and positioned at the end before hashing.
  std::vector<uint8_t> bytes;
  for (int r = 0; r < 300; ++r)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<uint8_t>(b));
  auto stream = platform::NewMemStream();
  ASSERT_EQ(stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr), platform::S_OK);
  EXPECT_EQ(Md5TextOfStream(stream.Get()), AsciiToWide("417dab9713f50d4a7e88fc8aff0a4ae7"));
  uint64_t pos = 99;
  stream->Seek(0, platform::STREAM_SEEK_CUR, &pos);
  EXPECT_EQ(pos, 0u);

  EXPECT_EQ(Md5TextOfStream(nullptr), WString());
}
