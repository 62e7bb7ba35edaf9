// A 1,000-page markup file laid out by the parser on the recording renderer (the calls kept
// per page and dropped at its end), as time per page. Each page: 60 lines of report text with
// attribute, margin and line-spacing commands and a pseudo-graphic frame line; pages end with
// "#FFD#". 11 samples; the figure is shown without a goal.
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "core/code_pages.h"
#include "print/print.h"

namespace {

constexpr int kPages = 1000;
constexpr int kLinesPerPage = 60;
constexpr int kSamples = 11;

std::string Markup() {
  std::string text;
  for (int page = 0; page < kPages; ++page) {
    text += "#D08##LFT2#" + core::Utf8ToOem("Ведомость, страница ") + std::to_string(page + 1) + "\r\n";
    text += "\xDA" + std::string(70, '\xC4') + "\xBF\r\n";
    for (int line = 0; line < kLinesPerPage; ++line) {
      char row[96];
      std::snprintf(row, sizeof row, "%06d  %s  %10.2f  ", page * kLinesPerPage + line,
                    line % 5 == 0 ? "#DBL#Итог#CDB#" : "Запись", line * 17.25);
      text += "\xB3" + core::Utf8ToOem(row) + (line % 9 == 0 ? "#UDL#x#CUD#" : "") + "\r\n";
    }
    text += "#FFD#";
  }
  return text;
}

double Run(const std::string& text, int* pages) {
  auto owned = std::make_unique<print::tRecordingRender>();
  print::tRecordingRender* render = owned.get();
  print::TPrintParser parser(std::move(owned));
  const double start = bench::Micros();
  *pages = print::LayoutMarkup(parser, text, nullptr, [render](int32_t) { render->Events.clear(); });
  return bench::Micros() - start;
}

}  // namespace

int main() {
  const std::string text = Markup();
  int pages = 0;
  Run(text, &pages);  // warm-up
  bench::Samples per_page;
  for (int i = 0; i < kSamples; ++i) per_page.Add(Run(text, &pages) / pages);
  std::printf("load: %s\n", bench::LoadAverage().c_str());
  std::printf("markup of %d pages (%zu bytes): %s us a page\n", pages, text.size(),
              per_page.Text("%.1f").c_str());
  return pages == kPages ? 0 : 1;
}
