// The engine as the page parser's processor while an article is packed.
// Frames and whole script elements are left out of the published copy, and
// a link to another article of the same book is turned into a link to the
// folder where the server keeps that article: "../<guid>/", the target
// node's GUID in lower case without braces, beside the folder of the page's
// own article. A link names its target by the address the target was saved
// from, or by a scheme word of the desktop application ("quirestack://next"
// and the older "pagedrift://" forms) naming a neighbour in book order.
#include "html/html_char_buffer.h"
#include "html/html_tag_ops.h"
#include "uploader/qs_book_web_uploader.h"
#include "util/kel_global.h"
#include "util/text_utils.h"
#include "util/url.h"

using platform::ComPtr;
using platform::Failed;
using platform::IUnknown;
using platform::WString;
using namespace qs::host;

namespace {

// Anchors the desktop application points at its own resource folder are
// resolved by the server, not here.
constexpr char16_t kResourcePathMarker[] = u"%ResourceFilePath%/";

bool IsArticleNode(IQSNode* node) {
  int32_t type = 0;
  if (Failed(node->GetNodeType(&type))) type = 0;
  return type == kQSNodeTypeArticle;
}

// Leaves the tag out of the page: the parser writes nothing for an empty
// tag text.
void EmptyTag(CKelCharBuffer& tag) {
  if (tag.Data()) tag.Data()[0] = 0;
}

}  // namespace

void CQSBookWebUploader::OnFrame(CKelCharBuffer& tag) { EmptyTag(tag); }

void CQSBookWebUploader::OnScript(CKelCharBuffer& tag) { EmptyTag(tag); }

void CQSBookWebUploader::OnAnchor(CKelCharBuffer& tag) {
  if (tag.View().find(kResourcePathMarker) != platform::WStringView::npos) return;
  // Not zeroed: a read that succeeds always ends the text, and zeroing 8 KB
  // for every anchor of a page cost more than reading it.
  char16_t href[kKelAttributeValueCapacity];
  if (!GetAttributeValue(tag.Data(), u"HREF", href, kKelAttributeValueCapacity) || !href[0]) return;

  const WString fragment = GetFragment(href);
  const WString address_part = StripFragment(href);
  // A link within the page ("#top") has no address to resolve; it must
  // keep pointing into its own page.
  if (address_part.empty()) return;
  WString guid = ResolveLinkTarget(CKelURL(address_part).Text());
  if (guid.empty()) return;

  WString folder;
  for (char16_t c : guid)
    if (c != u'{' && c != u'}') folder += c;
  WString link = u"../" + platform::FoldText(folder) + u"/";
  if (!top_folder_) link = u"../" + link;
  if (!fragment.empty()) link += u"#" + fragment;
  SetHrefValue(tag, link);
}

WString CQSBookWebUploader::ResolveLinkTarget(const WString& address) {
  BuildArticleUrlMap();

  if (platform::StartsWithNoCase(address, u"pagedrift://") || platform::StartsWithNoCase(address, u"quirestack://")) {
    WString scheme = address;
    ReplaceNoCase(u"pagedrift://prior", scheme, u"quirestack://prev");
    ReplaceNoCase(u"quirestack://prior", scheme, u"quirestack://prev");
    ReplaceNoCase(u"pagedrift://", scheme, u"quirestack://");
    ComPtr<IQSNode> node;
    if (platform::StartsWithNoCase(scheme, u"quirestack://first"))
      node = FindArticleNode(EArticleWalk::kFirst);
    else if (platform::StartsWithNoCase(scheme, u"quirestack://last"))
      node = FindArticleNode(EArticleWalk::kLast);
    else if (platform::StartsWithNoCase(scheme, u"quirestack://prev"))
      node = FindArticleNode(EArticleWalk::kPrev);
    else if (platform::StartsWithNoCase(scheme, u"quirestack://next"))
      node = FindArticleNode(EArticleWalk::kNext);
    WString guid;
    if (node && Failed(node->GetNodeGUID(&guid))) guid.clear();
    return guid;
  }

  if (address.empty()) return WString();
  auto it = url_map_.find(address);
  return it == url_map_.end() ? WString() : it->second;
}

ComPtr<IQSNode> CQSBookWebUploader::FindArticleNode(EArticleWalk walk) {
  const bool forward = walk == EArticleWalk::kFirst || walk == EArticleWalk::kNext;
  auto step = [&](IUnknown* from, ComPtr<IUnknown>& to) {
    return forward ? book_->GetNextNode(from, to.Put()) : book_->GetPrevNode(from, to.Put());
  };

  ComPtr<IUnknown> at;
  platform::HRESULT hr = platform::E_FAIL;
  switch (walk) {
    case EArticleWalk::kFirst:
      hr = book_->GetFirstNode(at.Put());
      break;
    case EArticleWalk::kLast:
      hr = book_->GetLastNode(at.Put());
      break;
    case EArticleWalk::kPrev:
    case EArticleWalk::kNext:
      if (!current_node_) return nullptr;
      hr = step(current_node_.Get(), at);
      break;
  }
  while (!Failed(hr) && at) {
    auto node = at.As<IQSNode>();
    if (!node) return nullptr;
    if (IsArticleNode(node.Get())) return node;
    ComPtr<IUnknown> next;
    hr = step(at.Get(), next);
    at = std::move(next);
  }
  return nullptr;
}

bool CQSBookWebUploader::BuildArticleUrlMap() {
  if (url_map_built_) return true;
  // Set before the work, so a build that fails is not tried again for every
  // link of the run.
  url_map_built_ = true;
  KelWriteLog(u"InitRelativeArticleModificationLogs()");
  std::vector<ComPtr<IQSNode>> nodes;
  if (!GetAllNodes(nodes)) return false;
  const auto n = static_cast<int32_t>(nodes.size());
  for (int32_t i = 0; i < n; ++i) {
    IQSNode* node = nodes[i].Get();
    // A node's reads are one view, ended by its report.
    BeginEntryReads();
    if (IsArticleNode(node)) {
      WString url;
      if (Failed(node->GetURL(&url))) url.clear();
      WString key = CKelURL(StripFragment(url)).Text();
      // An article saved by hand has no source address; under the empty key
      // it would catch every link that has none either.
      if (!key.empty()) {
        WString guid;
        if (Failed(node->GetNodeGUID(&guid))) guid.clear();
        // Of two articles saved from one address the later one wins.
        url_map_[key] = std::move(guid);
      }
    }
    EndEntryReads();
    events_->OnDetailProgress(i + 1, n);
  }
  return true;
}
