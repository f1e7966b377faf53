// Strict parser of written archives and the calls of the independent
// readers (see zip_reading.h).
#include "tests/zip/zip_reading.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

#include "tests/support/test_env.h"

namespace ziptest {

uint16_t Le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
uint32_t Le32(const std::string& s, size_t at) { return Le16(s, at) | static_cast<uint32_t>(Le16(s, at + 2)) << 16; }

bool ParseArchive(const std::string& bytes, Archive* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  if (bytes.size() < 22) return fail("shorter than an end record");
  size_t end_at = bytes.size() - 22;
  if (Le32(bytes, end_at) != 0x06054B50) return fail("no end record in the last 22 bytes");
  EndRecord& e = out->end;
  e.disk = Le16(bytes, end_at + 4);
  e.directory_disk = Le16(bytes, end_at + 6);
  e.entries_on_disk = Le16(bytes, end_at + 8);
  e.entries_total = Le16(bytes, end_at + 10);
  e.directory_size = Le32(bytes, end_at + 12);
  e.directory_offset = Le32(bytes, end_at + 16);
  e.comment_length = Le16(bytes, end_at + 20);
  if (uint64_t{e.directory_offset} + e.directory_size != end_at)
    return fail("central directory does not end where the end record starts");

  size_t at = e.directory_offset;
  while (at < end_at) {
    if (at + 46 > end_at || Le32(bytes, at) != 0x02014B50) return fail("bad central header at " + std::to_string(at));
    CentralHeader c;
    c.version_made_by = Le16(bytes, at + 4);
    c.version_needed = Le16(bytes, at + 6);
    c.flags = Le16(bytes, at + 8);
    c.method = Le16(bytes, at + 10);
    c.dos_time = Le16(bytes, at + 12);
    c.dos_date = Le16(bytes, at + 14);
    c.crc32 = Le32(bytes, at + 16);
    c.compressed_size = Le32(bytes, at + 20);
    c.uncompressed_size = Le32(bytes, at + 24);
    size_t name_length = Le16(bytes, at + 28), extra_length = Le16(bytes, at + 30);
    c.comment_length = Le16(bytes, at + 32);
    c.disk_number = Le16(bytes, at + 34);
    c.internal_attributes = Le16(bytes, at + 36);
    c.external_attributes = Le32(bytes, at + 38);
    c.local_header_offset = Le32(bytes, at + 42);
    size_t record = 46 + name_length + extra_length + c.comment_length;
    if (at + record > end_at) return fail("central record runs past the directory");
    c.name = bytes.substr(at + 46, name_length);
    c.extra = bytes.substr(at + 46 + name_length, extra_length);
    out->central.push_back(c);
    at += record;
  }
  if (out->central.size() != e.entries_total || e.entries_total != e.entries_on_disk)
    return fail("entry counts disagree with the directory");

  size_t expected_offset = 0;
  for (const CentralHeader& c : out->central) {
    size_t lo = c.local_header_offset;
    if (lo != expected_offset) return fail("entry " + c.name + " does not follow the previous one");
    if (lo + 30 > e.directory_offset || Le32(bytes, lo) != 0x04034B50) return fail("bad local header for " + c.name);
    LocalHeader l;
    l.offset = static_cast<uint32_t>(lo);
    l.version_needed = Le16(bytes, lo + 4);
    l.flags = Le16(bytes, lo + 6);
    l.method = Le16(bytes, lo + 8);
    l.dos_time = Le16(bytes, lo + 10);
    l.dos_date = Le16(bytes, lo + 12);
    l.crc32 = Le32(bytes, lo + 14);
    l.compressed_size = Le32(bytes, lo + 18);
    l.uncompressed_size = Le32(bytes, lo + 22);
    size_t name_length = Le16(bytes, lo + 26), extra_length = Le16(bytes, lo + 28);
    size_t data_at = lo + 30 + name_length + extra_length;
    if (data_at + l.compressed_size > e.directory_offset) return fail("data of " + c.name + " runs into the directory");
    l.name = bytes.substr(lo + 30, name_length);
    l.extra = bytes.substr(lo + 30 + name_length, extra_length);
    l.data = bytes.substr(data_at, l.compressed_size);
    if (l.name != c.name || l.crc32 != c.crc32 || l.compressed_size != c.compressed_size ||
        l.uncompressed_size != c.uncompressed_size || l.method != c.method || l.flags != c.flags ||
        l.dos_time != c.dos_time || l.dos_date != c.dos_date || l.version_needed != c.version_needed)
      return fail("local and central headers of " + c.name + " disagree");
    out->local.push_back(l);
    expected_offset = data_at + l.compressed_size;
  }
  if (expected_offset != e.directory_offset) return fail("gap before the central directory");
  return true;
}

Archive ReadArchive(const std::filesystem::path& path) {
  Archive archive;
  std::string error;
  if (!ParseArchive(qs::test::ReadFileBytes(path), &archive, &error)) ADD_FAILURE() << path << ": " << error;
  return archive;
}

std::string EntryContent(const LocalHeader& entry) {
  if (entry.method == 0) return entry.data;
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(entry.uncompressed_size, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entry.data.data()));
  z.avail_in = static_cast<uInt>(entry.data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END) << entry.name;
  EXPECT_EQ(z.avail_in, 0u) << entry.name << ": bytes after the end of the deflate stream";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

uint32_t Crc32(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

int Run(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string Quote(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Reads every entry (zipfile checks each CRC as it reads) and the entry
// count; any exception is a failure.
constexpr const char* kPythonCheck =
    "import sys, zipfile\n"
    "with zipfile.ZipFile(sys.argv[1]) as z:\n"
    "    bad = z.testzip()\n"
    "    if bad is not None: sys.exit('bad CRC: ' + bad)\n"
    "    print(len(z.infolist()))\n";

}  // namespace

std::string ZipInfoVerbose(const std::filesystem::path& archive) {
  std::string output;
  EXPECT_EQ(Run("zipinfo -v " + Quote(archive), &output), 0) << output;
  return output;
}

void ExpectReadersAccept(const std::filesystem::path& archive, bool verbose_listing) {
  std::string output;
  int rc = Run("unzip -t -qq " + Quote(archive), &output);
  // An archive without entries is reported as "empty" with status 1.
  bool empty = output.find("zipfile is empty") != std::string::npos;
  EXPECT_TRUE(rc == 0 || (rc == 1 && empty)) << "unzip -t " << archive << ":\n" << output;
  if (verbose_listing) {
    rc = Run("zipinfo -v " + Quote(archive) + " >/dev/null", &output);
    EXPECT_TRUE(rc == 0 || (rc == 1 && empty)) << "zipinfo -v " << archive << ":\n" << output;
  }
  // The system interpreter when there is one: version-manager shims cost a
  // second per call.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  rc = Run(std::string(python) + " -c " + Quote(kPythonCheck) + " " + Quote(archive), &output);
  EXPECT_EQ(rc, 0) << "python zipfile " << archive << ":\n" << output;
}

}  // namespace ziptest
