// The engine object itself, its messages to the user, the reading of the
// book's web-share settings, the server-list check, the login and the
// evaluation of every server reply.
#include <algorithm>
#include <limits>

#include "crypto/password.h"
#include "platform/urlmon.h"
#include "platform/wide.h"
#include "http/form_data.h"
#include "i18n/string_table.h"
#include "i18n/translations.h"
#include "serverlist/server_list.h"
#include "uploader/qs_book_web_uploader.h"
#include "host/server_list_url.h"
#include "util/kel_global.h"
#include "util/text_utils.h"

using platform::ComPtr;
using platform::WString;
using platform::WStringView;
using namespace qs::host;

namespace {

// The login's user agent; the server may tell uploaders apart by it.
constexpr char16_t kUserAgent[] = u"QSWebBookUploaderHttpServer";
constexpr char16_t kLoginPath[] = u"/qsweb/api/login.jsp";
constexpr char16_t kStatusBegin[] = u"<!--QSStatusBegin";
constexpr char16_t kStatusEnd[] = u"QSStatusEnd-->";

// A server's status text is shown to the user and logged as it comes; a
// broken or hostile server could otherwise fill the window and the log
// with one reply. A real status is a short sentence.
constexpr size_t kShownStatusLimit = 1024;

WString ShownStatus(const WString& status) {
  if (status.size() <= kShownStatusLimit) return status;
  size_t n = kShownStatusLimit;
  // Never leave half of a surrogate pair at the cut.
  if (status[n - 1] >= 0xD800 && status[n - 1] <= 0xDBFF) --n;
  return status.substr(0, n) + u"...";
}

}  // namespace

CQSBookWebUploader::CQSBookWebUploader(IQSBook* book, IQSBookWebUploaderEvents* events)
    : book_(book), events_(events) {}

CQSBookWebUploader::~CQSBookWebUploader() {
  // The reverse of the fields: the map, the node, the texts, the channel,
  // the second book interface and the book; the session closes last.
  url_map_.clear();
  current_node_.Reset();
  password_.Wipe();
  proxy_password_.Wipe();
  events_.Reset();
  book2_.Reset();
  book_.Reset();
  server_.Close();
}

platform::HRESULT CQSBookWebUploader::QueryInterface(const platform::IID& iid, void** out) {
  if (!out) return platform::E_POINTER;
  *out = nullptr;
  if (iid != platform::IID_IUnknown) return platform::E_NOINTERFACE;
  *out = static_cast<IKelHttpWriteFileProgress*>(this);
  AddRef();
  return platform::S_OK;
}

uint32_t CQSBookWebUploader::AddRef() { return refs_.Add(); }
uint32_t CQSBookWebUploader::Release() { return refs_.Sub(); }

int32_t CQSBookWebUploader::OnWriteFileProgress(uint32_t sent, uint32_t total) {
  EndEntryReads();
  events_->OnDetailProgress(static_cast<int32_t>(sent), static_cast<int32_t>(total));
  return 0;
}

bool CQSBookWebUploader::IsCanceled() {
  if (!canceled_) canceled_ = events_->IsCanceled();
  return canceled_;
}

// --- Messages ----------------------------------------------------------------

void CQSBookWebUploader::BeginEntryReads() {
  if (!entry_reads_) entry_reads_.emplace(book_);
}

void CQSBookWebUploader::EndEntryReads() { entry_reads_.reset(); }

void CQSBookWebUploader::ReportStatus(uint32_t string_id) {
  EndEntryReads();
  events_->OnStatus(LoadTranslatedString(string_id));
}

void CQSBookWebUploader::ReportSystemError(WStringView text) {
  EndEntryReads();
  KelWriteLog(WString(text));
  events_->OnError(FormatTranslatedString(IDS_SYSTEM_ERROR, text));
}

void CQSBookWebUploader::ReportNetworkError(WStringView text) {
  EndEntryReads();
  KelWriteLog(WString(text));
  events_->OnError(FormatTranslatedString(IDS_NETWORK_ERROR, text));
}

void CQSBookWebUploader::ReportWarning(WStringView text) {
  EndEntryReads();
  KelWriteLog(WString(text));
  events_->OnWarning(FormatTranslatedString(IDS_SYSTEM_WARNING, text));
}

// --- Settings ----------------------------------------------------------------

bool CQSBookWebUploader::GetParamValue(WStringView name, WString& value) {
  if (!book2_) {
    ReportSystemError(FormatText1(u"Failed to get param: %1", name));
    return false;
  }
  WString read;
  if (platform::Failed(book_->GetParam(WString(name), value, &read))) {
    ReportSystemError(FormatText1(u"Failed to get book settings: %1", name));
    ReportSystemError(FormatText1(u"Failed to get param: %1", name));
    return false;
  }
  value = std::move(read);
  return true;
}

