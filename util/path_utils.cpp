// Path splitting as the Windows path splitter does it, on both separators.
#include "util/path_utils.h"

using platform::WString;
using platform::WStringView;

namespace {

struct SplitPath {
  WStringView drive, folder, name, ext;
};

bool Split(WStringView path, SplitPath* out) {
  if (!PathWithinLimits(path)) return false;
  SplitPath s;
  if (path.size() >= 2 && path[1] == u':') {
    s.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  size_t last_sep = WStringView::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsPathSeparator(path[i])) last_sep = i;
  }
  size_t name_at = last_sep == WStringView::npos ? 0 : last_sep + 1;
  s.folder = path.substr(0, name_at);
  WStringView file = path.substr(name_at);
  size_t dot = file.rfind(u'.');
  if (dot == WStringView::npos) {
    s.name = file;
  } else {
    s.name = file.substr(0, dot);
    s.ext = file.substr(dot);
  }
  *out = s;
  return true;
}

}  // namespace

bool PathWithinLimits(WStringView path) {
  size_t run = 0;
  for (char16_t c : path) {
    run = IsPathSeparator(c) ? 0 : run + 1;
    if (run > kMaxPathComponent) return false;
  }
  return true;
}

WString ExtractFolder(WStringView path) {
  SplitPath s;
  if (!Split(path, &s)) return {};
  WString r(s.drive);
  r += s.folder;
  return r;
}

WString ExtractFileName(WStringView path) {
  SplitPath s;
  if (!Split(path, &s)) return {};
  WString r(s.name);
  r += s.ext;
  return r;
}

WString ExtractFileExt(WStringView path) {
  SplitPath s;
  if (!Split(path, &s)) return {};
  return WString(s.ext);
}

void AppendBackslash(WString& text) {
  if (text.empty() || IsPathSeparator(text.back())) return;
  text += u'/';
}
