// CKelHttpMultipartFormData: a multipart/form-data body built in an
// in-memory stream and streamed in pieces with progress. Every upload posts
// one. The wire format is in http/multipart_format.h.
#pragma once

#include "http/form_data_base.h"
#include "platform/stream.h"
#include "platform/wide.h"

class CKelHttpMultipartFormData : public CKelHttpFormDataBase {
 public:
  // Creates the empty body stream and a fresh boundary.
  CKelHttpMultipartFormData();

  // Appends a text part. False when there is no body stream or the part
  // could not be written whole.
  bool AddField(platform::WStringView name, platform::WStringView value);
  // Appends a file part holding every byte of `source` (read from its
  // start). False when the header, the bytes or the closing CR LF could not
  // be written whole.
  bool AddFilePart(platform::WStringView name, platform::WStringView file_name, platform::IStream* source);

  // Writes the closing delimiter the first time and returns the body stream
  // with a new reference; null when there is no body stream or the
  // delimiter could not be written. Parts added afterwards would follow the
  // delimiter, so every part is added before the body is sent.
  platform::ComPtr<platform::IStream> Finish();

  // "Content-Type: multipart/form-data; boundary=<boundary>\r\n".
  platform::WString GetContentTypeHeader() const;
  const platform::WString& GetBoundary() const { return boundary_; }

  // Finishes the body and streams it with HttpSendRequestExW,
  // KelHttpWriteFile and HttpEndRequestW; the request is ended also after a
  // failed or cancelled write. Logs "HttpEndRequest failed" when ending it
  // fails (and what KelHttpWriteFile logs). Sending twice sends the same
  // bytes twice.
  bool Send(platform::HINTERNET request, IKelHttpWriteFileProgress* progress) override;

 private:
  // Writes the UTF-8 form of `text`; true when every byte was taken.
  bool WriteText(platform::WStringView text);

  platform::ComPtr<platform::IStream> body_;
  platform::WString boundary_;
  bool finished_ = false;
};
