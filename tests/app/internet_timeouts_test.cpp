// The worker's time-out settings from the environment.
#include "app/internet_timeouts.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/recording_global.h"
#include "tests/support/scoped_env.h"

namespace qs::test {
namespace {

using app::ParseTimeoutMs;

TEST(InternetTimeouts, OnlyPlainDecimalMillisecondsWithinAnHourCount) {
  struct Case {
    const char* text;
    std::optional<uint32_t> ms;
  } cases[] = {
      {"1500", 1500u}, {"1", 1u}, {"3600000", 3600000u}, {"0", std::nullopt}, {"", std::nullopt},
      {"3600001", std::nullopt}, {"99999999999999999999", std::nullopt}, {"-5", std::nullopt},
      {"+5", std::nullopt}, {" 5", std::nullopt}, {"5s", std::nullopt}, {"1e3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTimeoutMs(c.text), c.ms) << '"' << c.text << '"';
  EXPECT_EQ(ParseTimeoutMs(nullptr), std::nullopt);
}

TEST(InternetTimeouts, EachSettingReplacesItsDefaultAndAMalformedOneIsLoggedAndIgnored) {
  const platform::InternetTimeouts defaults{60000, 60000};
  {
    RecordingGlobal log;
    ScopedEnv connect(app::kConnectTimeoutEnvironment, "2000");
    ScopedEnv stall(app::kStallTimeoutEnvironment, nullptr);
    platform::InternetTimeouts t = app::TimeoutsFromEnvironment(defaults);
    EXPECT_EQ(t.connect_ms, 2000u);
    EXPECT_EQ(t.stall_ms, 60000u);
    EXPECT_TRUE(log.Utf8Lines().empty());
  }
  {
    RecordingGlobal log;
    ScopedEnv connect(app::kConnectTimeoutEnvironment, "soon");
    ScopedEnv stall(app::kStallTimeoutEnvironment, "750");
    ScopedEnv reply(app::kReplyTimeoutEnvironment, "900");
    platform::InternetTimeouts t = app::TimeoutsFromEnvironment(defaults);
    EXPECT_EQ(t.connect_ms, 60000u);
    EXPECT_EQ(t.stall_ms, 750u);
    EXPECT_EQ(t.reply_ms, 900u);
    EXPECT_EQ(log.Utf8Lines(),
              (std::vector<std::string>{
                  "Ignoring QUIRESTACK_CONNECT_TIMEOUT_MS: not a number of milliseconds from 1 to 3600000"}));
  }
}

}  // namespace
}  // namespace qs::test
