// The multipart form body: building it in memory and streaming it.
#include "http/multipart_form_data.h"

#include <new>
#include <vector>

#include "http/multipart_format.h"
#include "http/write_file.h"
#include "util/charset.h"
#include "util/kel_global.h"

namespace {

constexpr uint32_t kUtf8CodePage = 65001;
// The header buffer the request takes, in characters.
constexpr size_t kHeaderBufferSize = 1024;

bool WriteWhole(platform::IStream* stream, const void* data, size_t size) {
  if (size > UINT32_MAX) return false;
  uint32_t written = 0;
  return platform::Succeeded(stream->Write(data, static_cast<uint32_t>(size), &written)) && written == size;
}

}  // namespace

CKelHttpMultipartFormData::CKelHttpMultipartFormData() : boundary_(MakeMultipartBoundary()) {
  platform::IStream* stream = nullptr;
  if (platform::Succeeded(platform::CreateStreamOnHGlobal(nullptr, true, &stream)))
    body_ = platform::ComPtr<platform::IStream>::Attach(stream);
}

bool CKelHttpMultipartFormData::WriteText(platform::WStringView text) {
  if (!body_) return false;
  std::string bytes = TextToBytes(text, kUtf8CodePage);
  return WriteWhole(body_.Get(), bytes.data(), bytes.size());
}

bool CKelHttpMultipartFormData::AddField(platform::WStringView name, platform::WStringView value) {
  return WriteText(FillMultipartTemplate(kMultipartTextPartTemplate, boundary_, name, value));
}

bool CKelHttpMultipartFormData::AddFilePart(platform::WStringView name, platform::WStringView file_name,
                                            platform::IStream* source) {
  if (!source || !WriteText(FillMultipartTemplate(kMultipartFilePartHeaderTemplate, boundary_, name, file_name)))
    return false;
  uint64_t size = 0;
  if (platform::Failed(source->Seek(0, platform::STREAM_SEEK_END, &size)) ||
      platform::Failed(source->Seek(0, platform::STREAM_SEEK_SET, nullptr)) || size > UINT32_MAX)
    return false;
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint32_t read = 0;
  if (size && (platform::Failed(source->Read(bytes.data(), static_cast<uint32_t>(size), &read)) || read != size))
    return false;
  if (!WriteWhole(body_.Get(), bytes.data(), bytes.size())) return false;
  return WriteWhole(body_.Get(), "\r\n", 2);
}

platform::ComPtr<platform::IStream> CKelHttpMultipartFormData::Finish() {
  if (finished_) return body_;
  if (!body_) return nullptr;
  if (!WriteText(FillMultipartTemplate(kMultipartClosingTemplate, boundary_))) return nullptr;
  finished_ = true;
  return body_;
}

platform::WString CKelHttpMultipartFormData::GetContentTypeHeader() const {
  return FillMultipartTemplate(kMultipartContentTypeHeaderTemplate, boundary_);
}

bool CKelHttpMultipartFormData::Send(platform::HINTERNET request, IKelHttpWriteFileProgress* progress) {
  platform::ComPtr<platform::IStream> body = Finish();
  if (!body) return false;
  uint64_t size = 0;
  if (platform::Failed(body->GetSize(&size)) || size > UINT32_MAX) return false;
  platform::WString header = GetContentTypeHeader();
  if (header.size() >= kHeaderBufferSize) return false;

  platform::INTERNET_BUFFERSW buffers;
  buffers.lpcszHeader = header.c_str();
  buffers.dwHeadersLength = static_cast<uint32_t>(header.size());
  buffers.dwBufferTotal = static_cast<uint32_t>(size);
  bool result = false;
  if (platform::HttpSendRequestExW(request, &buffers, nullptr, 0, 0)) {
    // Sent straight from the stream's memory, without a copy.
    std::vector<uint8_t>* block = nullptr;
    if (platform::Succeeded(platform::GetHGlobalFromStream(body.Get(), &block)) && block)
      result = KelHttpWriteFile(request, block->data(), static_cast<uint32_t>(size), progress);
  }
  // Ended whatever happened above, so the request never stays half open.
  if (!platform::HttpEndRequestW(request, nullptr, 0, 0)) {
    KelWriteLog(platform::AsciiToWide("HttpEndRequest failed"));
    return false;
  }
  return result;
}
