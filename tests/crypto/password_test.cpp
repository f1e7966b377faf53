// Stored passwords: the key text, the chunked AES decryption with its
// padding rules, the whole decryption of stored values and the round trip
// through the desktop side's encryption. Ciphertext for the chunk rules is
// made here with libcrypto directly, independent of the code under test.
#include "crypto/password.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/password_setting.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"

using platform::AsciiToWide;
using platform::WString;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes KeyBytes() {
  WString text = MakePasswordKeyText();
  return Bytes(text.begin(), text.end());
}

// AES-256-CBC from the zero vector, no padding added: `plain` must already
// be whole blocks, so tests can write any padding they like.
Bytes RawEncrypt(const Bytes& plain) {
  const uint8_t iv[16] = {};
  Bytes key = KeyBytes();
  EXPECT_EQ(key.size(), 32u);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(plain.size() + 16);
  int n = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + tail);
  return out;
}

// One chunk as the desktop side writes it: PKCS#7 padding then RawEncrypt.
Bytes EncryptChunk(const Bytes& plain) {
  Bytes padded = plain;
  size_t p = 16 - plain.size() % 16;
  padded.insert(padded.end(), p, static_cast<uint8_t>(p));
  return RawEncrypt(padded);
}

Bytes Utf16Le(const WString& text) {
  Bytes b;
  for (char16_t c : text) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

WString Stored(const Bytes& cipher) { return AsciiToWide(EncodeBase64(cipher.data(), cipher.size())); }

platform::ComPtr<platform::IStream> StreamOf(const Bytes& bytes) {
  auto s = platform::NewMemStream();
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
  return s;
}

Bytes Content(platform::IStream* s) {
  std::vector<uint8_t>* block = nullptr;
  EXPECT_EQ(platform::GetHGlobalFromStream(s, &block), platform::S_OK);
  return block ? *block : Bytes();
}

}  // namespace

TEST(PasswordKey, KeyTextIsBlankPaddedHexOfLittleEndianWords) {
  // The third MD5 word of this passphrase is 0x00b19047: "%8x" pads it with
  // blanks, not zeros.
  EXPECT_EQ(MakePasswordKeyText("Quirestack-key-test-000012"),
            AsciiToWide("702004f3  b19047cb4c1404953efc6f"));
  EXPECT_EQ(MakePasswordKeyText(""), WString());
  // The installed setting gives a full key.
  EXPECT_EQ(MakePasswordKeyText().size(), 32u);
}

