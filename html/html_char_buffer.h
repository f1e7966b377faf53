// CKelCharBuffer: a growable, NUL-terminated wide character buffer. The HTML
// parser hands tags and text to its processor in one of these so that an
// operation that lengthens a tag (a rewritten link, a replaced word) can make
// room instead of writing past the end.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/wide.h"

class CKelCharBuffer {
 public:
  CKelCharBuffer() = default;
  // Allocates room for `capacity` characters, holding the empty text.
  explicit CKelCharBuffer(size_t capacity) { Reserve(capacity); }
  CKelCharBuffer(const CKelCharBuffer&) = delete;
  CKelCharBuffer& operator=(const CKelCharBuffer&) = delete;
  CKelCharBuffer(CKelCharBuffer&&) noexcept = default;
  CKelCharBuffer& operator=(CKelCharBuffer&&) noexcept = default;

  // The characters; null until something was reserved.
  char16_t* Data() { return chars_.get(); }
  const char16_t* Data() const { return chars_.get(); }
  // Room in characters, the terminating NUL included.
  size_t Capacity() const { return capacity_; }

  // Makes sure the buffer holds `n` characters. The text already there is
  // kept and the buffer never shrinks. The new room is not cleared: pages
  // are rewritten into buffers of twice their size, and clearing (and so
  // touching) memory that is mostly never used cost more than the rewriting.
  void Reserve(size_t n);
  // Reserve for text that keeps growing: at least `n`, and at least twice
  // the present room, so repeated appends stay linear.
  void ReserveGrowing(size_t n);

  // Number of characters before the first NUL (0 for an empty buffer).
  size_t Length() const;
  // The text up to the first NUL.
  platform::WStringView View() const { return platform::WStringView(Data() ? Data() : u"", Length()); }
  // Replaces the content by `text`, NUL-terminated, reserving
  // max(`reserve`, length + 1) characters first.
  void Assign(platform::WStringView text, size_t reserve = 0);

 private:
  std::unique_ptr<char16_t[]> chars_;
  size_t capacity_ = 0;
};
