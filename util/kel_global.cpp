// The installed IKelGlobal and the fallback used before one is installed.
#include "util/kel_global.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

class FallbackGlobal final : public IKelGlobal {
 public:
  void WriteLog(const platform::WString&) override {}
  platform::WString GetTempFolder() override {
    const char* t = std::getenv("TMPDIR");
    std::string base = (t && *t) ? t : "/tmp";
    if (base.back() != '/') base += '/';
    base += "Quirestack/";
    mkdir(base.c_str(), 0700);
    return platform::Utf8ToWide(base);
  }
};

FallbackGlobal g_fallback;
IKelGlobal* g_installed = nullptr;

}  // namespace

IKelGlobal& KelGlobal() { return g_installed ? *g_installed : static_cast<IKelGlobal&>(g_fallback); }

void SetKelGlobal(IKelGlobal* global) { g_installed = global; }
