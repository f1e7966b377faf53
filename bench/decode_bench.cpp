// Page decoding speed: DecodeHtmlBytes on a 1 MB page in UTF-8 and in
// GB2312, beside ICU's converter alone on the same bytes. The ratio between
// the two is the cost of finding the declaration and of the conversion
// protocol around the converter.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "util/charset.h"

namespace {

// A page of about 1 MB: a head with the declaration, then paragraphs of
// Chinese text with markup, as saved news pages look.
std::string MakeUtf8Page(const char* charset) {
  std::string page = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=";
  page += charset;
  page += "\"><title>\xE6\x96\xB0\xE9\x97\xBB</title></head><body>\n";
  const std::string paragraph =
      "<p class=\"text\">\xE5\xAD\x90\xE6\x9B\xB0\xEF\xBC\x9A\xE5\xAD\xA6\xE8\x80\x8C\xE6\x97\xB6\xE4\xB9\xA0\xE4\xB9"
      "\x8B\xEF\xBC\x8C\xE4\xB8\x8D\xE4\xBA\xA6\xE8\xAF\xB4\xE4\xB9\x8E\xEF\xBC\x9F\xE6\x9C\x89\xE6\x9C\x8B\xE8\x87\xAA"
      "\xE8\xBF\x9C\xE6\x96\xB9\xE6\x9D\xA5\xEF\xBC\x8C\xE4\xB8\x8D\xE4\xBA\xA6\xE4\xB9\x90\xE4\xB9\x8E\xEF\xBC\x9F "
      "<a href=\"http://www.example.com/2024/01/article.html\">link</a> 2024-01-01 12:00</p>\n";
  while (page.size() < (1u << 20)) page += paragraph;
  page += "</body></html>\n";
  return page;
}

std::string ToGb2312(const std::string& utf8) {
  platform::WString wide = BytesToText(utf8, 65001);
  return TextToBytes(wide, 936);
}

struct Pages {
  std::string utf8 = MakeUtf8Page("utf-8");
  std::string gb2312 = ToGb2312(MakeUtf8Page("gb2312"));
};

const Pages& GetPages() {
  static const Pages pages;
  return pages;
}

void DecodePage(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    platform::WString text = DecodeHtmlBytes(page);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

// The converter alone: an open converter, a buffer of one unit per byte,
// one call.
void RawIcu(benchmark::State& state, const std::string& page, const char* converter) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter, &err);
  if (U_FAILURE(err)) {
    state.SkipWithError("converter");
    return;
  }
  std::vector<UChar> out(page.size() + 1);
  for (auto _ : state) {
    err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()), page.data(),
                              static_cast<int32_t>(page.size()), &err);
    benchmark::DoNotOptimize(n);
  }
  ucnv_close(cnv);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

void BM_DecodeHtmlBytes_Utf8(benchmark::State& state) { DecodePage(state, GetPages().utf8); }
void BM_IcuConverter_Utf8(benchmark::State& state) { RawIcu(state, GetPages().utf8, "utf-8"); }
void BM_DecodeHtmlBytes_Gb2312(benchmark::State& state) { DecodePage(state, GetPages().gb2312); }
void BM_IcuConverter_Gb2312(benchmark::State& state) { RawIcu(state, GetPages().gb2312, "windows-936"); }

BENCHMARK(BM_DecodeHtmlBytes_Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuConverter_Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeHtmlBytes_Gb2312)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuConverter_Gb2312)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The ANSI code page plays no part for declared pages; fix it anyway so
  // runs on different machines compare.
  setenv("QUIRESTACK_ACP", "1252", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
