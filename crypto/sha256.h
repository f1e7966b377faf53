// SHA-256 digests, the name a file's bytes go by where one copy stands for
// every holder of the same bytes (the desktop side's book store).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kSha256DigestSize = 32;

// The FIPS 180-4 digest of `bytes`, as kSha256DigestSize raw bytes; empty
// when the digest cannot be made (libcrypto out of memory).
std::string Sha256(std::string_view bytes);
