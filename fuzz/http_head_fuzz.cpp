// libFuzzer target for how the reference server reads a request head and
// decides its body's framing: the input is the head as sent (the blank line
// is added when missing). Checked on every input that parses:
// - a head with a Transfer-Encoding field passes only when its codings,
//   all its fields taken in order, are exactly "chunked" (any case), on
//   HTTP/1.1, and its body is then read chunked; every other coding list
//   (a last coding that is not chunked, chunked twice, codings before it,
//   an empty one) is refused with 400 or 501, so no body can be read one
//   way here and another way by a proxy in front;
// - a head without one is never read as chunked;
// - an HTTP/1.1 head passes only with exactly one Host field;
// - refusals are only 400, 431 and 501.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "server/http/http_transport.h"

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The head's fields as (lower-case name, value), read independently of the
// parser: a parsed head's field lines are "name:value" with no space in
// the name.
struct QSFields {
  std::string version_line;
  std::vector<std::pair<std::string, std::string>> fields;
};
QSFields ReadFields(std::string_view head) {
  QSFields out;
  size_t end = head.find("\r\n\r\n");
  if (end != std::string_view::npos) head = head.substr(0, end + 2);
  size_t at = head.find("\r\n");
  out.version_line = std::string(head.substr(0, at));
  while (at != std::string_view::npos && at + 2 < head.size()) {
    size_t next = head.find("\r\n", at + 2);
    std::string_view line = head.substr(at + 2, next - at - 2);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      out.fields.emplace_back(Lower(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
    at = next;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string head(reinterpret_cast<const char*>(data), size);
  if (head.find("\r\n\r\n") == std::string::npos) head += "\r\n\r\n";
  qs::server::QSHeadCheck check = qs::server::CheckRequestHead(head);
  QS_FUZZ_CHECK(check.refusal == 0 || check.refusal == 400 || check.refusal == 431 || check.refusal == 501);
  if (!check.parsed) return 0;

  QSFields read = ReadFields(head);
  std::vector<std::string> codings;
  bool coded = false;
  int hosts = 0;
  for (const auto& [name, value] : read.fields) {
    if (name == "host") ++hosts;
    if (name != "transfer-encoding") continue;
    coded = true;
    std::string_view rest = value;
    for (;;) {
      size_t comma = rest.find(',');
      std::string_view item = Trim(rest.substr(0, comma));
      if (!item.empty()) codings.push_back(Lower(item));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  const bool http11 = read.version_line.size() >= 8 && read.version_line.substr(read.version_line.size() - 8) == "HTTP/1.1";
  if (check.refusal != 0) return 0;
  if (coded) {
    QS_FUZZ_CHECK(codings.size() == 1 && codings[0] == "chunked");
    QS_FUZZ_CHECK(check.chunked);
    QS_FUZZ_CHECK(http11);
  } else {
    QS_FUZZ_CHECK(!check.chunked);
  }
  if (http11) QS_FUZZ_CHECK(hosts == 1);
  return 0;
}
