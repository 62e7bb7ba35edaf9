// Pages drawn with cairo into a PDF kept in memory, in device pixels of a given resolution;
// each page has its own size, so that portrait and landscape pages mix. Included by
// print/print.h.
#ifndef PRINT_PDF_PAGES_H_
#define PRINT_PDF_PAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/core.h"
#include "print/pictures.h"
#include "print/render.h"

namespace print {

// A4 in millimetres.
inline constexpr double kA4WidthMm = 210, kA4HeightMm = 297;

class tPdfPages {
 public:
  explicit tPdfPages(int32_t resolution = 300);
  ~tPdfPages();
  tPdfPages(const tPdfPages&) = delete;
  tPdfPages& operator=(const tPdfPages&) = delete;

  int32_t Resolution() const { return resolution_; }
  // An A4 page of the orientation (0 portrait, 1 landscape).
  void StartPage(uint8_t orientation);
  // CP866 text with its top left at (x, y) pixels; a fixed-pitch font puts each character in
  // its cell. Raises the missing-face message through SelectFont.
  void TextOut(double x, double y, const tFontInfo& font, std::string_view text);
  void DrawPicture(const core::TRect& box, const tBitmap& picture, int32_t angle);
  void EndPage();
  // The whole document; no page drawn gives an empty text.
  std::string Finish();
  int32_t Pages() const { return pages_; }

 private:
  struct tCairo;
  int32_t resolution_;
  int32_t pages_ = 0;
  bool page_open_ = false;
  std::string pdf_;
  tCairo* cairo_ = nullptr;
};

// Frees cairo's and fontconfig's caches of faces; only when no tPdfPages is alive.
void ReleaseDrawingCaches();

}  // namespace print

#endif  // PRINT_PDF_PAGES_H_
