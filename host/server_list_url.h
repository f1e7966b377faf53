// Where the worker finds the published server list. The address is string
// 115 of the string table, so a translation file beside the program may
// redirect it; a user who cannot write the program's folder (an operator
// running their own server, a test, the demo) sets it per user instead.
#pragma once

#include "platform/wide.h"

// The per-user setting: a REG_SZ value of this name under this key of
// HKEY_CURRENT_USER.
inline constexpr char16_t kWorkerSettingsKey[] = u"Software\\Brightwend\\Quirestack\\QuirestackBookWebUploader";
inline constexpr char16_t kServerListUrlValue[] = u"ServerListURL";
// The same for one process (and the processes it starts): an environment
// variable, which wins over the registry value.
inline constexpr char kServerListUrlEnvironment[] = "QUIRESTACK_SERVER_LIST_URL";

// The environment variable when set and not empty, else the registry value
// when present and not empty, else string 115 through the translations.
platform::WString ServerListUrl();
