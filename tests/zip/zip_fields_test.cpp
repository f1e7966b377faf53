// The rules behind an entry's header fields: stored-or-deflated by name, DOS
// time stamps, external attributes from a file's mode.
#include "zip/zip_fields.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "tests/support/scoped_env.h"

namespace {

// Sets TZ for one test and puts the earlier zone back, the C library's
// idea of local time included.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : tz_(std::in_place, "TZ", zone) { tzset(); }
  ~ScopedTimeZone() {
    tz_.reset();
    tzset();
  }

 private:
  std::optional<qs::test::ScopedEnv> tz_;
};

using platform::Utf8ToWide;

TEST(ZipFields, IsStoredNameByTheTextAfterTheLastDot) {
  struct Case {
    const char* name;
    bool stored;
  } cases[] = {
      {"photo.JPG", false},     {"index.html", false},  {"backup.ZIP", true},   {"x.tar.gz", true},
      {".gz", true},            {"notes", false},       {"a.zip/readme", false}, {"archive.Z", true},
      {"archive.z", true},      {"old.ZOO", true},      {"old.arc", true},      {"old.LzH", true},
      {"old.arj", true},        {"bundle.TGZ", true},   {"a.gz.txt", false},    {"a.zipx", false},
      {"dir.zip/", false},      {"a.", false},          {"x.g", false},         {"folder/.zip", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsStoredName(Utf8ToWide(c.name)), c.stored) << c.name;
}

std::tm Tm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(ZipFields, DosTimeStampPacksTimeLowAndDateHigh) {
  struct Case {
    std::tm when;
    uint32_t stamp;
  } cases[] = {
      // hour 13, minute 45, seconds field 29; year field 29, month 3, day 19
      {Tm(2009, 3, 19, 13, 45, 59), 0x3A736DBD},
      {Tm(1980, 1, 1, 0, 0, 0), 0x00210000},
      {Tm(1980, 1, 1, 0, 0, 1), 0x00210000},  // odd seconds round down
      {Tm(2107, 12, 31, 23, 59, 58), 0xFF9FBF7D},
      // outside the 7-bit year: the nearest stamp the field can hold
      {Tm(1979, 12, 31, 23, 59, 59), 0x00210000},
      {Tm(1970, 1, 1, 0, 0, 0), 0x00210000},
      {Tm(2108, 1, 1, 0, 0, 0), 0xFF9FBF7D},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosTimeStamp(c.when), c.stamp) << std::hex << c.stamp << " for year " << c.when.tm_year + 1900;
}

TEST(ZipFields, FileTimesAreTakenAsUtcWhateverTheTimeZone) {
  // 2009-03-19 13:45:59 UTC
  const int64_t seconds = 1237470359;
  ScopedTimeZone zone("QST-05:30");
  EXPECT_EQ(DosTimeStampOfUtc(seconds), 0x3A736DBDu);
}

TEST(ZipFields, WallClockStampIsLocalTimeAndItsReadingAsUtc) {
  ScopedTimeZone zone("QST-05:30");  // local = UTC + 5:30
  std::time_t before = std::time(nullptr);
  WallClockStamp stamp = WallClockNow();
  std::time_t after = std::time(nullptr);
  EXPECT_GE(stamp.extended_time, before + 19800);
  EXPECT_LE(stamp.extended_time, after + 19800);
  std::tm local{};
  std::time_t at = static_cast<std::time_t>(stamp.extended_time - 19800);
  localtime_r(&at, &local);
  EXPECT_EQ(stamp.dos_time_stamp, DosTimeStamp(local));
}

TEST(ZipFields, ExternalAttributesFromModeAndName) {
  struct Case {
    mode_t mode;
    const char* name;
    uint32_t attributes;
  } cases[] = {
      {S_IFREG | 0644, "index.html", 0x81800000},
      {S_IFREG | 0600, "a.png", 0x81800000},
      {S_IFREG | 0444, "locked.txt", 0x81000001},  // owner cannot write: read-only
      {S_IFREG | 0466, "odd.txt", 0x81000001},     // only the owner's bit counts
      {S_IFREG | 0644, ".profile", 0x81800002},    // dot-files are hidden
      {S_IFREG | 0400, ".secret", 0x81000003},
      {S_IFDIR | 0755, "folder", 0x41800010},
      {S_IFDIR | 0555, ".git", 0x41000013},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExternalAttributesOf(c.mode, Utf8ToWide(c.name)), c.attributes) << c.name << std::hex << " " << c.attributes;
}

TEST(ZipFields, ProgramImagesByTheirFirstBytes) {
  struct Case {
    std::string head;
    bool image;
  } cases[] = {
      {"\x7F" "ELF\x02\x01", true}, {"MZ\x90\x00", true}, {"\x7F" "EL", false},
      {"M", false},                 {"<html>", false},   {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LooksLikeProgramImage(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()), c.image) << c.head;
}

}  // namespace
