// CKelZipStream and AddStreamToZip (see kel_zip_stream.h).
#include "zip/kel_zip_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#include "crypto/md5.h"
#include "platform/native_path.h"
#include "util/kel_global.h"
#include "util/text_utils.h"
#include "zip/stream_file.h"

using platform::IStream;
using platform::WString;

namespace {

// The temporary file's name: prefix, digest text (32 hexadecimal digits),
// suffix.
constexpr char16_t kTempPrefix[] = u"kzs_";
constexpr char16_t kTempSuffix[] = u".tmp";
constexpr size_t kDigestChars = 32;

bool IsTempName(const std::string& name) {
  const size_t prefix = std::char_traits<char16_t>::length(kTempPrefix);
  const size_t suffix = std::char_traits<char16_t>::length(kTempSuffix);
  if (name.size() != prefix + kDigestChars + suffix) return false;
  if (platform::Utf8ToWide(name.substr(0, prefix)) != kTempPrefix ||
      platform::Utf8ToWide(name.substr(prefix + kDigestChars)) != kTempSuffix)
    return false;
  for (size_t i = prefix; i < prefix + kDigestChars; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

}  // namespace

CKelZipStream::CKelZipStream(Backing backing) : backing_(backing) {
  if (backing_ == Backing::kMemory) return;
  WString folder = KelGlobal().GetTempFolder();
  // An empty folder would put the file in the working directory.
  if (!folder.empty()) temp_path_ = folder + kTempPrefix + Md5TextOfString(NewGuidText()) + kTempSuffix;
}

void CKelZipStream::DeleteLeftovers(platform::WStringView folder) {
  // An empty text would mean the working directory.
  if (folder.empty()) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(platform::PathToNative(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_error;
    if (IsTempName(it->path().filename().string()) && it->is_regular_file(type_error) &&
        !it->is_symlink(type_error))
      unlink(it->path().c_str());
  }
}

CKelZipStream::~CKelZipStream() {
  zip_.Close();
  if (created_ && backing_ == Backing::kTemporaryFile) unlink(platform::PathToNative(temp_path_).c_str());
}

bool CKelZipStream::Create() {
  if (backing_ == Backing::kMemory) {
    if (created_) return false;
    created_ = zip_.CreateInMemory();
    return created_;
  }
  if (temp_path_.empty() || created_) return false;
  created_ = zip_.Create(temp_path_);
  return created_;
}

bool CKelZipStream::GetData(IStream** out) {
  if (!out) return false;
  *out = nullptr;
  if (platform::Failed(platform::CreateStreamOnHGlobal(nullptr, true, out)) || !*out) return false;
  return GetData(*out);
}

bool CKelZipStream::GetData(IStream* target) {
  if (backing_ == Backing::kMemory) {
    zip_.CloseInto(&memory_);
    if (!created_ || !target) return false;
    // Straight into the memory stream's own bytes when it has them.
    std::vector<uint8_t>* block = nullptr;
    if (platform::Failed(target->SetSize(memory_.size()))) return false;
    if (platform::Succeeded(platform::GetHGlobalFromStream(target, &block)) && block &&
        block->size() == memory_.size()) {
      std::copy(memory_.begin(), memory_.end(), block->begin());
      return platform::Succeeded(target->Seek(static_cast<int64_t>(memory_.size()), platform::STREAM_SEEK_SET, nullptr));
    }
    uint32_t written = 0;
    return platform::Succeeded(target->Seek(0, platform::STREAM_SEEK_SET, nullptr)) &&
           platform::Succeeded(target->Write(memory_.data(), static_cast<uint32_t>(memory_.size()), &written)) &&
           written == memory_.size();
  }
  zip_.Close();
  if (!created_ || !target) return false;
  return LoadFileIntoStream(target, temp_path_);
}

bool AddStreamToZip(IStream* source, CKelZipStream* zip, platform::WStringView name) {
  if (!source || !zip) return false;
  uint64_t size = GetStreamSize(source);
  if (size > std::numeric_limits<uint32_t>::max()) return false;
  // A memory stream's bytes are compressed where they lie; a copy of a
  // large attachment would double its memory.
  std::vector<uint8_t>* block = nullptr;
  if (platform::Succeeded(platform::GetHGlobalFromStream(source, &block)) && block && block->size() == size)
    return zip->ZipFile().AddBuffer(name, block->data(), static_cast<size_t>(size));
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size ? size : 1]);
  if (!bytes) return false;
  uint32_t read = 0;
  if (platform::Failed(source->Seek(0, platform::STREAM_SEEK_SET, nullptr)) ||
      platform::Failed(source->Read(bytes.get(), static_cast<uint32_t>(size), &read)) || read != size)
    return false;
  return zip->ZipFile().AddBuffer(name, bytes.get(), static_cast<size_t>(size));
}
