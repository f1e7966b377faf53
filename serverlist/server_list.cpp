// Downloading, parsing and searching the published server list.
#include "serverlist/server_list.h"

#include "platform/urlmon.h"
#include "util/kel_global.h"
#include "xml/kel_xml.h"

using platform::WString;
using platform::WStringView;

namespace {

constexpr char16_t kListFileName[] = u"QSWebServerList.xml";
constexpr int32_t kDefaultPort = 80;

}  // namespace

CQSBookWebUploaderServerList::CQSBookWebUploaderServerList(WStringView list_url) : list_url_(list_url) {}

bool CQSBookWebUploaderServerList::Load() {
  // Without the program's temporary folder there is nowhere to put the copy;
  // a bare file name would land in whatever the working directory is.
  const WString folder = KelGlobal().GetTempFolder();
  const WString file = folder + kListFileName;
  if (folder.empty() || platform::Failed(platform::URLDownloadToFileW(nullptr, list_url_, file, 0, nullptr))) {
    KelWriteLog(u"Failed to get server list!");
    return false;
  }
  return LoadFile(file);
}

void CQSBookWebUploaderServerList::DeleteLeftovers() {
  const WString folder = KelGlobal().GetTempFolder();
  if (!folder.empty()) platform::DeleteUnfinishedDownloads(folder + kListFileName);
}

bool CQSBookWebUploaderServerList::LoadFile(WStringView file) {
  CKelXMLDocument doc;
  if (!doc.LoadFromFile(file)) {
    KelWriteLog(u"Failed to load xml file!");
    return false;
  }
  CKelXMLNode root;
  if (!doc.FindChildNode(u"QSWebServerList", &root)) {
    KelWriteLog(u"Invalid server list file!");
    return false;
  }
  std::vector<CKelXMLNode> children;
  if (!root.GetChildNodes(&children)) {
    KelWriteLog(u"Failed to get server list!");
    return false;
  }

  bool kept = false;
  for (const CKelXMLNode& child : children) {
    if (child.GetName() != u"QSWebServer") continue;
    QSWEBHOSTDATA host;
    host.Description = child.GetAttributeText(u"Description");
    host.Host = child.GetAttributeText(u"Host");
    if (!child.GetAttributeInt(u"Port", &host.Port)) host.Port = kDefaultPort;
    host.HomeURL = child.GetAttributeText(u"HomeURL");
    host.BookURL = child.GetAttributeText(u"BookURL");
    host.PersonURL = child.GetAttributeText(u"PersonURL");
    host.RegURL = child.GetAttributeText(u"RegURL");
    if (host.Host.empty() || host.Port == 0) continue;
    push_back(std::move(host));
    kept = true;
  }
  return kept;
}

int CQSBookWebUploaderServerList::FindHost(WStringView host) const {
  for (size_t i = 0; i < size(); ++i)
    if (platform::EqualsNoCase((*this)[i].Host, host)) return static_cast<int>(i);
  return -1;
}

bool CQSBookWebUploaderServerList::IsHostInServerList(WStringView list_url, WStringView host) {
  CQSBookWebUploaderServerList list(list_url);
  if (!list.Load()) {
    KelWriteLog(u"Failed to get server list!");
    return false;
  }
  return list.FindHost(host) != -1;
}
