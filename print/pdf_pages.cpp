/*
 * Draws text and pictures onto A4 pages through cairo and gathers the resulting PDF bytes in a
 * string. Cairo is reached through a table of function pointers bound at run time; starting a page
 * is the step that raises when the library is missing, and the later steps rely on that and take
 * the table unchecked. The first page creates the surface and its context, and later pages reuse
 * both with a new size. Drawing with no page open starts a portrait one. The bytes are complete
 * only after Finish has closed the surface, so it comes last.
 */
#include "print/pdf_pages.h"

#include <cairo/cairo-pdf.h>
#include <cairo/cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/format.h"
#include "platform/platform.h"

namespace print {

namespace {

// The drawing library is loaded with the first page drawn: most runs never draw one.
#define VT_CAIRO_FUNCTIONS(X)                                                                \
  X(cairo_create) X(cairo_debug_reset_static_data) X(cairo_destroy) X(cairo_font_extents)    \
  X(cairo_get_scaled_font) X(cairo_get_source) X(cairo_glyph_free)                           \
  X(cairo_identity_matrix) X(cairo_image_surface_create) X(cairo_scaled_font_text_to_glyphs)  \
  X(cairo_image_surface_get_data) X(cairo_image_surface_get_stride) X(cairo_move_to)         \
  X(cairo_paint) X(cairo_pattern_set_filter) X(cairo_pdf_surface_create_for_stream)          \
  X(cairo_pdf_surface_set_size) X(cairo_restore) X(cairo_save) X(cairo_scale)                \
  X(cairo_select_font_face) X(cairo_set_font_size) X(cairo_set_source_rgb)                   \
  X(cairo_set_source_surface) X(cairo_show_glyphs) X(cairo_show_page) X(cairo_show_text)    \
  X(cairo_surface_destroy)                                                                   \
  X(cairo_surface_finish) X(cairo_surface_flush) X(cairo_surface_mark_dirty)                 \
  X(cairo_text_extents) X(cairo_translate)

// The member types are taken from cairo's own declarations, so a call through the table is checked
// like a direct call. A cairo function newly used below has to be added to the list first.
struct tCairoApi {
#define VT_CAIRO_MEMBER(f) decltype(&::f) f = nullptr;
  VT_CAIRO_FUNCTIONS(VT_CAIRO_MEMBER)
#undef VT_CAIRO_MEMBER
};

// Stops at the first name that cannot be bound, which may leave the table half filled. LoadCairo
// therefore hands out the table only after a true answer.
bool Bind(void* library, tCairoApi* api) {
  if (library == nullptr) return false;
#define VT_CAIRO_BIND(f) \
  if (!platform::BindLibraryFunction(library, #f, &api->f)) return false;
  VT_CAIRO_FUNCTIONS(VT_CAIRO_BIND)
#undef VT_CAIRO_BIND
  return true;
}

const tCairoApi* LoadCairo() {
  // The initialiser of a local static runs once, even when several threads arrive together. A
  // failure is kept as well: after one null answer the library is not looked for again.
  static const tCairoApi* const api = []() -> const tCairoApi* {
    static tCairoApi loaded;
    return Bind(platform::SystemLibrary(VT_CAIRO_LIBRARY), &loaded) ? &loaded : nullptr;
  }();
  return api;
}

// The library for a page about to be drawn; a program without it cannot draw pages.
const tCairoApi& Cairo() {
  const tCairoApi* api = LoadCairo();
  if (api == nullptr)
    core::Raise(core::EError(core::Format("Библиотека вывода страниц %s не загружена.", VT_CAIRO_LIBRARY)));
  return *api;
}

}  // namespace

struct tPdfPages::tCairo {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
};

namespace {

// Cairo calls this with successive pieces of the document. The closure is the address of pdf_, so
// the tPdfPages object must stay where it is while the surface lives; its deleted copy operations
// help to keep that so.
cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// An inch is 72 points or 25.4 mm, so 210 mm becomes about 595.28 points and 297 mm about 841.89.
constexpr double kPointsPerMm = 72.0 / 25.4;

}  // namespace

// The resolution is a divisor in StartPage, so zero or a negative value falls back to 300.
tPdfPages::tPdfPages(int32_t resolution) : resolution_(resolution > 0 ? resolution : 300) {}

tPdfPages::~tPdfPages() {
  if (cairo_ != nullptr) {
    // Pages were begun: the library is loaded.
    const tCairoApi& api = *LoadCairo();
    // The context goes first, as it holds a reference to the surface. Destroying a surface that
    // was not finished still writes through Collect, which works because pdf_ outlives the body of
    // the destructor.
    api.cairo_destroy(cairo_->cr);
    api.cairo_surface_destroy(cairo_->surface);
    delete cairo_;
  }
}

void tPdfPages::StartPage(uint8_t orientation) {
  if (page_open_) EndPage();
  const tCairoApi& api = Cairo();
  const bool landscape = orientation != 0;
  const double width = (landscape ? kA4HeightMm : kA4WidthMm) * kPointsPerMm;
  const double height = (landscape ? kA4WidthMm : kA4HeightMm) * kPointsPerMm;
  if (cairo_ == nullptr) {
    cairo_ = new tCairo;
    cairo_->surface = api.cairo_pdf_surface_create_for_stream(Collect, &pdf_, width, height);
    cairo_->cr = api.cairo_create(cairo_->surface);
  } else {
    // Cairo takes a new size only before anything is drawn on the page; the EndPage above has
    // already emitted the previous one.
    api.cairo_pdf_surface_set_size(cairo_->surface, width, height);
  }
  // The context is kept from page to page, so without the reset the scales would multiply. At 300
  // pixels per inch the factor is 0.24, and pixel 2480 lands at 595.2 points.
  api.cairo_identity_matrix(cairo_->cr);
  // Device pixels: points are 1/72 inch.
  api.cairo_scale(cairo_->cr, 72.0 / resolution_, 72.0 / resolution_);
  page_open_ = true;
  ++pages_;
}

void tPdfPages::TextOut(double x, double y, const tFontInfo& given, std::string_view text) {
  if (!page_open_) StartPage(0);
  const tCairoApi& api = *LoadCairo();
  tFontInfo font = given;
  // The cell width and the font request are worked out for the resolution of these pages, not for
  // the one the caller's font came with.
  font.ResX = font.ResY = resolution_;
  cairo_t* cr = cairo_->cr;
  const uint32_t color = font.Color;
  // The lowest byte of the colour is red, the next green, the third blue: 0x0000FF gives 1, 0, 0.
  api.cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                       ((color >> 16) & 0xFF) / 255.0);
  const bool fixed = !(font.Attrs & kAttrProportional) && font.Angle == 0;
  const long double advance = font.GetCharSizeX();
  size_t at = 0;
  while (at < text.size()) {
    // A run of text or of pseudo-graphic characters: each has its own font.
    const bool lines = IsPseudoGraphic(static_cast<unsigned char>(text[at]));
    size_t end = at;
    // The first character always matches its own kind, so a run has at least one character and the
    // outer loop moves on.
    while (end < text.size() && IsPseudoGraphic(static_cast<unsigned char>(text[end])) == lines) {
      ++end;
    }
    const tFontRequest request = SelectFont(font, lines);
    api.cairo_select_font_face(cr, core::OemToUtf8(DrawnFace(request.Face)).c_str(),
                           request.Italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           request.Weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD
                                                 : CAIRO_FONT_WEIGHT_NORMAL);
    // The requested height may be negative; cairo gets its magnitude.
    api.cairo_set_font_size(cr, std::abs(request.Height));
    cairo_font_extents_t extents;
    api.cairo_font_extents(cr, &extents);
    // Each character at its own place, the whole run drawn in one operation: the PDF surface
    // weighs every operation against those of the page before, so that a page drawn a character
    // at a time took time that grew with the square of its characters.
    std::string run;
    std::vector<double> places;
    for (size_t i = at; i < end; ++i) {
      // Byte 255 is a blank.
      const std::string one = core::OemToUtf8(std::string(1, text[i] == '\xFF' ? ' ' : text[i]));
      // The place is counted from the start of the whole text, not of the run, so a change of font
      // keeps the grid and rounding does not add up. With x 100 and a cell of 12.5 the characters
      // stand at 100, 113, 125 and 138.
      places.push_back(fixed ? x + std::llround(advance * static_cast<long double>(i)) : x);
      if (!fixed) {
        cairo_text_extents_t moved;
        api.cairo_text_extents(cr, one.c_str(), &moved);
        // x itself moves, so the next run goes on where this one ended.
        x += moved.x_advance;
      }
      run += one;
    }
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    // Cairo allocates the glyph array. The counts must agree, because places holds one entry for
    // each character and is matched to the glyphs by index.
    const bool one_each =
        api.cairo_scaled_font_text_to_glyphs(api.cairo_get_scaled_font(cr), 0, 0, run.data(),
                                             static_cast<int>(run.size()), &glyphs, &count,
                                             nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS &&
        static_cast<size_t>(count) == places.size();
    if (one_each) {
      for (int k = 0; k < count; ++k) {
        glyphs[k].x = places[size_t(k)];
        // The caller's y is the top of the text while cairo places glyphs on the baseline, hence
        // the ascent of the run's own font.
        glyphs[k].y = y + extents.ascent;
      }
      api.cairo_show_glyphs(cr, glyphs, count);
    } else {
      // A character the font does not map to one glyph: drawn one by one.
      for (size_t i = at; i < end; ++i) {
        const std::string one = core::OemToUtf8(std::string(1, text[i] == '\xFF' ? ' ' : text[i]));
        api.cairo_move_to(cr, places[i - at], y + extents.ascent);
        api.cairo_show_text(cr, one.c_str());
      }
    }
    api.cairo_glyph_free(glyphs);
    at = end;
  }
}

void tPdfPages::DrawPicture(const core::TRect& box, const tBitmap& picture, int32_t angle) {
  if (!page_open_) StartPage(0);
  const tCairoApi& api = *LoadCairo();
  if (picture.Width < 1 || picture.Height < 1) return;
  cairo_surface_t* image =
      api.cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.Width, picture.Height);
  const int stride = api.cairo_image_surface_get_stride(image);
  unsigned char* data = api.cairo_image_surface_get_data(image);
  // Pixels written directly into an image surface belong between a flush and mark_dirty; otherwise
  // cairo may go on using what it knew of the image before.
  api.cairo_surface_flush(image);
  for (int32_t y = 0; y < picture.Height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
    for (int32_t x = 0; x < picture.Width; ++x) row[x] = picture.At(x, y);
  }
  api.cairo_surface_mark_dirty(image);
  const core::TRect corners = PictureCorners(box, angle);
  cairo_t* cr = cairo_->cr;
  api.cairo_save(cr);
  // The picture's pixels are mapped onto the box: 100 pixels across a box 300 wide give a scale of
  // 3.
  api.cairo_translate(cr, corners.left, corners.top);
  // Corners the wrong way round turn the picture over.
  api.cairo_scale(cr, double(corners.right - corners.left) / picture.Width,
              double(corners.bottom - corners.top) / picture.Height);
  api.cairo_set_source_surface(cr, image, 0, 0);
  // The filter belongs to the source pattern, which the call above has just made, so it cannot be
  // set earlier.
  api.cairo_pattern_set_filter(api.cairo_get_source(cr), CAIRO_FILTER_GOOD);
  api.cairo_paint(cr);
  api.cairo_restore(cr);
  api.cairo_surface_destroy(image);
}

void tPdfPages::EndPage() {
  // Doing nothing without an open page lets StartPage and Finish call this freely.
  if (!page_open_) return;
  const tCairoApi& api = *LoadCairo();
  api.cairo_show_page(cairo_->cr);
  page_open_ = false;
}

std::string tPdfPages::Finish() {
  if (cairo_ == nullptr) return std::string();
  EndPage();
  const tCairoApi& api = *LoadCairo();
  // The closing parts of a PDF are written only here, so pdf_ is not a readable document before. A
  // finished surface takes no more drawing, so no page may follow.
  api.cairo_surface_finish(cairo_->surface);
  return pdf_;
}

void ReleaseDrawingCaches() {
  // Only a loaded library has caches; it is not loaded to empty them.
  if (platform::SystemLibraryIfLoaded(VT_CAIRO_LIBRARY) != nullptr)
    if (const tCairoApi* api = LoadCairo()) api->cairo_debug_reset_static_data();
  // Cairo's faces can hold fontconfig objects, so cairo lets go of its caches first.
  platform::ReleaseFontCaches();
}

}  // namespace print
