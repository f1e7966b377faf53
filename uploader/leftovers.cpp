// Clearing the program's temporary folder of what earlier runs could not
// remove themselves. A run removes its working folders and temporary files
// as it goes, but a run that was killed (or whose article could not be
// packed) leaves them, and nothing else would ever remove them: the names
// of the archive files are random, the server-list download's file is
// random too, and a working folder whose node has since been deleted is
// never packed again.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "platform/native_path.h"
#include "serverlist/server_list.h"
#include "uploader/qs_book_web_uploader.h"
#include "util/file_utils.h"
#include "util/kel_global.h"
#include "zip/kel_zip_stream.h"

namespace {

// A working folder is named after its node's GUID, which the desktop
// application gives in the registry form: {8-4-4-4-12 hexadecimal digits}.
bool IsWorkingFolderName(const std::string& name) {
  static constexpr char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (name.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool ok = kShape[i] == 'x' ? std::isxdigit(static_cast<unsigned char>(name[i])) != 0 : name[i] == kShape[i];
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void CQSBookWebUploader::DeleteLeftoversOfEarlierRuns() {
  const platform::WString temp = KelGlobal().GetTempFolder();
  if (temp.empty()) return;
  CKelZipStream::DeleteLeftovers(temp);
  CQSBookWebUploaderServerList::DeleteLeftovers();

  std::error_code ec;
  for (std::filesystem::directory_iterator it(platform::PathToNative(temp), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_error;
    // A link of that name is not a folder of ours; never follow it.
    if (!IsWorkingFolderName(it->path().filename().string()) || it->is_symlink(type_error) ||
        !it->is_directory(type_error))
      continue;
    const platform::WString folder = platform::PathFromNative(it->path().string());
    DeleteFolderContents(folder);
    ::rmdir(it->path().c_str());
  }
}
