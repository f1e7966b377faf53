// Turning content into the archive an upload carries as "data.zip". For an
// article the desktop application writes the page and its resources into a
// working folder named after the node, and the folder is zipped with its
// subfolders flattened into "index_files/": every page on the way is
// rewritten for the web book (this engine is the parser's processor,
// link_rewriting.cpp) and deflated from memory, as the file the rewritten
// page would have been. For an attachment its bytes become the archive's
// one entry, named by the attachment's data ID.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "html/html_parser.h"
#include "html/html_splitter.h"
#include "html/html_tokenizer.h"
#include "html/html_writer.h"
#include "platform/native_path.h"
#include "host/qs_host_errors.h"
#include "host/qs_worker_channel.h"
#include "uploader/book_reads.h"
#include "uploader/qs_book_web_uploader.h"
#include "util/file_utils.h"
#include "util/kel_global.h"
#include "util/text_decode.h"
#include "zip/kel_zip_stream.h"

using platform::ComPtr;
using platform::Failed;
using platform::IStream;
using platform::IUnknown;
using platform::WString;
using platform::WStringView;
using namespace qs::host;

namespace {

enum class FolderMade { kNo, kNew, kExisting };

// Creates one folder level; an existing folder is fine.
FolderMade CreateFolder(const WString& folder) {
  std::string path = platform::PathToNative(folder);
  if (::mkdir(path.c_str(), 0700) == 0) return FolderMade::kNew;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? FolderMade::kExisting : FolderMade::kNo;
}

// The pages among an article's files: those FindFiles lists for the masks
// "*.htm;*.html" (which, the masks being substrings, also takes ".h" and
// ".ht").
bool IsPage(const WString& file) {
  const WString ext = ExtractFileExt(file);
  return !ext.empty() && platform::FindNoCase(u"*.htm;*.html", u"*" + ext) != platform::WStringView::npos;
}

void RemoveFolder(const WString& folder) { ::rmdir(platform::PathToNative(folder).c_str()); }

// The node GUID names the working folder inside the temporary folder, whose
// removal after packing deletes everything in it: a text that is empty or
// could name another place (a separator, a dot segment) must never get
// there.
bool IsSafeFolderName(const WString& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == 0) return false;
  return true;
}

// Whether `file`, as FindFiles lists it below `folder` (the folder's text
// with its separator, then the path inside), lies directly in the folder.
// FindFiles builds every path from the folder's own text and follows no
// link to a folder, so the text tells; resolving both paths for each file
// cost a system call per part of the path.
bool IsDirectlyIn(const WString& file, const WString& folder) {
  return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 &&
         file.find_first_of(u"/\\", folder.size()) == WString::npos;
}

// An archive name the ZIP format refuses (too long, empty) is the
// article's own; anything else that stops an add is the machine's.
EPackResult AddFailureKind(ZipFailure failure) {
  return failure == ZipFailure::kBadArguments || failure == ZipFailure::kFormatLimit ? EPackResult::kSkip
                                                                                      : EPackResult::kRetryLater;
}

}  // namespace

bool CQSBookWebUploader::FindTempFolder() {
  temp_folder_ = KelGlobal().GetTempFolder();
  if (!temp_folder_.empty() && CreateFolder(temp_folder_) != FolderMade::kNo) return true;
  temp_folder_.clear();
  return false;
}

