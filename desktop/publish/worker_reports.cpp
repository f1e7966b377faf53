// The worker's skip warnings and the reasons behind them (see
// worker_reports.h).
#include "desktop/publish/worker_reports.h"

#include <string_view>

#include "host/qs_worker_channel.h"
#include "platform/wide.h"

namespace qs::desktop {

namespace {

struct Hint {
  const char16_t* worker_text;  // as the worker writes it; a format up to its first '%'
  const char* hint;
};

constexpr Hint kHints[] = {
    {host::kErrorTooFewArticleFiles,
     "the article is index.html alone; the worker sends an article only with at least one file beside the page"},
    {host::kSkipNodeGone, "the node was deleted before its article was sent"},
    {host::kSkipAttachmentGone, "the attachment was deleted before it was sent"},
    {host::kSkipArticleEmpty, "the article packed to nothing"},
    {host::kErrorNoArticle, "the node has no article"},
    {host::kErrorArticleNotSaved, "the article could not be written out for packing"},
    {host::kErrorFileNotPacked, "a file of the article could not be packed"},
};

// Whether `text` (a report as the desktop side reads it, in UTF-8) holds the
// worker's `worker_text`, whose arguments are left out: the words before
// its first '%'.
bool Holds(const std::string& text, const char16_t* worker_text) {
  std::u16string_view words(worker_text);
  words = words.substr(0, words.find(u'%'));
  return text.find(platform::WideToUtf8(words)) != std::string::npos;
}

}  // namespace

bool IsSkipWarning(const std::string& text) {
  for (const char16_t* w : host::kSkipWarnings) {
    if (Holds(text, w)) return true;
  }
  return false;
}

std::string SkipHint(const std::string& reason) {
  for (const auto& h : kHints) {
    if (Holds(reason, h.worker_text)) return h.hint;
  }
  return {};
}

}  // namespace qs::desktop
