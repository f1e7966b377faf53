// The English texts of the string table.
#include "i18n/string_table.h"

namespace {

struct StringRow {
  uint32_t id;
  const char16_t* text;
};

constexpr StringRow kStrings[] = {
    {IDS_PROGRAM_NAME, u"QuirestackBookWebUploader"},
    {IDS_INITIALIZING, u"Initializing..."},
    {IDS_INITIALIZING_LOGS, u"Initializing modification logs..."},
    {IDS_LOGIN, u"Login..."},
    {IDS_FAILED_TO_LOGIN, u"Failed to login."},
    {IDS_UPLOADING_LOGS, u"Uploading modification logs..."},
    {IDS_PROGRAM_NAME_UPPER, u"QUIRESTACKBOOKWEBUPLOADER"},
    {IDS_SYSTEM_ERROR, u"System error: %1"},
    {IDS_NETWORK_ERROR, u"Network error: %1"},
    {IDS_SENDING_REQUEST, u"Sending request..."},
    {IDS_NO_LOG_TO_UPLOAD, u"No modification log to upload."},
    {IDS_SYSTEM_WARNING, u"System warning: %1"},
    {IDS_SERVER_LIST_URL, kDefaultServerListUrl},
    {IDS_CHECKING_HOST, u"Checking host..."},
};

}  // namespace

bool LoadResourceString(uint32_t id, platform::WString& text) {
  for (const StringRow& row : kStrings) {
    if (row.id == id) {
      text = row.text;
      return true;
    }
  }
  return false;
}
