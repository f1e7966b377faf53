// On-disk constants of the ZIP container as this system writes it: record
// signatures, record sizes, the field values every entry shares, the
// extended-timestamp extra fields and the limits of the 32-bit format. The
// writer (zip_writer.h) and the tests that read archives back both use them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip_format {

// Record signatures ("PK\3\4", "PK\1\2", "PK\5\6"), little-endian.
inline constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kEndRecordSignature = 0x06054B50;

// Fixed parts of the records; the name and the extra field follow the
// headers directly.
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndRecordSize = 22;

// Host 11, version 2.3: what the readers of our uploads have always seen.
inline constexpr uint16_t kVersionMadeBy = 0x0B17;
// Deflate needs 2.0.
inline constexpr uint16_t kVersionNeeded = 20;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

// General-purpose flags. Bits 1-2 record the deflate level class; level 8
// is "maximum compression". The data-descriptor bit is only set while the
// local header is provisional: it is patched out before the entry is
// finished, so no reader ever sees it. The UTF-8 name bit is never set,
// although names are stored in UTF-8.
inline constexpr uint16_t kFlagMaximumCompression = 0x0002;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8Name = 0x0800;

// The extended timestamp extra field, tag "UT" (0x5455). The local copy
// carries modification, access and creation times; the central copy only the
// modification time but keeps the flags byte of the local one.
inline constexpr uint16_t kExtraTimestampTag = 0x5455;
inline constexpr uint8_t kExtraTimestampFlags = 0x07;
inline constexpr size_t kLocalExtraSize = 17;
inline constexpr size_t kCentralExtraSize = 9;

// External attributes: the low byte holds the DOS attribute bits, the high
// half a Unix mode (type, owner read/write/execute).
inline constexpr uint32_t kDosReadOnly = 0x01;
inline constexpr uint32_t kDosHidden = 0x02;
inline constexpr uint32_t kDosSystem = 0x04;
inline constexpr uint32_t kDosDirectory = 0x10;
inline constexpr uint32_t kDosArchive = 0x20;
inline constexpr uint32_t kUnixDirectory = 0x40000000;
inline constexpr uint32_t kUnixRegularFile = 0x80000000;
inline constexpr uint32_t kUnixOwnerRead = 0x01000000;
inline constexpr uint32_t kUnixOwnerWrite = 0x00800000;
inline constexpr uint32_t kUnixOwnerExecute = 0x00400000;
// What an entry made from memory carries: a regular file and nothing else.
inline constexpr uint32_t kMemoryEntryAttributes = kUnixRegularFile;

// Names are kept in buffers of 260 units with a terminator, on both sides of
// the conversion to UTF-8.
inline constexpr size_t kMaxNameUnits = 259;
inline constexpr size_t kMaxNameBytes = 259;

// The format without ZIP64 records: 16-bit entry counts and 32-bit sizes and
// offsets. The all-ones values are left out because readers take them as
// "look in a ZIP64 record", which we never write.
inline constexpr uint32_t kMaxEntries = 0xFFFF;
inline constexpr uint64_t kMaxSize = 0xFFFFFFFE;
inline constexpr uint64_t kMaxOffset = 0xFFFFFFFE;

// DOS dates count years from 1980 in 7 bits.
inline constexpr int kDosFirstYear = 1980;
inline constexpr int kDosLastYear = 2107;

}  // namespace zip_format
