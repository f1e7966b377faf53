// Memory for secrets (the decrypted passwords, their escaped forms, the
// login body): an allocator that overwrites every block before the heap
// gets it back, and the byte buffer and strings built on it. A secret held
// only in these types leaves no copy in freed memory: a block given up
// while the buffer grows is wiped by the allocator, and the characters a
// short string keeps inside the object itself are wiped by the string's
// destructor.
//
// What these types cannot reach: copies made into other types (a
// std::u16string made from a secret is an ordinary string again), and
// libraries' own copies (curl's are wiped through platform/curl_memory.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Overwrites `size` bytes with zeros; the compiler may not drop it as a
// store to memory that is about to be freed.
void WipeMemory(void* data, size_t size);

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    WipeMemory(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// A string whose heap block is wiped whenever it is given up and whose
// object is wiped when it goes. It converts to a string view like any
// string and compares equal to any text with the same characters.
template <typename CharT>
class BasicSecretString : public std::basic_string<CharT, std::char_traits<CharT>, WipingAllocator<CharT>> {
 public:
  using Base = std::basic_string<CharT, std::char_traits<CharT>, WipingAllocator<CharT>>;
  using View = std::basic_string_view<CharT>;
  using Base::Base;
  BasicSecretString() = default;
  BasicSecretString(const BasicSecretString&) = default;
  // A short string's characters are copied out of the other object, not
  // moved; the other's destructor wipes what stays behind there.
  BasicSecretString(BasicSecretString&&) noexcept = default;
  explicit BasicSecretString(View text) : Base(text) {}
  BasicSecretString& operator=(const BasicSecretString& other) {
    Base::operator=(other);
    return *this;
  }
  BasicSecretString& operator=(BasicSecretString&& other) noexcept {
    // The characters this string holds now go first: a move would hand the
    // old heap block to `other` or leave short ones in this object.
    Wipe();
    Base::operator=(std::move(other));
    return *this;
  }
  ~BasicSecretString() { Wipe(); }

  // Overwrites every character this string has room for and empties it;
  // a heap block goes back to the heap (wiped), so afterwards only the
  // object's own, wiped, inline buffer is in use.
  void Wipe() noexcept {
    WipeMemory(this->data(), (this->capacity() + 1) * sizeof(CharT));
    this->clear();
    this->shrink_to_fit();
    WipeMemory(this->data(), (this->capacity() + 1) * sizeof(CharT));
  }

  // One overload per kind of text, so none competes with the standard
  // string comparisons this class inherits.
  friend bool operator==(const BasicSecretString& a, const BasicSecretString& b) { return View(a) == View(b); }
  friend bool operator==(const BasicSecretString& a, const std::basic_string<CharT>& b) { return View(a) == View(b); }
  friend bool operator==(const BasicSecretString& a, const CharT* b) { return View(a) == View(b); }
  friend bool operator==(const BasicSecretString& a, View b) { return View(a) == b; }
};

using SecretString = BasicSecretString<char>;
using SecretWString = BasicSecretString<char16_t>;

}  // namespace platform
