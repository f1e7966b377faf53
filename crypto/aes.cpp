// AES-256-CBC with zero vector and PKCS#7 padding on libcrypto's EVP
// interface, padding disabled in the library and handled here.
#include "crypto/aes.h"

#include <openssl/crypto.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/secret.h"

namespace {

using crypto_detail::EvpCipherCtx;

int InitContext(EvpCipherCtx& ctx, uint8_t key_copy[kAes256KeySize], const uint8_t* key, size_t key_size) {
  if (!key || key_size != kAes256KeySize) return -1;
  ctx.reset(EVP_CIPHER_CTX_new());
  if (!ctx) return -2;
  std::memcpy(key_copy, key, kAes256KeySize);
  return 0;
}

// Restarts the context with the key and the zero vector, padding off, so
// each call is an independent message as the stored format requires.
bool Restart(EVP_CIPHER_CTX* ctx, const uint8_t key[kAes256KeySize], bool encrypt) {
  static const uint8_t kZeroIv[kAesBlockSize] = {};
  if (EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, kZeroIv, encrypt ? 1 : 0) != 1) return false;
  return EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
}

// Runs the raw CBC transform over whole blocks.
bool Transform(EVP_CIPHER_CTX* ctx, const uint8_t* in, size_t length, uint8_t* out) {
  if (length > static_cast<size_t>(INT_MAX - kAesBlockSize)) return false;
  int n = 0, tail = 0;
  if (length && EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(length)) != 1) return false;
  if (EVP_CipherFinal_ex(ctx, out + n, &tail) != 1) return false;
  return static_cast<size_t>(n + tail) == length;
}

}  // namespace

AesDecryptor::~AesDecryptor() { OPENSSL_cleanse(key_, sizeof key_); }
AesEncryptor::~AesEncryptor() { OPENSSL_cleanse(key_, sizeof key_); }

int AesDecryptor::Init(const uint8_t* key, size_t key_size) {
  valid_ = false;
  int rc = InitContext(ctx_, key_, key, key_size);
  if (rc < 0) return rc;
  if (!Restart(ctx_.get(), key_, false)) return -3;
  valid_ = true;
  return 0;
}

int AesDecryptor::PadDecrypt(const uint8_t* input, size_t length, uint8_t* output) {
  if (!valid_) return -1;
  if (length == 0) return 0;
  if (length % kAesBlockSize != 0) return -2;
  if (length > static_cast<size_t>(INT_MAX - kAesBlockSize)) return -2;
  if (!Restart(ctx_.get(), key_, false) || !Transform(ctx_.get(), input, length, output)) return -3;
  // PKCS#7: the last byte p is 1..16 and the last p bytes all equal p.
  const uint8_t p = output[length - 1];
  if (p < 1 || p > kAesBlockSize) return -4;
  for (size_t i = length - p; i < length; ++i)
    if (output[i] != p) return -4;
  return static_cast<int>(length - p);
}

int AesEncryptor::Init(const uint8_t* key, size_t key_size) {
  valid_ = false;
  int rc = InitContext(ctx_, key_, key, key_size);
  if (rc < 0) return rc;
  if (!Restart(ctx_.get(), key_, true)) return -3;
  valid_ = true;
  return 0;
}

int AesEncryptor::PadEncrypt(const uint8_t* input, size_t length, uint8_t* output) {
  if (!valid_) return -1;
  if (length > static_cast<size_t>(INT_MAX - 2 * kAesBlockSize)) return -2;
  const size_t p = kAesBlockSize - length % kAesBlockSize;
  // The input is a password's plaintext: the padded copy is a secret.
  platform::SecretBytes padded(length + p, static_cast<uint8_t>(p));
  if (length) std::memcpy(padded.data(), input, length);
  if (!Restart(ctx_.get(), key_, true) || !Transform(ctx_.get(), padded.data(), padded.size(), output)) return -3;
  return static_cast<int>(padded.size());
}
