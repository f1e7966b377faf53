// Test-side reading of the archives the writer makes: a strict parser of the
// records (every offset and size must agree with the bytes), raw inflate,
// and the independent readers installed on the machine (unzip -t, zipinfo -v
// and Python's zipfile), which must accept every archive the tests write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ziptest {

struct LocalHeader {
  uint32_t offset = 0;
  uint16_t version_needed = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
  uint32_t crc32 = 0, compressed_size = 0, uncompressed_size = 0;
  std::string name, extra;
  std::string data;  // the entry's stored bytes (compressed_size of them)
};

struct CentralHeader {
  uint16_t version_made_by = 0, version_needed = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
  uint32_t crc32 = 0, compressed_size = 0, uncompressed_size = 0;
  uint16_t comment_length = 0, disk_number = 0, internal_attributes = 0;
  uint32_t external_attributes = 0, local_header_offset = 0;
  std::string name, extra;
};

struct EndRecord {
  uint16_t disk = 0, directory_disk = 0, entries_on_disk = 0, entries_total = 0;
  uint32_t directory_size = 0, directory_offset = 0;
  uint16_t comment_length = 0;
};

struct Archive {
  EndRecord end;
  std::vector<CentralHeader> central;
  std::vector<LocalHeader> local;  // in the order of the central directory
};

// Parses `bytes` strictly: the end record is the last 22 bytes, the central
// directory lies at its offset with its size, every local header sits at the
// offset its central record names and agrees with it, and the entries and the
// directory are contiguous. Problems are written to `error`.
bool ParseArchive(const std::string& bytes, Archive* out, std::string* error);
// ParseArchive of a file, failing the current test on any problem.
Archive ReadArchive(const std::filesystem::path& path);

// The content of an entry: inflated for method 8, as is for method 0.
std::string EntryContent(const LocalHeader& entry);
uint32_t Crc32(const std::string& bytes);

// Runs a shell command and returns its exit status; its output goes to
// `output`.
int Run(const std::string& command, std::string* output);

// unzip -t, zipinfo -v and the Python zipfile check (which reads every
// entry and verifies its CRC) all accept the archive. Fails the current test
// with the readers' output when one does not. The verbose listing of
// zipinfo takes seconds for tens of thousands of entries; it can be left out.
void ExpectReadersAccept(const std::filesystem::path& archive, bool verbose_listing = true);

// What zipinfo -v prints for the archive.
std::string ZipInfoVerbose(const std::filesystem::path& archive);

// Little-endian field readers for extra fields.
uint16_t Le16(const std::string& s, size_t at);
uint32_t Le32(const std::string& s, size_t at);

}  // namespace ziptest
