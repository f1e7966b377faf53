// The program's string table: the English texts the program shows, by ID.
// They reach the user through the translations (LoadTranslatedString), with
// the English text as the key a translation file translates.
#pragma once

#include <cstdint>

#include "platform/wide.h"

inline constexpr uint32_t IDS_PROGRAM_NAME = 103;         // not looked up by the program
inline constexpr uint32_t IDS_INITIALIZING = 104;
inline constexpr uint32_t IDS_INITIALIZING_LOGS = 105;
inline constexpr uint32_t IDS_LOGIN = 106;
inline constexpr uint32_t IDS_FAILED_TO_LOGIN = 107;
inline constexpr uint32_t IDS_UPLOADING_LOGS = 108;
inline constexpr uint32_t IDS_PROGRAM_NAME_UPPER = 109;   // not looked up by the program
inline constexpr uint32_t IDS_SYSTEM_ERROR = 110;         // "%1": the detail text
inline constexpr uint32_t IDS_NETWORK_ERROR = 111;        // "%1": the detail text
inline constexpr uint32_t IDS_SENDING_REQUEST = 112;
inline constexpr uint32_t IDS_NO_LOG_TO_UPLOAD = 113;
inline constexpr uint32_t IDS_SYSTEM_WARNING = 114;       // "%1": the detail text
inline constexpr uint32_t IDS_SERVER_LIST_URL = 115;      // a setting: a translation file may redirect it
inline constexpr uint32_t IDS_CHECKING_HOST = 116;

// The default address of the published server list (string 115): the
// reference server's list on the local machine.
inline constexpr char16_t kDefaultServerListUrl[] = u"http://127.0.0.1:8080/qsweb/serverlist.xml";

// The English text of a string (LoadStringW); false, with `text` left
// unchanged, when the table has no such ID.
bool LoadResourceString(uint32_t id, platform::WString& text);
