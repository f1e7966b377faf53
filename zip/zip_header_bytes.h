// The bytes of the ZIP writer's records (zip_format.h gives their layout):
// little-endian numbers, the "UT" time fields, a local header and a central
// directory header, each built into the caller's block in one go.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zip/zip_format.h"
#include "zip/zip_writer.h"

namespace zip_bytes {

void Put16(uint8_t* p, uint16_t v);
void Put32(uint8_t* p, uint32_t v);

// The "UT" fields: the local one with all three times, the central one with
// its first nine bytes and the data size cut to 5.
void BuildExtraFields(ZipEntryRecord& entry, int64_t modified, int64_t accessed, int64_t created);

// Local header, name and local extra field, as one block; its size.
size_t BuildLocalHeader(const ZipEntryRecord& e, uint8_t* out);
// Central directory header, name and central extra field; its size.
size_t BuildCentralHeader(const ZipEntryRecord& e, uint8_t* out);

// The largest blocks the two build.
constexpr size_t kMaxLocalBlock =
    zip_format::kLocalHeaderSize + zip_format::kMaxNameBytes + zip_format::kLocalExtraSize;
constexpr size_t kMaxCentralBlock =
    zip_format::kCentralHeaderSize + zip_format::kMaxNameBytes + zip_format::kCentralExtraSize;

}  // namespace zip_bytes
