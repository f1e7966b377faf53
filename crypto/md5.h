// MD5 digests and their 32-character text form. The text form names
// temporary files, makes multipart boundaries and fills the "md5" field of an
// upload, and the server recomputes it the same way, so its peculiar byte
// order (see Md5DigestText) is part of the wire format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/stream.h"
#include "platform/wide.h"

inline constexpr size_t kMd5DigestSize = 16;

// The RFC 1321 digest of `size` bytes at `data` into `digest`.
void Md5(const void* data, size_t size, uint8_t digest[kMd5DigestSize]);

// The digest read as four little-endian 32-bit words, each written as eight
// lower-case hexadecimal digits ("%08x"). This reverses the bytes within each
// group of four compared with the usual hexadecimal digest: "abc" gives
// 98500190b04fd23c7d3f96d6727fe128.
platform::WString Md5DigestText(const uint8_t digest[kMd5DigestSize]);
// Md5 of the bytes, then the text above.
platform::WString Md5DigestText(const void* data, size_t size);

// Digest text of the UTF-16LE bytes of `text` (two bytes per unit, no
// terminator). An empty string gives an empty text, not the digest of
// nothing.
platform::WString Md5TextOfString(platform::WStringView text);

// Digest text of all bytes of `stream`, read from position 0; the stream is
// left at position 0. An empty stream gives the digest of no bytes; a failed
// seek or read gives an empty text.
platform::WString Md5TextOfStream(platform::IStream* stream);

// Digest text of all bytes of the open file `fd`, read with pread from
// offset 0 (the file position is left alone); empty when a read fails.
platform::WString Md5TextOfFile(int fd);
