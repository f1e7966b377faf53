// The worker's skip warnings and the reasons behind them (see
// worker_reports.h).
#include "desktop/publish/worker_reports.h"

namespace qs::desktop {

namespace {

// The detail texts of the warnings after which the worker deletes the entry
// it could not send, exactly as it writes them.
constexpr const char* kSkipWarnings[] = {
    "Failed to get node by id, skip this node.",
    "Failed to get process article data",
    "Node article data is emmpty, skip this node.",
    "Failed to get attachment by id",
};

struct Hint {
  const char* detail;  // part of the worker's text
  const char* hint;
};

constexpr Hint kHints[] = {
    {"Failed to get article files!",
     "the article is index.html alone; the worker sends an article only with at least one file beside the page"},
    {"Failed to get node by id", "the node was deleted before its article was sent"},
    {"Failed to get attachment by id", "the attachment was deleted before it was sent"},
    {"Node article data is emmpty", "the article packed to nothing"},
    {"Failed to open node article", "the node has no article"},
    {"Failed to save html for process", "the article could not be written out for packing"},
    {"Failed to compress file", "a file of the article could not be packed"},
};

}  // namespace

bool IsSkipWarning(const std::string& text) {
  for (const char* w : kSkipWarnings) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

std::string SkipHint(const std::string& reason) {
  for (const auto& h : kHints) {
    if (reason.find(h.detail) != std::string::npos) return h.hint;
  }
  return {};
}

}  // namespace qs::desktop
