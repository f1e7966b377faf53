// The multipart form body: building it in memory and streaming it.
#include "http/multipart_form_data.h"

#include <algorithm>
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
// A file part is copied into the body in pieces of this size.
constexpr uint64_t kCopyPieceBytes = 1u << 20;
// Room kept after a file part for its CR LF and the closing delimiter.
constexpr size_t kRoomAfterFilePart = 4096;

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
  // The body gets room for the part, its CR LF and what usually follows
  // (the closing delimiter) at once, and the bytes come over in pieces: a
  // whole copy of the source, or a body grown by doubling, would hold a
  // large archive in memory twice more.
  std::vector<uint8_t>* block = nullptr;
  if (platform::Failed(platform::GetHGlobalFromStream(body_.Get(), &block)) || !block) return false;
  try {
    block->reserve(block->size() + size + kRoomAfterFilePart);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, kCopyPieceBytes)));
  for (uint64_t done = 0; done < size;) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(size - done, piece.size()));
    uint32_t read = 0;
    if (platform::Failed(source->Read(piece.data(), want, &read)) || read != want) return false;
    if (!WriteWhole(body_.Get(), piece.data(), read)) return false;
    done += read;
  }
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
