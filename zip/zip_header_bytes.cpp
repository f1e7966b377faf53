// The bytes of the writer's records (see zip_header_bytes.h).
#include "zip/zip_header_bytes.h"

#include <cstring>

namespace zip_bytes {

namespace zf = zip_format;

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void BuildExtraFields(ZipEntryRecord& entry, int64_t modified, int64_t accessed, int64_t created) {
  uint8_t* local = entry.local_extra;
  Put16(local, zf::kExtraTimestampTag);
  Put16(local + 2, zf::kLocalExtraSize - 4);
  local[4] = zf::kExtraTimestampFlags;
  // Only the low 32 bits of each time fit the field.
  Put32(local + 5, static_cast<uint32_t>(modified));
  Put32(local + 9, static_cast<uint32_t>(accessed));
  Put32(local + 13, static_cast<uint32_t>(created));
  std::memcpy(entry.central_extra, local, zf::kCentralExtraSize);
  Put16(entry.central_extra + 2, zf::kCentralExtraSize - 4);
}

size_t BuildLocalHeader(const ZipEntryRecord& e, uint8_t* out) {
  Put32(out, zf::kLocalHeaderSignature);
  Put16(out + 4, e.version_needed);
  Put16(out + 6, e.local_flags);
  Put16(out + 8, e.method);
  Put32(out + 10, e.dos_time_stamp);  // time, then date
  Put32(out + 14, e.crc32);
  Put32(out + 18, e.compressed_size);
  Put32(out + 22, e.uncompressed_size);
  Put16(out + 26, static_cast<uint16_t>(e.name.size()));
  Put16(out + 28, zf::kLocalExtraSize);
  std::memcpy(out + zf::kLocalHeaderSize, e.name.data(), e.name.size());
  std::memcpy(out + zf::kLocalHeaderSize + e.name.size(), e.local_extra, zf::kLocalExtraSize);
  return zf::kLocalHeaderSize + e.name.size() + zf::kLocalExtraSize;
}

size_t BuildCentralHeader(const ZipEntryRecord& e, uint8_t* out) {
  Put32(out, zf::kCentralHeaderSignature);
  Put16(out + 4, e.version_made_by);
  Put16(out + 6, e.version_needed);
  Put16(out + 8, e.flags);
  Put16(out + 10, e.method);
  Put32(out + 12, e.dos_time_stamp);
  Put32(out + 16, e.crc32);
  Put32(out + 20, e.compressed_size);
  Put32(out + 24, e.uncompressed_size);
  Put16(out + 28, static_cast<uint16_t>(e.name.size()));
  Put16(out + 30, zf::kCentralExtraSize);
  Put16(out + 32, 0);  // comment length
  Put16(out + 34, e.disk_number);
  Put16(out + 36, e.internal_attributes);
  Put32(out + 38, e.external_attributes);
  Put32(out + 42, e.local_header_offset);
  std::memcpy(out + zf::kCentralHeaderSize, e.name.data(), e.name.size());
  std::memcpy(out + zf::kCentralHeaderSize + e.name.size(), e.central_extra, zf::kCentralExtraSize);
  return zf::kCentralHeaderSize + e.name.size() + zf::kCentralExtraSize;
}

}  // namespace zip_bytes