TEST(PasswordKey, SettingFileIsReadStrictly) {
  qs::test::TempDir dir;
  struct Case {
    std::string content;
    std::string passphrase;
  } cases[] = {
      {"[StoredPasswords]\nPasswordPassphrase=abcdefghijklmnopqrstuvwxyz\n", "abcdefghijklmnopqrstuvwxyz"},
      {"; comment\r\nPasswordPassphrase=ABCDEFGHIJKLMNOPQRSTUVWXY \r\n", "ABCDEFGHIJKLMNOPQRSTUVWXY "},
      {"PasswordPassphrase=abcdefghijklmnopqrstuvwxy\n", ""},    // 25 characters
      {"PasswordPassphrase=abcdefghijklmnopqrstuvwxyz1\n", ""},  // 27 characters
      {"PasswordPassphrase=abcdefghijklmnopqrstuvwx\xc3\xa9\n", ""},
      {"passwordpassphrase=abcdefghijklmnopqrstuvwxyz\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    qs::test::WriteFileBytes(dir.path() / "passphrase.ini", c.content);
    EXPECT_EQ(ReadPasswordPassphrase(dir.path() / "passphrase.ini"), c.passphrase) << c.content;
  }
  EXPECT_EQ(ReadPasswordPassphrase(dir.path() / "missing.ini"), "");
  // The programs find the shipped setting beside themselves.
  EXPECT_EQ(PasswordPassphrase().size(), kPasswordPassphraseLength);
}

TEST(StoredPassword, RoundTripsThroughTheDesktopSidesEncryption) {
  // 512 characters fill one 1024-byte piece exactly (one 1040-byte chunk);
  // 600 need a second chunk.
  struct Case {
    size_t length;
    size_t cipher_size;
  } cases[] = {{0, 0}, {1, 16}, {511, 1024}, {512, 1040}, {600, 1040 + 192}};
  const WString alphabet = u"aZ9 \u00fc\u4e2d\u20ac&=+%";
  for (const Case& c : cases) {
    WString password;
    for (size_t i = 0; i < c.length; ++i) password.push_back(alphabet[i % alphabet.size()]);
    WString stored = u"not cleared";
    ASSERT_TRUE(EncryptStoredPassword(password, &stored));
    std::string ascii = platform::WideToUtf8(stored);
    EXPECT_EQ(ascii.size(), (c.cipher_size + 2) / 3 * 4) << c.length;
    EXPECT_EQ(DecryptStoredPassword(stored), password) << c.length;
  }
  // A surrogate pair survives: the plaintext is UTF-16 code units.
  WString stored;
  ASSERT_TRUE(EncryptStoredPassword(u"x\U0001F511y", &stored));
  EXPECT_EQ(DecryptStoredPassword(stored), u"x\U0001F511y");
}

TEST(StoredPassword, ReadsWhatLibcryptoWrites) {
  WString stored = Stored(EncryptChunk(Utf16Le(u"s3cret")));
  EXPECT_EQ(DecryptStoredPassword(stored), u"s3cret");

  // Line breaks and padding characters inside the text change nothing.
  WString broken;
  for (size_t i = 0; i < stored.size(); ++i) {
    broken += stored[i];
    if (i % 5 == 4) broken += u"\r\n";
  }
  EXPECT_EQ(DecryptStoredPassword(broken), u"s3cret");
}

TEST(StoredPassword, EmptyOrUnreadableValuesGiveAnEmptyPassword) {
  const Bytes good = EncryptChunk(Utf16Le(u"pw"));
  Bytes one_more = Concat(EncryptChunk(Bytes(1024, 'a')), Bytes{0x42});  // 1041 bytes
  Bytes short_block(good.begin(), good.end() - 1);
  struct Case {
    const char* what;
    WString stored;
  } cases[] = {
      {"empty", u""},
      {"only padding and line breaks", u"====\r\n==\n"},
      {"nothing from the alphabet", u"\u00fc\u4e2d!!"},
      {"last chunk of one byte", Stored(one_more)},
      {"not whole blocks", Stored(short_block)},
      {"truncated text", Stored(good).substr(0, 10)},
  };
  for (const Case& c : cases) EXPECT_EQ(DecryptStoredPassword(c.stored), WString()) << c.what;
}

TEST(StoredPassword, ReadsTheValueInTheAnsiCodePage) {
  // U+30A2 is 0x83 0x41 in code page 932: its second byte is the Base64
  // letter "A", so the value no longer decodes to the ciphertext. In 1252 the
  // character is foreign and skipped.
  WString stored = Stored(EncryptChunk(Utf16Le(u"pw")));
  stored.insert(stored.begin() + 4, u'\u30a2');
  qs::test::ScopedEnv acp("QUIRESTACK_ACP", "1252");
  EXPECT_EQ(DecryptStoredPassword(stored), u"pw");
  acp.Set("932");
  EXPECT_EQ(DecryptStoredPassword(stored), u"");
}

TEST(StoredPassword, EachChunkHasItsOwnVectorAndPadding) {
  // 1040 + 32 bytes: two independent ciphertexts, both from the zero vector.
  Bytes first_plain = Utf16Le(WString(512, u'A'));
  Bytes second_plain = Utf16Le(u"0123456789");  // 20 bytes, padded to 32
  Bytes cipher = Concat(EncryptChunk(first_plain), EncryptChunk(second_plain));
  ASSERT_EQ(cipher.size(), 1040u + 32u);

  auto stream = StreamOf(cipher);
  ASSERT_TRUE(DecryptPasswordStream(stream.Get()));
  EXPECT_EQ(Content(stream.Get()), Concat(first_plain, second_plain));
  uint64_t pos = 1;
  stream->Seek(0, platform::STREAM_SEEK_CUR, &pos);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(DecryptStoredPassword(Stored(cipher)), WString(512, u'A') + u"0123456789");
}

TEST(StoredPassword, PaddingRules) {
  Bytes body = Utf16Le(u"padtest!");  // one whole block of text
  struct Case {
    const char* what;
    Bytes last_block;
    bool ok;
    size_t plain_size;
  } cases[] = {
      {"final byte 16: a whole block of padding", Bytes(16, 16), true, 16},
      {"final byte 1", Concat(Bytes(15, 'x'), Bytes{1}), true, 31},
      {"final byte 4", Concat(Bytes(12, 'x'), Bytes(4, 4)), true, 28},
      {"final byte 0", Bytes(16, 0), false, 0},
      {"final byte 17", Bytes(16, 17), false, 0},
      {"padding bytes differ", Concat(Bytes(12, 'x'), Bytes{4, 3, 4, 4}), false, 0},
  };
  for (const Case& c : cases) {
    Bytes cipher = RawEncrypt(Concat(body, c.last_block));
    auto stream = StreamOf(cipher);
    EXPECT_EQ(DecryptPasswordStream(stream.Get()), c.ok) << c.what;
    if (c.ok) {
      Bytes content = Content(stream.Get());
      EXPECT_EQ(content.size(), c.plain_size) << c.what;
      EXPECT_EQ(Bytes(content.begin(), content.begin() + 16), body) << c.what;
    } else {
      EXPECT_EQ(Content(stream.Get()), cipher) << c.what << ": the stream keeps its ciphertext";
    }
  }
}

TEST(StoredPassword, AFailedLaterChunkDiscardsEarlierPlaintext) {
  Bytes cipher = Concat(EncryptChunk(Bytes(1024, 'a')), RawEncrypt(Bytes(16, 0)));
  auto stream = StreamOf(cipher);
  EXPECT_FALSE(DecryptPasswordStream(stream.Get()));
  EXPECT_EQ(Content(stream.Get()), cipher);
  EXPECT_EQ(DecryptStoredPassword(Stored(cipher)), WString());

  auto empty = platform::NewMemStream();
  EXPECT_FALSE(DecryptPasswordStream(empty.Get()));
  EXPECT_FALSE(DecryptPasswordStream(nullptr));
}

TEST(StoredPassword, PlaintextEndsAtTheFirstNul) {
  struct Case {
    Bytes plain;
    WString password;
  } cases[] = {
      {Utf16Le(WString(u"ab\0cd", 5)), u"ab"},
      {Bytes{'a', 0, 'b'}, u"ab"},  // an odd last byte is a character's low byte
      {Bytes{0, 0, 'a', 0}, u""},
      {Bytes{}, u""},  // a chunk of padding only
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecryptStoredPassword(Stored(EncryptChunk(c.plain))), c.password);
}

TEST(StoredPassword, AnyStoredTextIsHandled) {
  // Random values, mostly Base64 letters with some of anything else: the
  // answer is a password no longer than the ciphertext allows, never a crash.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n";
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    WString stored(next() % 3000, u'A');
    for (char16_t& c : stored)
      c = next() % 8 ? static_cast<char16_t>(alphabet[next() % alphabet.size()]) : static_cast<char16_t>(next() >> 16);
    EXPECT_LE(DecryptStoredPassword(stored).size(), stored.size() * 3 / 8 + 1);
  }
}
