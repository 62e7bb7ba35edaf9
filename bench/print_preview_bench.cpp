// The preview and graphic printing of a long report.
// 1. The first preview page of a 500-page report against that of a 1-page report: pages are
//    drawn on demand, so the first one costs about the same. Goal: ratio <= 2.
// 2. Graphic printing of the 500 pages (markup laid out by the parser on the printer's pages,
//    the PDF made whole in memory) against cairo drawing the same characters at the same
//    places alone. Goal: ratio <= 1.5.
// Samples alternate sides.
#include <cairo/cairo-pdf.h>
#include <cairo/cairo.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/code_pages.h"
#include "print/print.h"

namespace {

// 70 lines of 50 pixels take 3,500 of the roughly 3,508 pixels of an A4 page at 300 an inch; a
// 71st would not fit.
constexpr int kLinesPerPage = 70;  // 1/6 inch lines on A4
constexpr int kPages = 500;
constexpr int kSamples = 11;
constexpr int kResolution = 300;
constexpr double kLinePixels = 50;

// Lines without terminators, in the one-byte OEM code page, so that size() of a line is its number
// of characters; CairoAlone depends on this. The buffer is filled in UTF-8, where Cyrillic letters
// take two bytes: the longest line needs 73 bytes and the final zero.
std::vector<std::string> ReportLines(int pages) {
  std::vector<std::string> lines;
  for (int i = 0; i < pages * kLinesPerPage; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%06d  Иванов Иван Иванович   %10.2f  %s", i, i * 17.25,
                  i % 7 == 0 ? "итог" : "запись");
    lines.push_back(core::Utf8ToOem(line));
  }
  return lines;
}

// The whole report is handed over but just one page is asked for, so any cost that grows with the
// report's length shows up in the ratio. The printer is declared first because the pages are built
// on it and must go before it.
size_t FirstPreviewPage(const std::vector<std::string>& lines) {
  print::TPrinter printer;
  print::tPreviewPages pages(printer);
  pages.SetLines(lines);
  pages.DrawUpTo(1);
  return pages.Pages().front()->Texts.size();
}

// A spooler that keeps the job's bytes in memory.
class tMemoryBackEnd : public print::tPdfBackEnd {
 public:
  // Offers a single queue that is also the default, so no real spooler is needed.
  bool ListQueues(std::vector<std::string>* queues, std::string* default_queue) override {
    *queues = {"lp"};
    *default_queue = "lp";
    return true;
  }
  size_t bytes = 0;

 private:
  bool Open(const std::string&, const std::string&, bool) override { return true; }
  // Adds up the length only; the data itself is dropped, as in Collect on the cairo side.
  bool Send(std::string_view data) override {
    bytes += data.size();
    return true;
  }
  bool Close() override { return true; }
  bool Drop() override { return true; }
};

// Prints the whole markup as one job. The back end is declared first and so outlives the scope and
// the target that point to it; being new for each call, it counts from zero. The total is read
// after CloseImport, so that what is sent on closing counts too.
size_t GraphicPrinting(const std::string& text) {
  tMemoryBackEnd back_end;
  print::tScopedPrinterBackEnd scoped(&back_end);
  print::tLazerPrinterExport target(nullptr, &back_end);
  target.PrepareForImport(nullptr);
  target.ImportChar(text);
  target.CloseImport(0, 0);
  return back_end.bytes;
}

cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
  *static_cast<size_t*>(closure) += length;
  (void)data;
  return CAIRO_STATUS_SUCCESS;
}

