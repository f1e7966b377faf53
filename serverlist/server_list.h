// The published server list: the uploader checks the book's host against
// the servers the vendor lists in QSWebServerList.xml, downloaded afresh at
// every check into the program's temporary folder.
//
// The file: a top-level element "QSWebServerList" (any letter case) whose
// children named exactly "QSWebServer" each describe one server by the
// attributes Description, Host, Port, HomeURL, BookURL, PersonURL and RegURL.
// Missing attributes are empty (Port: 80); a server with an empty Host or a
// Port of 0 is left out.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wide.h"

// One published server. Only Host is compared; Port decides whether the
// server is kept; the rest is read and kept for completeness.
struct QSWEBHOSTDATA {
  platform::WString Description;
  platform::WString Host;
  int32_t Port = 0;
  platform::WString RegURL;
  platform::WString HomeURL;
  platform::WString BookURL;
  platform::WString PersonURL;
};

class CQSBookWebUploaderServerList : public std::vector<QSWEBHOSTDATA> {
 public:
  // The list at `list_url`; empty until Load.
  explicit CQSBookWebUploaderServerList(platform::WStringView list_url);
  virtual ~CQSBookWebUploaderServerList() = default;

  // Downloads the list and appends its servers in file order. True when at
  // least one server was kept. Failures are logged.
  bool Load();

  // The part of Load after the download: reads the list file `file` and
  // appends its servers. True when at least one server was kept. Failures
  // are logged as Load logs them.
  bool LoadFile(platform::WStringView file);

  // Index of the first server whose Host equals `host` ignoring case (in
  // full: a port or scheme in `host` makes it differ), or -1.
  int FindHost(platform::WStringView host) const;

  // Whether `host` is among the servers listed at `list_url`. False as well
  // when the list cannot be had (logged).
  static bool IsHostInServerList(platform::WStringView list_url, platform::WStringView host);

  // Deletes what a download of the list, cut short when its process was
  // killed, left in the program's temporary folder. Only for a caller that
  // knows no list is downloaded meanwhile.
  static void DeleteLeftovers();

  const platform::WString& ListUrl() const { return list_url_; }

 private:
  platform::WString list_url_;
};
