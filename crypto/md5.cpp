// MD5 on libcrypto's EVP interface and the digest text built from it.
#include "crypto/md5.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;

// An incremental digest, so a stream can be hashed piece by piece.
class CMd5Context {
 public:
  CMd5Context() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) == 1;
  }
  bool Update(const void* data, size_t size) {
    if (ok_ && size) ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
    return ok_;
  }
  bool Final(uint8_t digest[kMd5DigestSize]) {
    unsigned int len = 0;
    if (ok_) ok_ = EVP_DigestFinal_ex(ctx_.get(), digest, &len) == 1 && len == kMd5DigestSize;
    return ok_;
  }

 private:
  EvpMdCtx ctx_;
  bool ok_ = false;
};

}  // namespace

void Md5(const void* data, size_t size, uint8_t digest[kMd5DigestSize]) {
  CMd5Context ctx;
  if (!ctx.Update(data, size) || !ctx.Final(digest)) {
    // libcrypto cannot fail here short of running out of memory; a zero
    // digest is at least deterministic.
    for (size_t i = 0; i < kMd5DigestSize; ++i) digest[i] = 0;
  }
}

platform::WString Md5DigestText(const uint8_t digest[kMd5DigestSize]) {
  char text[2 * kMd5DigestSize + 1];
  for (size_t w = 0; w < 4; ++w) {
    const uint8_t* b = digest + 4 * w;
    uint32_t word = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    std::snprintf(text + 8 * w, 9, "%08x", word);
  }
  return platform::AsciiToWide(std::string_view(text, 2 * kMd5DigestSize));
}

platform::WString Md5DigestText(const void* data, size_t size) {
  uint8_t digest[kMd5DigestSize];
  Md5(data, size, digest);
  return Md5DigestText(digest);
}

platform::WString Md5TextOfString(platform::WStringView text) {
  if (text.empty()) return {};
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return Md5DigestText(bytes.data(), bytes.size());
}

platform::WString Md5TextOfStream(platform::IStream* stream) {
  using platform::Failed;
  if (!stream || Failed(stream->Seek(0, platform::STREAM_SEEK_SET, nullptr))) return {};
  CMd5Context ctx;
  std::vector<uint8_t> piece(64 * 1024);
  bool ok = true;
  for (;;) {
    uint32_t got = 0;
    if (Failed(stream->Read(piece.data(), static_cast<uint32_t>(piece.size()), &got))) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!ctx.Update(piece.data(), got)) {
      ok = false;
      break;
    }
  }
  stream->Seek(0, platform::STREAM_SEEK_SET, nullptr);
  uint8_t digest[kMd5DigestSize];
  if (!ok || !ctx.Final(digest)) return {};
  return Md5DigestText(digest);
}

platform::WString Md5TextOfFile(int fd) {
  CMd5Context ctx;
  std::vector<uint8_t> piece(64 * 1024);
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, piece.data(), piece.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    if (!ctx.Update(piece.data(), static_cast<size_t>(n))) return {};
    offset += n;
  }
  uint8_t digest[kMd5DigestSize];
  if (!ctx.Final(digest)) return {};
  return Md5DigestText(digest);
}