size_t CairoAlone(const std::vector<std::string>& lines) {
  size_t bytes = 0;
  const double width = 210 * 72 / 25.4, height = 297 * 72 / 25.4;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Collect, &bytes, width, height);
  cairo_t* cr = cairo_create(surface);
  // Makes one user unit a pixel at 300 an inch: the scale is 0.24, so the 50-pixel line pitch
  // comes to 12 points.
  cairo_scale(cr, 72.0 / kResolution, 72.0 / kResolution);
  cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 38);
  cairo_font_extents_t extents;
  // Must follow the choice of face and size, on which the ascent depends. Cairo places text by its
  // baseline, so the ascent is added below to put the top of each line at a multiple of 50.
  cairo_font_extents(cr, &extents);
  int line = 0;
  for (const std::string& text : lines) {
    // Turned before a line is drawn, not after the 70th, so a full last page is not followed by a
    // blank one: 35,000 lines give 499 turns here and the last page after the loop.
    if (line == kLinesPerPage) {
      cairo_show_page(cr);
      line = 0;
    }
    const std::string utf8 = core::OemToUtf8(text);
    size_t at = 0;
    // i counts cells and at counts UTF-8 bytes. After "000000  " both are 8; the first Cyrillic
    // letter goes to x = 240 and moves at to 10. Only one-byte and two-byte characters are
    // handled, which covers what ReportLines makes.
    for (size_t i = 0; i < text.size(); ++i) {
      const size_t n = (static_cast<unsigned char>(utf8[at]) & 0x80) ? 2 : 1;
      const std::string one = utf8.substr(at, n);
      at += n;
      cairo_move_to(cr, std::llround(30.0L * i), line * kLinePixels + extents.ascent);
      cairo_show_text(cr, one.c_str());
    }
    ++line;
  }
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing the surface sends the rest of the PDF through Collect, so bytes is complete only
  // after this.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return bytes;
}

// Runs each side once untimed, then 11 times timed. Even samples start with ours, so it goes first
// in 6 and second in 5; the pair gets the times in the same order either way.
template <class Ours, class Theirs>
bench::Pair Measure(Ours ours, Theirs theirs) {
  bench::Pair pair;
  ours();
  theirs();
  for (int i = 0; i < kSamples; ++i) {
    double ours_us = 0, theirs_us = 0;
    const auto time_ours = [&] {
      const double start = bench::Micros();
      ours();
      ours_us = bench::Micros() - start;
    };
    const auto time_theirs = [&] {
      const double start = bench::Micros();
      theirs();
      theirs_us = bench::Micros() - start;
    };
    if (i % 2 == 0) {
      time_ours();
      time_theirs();
    } else {
      time_theirs();
      time_ours();
    }
    pair.Add(ours_us, theirs_us);
  }
  return pair;
}

}  // namespace

int main() {
  const std::vector<std::string> long_report = ReportLines(kPages);
  const std::vector<std::string> short_report = ReportLines(1);
  std::string text;
  // The parser needs the line ends put back, while cairo gets the bare lines and has no
  // terminators to draw.
  for (const std::string& line : long_report) text += line + "\r\n";
  std::printf("load: %s\n", bench::LoadAverage().c_str());

  // Here "ours" is the long report and "theirs" the short one, both through the same preview code.
  const bench::Pair preview =
      Measure([&] { FirstPreviewPage(long_report); }, [&] { FirstPreviewPage(short_report); });
  std::printf("first preview page: 500 pages %s us; 1 page %s us\n",
              preview.ours.Text("%.0f").c_str(), preview.theirs.Text("%.0f").c_str());
  const bench::Pair printing =
      Measure([&] { GraphicPrinting(text); }, [&] { CairoAlone(long_report); });
  std::printf("500 pages: graphic printing %s us; cairo alone %s us\n",
              printing.ours.Text("%.0f").c_str(), printing.theirs.Text("%.0f").c_str());

  bench::Goals goals("the preview's first page and graphic printing");
  goals.Add("first page, 500 / 1 pages", preview.ratio, 2);
  goals.Add("graphic printing / cairo alone", printing.ratio, 1.5);
  goals.Print();
  // Called after both measurements, so that no sample has to fill the caches again.
  print::ReleaseDrawingCaches();
  return 0;
}
