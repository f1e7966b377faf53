// The words the worker and the desktop side share about a run: where the
// worker leaves its reports, how it announces them, and the texts after
// which it drops an entry it could not send. The worker writes them
// (app/uploader_events.*, uploader/upload_loop.cpp); the desktop side reads
// them (desktop/publish/). Both include this header, so changing a word
// here changes it on both sides at once.
//
// A report is a few registry values under kMessagesKey, written first, then
// the registered message kMessagesWindowMessage sent to the desktop
// application's window with the report's code as its first parameter (the
// second is 0). The desktop application reads the values while it handles
// the message, and asks the worker to stop by setting kValueCanceled under
// the same key.
#pragma once

#include <cstdint>

namespace qs::host {

// Under HKEY_CURRENT_USER.
inline constexpr char16_t kMessagesKey[] = u"Software\\Brightwend\\Quirestack\\QuirestackBookWebUploader\\Messages";
inline constexpr char16_t kMessagesWindowMessage[] = u"QuirestackBookWebUploaderMessages";

// Values: REG_DWORD for the numbers and "Complete", REG_SZ (with its
// terminating zero) for the texts. A position is written before its
// maximum. "Canceled" is written by the desktop application, of any type,
// and read as a 32-bit number.
inline constexpr char16_t kValueMasterProgress[] = u"ProgressMasterProgress";
inline constexpr char16_t kValueMasterProgressMax[] = u"ProgressMasterProgressMax";
inline constexpr char16_t kValueDetailProgress[] = u"ProgressDetailProgress";
inline constexpr char16_t kValueDetailProgressMax[] = u"ProgressDetailProgressMax";
inline constexpr char16_t kValueStatus[] = u"Status";
inline constexpr char16_t kValueError[] = u"Error";
inline constexpr char16_t kValueWarning[] = u"Warning";
inline constexpr char16_t kValueComplete[] = u"Complete";
inline constexpr char16_t kValueCanceled[] = u"Canceled";

// The first message parameter: which values changed.
enum EUploaderEventCode : uint32_t {
  kCodeMasterProgress = 1,  // kValueMasterProgress, kValueMasterProgressMax
  kCodeDetailProgress = 2,  // kValueDetailProgress, kValueDetailProgressMax
  kCodeStatus = 3,          // kValueStatus
  kCodeError = 4,           // kValueError
  kCodeComplete = 5,        // kValueComplete, 1
  kCodeWarning = 6,         // kValueWarning
};

// The warnings after which the worker deletes the entry it is on as if it
// had been sent: what the entry names is gone from the book, or cannot be
// published. The desktop side is the only place left that can tell the user
// which entry did not go out, and finds it by these texts. They are the
// detail inside the translated wrapper "System warning: %1" and are never
// translated themselves (the misspelling is the worker's own).
inline constexpr char16_t kSkipNodeGone[] = u"Failed to get node by id, skip this node.";
inline constexpr char16_t kSkipArticleNotPacked[] = u"Failed to get process article data";
inline constexpr char16_t kSkipArticleEmpty[] = u"Node article data is emmpty, skip this node.";
inline constexpr char16_t kSkipAttachmentGone[] = u"Failed to get attachment by id";
inline constexpr const char16_t* kSkipWarnings[] = {kSkipNodeGone, kSkipArticleNotPacked, kSkipArticleEmpty,
                                                   kSkipAttachmentGone};

// The errors the worker reports just before kSkipArticleNotPacked, saying
// why the article could not be packed. Those with %1 and %2 are formats
// (FormatText1, FormatText2: the node's title, the page's path, the file);
// a reader matches the words before the first '%'.
inline constexpr char16_t kErrorNoArticle[] = u"Failed to open node article, skip it. %1";
inline constexpr char16_t kErrorArticleNotSaved[] = u"Failed to save html for process: %1, %2";
inline constexpr char16_t kErrorTooFewArticleFiles[] = u"Failed to get article files!";
inline constexpr char16_t kErrorFileNotPacked[] = u"Failed to compress file: %1";

}  // namespace qs::host
