// The program's private temporary folder.
#include "util/temp_folder.h"

#include "platform/folders.h"
#include "platform/native_path.h"
#include "platform/private_folder.h"
#include "util/path_utils.h"

platform::WString ProgramTempFolder() {
  char16_t buffer[platform::MAX_PATH];
  platform::DWORD n = platform::GetTempPathW(platform::MAX_PATH, buffer);
  if (n == 0 || n >= platform::MAX_PATH) return {};
  platform::WString folder(buffer, n);
  AppendBackslash(folder);
  folder += u"Quirestack";
  if (!platform::EnsurePrivateFolder(platform::PathToNative(folder))) return {};
  return folder + u"/";
}
