// Stored passwords: the desktop side keeps a book's web-share passwords as
// Base64 text of AES-256-CBC ciphertext, cut into independent chunks of 1040
// bytes (a 1024-byte plaintext piece plus its padding block), under a key
// made from the shared passphrase. The worker decrypts; the desktop side
// encrypts with the same rules.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/secret.h"
#include "platform/stream.h"
#include "platform/wide.h"

// Ciphertext chunk and the plaintext piece that fills one.
inline constexpr size_t kPasswordChunkSize = 1040;
inline constexpr size_t kPasswordPieceSize = 1024;

// The 32-character key text: the MD5 digest of the passphrase read as four
// little-endian words, each written "%8x" (right-aligned, blank-padded, no
// leading zeros). Its 32 character codes are the AES key. Empty when the
// passphrase setting cannot be read.
platform::WString MakePasswordKeyText();
// The same text for a given passphrase; empty for an empty one.
platform::WString MakePasswordKeyText(std::string_view passphrase);

// Decrypts the ciphertext in `stream` chunk by chunk, each chunk from the
// zero vector with its own padding. On success the stream holds the
// plaintext, positioned at its start. An empty stream, a missing key or any
// bad chunk fails and leaves the stream's content as it was.
bool DecryptPasswordStream(platform::IStream* stream);

// The clear password of a stored value; empty when the value is empty or
// anything fails. The plaintext is UTF-16LE up to its first U+0000. The
// result, and every buffer and stream the plaintext passed through, is a
// secret: wiped when its memory is given up.
platform::SecretWString DecryptStoredPassword(platform::WStringView stored);

// The stored value of `password` (empty for an empty password). False when
// the key cannot be made.
bool EncryptStoredPassword(platform::WStringView password, platform::WString* stored);
