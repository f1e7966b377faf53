// CQSBookWebUploader: the upload engine. One object per run, made by the
// run driver for the opened book and the progress channel. It reads the
// book's web-share settings, checks the host against the published server
// list, has the desktop application prepare the modification log, logs in,
// and sends every pending entry, deleting each one the server confirmed.
// While an article is packaged it is also the page parser's processor, which
// drops scripts and frames and turns links between articles of the book into
// links between pages of the web book.
//
// The work is spread over one file per job:
//   session_setup.cpp       construction, messages, settings, login, replies
//   log_preparation.cpp     the modification log made ready before counting
//   upload_loop.cpp         the run and the upload of each entry
//   article_packaging.cpp   an article's pages rewritten and zipped
//   link_rewriting.cpp      the processor operations and link resolution
//   leftovers.cpp           what killed runs left in the temporary folder
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "host/qs_host.h"
#include "html/html_parser_events.h"
#include "http/http_server.h"
#include "http/write_file_progress.h"
#include "platform/com.h"
#include "platform/stream.h"
#include "platform/wide.h"
#include "uploader/book_reads.h"

class CKelHttpFormDataBase;
class CKelHttpMultipartFormData;

// What became of an article or attachment that was to be packed for upload.
enum class EPackResult {
  kPacked,  // the archive is ready to send
  // The content itself cannot be published (no article, too few files, a
  // name the archive cannot hold) or is gone: the entry is skipped with a
  // warning and deleted, as nothing a later run does would change it.
  kSkip,
  // The machine failed (disk full, I/O error, no usable temporary folder,
  // the book store busy): the entry stays for the next run, and the user is
  // told so.
  kRetryLater,
};

class CQSBookWebUploader : public IKelHttpWriteFileProgress, public IKelHTMLParserProcessor {
 public:
  // Takes a reference on `book` and `events`; both must be usable for the
  // whole run. Nothing is read or sent yet.
  CQSBookWebUploader(qs::host::IQSBook* book, qs::host::IQSBookWebUploaderEvents* events);
  // Releases what the run holds and closes the HTTP session.
  ~CQSBookWebUploader() override;
  CQSBookWebUploader(const CQSBookWebUploader&) = delete;
  CQSBookWebUploader& operator=(const CQSBookWebUploader&) = delete;

