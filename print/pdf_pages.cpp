#include "print/pdf_pages.h"

#include <cairo/cairo-pdf.h>
#include <cairo/cairo.h>

#include <cmath>

#include "platform/platform.h"

namespace print {

struct tPdfPages::tCairo {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
};

namespace {

cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

constexpr double kPointsPerMm = 72.0 / 25.4;

}  // namespace

tPdfPages::tPdfPages(int32_t resolution) : resolution_(resolution > 0 ? resolution : 300) {}

tPdfPages::~tPdfPages() {
  if (cairo_ != nullptr) {
    cairo_destroy(cairo_->cr);
    cairo_surface_destroy(cairo_->surface);
    delete cairo_;
  }
}

void tPdfPages::StartPage(uint8_t orientation) {
  if (page_open_) EndPage();
  const bool landscape = orientation != 0;
  const double width = (landscape ? kA4HeightMm : kA4WidthMm) * kPointsPerMm;
  const double height = (landscape ? kA4WidthMm : kA4HeightMm) * kPointsPerMm;
  if (cairo_ == nullptr) {
    cairo_ = new tCairo;
    cairo_->surface = cairo_pdf_surface_create_for_stream(Collect, &pdf_, width, height);
    cairo_->cr = cairo_create(cairo_->surface);
  } else {
    cairo_pdf_surface_set_size(cairo_->surface, width, height);
  }
  cairo_identity_matrix(cairo_->cr);
  // Device pixels: points are 1/72 inch.
  cairo_scale(cairo_->cr, 72.0 / resolution_, 72.0 / resolution_);
  page_open_ = true;
  ++pages_;
}

void tPdfPages::TextOut(double x, double y, const tFontInfo& given, std::string_view text) {
  if (!page_open_) StartPage(0);
  tFontInfo font = given;
  font.ResX = font.ResY = resolution_;
  cairo_t* cr = cairo_->cr;
  const uint32_t color = font.Color;
  cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                       ((color >> 16) & 0xFF) / 255.0);
  const bool fixed = !(font.Attrs & kAttrProportional) && font.Angle == 0;
  const long double advance = font.GetCharSizeX();
  size_t at = 0;
  while (at < text.size()) {
    // A run of text or of pseudo-graphic characters: each has its own font.
    const bool lines = IsPseudoGraphic(static_cast<unsigned char>(text[at]));
    size_t end = at;
    while (end < text.size() && IsPseudoGraphic(static_cast<unsigned char>(text[end])) == lines) {
      ++end;
    }
    const tFontRequest request = SelectFont(font, lines);
    cairo_select_font_face(cr, core::OemToUtf8(DrawnFace(request.Face)).c_str(),
                           request.Italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           request.Weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD
                                                 : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, std::abs(request.Height));
    cairo_font_extents_t extents;
    cairo_font_extents(cr, &extents);
    for (size_t i = at; i < end; ++i) {
      // Byte 255 is a blank.
      std::string one(1, text[i] == '\xFF' ? ' ' : text[i]);
      const double cx = fixed ? x + std::llround(advance * static_cast<long double>(i)) : x;
      cairo_move_to(cr, cx, y + extents.ascent);
      cairo_show_text(cr, core::OemToUtf8(one).c_str());
      if (!fixed) {
        cairo_text_extents_t run;
        cairo_text_extents(cr, core::OemToUtf8(one).c_str(), &run);
        x += run.x_advance;
      }
    }
    at = end;
  }
}

void tPdfPages::DrawPicture(const core::TRect& box, const tBitmap& picture, int32_t angle) {
  if (!page_open_) StartPage(0);
  if (picture.Width < 1 || picture.Height < 1) return;
  cairo_surface_t* image =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.Width, picture.Height);
  const int stride = cairo_image_surface_get_stride(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  cairo_surface_flush(image);
  for (int32_t y = 0; y < picture.Height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
    for (int32_t x = 0; x < picture.Width; ++x) row[x] = picture.At(x, y);
  }
  cairo_surface_mark_dirty(image);
  const core::TRect corners = PictureCorners(box, angle);
  cairo_t* cr = cairo_->cr;
  cairo_save(cr);
  cairo_translate(cr, corners.left, corners.top);
  // Corners the wrong way round turn the picture over.
  cairo_scale(cr, double(corners.right - corners.left) / picture.Width,
              double(corners.bottom - corners.top) / picture.Height);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
}

void tPdfPages::EndPage() {
  if (!page_open_) return;
  cairo_show_page(cairo_->cr);
  page_open_ = false;
}

std::string tPdfPages::Finish() {
  if (cairo_ == nullptr) return std::string();
  EndPage();
  cairo_surface_finish(cairo_->surface);
  return pdf_;
}

void ReleaseDrawingCaches() {
  cairo_debug_reset_static_data();
  platform::ReleaseFontCaches();
}

}  // namespace print
