// A server list file from its records (see server_list_xml.h).
#include "serverlist/server_list_xml.h"

namespace {

std::string Attribute(const char* name, const platform::WString& value) {
  std::string text = std::string(" ") + name + "=\"";
  for (char c : platform::WideToUtf8(value)) {
    switch (c) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '"': text += "&quot;"; break;
      default: text += c;
    }
  }
  return text + "\"";
}

}  // namespace

std::string ServerListXml(const std::vector<QSWEBHOSTDATA>& servers) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QSWebServerList>\n";
  for (const QSWEBHOSTDATA& s : servers) {
    xml += "  <QSWebServer" + Attribute("Description", s.Description) + Attribute("Host", s.Host) +
           Attribute("Port", platform::Utf8ToWide(std::to_string(s.Port))) + Attribute("HomeURL", s.HomeURL) +
           Attribute("BookURL", s.BookURL) + Attribute("PersonURL", s.PersonURL) + Attribute("RegURL", s.RegURL) +
           "/>\n";
  }
  return xml + "</QSWebServerList>\n";
}
