// Secrets in memory: the wiping allocator, the secret strings with their
// inline characters, the secret memory stream, the URL escaping and curl's
// own copies leave nothing behind once given up. Freed memory is searched
// through /proc/self/mem (tests/support/memory_scan.h); under
// AddressSanitizer freed blocks sit in its quarantine, untouched, so a
// missed wipe is found every time.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "platform/curl_memory.h"
#include "platform/secret.h"
#include "platform/stream.h"
#include "platform/url_escape.h"
#include "platform/wide.h"
#include "tests/support/memory_scan.h"

namespace {

using platform::SecretBytes;
using platform::SecretString;
using platform::SecretWString;
using qs::test::FindInOwnMemory;
using qs::test::Found;
using qs::test::MaskedBytes;

// A marker of `length` bytes that appears nowhere else: a fixed stem, then
// letters from a counter.
class Marker {
 public:
  explicit Marker(const std::string& name, size_t length = 48) : pattern_(name) {
    static uint32_t serial = 0x5EC0;
    uint32_t x = ++serial * 2654435761u;
    for (size_t i = 0; i < length; ++i) {
      x = x * 1103515245u + 12345u;
      pattern_.Push(static_cast<uint8_t>('A' + (x >> 16) % 26));
    }
  }
  size_t size() const { return pattern_.size(); }
  char at(size_t i) const { return static_cast<char>(pattern_.masked(i) ^ MaskedBytes::kMask); }
  // Appends the marker to `out` one character at a time.
  template <typename Text>
  void AppendTo(Text& out) const {
    for (size_t i = 0; i < size(); ++i) out.push_back(static_cast<typename Text::value_type>(at(i)));
  }
  // The marker as bytes and as UTF-16 units, for one search of several.
  void AddPatterns(std::vector<MaskedBytes>& patterns) const {
    patterns.push_back(pattern_);
    patterns.push_back(Utf16());
  }
  // Whether `finds` hold the marker in either form.
  bool In(const std::vector<qs::test::MemoryFind>& finds) const {
    return Found(finds, pattern_.name()) || Found(finds, pattern_.name() + " wide");
  }
  // Whether the marker lies anywhere in memory.
  bool InMemory() const {
    std::vector<MaskedBytes> patterns;
    AddPatterns(patterns);
    return In(FindInOwnMemory(patterns, 12));
  }

