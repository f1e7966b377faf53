// Decryption and encryption of stored passwords.
#include "crypto/password.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/base64.h"
#include "crypto/md5.h"
#include "crypto/password_setting.h"
#include "platform/codepage.h"

using platform::ComPtr;
using platform::Failed;
using platform::IStream;
using platform::WString;

namespace {

// Overwrites key material and plaintext before the memory is given back.
template <typename T>
void Wipe(T* data, size_t count) {
  OPENSSL_cleanse(data, count * sizeof(T));
}

// The key bytes are the character codes of the key text, all ASCII.
bool MakePasswordKey(uint8_t key[kAes256KeySize]) {
  WString text = MakePasswordKeyText();
  if (text.size() < kAes256KeySize) return false;
  for (size_t i = 0; i < kAes256KeySize; ++i) key[i] = static_cast<uint8_t>(text[i]);
  Wipe(text.data(), text.size());
  return true;
}

// The stored value as 8-bit text in the ANSI code page, as the decoder
// reads it. Values written by the desktop side are pure ASCII; other
// characters become whatever bytes the code page gives them, and the
// decoder reads those like any other input.
std::string StoredValueToBytes(platform::WStringView stored) {
  if (stored.size() > static_cast<size_t>(INT32_MAX / 4)) return {};
  const int units = static_cast<int>(stored.size());
  int size = platform::WideCharToMultiByte(platform::CP_ACP, 0, stored.data(), units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string bytes(static_cast<size_t>(size), '\0');
  size = platform::WideCharToMultiByte(platform::CP_ACP, 0, stored.data(), units, bytes.data(), size, nullptr, nullptr);
  bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return bytes;
}

}  // namespace

WString MakePasswordKeyText() { return MakePasswordKeyText(PasswordPassphrase()); }

WString MakePasswordKeyText(std::string_view passphrase) {
  if (passphrase.empty()) return {};
  uint8_t digest[kMd5DigestSize];
  Md5(passphrase.data(), passphrase.size(), digest);
  char text[kAes256KeySize + 1];
  for (size_t w = 0; w < 4; ++w) {
    const uint8_t* b = digest + 4 * w;
    uint32_t word = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    std::snprintf(text + 8 * w, 9, "%8x", word);
  }
  return platform::AsciiToWide(std::string_view(text, kAes256KeySize));
}

bool DecryptPasswordStream(IStream* stream) {
  if (!stream || Failed(stream->Seek(0, platform::STREAM_SEEK_SET, nullptr))) return false;
  uint64_t size = 0;
  if (Failed(stream->GetSize(&size)) || size == 0) return false;

  // The plaintext goes only into secrets (a secret stream and buffer,
  // wiped when they go); the key and the one plaintext chunk on the stack
  // are wiped on every way out of here.
  ComPtr<IStream> output = platform::NewSecretMemStream();
  if (!output) return false;
  uint8_t key[kAes256KeySize];
  uint8_t in[kPasswordChunkSize];
  uint8_t out[kPasswordChunkSize];
  platform::SecretBytes plain;
  struct WipeOnExit {
    uint8_t* key;
    uint8_t* out;
    ~WipeOnExit() {
      Wipe(key, kAes256KeySize);
      Wipe(out, kPasswordChunkSize);
    }
  } wipe{key, out};
  AesDecryptor decryptor;
  if (!MakePasswordKey(key) || decryptor.Init(key, sizeof key) < 0) return false;

  for (uint64_t done = 0; done < size;) {
    const uint32_t chunk = static_cast<uint32_t>(size - done < kPasswordChunkSize ? size - done : kPasswordChunkSize);
    uint32_t got = 0;
    if (Failed(stream->Read(in, chunk, &got)) || got != chunk) return false;
    const int plain = decryptor.PadDecrypt(in, chunk, out);
    if (plain < 0) return false;
    uint32_t written = 0;
    if (plain > 0 && (Failed(output->Write(out, static_cast<uint32_t>(plain), &written)) ||
                      written != static_cast<uint32_t>(plain)))
      return false;
    done += chunk;
  }

  // Only now, with every chunk good, replace the ciphertext.
  uint64_t plain_size = 0;
  if (Failed(output->GetSize(&plain_size)) || Failed(output->Seek(0, platform::STREAM_SEEK_SET, nullptr)))
    return false;
  plain.resize(plain_size);
  uint32_t read = 0, written = 0;
  if (plain_size && (Failed(output->Read(plain.data(), static_cast<uint32_t>(plain_size), &read)) ||
                     read != plain_size))
    return false;
  if (Failed(stream->Seek(0, platform::STREAM_SEEK_SET, nullptr)) || Failed(stream->SetSize(0))) return false;
  if (plain_size && (Failed(stream->Write(plain.data(), static_cast<uint32_t>(plain_size), &written)) ||
                     written != plain_size))
    return false;
  return !Failed(stream->Seek(0, platform::STREAM_SEEK_SET, nullptr));
}

platform::SecretWString DecryptStoredPassword(platform::WStringView stored) {
  if (stored.empty()) return {};
  std::string text = StoredValueToBytes(stored);
  if (text.empty()) return {};
  std::vector<uint8_t> cipher(text.size());
  size_t produced = 0;
  DecodeBase64(text.data(), text.size(), cipher.data(), cipher.size(), &produced);
  // The capacity is the text length, which four-to-three decoding never
  // exceeds, so produced always fits.
  if (produced > cipher.size()) return {};

  // The stream gets the plaintext in place of the ciphertext.
  ComPtr<IStream> stream = platform::NewSecretMemStream();
  uint32_t written = 0;
  if (!stream || (produced && Failed(stream->Write(cipher.data(), static_cast<uint32_t>(produced), &written))))
    return {};
  if (!DecryptPasswordStream(stream.Get())) return {};

  uint64_t size = 0;
  if (Failed(stream->GetSize(&size))) return {};
  platform::SecretBytes plain(size + 2, 0);
  uint32_t read = 0;
  if (size && Failed(stream->Read(plain.data(), static_cast<uint32_t>(size), &read))) return {};
  // UTF-16LE up to the first U+0000; an odd last byte is the low byte of a
  // character whose high byte is the zero fill.
  platform::SecretWString password;
  password.reserve(plain.size() / 2);  // never grown, so never copied
  for (size_t i = 0; i + 1 < plain.size(); i += 2) {
    char16_t c = static_cast<char16_t>(plain[i] | plain[i + 1] << 8);
    if (c == 0) break;
    password.push_back(c);
  }
  return password;
}

bool EncryptStoredPassword(platform::WStringView password, WString* stored) {
  if (!stored) return false;
  stored->clear();
  if (password.empty()) return true;
  uint8_t key[kAes256KeySize];
  AesEncryptor encryptor;
  if (!MakePasswordKey(key) || encryptor.Init(key, sizeof key) < 0) return false;

  // The clear text's bytes and the chunk buffer are wiped as in the
  // decryption.
  platform::SecretBytes plain;
  plain.reserve(password.size() * 2);
  for (char16_t c : password) {
    plain.push_back(static_cast<uint8_t>(c & 0xFF));
    plain.push_back(static_cast<uint8_t>(c >> 8));
  }
  std::vector<uint8_t> cipher;
  uint8_t out[kPasswordChunkSize];
  struct WipeOnExit {
    uint8_t* key;
    ~WipeOnExit() { Wipe(key, kAes256KeySize); }
  } wipe{key};
  for (size_t done = 0; done < plain.size(); done += kPasswordPieceSize) {
    const size_t piece = plain.size() - done < kPasswordPieceSize ? plain.size() - done : kPasswordPieceSize;
    const int n = encryptor.PadEncrypt(plain.data() + done, piece, out);
    if (n < 0) return false;
    cipher.insert(cipher.end(), out, out + n);
  }
  *stored = platform::AsciiToWide(EncodeBase64(cipher.data(), cipher.size()));
  return true;
}
