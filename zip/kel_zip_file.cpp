// CKelZipFile: Create, the adds and Close on top of the ZipWriter.
#include "zip/kel_zip_file.h"

#include "zip/zip_writer.h"

CKelZipFile::CKelZipFile() = default;

CKelZipFile::~CKelZipFile() { Close(); }

bool CKelZipFile::Create(platform::WStringView path) {
  if (writer_) return false;
  writer_ = ZipWriter::Create(path);
  in_memory_ = false;
  return writer_ != nullptr;
}

bool CKelZipFile::Close() {
  if (writer_) {
    writer_->Close();
    writer_.reset();
  }
  return true;
}

bool CKelZipFile::CreateInMemory() {
  if (writer_) return false;
  writer_ = ZipWriter::CreateInMemory();
  in_memory_ = true;
  return true;
}

bool CKelZipFile::CloseInto(std::vector<uint8_t>* bytes) {
  if (!writer_ || !in_memory_ || !bytes) return false;
  writer_->Close();
  *bytes = writer_->TakeMemory();
  writer_.reset();
  return true;
}

bool CKelZipFile::AddFile(platform::WStringView archive_name, platform::WStringView source_path) {
  return writer_ && writer_->AddFile(archive_name, source_path);
}

bool CKelZipFile::AddBuffer(platform::WStringView archive_name, const void* data, size_t size) {
  return writer_ && writer_->AddBuffer(archive_name, data, size);
}

bool CKelZipFile::AddEmptyEntry(platform::WStringView archive_name) {
  return writer_ && writer_->AddEmptyEntry(archive_name);
}

bool CKelZipFile::AddAsNewFile(platform::WStringView archive_name, const void* data, size_t size) {
  return writer_ && writer_->AddAsNewFile(archive_name, data, size);
}

ZipFailure CKelZipFile::LastFailure() const {
  return writer_ ? writer_->last_failure() : ZipFailure::kAlreadyClosed;
}
