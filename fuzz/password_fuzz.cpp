// libFuzzer target for stored passwords: the lenient Base64 decoder with
// every kind of capacity, the encoder, and DecryptStoredPassword on values
// from anywhere. The key comes from passphrase.ini beside the program, as
// in the worker. Checked on every input:
// - DecodeBase64 counts the same total whatever the capacity; it fits
//   exactly when the capacity reaches that total; with less room it writes
//   only whole three-byte groups, the same bytes as with room enough, and
//   leaves the rest of the buffer alone (the buffers are exactly the
//   capacity, so a write past it is caught);
// - it never produces more than six bits per character read;
// - EncodeBase64 then DecodeBase64 gives the bytes back;
// - a stored value read from the input decrypts to text without U+0000, or
//   to nothing;
// - the input as a password (UTF-8, up to its first NUL) comes back from
//   EncryptStoredPassword then DecryptStoredPassword, and its stored value
//   is Base64 of whole 1040-byte chunks plus a padded last one.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/password.h"
#include "fuzz/fuzz_support.h"
#include "platform/wide.h"

namespace {

constexpr uint8_t kFill = 0xA5;

size_t Base64Characters(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/') ++n;
  }
  return n;
}

// Decodes into a heap buffer of exactly `capacity` bytes.
std::vector<uint8_t> Decode(std::string_view text, size_t capacity, bool* fits, size_t* produced) {
  std::unique_ptr<uint8_t[]> buffer(capacity ? new uint8_t[capacity] : nullptr);
  if (capacity) std::memset(buffer.get(), kFill, capacity);
  *fits = DecodeBase64(text.data(), text.size(), buffer.get(), capacity, produced);
  return std::vector<uint8_t>(buffer.get(), buffer.get() + capacity);
}

// The ciphertext size of a plaintext of `bytes` bytes: each 1024-byte piece
// padded to the next multiple of 16 (a whole block when already aligned).
size_t CipherSize(size_t bytes) {
  size_t total = 0;
  for (size_t done = 0; done < bytes; done += kPasswordPieceSize) {
    const size_t piece = std::min(bytes - done, kPasswordPieceSize);
    total += (piece / 16 + 1) * 16;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Without the key, decryption fails on every input and nothing is tested.
  if (MakePasswordKeyText().empty()) {
    std::fprintf(stderr, "password_fuzz: no passphrase.ini beside the program\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = qs::fuzz::AsChars(data, size);

  // Decoding with room enough, then with every smaller room near the end.
  bool fits = false;
  size_t produced = 0;
  Decode(text, 0, &fits, &produced);
  QS_FUZZ_CHECK(fits == (produced == 0));
  QS_FUZZ_CHECK(produced <= Base64Characters(text) * 6 / 8);
  size_t again = 0;
  const std::vector<uint8_t> full = Decode(text, produced, &fits, &again);
  QS_FUZZ_CHECK(fits && again == produced);
  for (size_t capacity = produced > 7 ? produced - 7 : 0; capacity < produced; ++capacity) {
    const std::vector<uint8_t> part = Decode(text, capacity, &fits, &again);
    QS_FUZZ_CHECK(!fits && again == produced);
    const size_t whole = capacity / 3 * 3;
    QS_FUZZ_CHECK(std::equal(part.begin(), part.begin() + whole, full.begin()));
    for (size_t i = whole; i < capacity; ++i) QS_FUZZ_CHECK(part[i] == kFill);
  }

  // The encoder's text decodes to the same bytes.
  const std::string encoded = EncodeBase64(data, size);
  QS_FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  const std::vector<uint8_t> decoded = Decode(encoded, size, &fits, &again);
  QS_FUZZ_CHECK(fits && again == size);
  QS_FUZZ_CHECK(std::equal(decoded.begin(), decoded.end(), data));

  // A stored value from anywhere.
  const platform::SecretWString clear = DecryptStoredPassword(platform::AsciiToWide(text));
  QS_FUZZ_CHECK(clear.find(u'\0') == platform::SecretWString::npos);

  // The input as a password.
  platform::WString password = platform::Utf8ToWide(text);
  password.resize(std::char_traits<char16_t>::length(password.c_str()));
  platform::WString stored;
  QS_FUZZ_CHECK(EncryptStoredPassword(password, &stored));
  QS_FUZZ_CHECK(stored.size() == (CipherSize(password.size() * 2) + 2) / 3 * 4);
  QS_FUZZ_CHECK(DecryptStoredPassword(stored) == password);
  return 0;
}
