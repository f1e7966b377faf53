// The boundary rule and template filling of multipart bodies.
#include "http/multipart_format.h"

#include "crypto/md5.h"
#include "util/text_utils.h"

namespace {

platform::WString ReplaceAll(platform::WString text, platform::WStringView from, platform::WStringView to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != platform::WString::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

}  // namespace

platform::WString MakeMultipartBoundary() {
  return platform::WString(kMultipartBoundaryPrefix) + Md5TextOfString(NewGuidText());
}

platform::WString FillMultipartTemplate(platform::WStringView format, platform::WStringView p1,
                                        platform::WStringView p2, platform::WStringView p3) {
  platform::WString text = ReplaceAll(platform::WString(format), u"%1", p1);
  text = ReplaceAll(std::move(text), u"%2", p2);
  return ReplaceAll(std::move(text), u"%3", p3);
}
