// The installed IKelGlobal and the fallback used before one is installed.
#include "util/kel_global.h"

#include "util/temp_folder.h"

namespace {

// Drops log lines; the temporary folder follows the program's own rule, so
// library code run without the application puts its files in the same
// private place.
class FallbackGlobal final : public IKelGlobal {
 public:
  void WriteLog(const platform::WString&) override {}
  platform::WString GetTempFolder() override { return ProgramTempFolder(); }
};

FallbackGlobal g_fallback;
IKelGlobal* g_installed = nullptr;

}  // namespace

IKelGlobal& KelGlobal() { return g_installed ? *g_installed : static_cast<IKelGlobal&>(g_fallback); }

void SetKelGlobal(IKelGlobal* global) { g_installed = global; }
