// libFuzzer target for the XML document wrapper and the server-list parse.
// The input is written to a file (the wrapper reads files only) and loaded
// twice: by CKelXMLDocument, walking every node and reading the server
// attributes, and by the server list's own reading. Checked on every input:
// no attribute text is longer than the input (nothing is ever expanded),
// and every kept server has a host and a port other than 0.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/wide.h"
#include "serverlist/server_list.h"
#include "xml/kel_xml.h"

namespace {

const char16_t* const kAttributes[] = {u"Description", u"Host",     u"Port", u"HomeURL",
                                       u"BookURL",     u"PersonURL", u"RegURL"};

// The folder every input is written to, made once and removed at exit.
class CInputFolder {
 public:
  CInputFolder() {
    const char* tmp = std::getenv("TMPDIR");
    folder_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qs-server-list-fuzz-XXXXXX";
    if (!mkdtemp(folder_.data())) std::abort();
    file_ = folder_ + "/QSWebServerList.xml";
  }
  ~CInputFolder() {
    unlink(file_.c_str());
    rmdir(folder_.c_str());
  }
  CInputFolder(const CInputFolder&) = delete;
  CInputFolder& operator=(const CInputFolder&) = delete;

  const std::string& file() const { return file_; }

 private:
  std::string folder_;
  std::string file_;
};

const std::string& InputPath() {
  static const CInputFolder folder;
  return folder.file();
}

void Walk(const CKelXMLNode& node, size_t input_size, int depth) {
  node.GetName();
  for (const char16_t* name : kAttributes) {
    platform::WString text;
    if (node.GetAttributeText(name, &text) && text.size() > input_size) std::abort();
    int32_t port = 0;
    node.GetAttributeInt(name, &port);
  }
  std::vector<CKelXMLNode> children;
  if (depth > 300 || !node.GetChildNodes(&children)) return;
  for (const CKelXMLNode& child : children) Walk(child, input_size, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  const platform::WString wide_path = platform::Utf8ToWide(path);

  CKelXMLDocument doc;
  if (doc.LoadFromFile(wide_path)) {
    CKelXMLNode root;
    if (doc.FindChildNode(u"QSWebServerList", &root)) Walk(root, size, 0);
  }

  CQSBookWebUploaderServerList list(u"http://127.0.0.1:1/qsweb/serverlist.xml");
  const bool kept = list.LoadFile(wide_path);
  if (kept != !list.empty()) std::abort();
  for (const QSWEBHOSTDATA& host : list) {
    if (host.Host.empty() || host.Port == 0) std::abort();
    list.FindHost(host.Host);
  }
  return 0;
}
