// The server-list address: environment, per-user registry value, string 115.
#include "host/server_list_url.h"

#include <cstdlib>

#include "i18n/string_table.h"
#include "i18n/translations.h"
#include "platform/registry.h"

platform::WString ServerListUrl() {
  if (const char* env = std::getenv(kServerListUrlEnvironment); env && *env) return platform::Utf8ToWide(env);
  platform::RegKey key;
  platform::WString url;
  if (key.Open(platform::HKEY_CURRENT_USER, kWorkerSettingsKey) == platform::ERROR_SUCCESS &&
      key.QueryString(kServerListUrlValue, &url, 8192) && !url.empty())
    return url;
  return LoadTranslatedString(IDS_SERVER_LIST_URL);
}
