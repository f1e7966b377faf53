// libFuzzer target for reading the status of a server reply
// (ParseStatusBlock). The input is the reply as UTF-8. Checked on every
// input: a status is found exactly when both markers are there in order; a
// found status is non-empty, trimmed, shorter than the reply and part of it,
// holds no end marker; and the same reply with text around it gives the
// same status, since only the first block counts.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/wide.h"
#include "uploader/qs_book_web_uploader.h"

namespace {

using platform::WString;

constexpr char16_t kBegin[] = u"<!--QSStatusBegin";
constexpr char16_t kEnd[] = u"QSStatusEnd-->";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const WString reply = platform::Utf8ToWide(qs::fuzz::AsChars(data, size));
  WString status;
  const bool found = ParseStatusBlock(reply, status);

  const size_t begin = platform::FindNoCase(reply, kBegin);
  const size_t end = begin == WString::npos ? WString::npos
                                            : platform::FindNoCase(reply, kEnd, begin + std::size(kBegin) - 1);
  if (!found) {
    // Either a marker is missing, or only white space stands between them.
    if (end != WString::npos)
      QS_FUZZ_CHECK(platform::TrimWhiteSpace(platform::WStringView(reply).substr(
                                                 begin + std::size(kBegin) - 1, end - begin - std::size(kBegin) + 1))
                        .empty());
    return 0;
  }
  QS_FUZZ_CHECK(end != WString::npos);
  QS_FUZZ_CHECK(!status.empty() && status.size() < reply.size());
  QS_FUZZ_CHECK(!platform::IsWhiteSpace(status.front()) && !platform::IsWhiteSpace(status.back()));
  QS_FUZZ_CHECK(reply.find(status) != WString::npos);
  QS_FUZZ_CHECK(platform::FindNoCase(status, kEnd) == WString::npos);

  WString again;
  QS_FUZZ_CHECK(ParseStatusBlock(u"<html>" + reply + u"<!--QSStatusBegin other QSStatusEnd-->", again));
  QS_FUZZ_CHECK(again == status);
  return 0;
}