EPackResult CQSBookWebUploader::PackageArticle(IQSNode* node, ComPtr<IStream>& out) {
  // The node's fields and files as one state of the book; the view ends
  // before the pages are rewritten (the addresses the links lead to are
  // read then, once per run, a view per node).
  BeginEntryReads();
  WString title;
  if (Failed(node->GetTitle(&title))) title.clear();

  ComPtr<IUnknown> object;
  platform::HRESULT hr = node->GetArticle(object.Put());
  if (Failed(hr) || !object) {
    // The entry is skipped only when the article itself is missing; a
    // machine failure keeps it, and the text must not promise a skip.
    if (IsMachineFailure(hr)) {
      ReportSystemError(FormatText1(u"Failed to open node article. %1", title));
      return EPackResult::kRetryLater;
    }
    ReportSystemError(FormatText1(qs::host::kErrorNoArticle, title));
    return EPackResult::kSkip;
  }
  auto article = object.As<IQSArticle>();
  if (!article) {
    ReportSystemError(u"Failed to query interface IQSArticle!");
    return EPackResult::kSkip;
  }

  // The temporary folder is found and checked private once per run; when a
  // working folder cannot be made in it, it is found and checked again, as
  // it may have been removed since.
  const bool checked_before = !temp_folder_.empty();
  if (!checked_before && !FindTempFolder()) {
    ReportSystemError(u"Failed to get temporary folder");
    return EPackResult::kRetryLater;
  }
  WString guid;
  hr = node->GetNodeGUID(&guid);
  if (Failed(hr) || !IsSafeFolderName(guid)) {
    ReportSystemError(u"Failed to get NodeGUID");
    return IsMachineFailure(hr) ? EPackResult::kRetryLater : EPackResult::kSkip;
  }
  auto working_folder = [&] {
    WString f = temp_folder_ + guid;
    AppendBackslash(f);
    return f;
  };
  WString folder = working_folder();
  FolderMade made = CreateFolder(folder);
  if (made == FolderMade::kNo && checked_before) {
    if (!FindTempFolder()) {
      ReportSystemError(u"Failed to get temporary folder");
      return EPackResult::kRetryLater;
    }
    folder = working_folder();
    made = CreateFolder(folder);
  }
  if (made == FolderMade::kNo) {
    ReportSystemError(FormatText1(u"Failed to create folder: %1", folder));
    return EPackResult::kRetryLater;
  }
  // What an earlier failed attempt left here would be packed with this
  // article, files the user has since removed included. A folder made just
  // now holds nothing.
  if (made == FolderMade::kExisting) DeleteFolderContents(folder);

  const WString page_path = folder + u"index.html";
  hr = article->SaveHtmlForProcess(page_path);
  if (Failed(hr)) {
    ReportSystemError(FormatText2(qs::host::kErrorArticleNotSaved, title, page_path));
    return IsMachineFailure(hr) ? EPackResult::kRetryLater : EPackResult::kSkip;
  }

  EndEntryReads();
  std::vector<WString> files;
  FindFiles(folder, u"*.*", files, kFindSubfolders);
  if (files.size() < 2) {
    ReportSystemError(qs::host::kErrorTooFewArticleFiles);
    return EPackResult::kSkip;
  }

  // An article's archive is built in memory: it is a few tens of kilobytes
  // where an attachment may be hundreds of megabytes, and goes out from
  // memory anyway.
  CKelZipStream zip(CKelZipStream::Backing::kMemory);
  if (!zip.Create()) {
    ReportSystemError(u"Failed to open article stream!");
    return EPackResult::kRetryLater;
  }
  for (const WString& file : files) {
    const bool top = IsDirectlyIn(file, folder);
    WString name = ExtractFileName(file);
    if (!top) name = u"index_files\\" + name;
    // A page that cannot be read or parsed goes in as the desktop
    // application wrote it.
    std::string page;
    const bool rewritten = IsPage(file) && RewritePageFile(node, file, top, &page);
    const bool added = rewritten ? zip.ZipFile().AddAsNewFile(name, page.data(), page.size())
                                 : zip.ZipFile().AddFile(name, file);
    if (!added) {
      ReportSystemError(FormatText1(qs::host::kErrorFileNotPacked, file));
      return AddFailureKind(zip.ZipFile().LastFailure());
    }
  }
  if (!zip.GetData(out.Put())) {
    ReportSystemError(u"Failed to close zip file!");
    return EPackResult::kRetryLater;
  }

  DeleteFolderContents(folder);
  RemoveFolder(folder);
  return EPackResult::kPacked;
}

bool CQSBookWebUploader::RewritePage(IQSNode* node, const WString& text, bool top_folder, WString* page) {
  top_folder_ = top_folder;
  current_node_ = ComPtr<IQSNode>(node);
  CKelHTMLParser parser(text, this);
  if (!KelHTMLParseText(HTMLGetSentence, text.c_str(), &parser)) return false;
  *page = WString(parser.GetHtml());
  return true;
}

bool CQSBookWebUploader::RewritePageFile(IQSNode* node, const WString& path, bool top_folder, std::string* bytes) {
  WString text, page;
  if (!LoadTextFile(path, text) || !RewritePage(node, text, top_folder, &page)) return false;
  *bytes = Utf8TextFileBytes(SaveHtmlAsUtf8(page).c_str());
  return true;
}

EPackResult CQSBookWebUploader::PackageAttachment(IQSAttachment* attachment, int32_t data_id,
                                                  ComPtr<IStream>& out) {
  // The largest blocks of a run come next: the attachment's bytes and its
  // compressed output, then the archive and the request body. What the
  // preparation and the pages before left freed is scattered over the heap
  // between blocks still in use, so the C library keeps it (about 100 MB
  // after a book with a page of several megabytes); it goes back to the
  // system first, or it would add to this entry's peak.
  ::malloc_trim(0);
  ComPtr<IStream> bytes = platform::NewMemStream();
  if (!bytes) {
    ReportSystemError(u"Failed to create stream");
    return EPackResult::kRetryLater;
  }
  // A partly written attachment would go out with a matching md5 and its
  // entry be deleted. An attachment deleted since it was looked up is gone
  // like one that was never found; a machine failure keeps the entry.
  platform::HRESULT hr = attachment->SaveToStream(bytes.Get());
  // The bytes are here: the deflate needs the book no more.
  EndEntryReads();
  if (Failed(hr)) {
    ReportSystemError(u"Failed to save attachment to stream");
    return IsMachineFailure(hr) ? EPackResult::kRetryLater : EPackResult::kSkip;
  }
  CKelZipStream zip;
  if (!zip.Create()) {
    ReportSystemError(u"Failed to create zip stream");
    return EPackResult::kRetryLater;
  }
  uint64_t size = 0;
  bytes->GetSize(&size);
  const WString name = IntToText(data_id);
  // An empty attachment still goes out, as an archive with one empty entry:
  // refusing it would stop every later entry of the book behind it until
  // the user changed the file.
  bool added = size == 0 ? zip.ZipFile().AddEmptyEntry(name) : AddStreamToZip(bytes.Get(), &zip, name);
  if (!added) {
    ReportSystemError(u"Failed to compress attachment");
    return EPackResult::kRetryLater;
  }
  // The plain bytes go before the archive is loaded: a large attachment
  // and its archive would otherwise be in memory together.
  bytes.Reset();
  out = platform::NewMemStream();
  if (!out || !zip.GetData(out.Get())) {
    ReportSystemError(u"Failed to get compressed attachment data");
    return EPackResult::kRetryLater;
  }
  return EPackResult::kPacked;
}
