// The values an entry's headers derive from its name, its times and its file
// mode: the stored-or-deflated choice, DOS time stamps, extended times and
// external attributes. Kept apart from the writer so each rule can be
// checked on its own.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/types.h>

#include "platform/wide.h"

// True when the entry is to be stored rather than deflated: the text from
// the last '.' of the whole name (folders included) to its end is one of the
// extensions of already compressed archives, ignoring the case of ASCII
// letters. Deflating those again only costs time.
bool IsStoredName(platform::WStringView name);

// The 32-bit DOS time stamp of a broken-down time: the time (hour, minute,
// second / 2) in the low half, the date (year - 1980, month, day) in the high
// half. Years before 1980 give the earliest stamp (1980-01-01 00:00:00) and
// years after 2107 the latest (2107-12-31 23:59:58), as the 7-bit year field
// cannot hold them.
uint32_t DosTimeStamp(const std::tm& when);
// The stamp of a count of seconds since 1970 read as UTC, with no conversion
// to local time (file entries).
uint32_t DosTimeStampOfUtc(int64_t seconds);

// What a memory entry records as its time: the local wall clock now, as a
// DOS stamp, and the same reading counted as if it were UTC for the extended
// times.
struct WallClockStamp {
  uint32_t dos_time_stamp;
  int64_t extended_time;
};
WallClockStamp WallClockNow();

// The external attributes of a file entry from its mode and the name of the
// file (its last path component): DOS read-only when the owner cannot write,
// hidden for names starting with '.', directory for folders; the Unix half
// carries the file type, owner read, and owner write unless read-only.
uint32_t ExternalAttributesOf(mode_t mode, platform::WStringView file_name);

// True when the first bytes of a file are those of a program image (ELF, or
// the "MZ" of a Windows executable); such entries also get owner execute.
bool LooksLikeProgramImage(const uint8_t* head, size_t size);
