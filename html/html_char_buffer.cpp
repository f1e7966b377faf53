// Growth and text helpers of CKelCharBuffer.
#include "html/html_char_buffer.h"

#include <algorithm>
#include <cstring>

void CKelCharBuffer::Reserve(size_t n) {
  if (n <= capacity_) return;
  std::unique_ptr<char16_t[]> grown(new char16_t[n]);
  size_t keep = chars_ ? Length() : 0;
  if (keep) std::memcpy(grown.get(), chars_.get(), keep * sizeof(char16_t));
  grown[keep] = 0;
  chars_ = std::move(grown);
  capacity_ = n;
}

void CKelCharBuffer::ReserveGrowing(size_t n) {
  if (n <= capacity_) return;
  Reserve(std::max(n, capacity_ * 2));
}

size_t CKelCharBuffer::Length() const {
  if (!chars_) return 0;
  const char16_t* p = chars_.get();
  const char16_t* end = p + capacity_;
  const char16_t* q = p;
  while (q < end && *q) ++q;
  return static_cast<size_t>(q - p);
}

void CKelCharBuffer::Assign(platform::WStringView text, size_t reserve) {
  Reserve(std::max(reserve, text.size() + 1));
  if (!text.empty()) std::memcpy(chars_.get(), text.data(), text.size() * sizeof(char16_t));
  chars_[text.size()] = 0;
}
