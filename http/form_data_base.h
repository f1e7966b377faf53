// CKelHttpFormDataBase: a request body that knows how to send itself on an
// opened POST request. CKelHttpServer opens the request and hands it over.
#pragma once

#include "http/write_file_progress.h"
#include "platform/inet.h"

class CKelHttpFormDataBase {
 public:
  virtual ~CKelHttpFormDataBase() = default;

  // Sends the body with its headers on `request`, reporting progress to
  // `progress` (may be null) where the body is streamed. True on success;
  // failures are logged.
  virtual bool Send(platform::HINTERNET request, IKelHttpWriteFileProgress* progress) = 0;
};
