// PBKDF2-HMAC-SHA256 password hashes on libcrypto.
#include "server/auth/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "server/text/hex_text.h"

namespace qs::server {
namespace {

constexpr char kScheme[] = "pbkdf2-sha256";
constexpr size_t kSaltSize = 16;
constexpr size_t kKeySize = 32;
// Counts beyond this would let a damaged store stall every login.
constexpr uint32_t kMaxIterations = 100000000;

bool Derive(std::string_view password, const std::vector<uint8_t>& salt, uint32_t iterations,
            std::vector<uint8_t>* key) {
  key->assign(kKeySize, 0);
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(key->size()), key->data()) == 1;
}

}  // namespace

std::string HashPassword(std::string_view password, uint32_t iterations) {
  if (iterations == 0 || iterations > kMaxIterations) return {};
  std::vector<uint8_t> salt(kSaltSize);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  std::vector<uint8_t> key;
  if (!Derive(password, salt, iterations, &key)) return {};
  std::string text = std::string(kScheme) + "$" + std::to_string(iterations) + "$" + HexText(salt) + "$" + HexText(key);
  OPENSSL_cleanse(key.data(), key.size());
  return text;
}

bool VerifyPassword(std::string_view password, std::string_view hash_text) {
  // scheme $ iterations $ salt $ key
  std::string_view parts[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = i < 3 ? hash_text.find('$', start) : hash_text.size();
    if (end == std::string_view::npos) return false;
    parts[i] = hash_text.substr(start, end - start);
    start = end + 1;
  }
  if (parts[0] != kScheme || parts[1].empty() || parts[1].size() > 9) return false;
  uint32_t iterations = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9') return false;
    iterations = iterations * 10 + static_cast<uint32_t>(c - '0');
  }
  std::vector<uint8_t> salt, expected, key;
  if (iterations == 0 || iterations > kMaxIterations || !ParseHexText(parts[2], &salt) ||
      !ParseHexText(parts[3], &expected) || salt.empty() || expected.size() != kKeySize)
    return false;
  if (!Derive(password, salt, iterations, &key)) return false;
  bool same = CRYPTO_memcmp(key.data(), expected.data(), kKeySize) == 0;
  OPENSSL_cleanse(key.data(), key.size());
  return same;
}

void BurnPasswordCheck(std::string_view password, uint32_t iterations) {
  std::vector<uint8_t> salt(kSaltSize, 0x5a), key;
  Derive(password, salt, iterations, &key);
  OPENSSL_cleanse(key.data(), key.size());
}

}  // namespace qs::server
