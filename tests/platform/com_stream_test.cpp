// COM basics and the memory stream.
#include <gtest/gtest.h>

#include "platform/acp.h"
#include "platform/guid.h"
#include "platform/stream.h"
#include "tests/support/scoped_env.h"

using namespace platform;

TEST(MemStream, WriteSeekReadAndBlock) {
  ComPtr<IStream> s = NewMemStream();
  ASSERT_TRUE(s);
  uint32_t n = 0;
  ASSERT_EQ(s->Write("hello", 5, &n), S_OK);
  EXPECT_EQ(n, 5u);
  uint64_t pos = 9;
  ASSERT_EQ(s->Seek(1, STREAM_SEEK_SET, &pos), S_OK);
  EXPECT_EQ(pos, 1u);
  char buf[8] = {};
  EXPECT_EQ(s->Read(buf, 8, &n), S_FALSE);
  EXPECT_EQ(std::string(buf, n), "ello");
  EXPECT_TRUE(Failed(s->Seek(-10, STREAM_SEEK_CUR, nullptr)));
  std::vector<uint8_t>* block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(s.Get(), &block), S_OK);
  EXPECT_EQ(block->size(), 5u);
  ASSERT_EQ(s->SetSize(0), S_OK);
  uint64_t size = 1;
  s->GetSize(&size);
  EXPECT_EQ(size, 0u);
}

TEST(Guid, TextFormRoundTrips) {
  GUID g{};
  ASSERT_EQ(CoCreateGuid(&g), S_OK);
  WString t = GuidToText(g);
  ASSERT_EQ(t.size(), 38u);
  EXPECT_EQ(t[0], u'{');
  EXPECT_EQ(t[37], u'}');
  for (char16_t c : t) EXPECT_FALSE(c >= u'a' && c <= u'f');
  GUID back{};
  ASSERT_TRUE(TextToGuid(t, &back));
  EXPECT_EQ(back, g);
  EXPECT_FALSE(TextToGuid(u"{1234}", &back));
  GUID other{};
  CoCreateGuid(&other);
  EXPECT_FALSE(other == g);
}

TEST(Acp, SettingWinsThenLocaleLanguage) {
  qs::test::ScopedEnv acp("QUIRESTACK_ACP", "936");
  qs::test::ScopedEnv locale("LC_ALL", nullptr);
  EXPECT_EQ(GetACP(), 936u);
  acp.Set("65001");  // never UTF-8
  locale.Set("ja_JP.UTF-8");
  EXPECT_EQ(GetACP(), 932u);
  acp.Set(nullptr);
  locale.Set(nullptr);
  struct {
    const char* locale;
    uint32_t cp;
  } rows[] = {{"zh_CN.UTF-8", 936}, {"zh_TW.UTF-8", 950}, {"de_DE", 1252}, {"C", 1252},
              {"ru_RU.UTF-8", 1251}, {"pl_PL", 1250}, {"ko_KR.UTF-8", 949}, {"POSIX", 1252}};
  for (auto& r : rows) EXPECT_EQ(CodePageOfLocale(r.locale), r.cp) << r.locale;
}