 private:
  MaskedBytes Utf16() const {
    MaskedBytes wide(pattern_.name() + " wide");
    for (size_t i = 0; i < size(); ++i) {
      wide.Push(static_cast<uint8_t>(at(i)));
      wide.Push(0);
    }
    return wide;
  }
  MaskedBytes pattern_;
};

// The object's own bytes, after its destructor ran, hold no run of three
// of the "w" characters it was filled with.
template <typename Secret, typename Fill>
void ExpectObjectWipedOnDestruction(const char* what, Fill fill) {
  using Char = typename Secret::value_type;
  alignas(Secret) unsigned char storage[sizeof(Secret)];
  auto* s = new (storage) Secret();
  fill(*s);
  // The compiler may neither drop the filling as dead once the object's
  // life ends nor assume the storage unread afterwards.
  asm volatile("" : : "r"(storage) : "memory");
  s->~Secret();
  unsigned char* bytes = storage;
  asm volatile("" : "+r"(bytes) : : "memory");
  const Char w3[3] = {Char('w'), Char('w'), Char('w')};
  bool left = false;
  for (size_t i = 0; i + sizeof w3 <= sizeof storage; ++i) left = left || std::memcmp(bytes + i, w3, sizeof w3) == 0;
  EXPECT_FALSE(left) << what;
}

TEST(Secrets, ShortStringsAreWipedInsideTheObjectToo) {
  ExpectObjectWipedOnDestruction<SecretString>("kept in the object",
                                               [](SecretString& s) { s = SecretString("wwwwwwwww"); });
  ExpectObjectWipedOnDestruction<SecretString>("left in the object when the string grew", [](SecretString& s) {
    s.assign(14, 'w');
    s.append(100, 'w');
  });
  ExpectObjectWipedOnDestruction<SecretString>("left in a string moved from", [](SecretString& s) {
    s.assign(12, 'w');
    SecretString taken(std::move(s));
  });
  ExpectObjectWipedOnDestruction<SecretWString>("kept in the object, wide",
                                                [](SecretWString& s) { s.assign(6, u'w'); });
  ExpectObjectWipedOnDestruction<SecretWString>("replaced by a move", [](SecretWString& s) {
    s.assign(7, u'w');
    SecretWString other(u"abc");
    s = std::move(other);
  });
}

TEST(Secrets, SecretsCompareLikeTheirText) {
  SecretWString s(u"pw");
  EXPECT_TRUE(s == u"pw");
  EXPECT_TRUE(s == platform::WString(u"pw"));
  EXPECT_TRUE(s == SecretWString(u"pw"));
  EXPECT_FALSE(s == u"pW");
  EXPECT_TRUE(SecretString("") == "");
}

TEST(Secrets, BlocksGivenUpWhileGrowingOrGoingAreWiped) {
  Marker string_marker("string"), wide_marker("wide string"), bytes_marker("bytes"), stream_marker("stream");
  const Marker* markers[] = {&string_marker, &wide_marker, &bytes_marker, &stream_marker};
  std::vector<MaskedBytes> patterns;
  for (const Marker* m : markers) m->AddPatterns(patterns);
  {
    SecretString text;
    SecretWString wide;
    SecretBytes bytes;
    // One character at a time: every reallocation gives up a block that
    // holds part of the marker.
    string_marker.AppendTo(text);
    wide_marker.AppendTo(wide);
    bytes_marker.AppendTo(bytes);
    platform::ComPtr<platform::IStream> stream = platform::NewSecretMemStream();
    for (size_t i = 0; i < stream_marker.size(); ++i) {
      char c = stream_marker.at(i);
      ASSERT_EQ(stream->Write(&c, 1, nullptr), platform::S_OK);
    }
    ASSERT_EQ(stream->SetSize(4), platform::S_OK);  // the rest stays in the block until it goes
    std::vector<qs::test::MemoryFind> live = FindInOwnMemory(patterns, 12);
    for (const Marker* m : markers) EXPECT_TRUE(m->In(live)) << "the search sees memory in use";
  }
  std::vector<qs::test::MemoryFind> left = FindInOwnMemory(patterns, 12);
  EXPECT_TRUE(left.empty()) << qs::test::DescribeFinds(left);
}

TEST(Secrets, UrlEscapingKeepsNoCopyOfItsOwn) {
  Marker marker("escaped text", 60);
  // The escaped form: runs of three marker letters between "%20".
  MaskedBytes pattern("escaped form");
  for (size_t i = 0; i + 4 <= marker.size() && i < 16; i += 4) {
    for (size_t k = 0; k < 3; ++k) pattern.Push(static_cast<uint8_t>(marker.at(i + k)));
    for (char c : std::string("%20")) pattern.Push(static_cast<uint8_t>(c));
  }
  {
    SecretString text;
    for (size_t i = 0; i < marker.size(); ++i) {
      // Every fourth character a blank, so most of the text is escaped.
      text.push_back(i % 4 == 3 ? ' ' : marker.at(i));
    }
    SecretBytes escaped(3 * text.size() + 1, 0);
    auto size = static_cast<uint32_t>(escaped.size());
    ASSERT_EQ(platform::UrlEscapeA(text.c_str(), reinterpret_cast<char*>(escaped.data()), &size,
                                   platform::URL_ESCAPE_SEGMENT_ONLY),
              platform::S_OK);
    EXPECT_TRUE(Found(FindInOwnMemory({pattern}, 12), "escaped form")) << "the caller's buffer is searched";
  }
  EXPECT_FALSE(Found(FindInOwnMemory({pattern}, 12), "escaped form"));
}

TEST(Secrets, CurlsOwnCopiesAreWipedWhenCurlFreesThem) {
  platform::CurlGlobalInit();
  Marker marker("curl's copy");
  {
    SecretString agent;
    marker.AppendTo(agent);
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    // curl keeps a copy of every string option.
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, agent.c_str());
    agent.Wipe();
    EXPECT_TRUE(marker.InMemory()) << "curl's copies are searched";
    curl_easy_cleanup(easy);
  }
  EXPECT_FALSE(marker.InMemory());
}

}  // namespace