  // IUnknown: answers only IUnknown. Release never destroys the object: the
  // run driver owns it.
  platform::HRESULT QueryInterface(const platform::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  // Every piece of a request body sent goes to the channel's detail
  // progress; an upload is never cancelled from here.
  int32_t OnWriteFileProgress(uint32_t sent, uint32_t total) override;

  // --- The run (upload_loop.cpp) -------------------------------------------
  // The whole run. True when it ended normally: every entry sent and
  // deleted, nothing to send, or the desktop application asked to stop.
  // False after a reported failure; the failed entry and all after it stay
  // in the book.
  bool Run();
  // UploadLog, then Delete on the entry.
  bool UploadAndDeleteLog(qs::host::IQSModificationLog* entry);
  // Sends one entry. True when the server confirmed it or the entry was
  // skipped (unknown type, node or attachment gone, content that cannot be
  // published).
  bool UploadLog(qs::host::IQSModificationLog* entry);

  // --- Leftovers (leftovers.cpp) -------------------------------------------
  // Deletes, in the program's temporary folder, what earlier runs left when
  // they were killed or failed: archive files of zip streams, an unfinished
  // download of the server list, and working folders (named by node GUID)
  // with everything in them. The list file itself stays. Only one worker
  // runs at a time (the single-instance rule), so none of these is in use.
  // Reports nothing; what cannot be deleted stays.
  void DeleteLeftoversOfEarlierRuns();

  // --- Set-up (session_setup.cpp) ------------------------------------------
  // Reads and checks everything the run needs, has the log prepared and
  // reads the web book GUID. True on success, and also when the desktop
  // application asked to stop while the log was prepared (no GUID then).
  bool InitParams();
  // Opens the HTTP session and logs in; the session stays open for the
  // uploads. On failure the session is closed again.
  bool Login();
  // Sends `form` to `path` and evaluates the reply's status block. True when
  // the server answered "OK"; every other outcome is reported.
  bool PostAndCheckStatus(platform::WStringView path, CKelHttpFormDataBase& form);
  // One web-share setting; `value`'s content is the default. Failures are
  // reported.
  bool GetParamValue(platform::WStringView name, platform::WString& value);
  // GetParamValue, and the value must not be empty.
  bool GetRequiredParamValue(platform::WStringView name, platform::WString& value);
  // "HostPort" into the port: only the plain decimal text of a number from
  // 1 to 65535 passes. Reports nothing of its own.
  bool GetPortParam();

  // --- Messages (session_setup.cpp) ----------------------------------------
  // A string-table text as the status line; not logged.
  void ReportStatus(uint32_t string_id);
  // The detail text goes to the diagnostics log and, inside the translated
  // wrapper ("System error: %1", "Network error: %1", "System warning: %1"),
  // to the channel.
  void ReportSystemError(platform::WStringView text);
  void ReportNetworkError(platform::WStringView text);
  void ReportWarning(platform::WStringView text);

  // --- Log preparation (log_preparation.cpp) -------------------------------
  // Tracking off: has the desktop application create the entries for the
  // book, every node and every attachment, then switches tracking on.
  // Tracking on: only the article-link entries. True on success and when
  // the desktop application asked to stop.
  bool InitModificationLogs();
  // Asks for the article-link entries of every article node. True when the
  // nodes could be listed; a node whose request fails gives a warning.
  bool InitRelativeArticleModificationLogs();

  // --- Packaging (article_packaging.cpp) -----------------------------------
  // Has the desktop application write the node's article into a working
  // folder, zips the folder into `out` (a new memory stream), its pages
  // rewritten, and removes the folder. Failures are reported; the folder
  // stays after a failure from the moment the page was written.
  EPackResult PackageArticle(qs::host::IQSNode* node, platform::ComPtr<platform::IStream>& out);
  // One page of `node`'s article rewritten for the web book, as the parser
  // writes it back; `top_folder` when the page lies directly in the
  // article's folder (not in a subfolder). False when the page cannot be
  // parsed.
  bool RewritePage(qs::host::IQSNode* node, const platform::WString& text, bool top_folder, platform::WString* page);
  // The program's temporary folder into temp_folder_, found private and
  // created when missing; false (and temp_folder_ empty) when it cannot be.
  bool FindTempFolder();
  // The page file at `path` rewritten (RewritePage), as the bytes of the
  // UTF-8 file it would be written as (WriteUtf8TextFile). False when the
  // file cannot be read or parsed.
  bool RewritePageFile(qs::host::IQSNode* node, const platform::WString& path, bool top_folder, std::string* bytes);
  // Packs the attachment's bytes as one entry named `data_id` in decimal
  // into `out` (a new memory stream). Failures are reported; an attachment
  // whose bytes cannot be had for any reason but the machine's is gone
  // (kSkip).
  EPackResult PackageAttachment(qs::host::IQSAttachment* attachment, int32_t data_id,
                                platform::ComPtr<platform::IStream>& out);

  // --- Link rewriting (link_rewriting.cpp) ---------------------------------
  // The GUID text of the article a normalised link address leads to; empty
  // when it leads to no article of the book.
  platform::WString ResolveLinkTarget(const platform::WString& address);
  // Fills the map from source address to node GUID, at most once per run.
  bool BuildArticleUrlMap();

  // The processor operations. Frames and whole script elements are left
  // out of the page, anchors to other articles rewritten; the rest keeps
  // every tag as it is.
  int SplitComments() override { return 0; }
  void OnUrlAttribute(CKelCharBuffer&, const char16_t*) override {}
  void OnImg(CKelCharBuffer&) override {}
  void OnFrame(CKelCharBuffer& tag) override;
  void OnStyle(CKelCharBuffer&) override {}
  void Reserved(CKelCharBuffer&) override {}
  void OnLink(CKelCharBuffer&) override {}
  void OnAnchor(CKelCharBuffer& tag) override;
  void OnScript(CKelCharBuffer& tag) override;
  void OnAppletBegin(CKelCharBuffer&) override {}
  void OnAppletEnd(CKelCharBuffer&) override {}
  void OnObjectBegin(CKelCharBuffer&) override {}
  void OnObjectEnd(CKelCharBuffer&) override {}
  void OnParam(CKelCharBuffer&) override {}
  void OnBase(CKelCharBuffer&) override {}
  void OnEmbed(CKelCharBuffer&) override {}
  void OnInput(CKelCharBuffer&) override {}
  void OnTagExtra1(CKelCharBuffer&) override {}
  void OnTagExtra2(CKelCharBuffer&) override {}
  void OnMeta(CKelCharBuffer&) override {}

  // The settings as InitParams read them, for tests.
  const platform::WString& WebBookGuid() const { return web_book_guid_; }
  const platform::WString& Host() const { return host_; }
  int32_t Port() const { return port_; }
  const platform::WString& UserName() const { return user_name_; }

 private:
  // The channel's cancellation flag, remembered once seen: the window may
  // vanish after asking, and the channel then answers "not cancelled", which
  // would let a half-prepared log be uploaded with tracking still off.
  bool IsCanceled();
  // Says, after the failure that ended the run, that the entry stays in
  // the book for the next run: a machine failure is no verdict on it.
  void ReportEntryKept();
  // The entry's reads of the book, as one view of it (see book_reads.h).
  // The view is the engine's, not a scope's: every report to the window
  // ends it first (the window's handler may edit the book, and must not
  // meet it), and packing ends it before the pages are rewritten and
  // deflated. A read after that is a read of its own.
  void BeginEntryReads();
  void EndEntryReads();
  // Builds and posts the form of one entry, with the archive when there is
  // one (released once it is copied into the body); reports as UploadLog
  // does.
  bool PostEntry(const platform::WString& type, const platform::WString& sn, const platform::WString& text,
                 platform::ComPtr<platform::IStream> archive);
  // Every node of the book in book order, as IQSNode references; reports
  // "Failed to get book nodes!" or "Failed to call NodeCollectionToNodeArray!".
  bool GetAllNodes(std::vector<platform::ComPtr<qs::host::IQSNode>>& nodes);
  // The neighbours a scheme link can name, in the book's order.
  enum class EArticleWalk { kFirst, kLast, kPrev, kNext };
  // The first or last article node of the book, or the one before or after
  // the current node; null when there is none or a call fails on the way.
  platform::ComPtr<qs::host::IQSNode> FindArticleNode(EArticleWalk walk);

  platform::RefCount refs_;
  CKelHttpServer server_;
  platform::ComPtr<qs::host::IQSBook> book_;
  platform::ComPtr<qs::host::IQSBook2> book2_;
  platform::ComPtr<qs::host::IQSBookWebUploaderEvents> events_;
  platform::WString web_book_guid_;
  platform::WString host_;
  int32_t port_ = 80;
  platform::WString proxy_server_;
  // Decrypted; secrets, so no copy of them outlives its use.
  platform::SecretWString proxy_password_;
  platform::SecretWString password_;
  platform::WString user_name_;
  // Set before each page is rewritten: links from a page in a subfolder
  // need one more "../" to leave the article's folder.
  bool top_folder_ = false;
  bool url_map_built_ = false;
  // The open view of the entry's reads, if any.
  std::optional<CQSBookReads> entry_reads_;
  // The temporary folder the articles are packed in, checked once per run
  // (FindTempFolder); empty until the first article.
  platform::WString temp_folder_;
  bool canceled_ = false;
  platform::ComPtr<qs::host::IQSNode> current_node_;
  // Normalised source address of each article -> its node GUID text.
  std::map<platform::WString, platform::WString> url_map_;
};

// The status text of a server reply: the text between "<!--QSStatusBegin"
// and the next "QSStatusEnd-->" (markers found ignoring case), white space
// trimmed. False when a marker is missing or the status is empty.
bool ParseStatusBlock(platform::WStringView reply, platform::WString& status);

// Turns a node collection from GetAllNodes into its IQSNode items; items
// that cannot be had are left out. False when the collection does not
// answer IQSNodeCollection.
bool NodeCollectionToNodeArray(platform::IUnknown* collection, std::vector<platform::ComPtr<qs::host::IQSNode>>& nodes);
