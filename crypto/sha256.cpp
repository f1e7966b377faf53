// SHA-256 on libcrypto's one-shot EVP digest.
#include "crypto/sha256.h"

#include <openssl/evp.h>

std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != kSha256DigestSize)
    return {};
  return std::string(reinterpret_cast<const char*>(digest), size);
}
