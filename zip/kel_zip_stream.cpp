// CKelZipStream and AddStreamToZip (see kel_zip_stream.h).
#include "zip/kel_zip_stream.h"

#include <unistd.h>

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

CKelZipStream::CKelZipStream() {
  WString folder = KelGlobal().GetTempFolder();
  // An empty folder would put the file in the working directory.
  if (!folder.empty()) temp_path_ = folder + u"kzs_" + Md5TextOfString(NewGuidText()) + u".tmp";
}

CKelZipStream::~CKelZipStream() {
  zip_.Close();
  if (created_) unlink(platform::PathToNative(temp_path_).c_str());
}

bool CKelZipStream::Create() {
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
