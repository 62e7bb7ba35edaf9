// 10,000 report lines cut into pages by the paginated document and drawn by the PDF renderer,
// against cairo drawing the same characters at the same places alone. Both sides produce the
// whole PDF in memory; samples alternate sides. Goal: ours / cairo alone <= 1.5.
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

constexpr int kLines = 10000;
constexpr int kSamples = 11;
constexpr int kResolution = 300;
// A line pitch of six lines an inch at 300 pixels an inch.
constexpr double kLinePixels = 50;

std::vector<std::string> ReportLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%06d  Иванов Иван Иванович   %10.2f  %s", i, i * 17.25,
                  i % 7 == 0 ? "итог" : "запись");
    lines.push_back(core::Utf8ToOem(line));
  }
  return lines;
}

// The owner of the document: each written line goes to the page, "#FFD#" turns the page.
class tPagesOwner : public core::TObject {
 public:
  tPagesOwner()
      : doc(print::grTAbsDoc::tPageEvent(),
            print::grTAbsDoc::tWriteString::Of<&tPagesOwner::OnWrite>(this)) {}
  void OnWrite(std::string_view text) {
    if (text.starts_with(print::kPageSeparator)) {
      pages.EndPage();
      line = 0;
      return;
    }
    if (text.ends_with("\r\n")) text.remove_suffix(2);
    pages.TextOut(150, 150 + line * kLinePixels, font, text);
    ++line;
  }
  print::tPdfPages pages{kResolution};
  print::tFontInfo font;
  print::grTAbsDoc doc;
  int line = 0;
};

size_t Ours(const std::vector<std::string>& lines) {
  tPagesOwner owner;
  owner.doc.Activate();
  for (const std::string& line : lines) owner.doc.SetStrToCluster(line);
  owner.doc.Deactivate();
  return owner.pages.Finish().size();
}

cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

size_t CairoAlone(const std::vector<std::string>& lines) {
  std::string pdf;
  const double width = 210 * 72 / 25.4, height = 297 * 72 / 25.4;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Collect, &pdf, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, 72.0 / kResolution, 72.0 / kResolution);
  cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 38);
  cairo_font_extents_t extents;
  cairo_font_extents(cr, &extents);
  int line = 0;
  for (const std::string& text : lines) {
    if (line == 64) {
      cairo_show_page(cr);
      line = 0;
    }
    const std::string utf8 = core::OemToUtf8(text);
    size_t at = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      // One character per cell, as the renderer draws fixed-pitch text.
      const size_t bytes = (static_cast<unsigned char>(utf8[at]) & 0x80) ? 2 : 1;
      const std::string one = utf8.substr(at, bytes);
      at += bytes;
      cairo_move_to(cr, 150 + std::llround(30.0L * i), 150 + line * kLinePixels + extents.ascent);
      cairo_show_text(cr, one.c_str());
    }
    ++line;
  }
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return pdf.size();
}

}  // namespace

int main() {
  const std::vector<std::string> lines = ReportLines();
  bench::Pair pair;
  size_t ours_bytes = 0, theirs_bytes = 0;
  // One warm-up of each side: the faces are loaded once per process on both.
  Ours(lines);
  CairoAlone(lines);
  for (int i = 0; i < kSamples; ++i) {
    double ours_us = 0, theirs_us = 0;
    const auto time_ours = [&] {
      const double start = bench::Micros();
      ours_bytes = Ours(lines);
      ours_us = bench::Micros() - start;
    };
    const auto time_theirs = [&] {
      const double start = bench::Micros();
      theirs_bytes = CairoAlone(lines);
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
  std::printf("load: %s\n", bench::LoadAverage().c_str());
  std::printf("ours: %s us, PDF %zu bytes; cairo alone: %s us, PDF %zu bytes\n",
              pair.ours.Text("%.0f").c_str(), ours_bytes, pair.theirs.Text("%.0f").c_str(),
              theirs_bytes);
  bench::Goals goals("10,000 lines to PDF: document and renderer / cairo alone");
  goals.Add("ratio", pair.ratio, 1.5);
  goals.Print();
  print::ReleaseDrawingCaches();
  return 0;
}
