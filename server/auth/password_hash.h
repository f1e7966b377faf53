// Salted, slow password hashes for the server's users. Only the hash text
// is ever stored; the clear password lives no longer than the call that
// checks or hashes it.
//
// Hash text: "pbkdf2-sha256$<iterations>$<salt hex>$<derived key hex>",
// PBKDF2-HMAC-SHA256 with a random 16-byte salt and a 32-byte key. The
// iteration count travels with each hash, so raising the default later
// leaves older hashes valid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qs::server {

// 600,000 rounds: the count recommended for PBKDF2-HMAC-SHA256 in 2023,
// about half a second per check here, which is paid once per login.
inline constexpr uint32_t kDefaultPasswordIterations = 600000;
// The fewest rounds the command line lets an operator choose for a user
// (`--hash-iterations`): for throw-away servers, such as a test run's,
// where every login would otherwise cost seconds under the sanitizers.
inline constexpr uint32_t kMinPasswordIterations = 1000;

// A new hash text of `password`; empty when no random salt can be had.
std::string HashPassword(std::string_view password, uint32_t iterations = kDefaultPasswordIterations);

// Whether `password` matches `hash_text` (compared in constant time). A
// malformed hash text never matches.
bool VerifyPassword(std::string_view password, std::string_view hash_text);

// Spends the time of one check against a hash of `iterations` rounds, so a
// login for an unknown user takes as long as one with a wrong password.
void BurnPasswordCheck(std::string_view password, uint32_t iterations = kDefaultPasswordIterations);

}  // namespace qs::server
