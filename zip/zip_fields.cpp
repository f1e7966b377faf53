// Name, time and attribute rules of ZIP entries (see zip_fields.h).
#include "zip/zip_fields.h"

#include <sys/stat.h>

#include <array>
#include <cstring>

#include "zip/zip_format.h"

using platform::WStringView;

bool IsStoredName(WStringView name) {
  size_t dot = name.rfind(u'.');
  if (dot == WStringView::npos) return false;
  WStringView ext = name.substr(dot);
  static constexpr std::array<std::u16string_view, 8> kStored = {
      u".Z", u".zip", u".zoo", u".arc", u".lzh", u".arj", u".gz", u".tgz"};
  for (WStringView candidate : kStored) {
    if (candidate.size() != ext.size()) continue;
    bool same = true;
    for (size_t i = 0; i < ext.size() && same; ++i)
      same = platform::FoldAscii(ext[i]) == platform::FoldAscii(candidate[i]);
    if (same) return true;
  }
  return false;
}

uint32_t DosTimeStamp(const std::tm& when) {
  int year = when.tm_year + 1900;
  if (year < zip_format::kDosFirstYear) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  if (year > zip_format::kDosLastYear)
    return (uint32_t{127} << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
  uint32_t date = static_cast<uint32_t>(year - zip_format::kDosFirstYear) << 9 |
                  static_cast<uint32_t>(when.tm_mon + 1) << 5 | static_cast<uint32_t>(when.tm_mday);
  // A leap second (60) still fits the 5-bit field as 30.
  uint32_t time = static_cast<uint32_t>(when.tm_hour) << 11 | static_cast<uint32_t>(when.tm_min) << 5 |
                  static_cast<uint32_t>(when.tm_sec / 2);
  return date << 16 | time;
}

uint32_t DosTimeStampOfUtc(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (!gmtime_r(&t, &utc)) return DosTimeStamp(std::tm{});  // out of range: earliest stamp
  return DosTimeStamp(utc);
}

WallClockStamp WallClockNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::tm as_utc = local;
  return {DosTimeStamp(local), static_cast<int64_t>(timegm(&as_utc))};
}

uint32_t ExternalAttributesOf(mode_t mode, WStringView file_name) {
  using namespace zip_format;
  bool read_only = (mode & S_IWUSR) == 0;
  bool folder = S_ISDIR(mode);
  uint32_t attributes = 0;
  if (read_only) attributes |= kDosReadOnly;
  if (!file_name.empty() && file_name[0] == u'.') attributes |= kDosHidden;
  if (folder) attributes |= kDosDirectory;
  attributes |= folder ? kUnixDirectory : kUnixRegularFile;
  attributes |= kUnixOwnerRead;
  if (!read_only) attributes |= kUnixOwnerWrite;
  return attributes;
}

bool LooksLikeProgramImage(const uint8_t* head, size_t size) {
  if (size >= 4 && std::memcmp(head, "\x7F" "ELF", 4) == 0) return true;
  return size >= 2 && head[0] == 'M' && head[1] == 'Z';
}
