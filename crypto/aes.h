// AES-256 in CBC mode with an all-zero initialisation vector and PKCS#7
// padding, one independent message per call: the cipher of stored passwords.
// The block cipher is libcrypto's; the padding is checked here, because the
// stored format's rules (final byte 1 to 16, all padding bytes equal) are
// ours to enforce, whatever the library would accept.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kAes256KeySize = 32;

namespace crypto_detail {
struct EvpCipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using EvpCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxDeleter>;
}  // namespace crypto_detail

class AesDecryptor {
 public:
  AesDecryptor() = default;
  AesDecryptor(const AesDecryptor&) = delete;
  AesDecryptor& operator=(const AesDecryptor&) = delete;
  // Wipes the key copy.
  ~AesDecryptor();

  // Takes a 32-byte key. 0 on success; negative when the key is absent (null
  // or not 32 bytes) or the cipher cannot be set up.
  int Init(const uint8_t* key, size_t key_size);

  // Decrypts `length` bytes of `input` into `output` (room for `length`
  // bytes), starting from the zero vector every call, and strips the PKCS#7
  // padding. Returns the number of plaintext bytes (0 for empty input), or
  // a negative value for a length that is not a multiple of 16, bad padding,
  // or a decryptor that is not initialised.
  int PadDecrypt(const uint8_t* input, size_t length, uint8_t* output);

 private:
  crypto_detail::EvpCipherCtx ctx_;
  uint8_t key_[kAes256KeySize] = {};
  bool valid_ = false;
};

// The encrypting side, for the desktop application that stores passwords.
class AesEncryptor {
 public:
  AesEncryptor() = default;
  AesEncryptor(const AesEncryptor&) = delete;
  AesEncryptor& operator=(const AesEncryptor&) = delete;
  ~AesEncryptor();

  // As AesDecryptor::Init.
  int Init(const uint8_t* key, size_t key_size);

  // Pads `length` bytes with PKCS#7 (1 to 16 bytes, a whole block when the
  // length is already a multiple of 16) and encrypts them from the zero
  // vector into `output`, which needs room for (length / 16 + 1) * 16 bytes.
  // Returns the ciphertext length, or negative on failure.
  int PadEncrypt(const uint8_t* input, size_t length, uint8_t* output);

 private:
  crypto_detail::EvpCipherCtx ctx_;
  uint8_t key_[kAes256KeySize] = {};
  bool valid_ = false;
};