bool CQSBookWebUploader::GetRequiredParamValue(WStringView name, WString& value) {
  if (!GetParamValue(name, value)) return false;
  if (value.empty()) {
    ReportSystemError(FormatText1(u"Failed to get param: %1, Value is null", name));
    return false;
  }
  return true;
}

bool CQSBookWebUploader::GetPortParam() {
  WString value = IntToText(port_);
  if (!GetParamValue(u"HostPort", value)) return false;
  port_ = platform::WcsToL(value, 10);
  // Only the plain decimal text of the number passes ("081", "+81", " 81"
  // and "81x" do not). A port outside 1-65535 would reach the connection
  // as its low 16 bits ("65616" as 80), sending the password to a port
  // nobody configured.
  return value == IntToText(port_) && port_ >= 1 && port_ <= 65535;
}

bool CQSBookWebUploader::InitParams() {
  ReportStatus(IDS_INITIALIZING);

  book2_ = book_.As<IQSBook2>();
  if (!book2_) {
    ReportSystemError(u"Failed to get IQSBook2");
    return false;
  }
  if (!GetRequiredParamValue(u"Host", host_)) return false;
  if (!GetPortParam()) return false;
  if (!GetParamValue(u"ProxyServer", proxy_server_)) return false;
  // The stored values are ciphertext; only what they decrypt to is secret,
  // and it lives only in secrets.
  WString stored;
  if (!GetParamValue(u"ProxyPassword", stored)) return false;
  proxy_password_ = DecryptStoredPassword(stored);

  if (!GetRequiredParamValue(u"UserName", user_name_)) return false;
  stored.clear();
  if (!GetRequiredParamValue(u"Password", stored)) return false;
  password_ = DecryptStoredPassword(stored);
  if (password_.empty()) {
    ReportSystemError(u"Password is empty!");
    return false;
  }

  ReportStatus(IDS_CHECKING_HOST);
  if (!CQSBookWebUploaderServerList::IsHostInServerList(ServerListUrl(), host_)) {
    // A server that refused the list says why (a busy server, when to come
    // back): the user needs that more than the general text after it.
    std::string why = platform::UrlDownloadRefusal();
    if (!why.empty()) ReportNetworkError(platform::Utf8ToWide("Failed to download the server list: " + why));
    ReportSystemError(u"Failed to get server list, or the host is not in the server list!");
    return false;
  }

  if (!InitModificationLogs()) {
    ReportSystemError(u"Failed to Init Modification Logs!");
    return false;
  }
  if (IsCanceled()) return true;

  WString guid;
  if (platform::Failed(book2_->GetWebBookGUID(&guid))) {
    ReportSystemError(u"Failed to get WebBookGUID");
    return false;
  }
  if (guid.empty()) {
    ReportSystemError(u"WebBookGUID is empty!");
    return false;
  }
  web_book_guid_ = std::move(guid);
  return true;
}

// --- Login and replies -------------------------------------------------------

bool CQSBookWebUploader::Login() {
  ReportStatus(IDS_LOGIN);
  server_.Close();
  // The proxy strings only reach the session set-up; under the system's
  // preconfigured proxy settings they change nothing.
  server_.Init(kUserAgent, proxy_server_.c_str(), proxy_password_.c_str(), host_.c_str(),
               static_cast<uint16_t>(port_));
  if (!server_.Open()) {
    ReportNetworkError(FormatText2(u"Failed to connect to %1, port: %2", host_, IntToText(port_)));
    return false;
  }
  CKelHttpFormData form;
  form.AddField(u"method", u"login");
  form.AddField(u"user", user_name_);
  form.AddField(u"password", password_);
  bool ok = PostAndCheckStatus(kLoginPath, form);
  form.Wipe();
  if (ok) return true;
  server_.Close();
  return false;
}

bool CQSBookWebUploader::PostAndCheckStatus(WStringView path, CKelHttpFormDataBase& form) {
  WString reply;
  if (!server_.Request(path, form, reply, this)) {
    ReportNetworkError(u"Failed to send request!");
    return false;
  }
  WString status;
  if (!ParseStatusBlock(reply, status)) {
    ReportNetworkError(u"Failed to get status text!");
    return false;
  }
  if (platform::EqualsNoCase(status, u"OK")) return true;
  ReportNetworkError(ShownStatus(status));
  return false;
}

bool ParseStatusBlock(WStringView reply, WString& status) {
  size_t begin = platform::FindNoCase(reply, kStatusBegin);
  if (begin == WStringView::npos) return false;
  begin += std::char_traits<char16_t>::length(kStatusBegin);
  size_t end = platform::FindNoCase(reply, kStatusEnd, begin);
  if (end == WStringView::npos) return false;
  status = platform::TrimWhiteSpace(reply.substr(begin, end - begin));
  return !status.empty();
}
