/*
 * Writes the parser's positioned text and pictures as an RTF document. Drawing calls gather in one
 * open paragraph: a run that continues the line is added inline, and one that does not fit the
 * flow becomes a text box anchored to that paragraph. A new line or page flushes the paragraph to
 * the body kept by tAStreamRender. Fonts and colours are numbered as they are first used, and
 * GetHeader writes their tables when the document is saved. The export target at the end owns a
 * parser, which owns the renderer, and turns the parser's page ends into NewPage.
 */
#include "print/rtf_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace print {

VT_DEFINE_CLASS(tRTFExport, cellui::tExport, 0)

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr long double kMmPerInch = 25.4L;
constexpr long double kTwipsPerInch = 1440;
// The cell face is drawn with DejaVu Sans Mono, whose characters are 1233/2048 of its height
// wide: the natural width a run's horizontal scale is measured against.
constexpr long double kCellAdvance = 1233.0L / 2048;
constexpr size_t kHexBytesPerLine = 32;

int32_t Round(long double v) { return static_cast<int32_t>(std::llround(v)); }

// The result is cut at 511 bytes and is empty on a formatting error, so document text and picture
// data are appended outside of it.
std::string Fmt(const char* format, auto... args) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof buffer - 1));
}

// Low byte first, as metafiles and bitmaps store their numbers.
void PutU16(std::string& out, uint32_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char((v >> 8) & 0xFF));
}
void PutU32(std::string& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// Looks only at the two bytes that open a JPEG file; the rest of the data is not examined.
bool IsJpeg(std::string_view bytes) {
  return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8;
}

}  // namespace

// ---- Picture identifiers and metafiles ----------------------------------------------------

tGuidSource SeededGuids(uint64_t seed) {
  // The state is shared, so copies of the returned function continue one series instead of
  // repeating it. The same seed gives the same identifiers.
  auto state = std::make_shared<uint64_t>(seed);
  return [state] {
    std::array<uint8_t, 16> guid{};
    for (size_t half = 0; half < 2; ++half) {
      // One step of the state gives eight bytes, so an identifier takes two.
      uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      z ^= z >> 31;
      for (size_t i = 0; i < 8; ++i) guid[half * 8 + i] = uint8_t(z >> (8 * i));
    }
    // Marks the identifier as a random UUID: the high half of byte 6 becomes 4 and the top two
    // bits of byte 8 become 10. For example, 0xAB in byte 6 turns into 0x4B.
    guid[6] = uint8_t((guid[6] & 0x0F) | 0x40);
    guid[8] = uint8_t((guid[8] & 0x3F) | 0x80);
    return guid;
  };
}

// A table-driven CRC over the 16 bytes that starts from 0 and is not inverted at the end. It is
// returned signed because the tag is written as a signed number.
int32_t BlipTag(const std::array<uint8_t, 16>& guid) {
  uint32_t crc = 0;
  for (const uint8_t b : guid) crc = core::kCrc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return static_cast<int32_t>(crc);
}

// Wraps the pixels, as a 24-bit bitmap, in a metafile with one drawing record. The sides are
// limited to 1..32767 because the records hold them as 16-bit values; an empty picture becomes one
// white pixel.
std::string PictureMetafile(const tBitmap& picture) {
  const int32_t w = std::clamp(picture.Width, 1, 32767);
  const int32_t h = std::clamp(picture.Height, 1, 32767);
  // Bitmap rows are padded to four bytes: a width of 5 takes 15 bytes of pixels and a row of 16.
  const uint32_t row = (uint32_t(w) * 3 + 3) & ~3u;
  std::string dib;
  PutU32(dib, 40);
  PutU32(dib, uint32_t(w));
  PutU32(dib, uint32_t(h));
  PutU16(dib, 1);
  PutU16(dib, 24);
  PutU32(dib, 0);
  PutU32(dib, row * uint32_t(h));
  PutU32(dib, 0);
  PutU32(dib, 0);
  PutU32(dib, 0);
  PutU32(dib, 0);
  // The rows go from the bottom up, the order a bitmap with a positive height is read in.
  for (int32_t y = h - 1; y >= 0; --y) {
    const size_t start = dib.size();
    for (int32_t x = 0; x < w; ++x) {
      // Pixels outside the picture or beyond its data are drawn white: the limited size can exceed
      // an empty picture, and the pixel list can be shorter than the sides say.
      const bool inside = x < picture.Width && y < picture.Height &&
                          size_t(y) * size_t(picture.Width) + size_t(x) < picture.Pixels.size();
      const uint32_t p = inside ? picture.At(x, y) : 0xFFFFFFFFu;
      dib.push_back(char(p & 0xFF));
      dib.push_back(char((p >> 8) & 0xFF));
      dib.push_back(char((p >> 16) & 0xFF));
    }
    dib.resize(start + row, '\0');
  }
  // Window origin and extent, the stretched bitmap, the end record; sizes in 16-bit words.
  const uint32_t stretch_words = 14 + uint32_t(dib.size() / 2);
  // The terms are the header, the two window records, the bitmap record and the end record. A
  // picture of 1 by 1 has a bitmap of 44 bytes, so its record takes 14 + 22 = 36 words and the
  // whole 58, that is 116 bytes. A changed record needs its term changed too.
  const uint32_t total_words = 9 + 5 + 5 + stretch_words + 3;
  std::string out;
  PutU16(out, 1);
  PutU16(out, 9);
  PutU16(out, 0x0300);
  PutU32(out, total_words);
  PutU16(out, 0);
  PutU32(out, stretch_words);
  PutU16(out, 0);
  PutU32(out, 5);
  PutU16(out, 0x020B);
  PutU16(out, 0);
  PutU16(out, 0);
  PutU32(out, 5);
  PutU16(out, 0x020C);
  PutU16(out, uint32_t(h));
  PutU16(out, uint32_t(w));
  PutU32(out, stretch_words);
  PutU16(out, 0x0F43);
  PutU32(out, 0x00CC0020);  // copy the source
  PutU16(out, 0);           // colours as RGB
  PutU16(out, uint32_t(h));
  PutU16(out, uint32_t(w));
  PutU16(out, 0);
  PutU16(out, 0);
  PutU16(out, uint32_t(h));
  PutU16(out, uint32_t(w));
  PutU16(out, 0);
  PutU16(out, 0);
  out += dib;
  PutU32(out, 3);
  PutU16(out, 0);
  return out;
}

// ---- The renderer -------------------------------------------------------------------------

tRTFRender::tRTFRender() = default;
tRTFRender::~tRTFRender() = default;

// Resolutions and sides are raised to at least 1, since Twips, GetSize and PaperTwips divide by
// the resolution. Negative margins become 0.
void tRTFRender::SetGeometry(int32_t res_x, int32_t res_y, int32_t width, int32_t height,
                             int32_t left, int32_t top, int32_t right, int32_t bottom) {
  res_x_ = std::max(res_x, 1);
  res_y_ = std::max(res_y, 1);
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  margin_left_ = std::max(left, 0);
  margin_top_ = std::max(top, 0);
  margin_right_ = std::max(right, 0);
  margin_bottom_ = std::max(bottom, 0);
}

// The callback still sees the old orientation, and an exception from it leaves everything as it
// was. NewPage then ends the page, as an orientation belongs to a whole section.
void tRTFRender::SetOrientation(uint8_t orientation) {
  if (orientation == orientation_) return;
  if (OnChangeOrientation) OnChangeOrientation(this, orientation);
  orientation_ = orientation;
  NewPage();
}

void tRTFRender::GetResolution(int32_t* x, int32_t* y) {
  *x = res_x_;
  *y = res_y_;
}

void tRTFRender::GetPixSize(int32_t* width, int32_t* height) {
  *width = orientation_ ? height_ : width_;
  *height = orientation_ ? width_ : height_;
}

void tRTFRender::GetSize(int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0;
  GetPixSize(&w, &h);
  *width = Round(w * kMmPerInch / res_x_);
  *height = Round(h * kMmPerInch / res_y_);
}

// Drops the pseudo-graphic flag, so the request does not grow by a third for line-drawing runs and
// they keep the size of the text around them.
void tRTFRender::SelectFont(const tFontInfo& font, bool) { tARender::SelectFont(font, false); }

// There are 1440 twips to an inch, so 50 pixels at 300 per inch give 240.
int32_t tRTFRender::Twips(long double pixels, bool vertical) const {
  return Round(pixels / (vertical ? res_y_ : res_x_) * kTwipsPerInch);
}

// The paper is the printable area with its margins, rounded to whole millimetres first so that it
// comes out as a standard sheet. At 300 per inch, 2480 pixels are 209.97 mm, taken as 210, which
// gives 11906 twips; converted directly they would give 11904.
void tRTFRender::PaperTwips(uint8_t orientation, int32_t* width, int32_t* height) const {
  const int32_t w_mm = Round((width_ + margin_left_ + margin_right_) * kMmPerInch / res_x_);
  const int32_t h_mm = Round((height_ + margin_top_ + margin_bottom_) * kMmPerInch / res_y_);
  const int32_t w = Round(w_mm / kMmPerInch * kTwipsPerInch);
  const int32_t h = Round(h_mm / kMmPerInch * kTwipsPerInch);
  *width = orientation ? h : w;
  *height = orientation ? w : h;
}

long double tRTFRender::FontHeight() const { return Font().GetFontSizeY(); }

// The gap beyond which TextOut sets a tab. A proportional font has no pitch, so half its height
// stands in, as in TextWidth.
long double tRTFRender::AverageCharWidth() const {
  if (Font().Attrs & kAttrProportional) return FontHeight() / 2;
  return Font().GetFontSizeX();
}

int32_t tRTFRender::TextWidth(std::string_view text) {
  // Proportional faces are measured as half their height a character.
  if (Font().Attrs & kAttrProportional)
    return Round(static_cast<long double>(text.size()) * FontHeight() / 2);
  return tARender::TextWidth(text);
}

// The position in colors_ is the number written after \cf, so entries are only appended;
// reordering them would recolour text already written.
int32_t tRTFRender::ColorIndex(uint32_t color) {
  const auto found = std::find(colors_.begin(), colors_.end(), color);
  if (found != colors_.end()) return int32_t(found - colors_.begin());
  colors_.push_back(color);
  return int32_t(colors_.size() - 1);
}

// Numbers faces for \f in the same way, by their position in fonts_.
int32_t tRTFRender::FontIndex(const std::string& face) {
  const auto found = std::find(fonts_.begin(), fonts_.end(), face);
  if (found != fonts_.end()) return int32_t(found - fonts_.begin());
  fonts_.push_back(face);
  return int32_t(fonts_.size() - 1);
}

// States each attribute on or off explicitly, so a run does not inherit one from the text before
// it.
std::string tRTFRender::Attributes(long double scale) {
  const tFontInfo& f = Font();
  std::string a;
  a += f.GetWeight() > 400 ? " \\b" : " \\b0";
  a += f.Attrs & kAttrItalic ? " \\i" : " \\i0";
  a += f.Attrs & kAttrUnderline ? " \\ul" : " \\ul0";
  a += " \\strike0";
  const bool sub = f.Attrs & kAttrSubscript, super = f.Attrs & kAttrSuperscript;
  a += sub ? "\\sub" : super ? "\\super" : "\\nosupersub";
  // \fs counts half points: a height of 50 pixels at 300 per inch is 12 points, written as \fs24.
  a += Fmt("\\fs%d", Round(2 * FontHeight() * 72 / res_y_));
  const int32_t created_w = Round(f.GetFontSizeX());
  const int32_t created_h = Round(FontHeight());
  // A proportional font has a pitch of 0 and gets no horizontal scale.
  if (created_w > 0 && created_h > 0) {
    // Compares the wanted pitch with the natural one of the substitute face. At a height of 50 the
    // natural width is about 30.1, so a pitch of 15 gives 50 percent and a pitch of 30 rounds to
    // 100, which is left out.
    long double x_scale = scale * created_w / (created_h * kCellAdvance) * 100;
    if (sub || super) x_scale *= 1.5L;
    const int32_t percent = Round(x_scale);
    if (percent != 100) a += Fmt("\\charscalex%d", percent);
  }
  if (f.Interval != 0) {
    const int32_t twips = Twips(f.Interval, false);
    // \expnd counts quarter points, which are five twips, and \expndtw counts twips: 2 pixels at
    // 300 per inch give 10 twips and \expnd2.
    a += Fmt("\\expnd%d\\expndtw%d", Round(twips / 5.0L), twips);
  }
  return a;
}

// Braces and backslashes are escaped because RTF would read them as its own syntax. Bytes from 128
// up are written as hexadecimal codes in the ANSI code page.
std::string tRTFRender::ConvertText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '{') {
      out += "\\{";
    } else if (c == '}') {
      out += "\\}";
    } else if (c == ' ' && i + 1 == text.size()) {
      // A space at the end of a run becomes a no-break space, so that it keeps its width at the
      // end of a line.
      out += "\\'a0";
    } else if (IsPseudoGraphic(u)) {
      const unsigned char fallback =
          static_cast<unsigned char>(core::sOemToAnsi(std::string_view(&c, 1))[0]);
      out += Fmt("\\u%04u\\'%.2X", unsigned(core::OemCharToUnicode(c)), fallback);
    } else if (u >= 128) {
      out += Fmt("\\'%.2X", static_cast<unsigned char>(core::sOemToAnsi(std::string_view(&c, 1))[0]));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Called before anything is added to the page. The previous page's paragraph was flushed by
// NewPage, so the section break lands between the two pages.
void tRTFRender::MarkUsed() {
  if (!anything_drawn_) {
    anything_drawn_ = true;
    // Kept for GetHeader, whose paper size must be that of the first page drawn on, even if the
    // orientation changed before it.
    first_orientation_ = orientation_;
  }
  if (section_pending_) {
    // The section break waits for the next page's first drawing, so that a last page left
    // empty adds no blank page and the section takes the orientation it is drawn in.
    section_pending_ = false;
    int32_t w = 0, h = 0;
    PaperTwips(orientation_, &w, &h);
    std::string s = std::string("\\sect\\sectd") + kCrLf;
    if (orientation_) s += std::string("\\lndscpsxn") + kCrLf;
    s += Fmt("\\pgwsxn%d\\pghsxn%d", w, h);
    Put(s);
  }
  page_used_ = true;
}

// Writes the open paragraph, if it holds anything, and leaves new_para_ off; NewPage turns it on
// again afterwards, so that order must stay.
void tRTFRender::FlushLastPara() {
  if (!para_text_.empty()) {
    Put("\\pard" + para_header_ + kCrLf + para_text_ + "\\par" + kCrLf);
    para_header_.clear();
    para_text_.clear();
  }
  new_para_ = false;
}

void tRTFRender::NewPage() {
  FlushLastPara();
  new_para_ = true;
  // A page without drawings asks for no break, so several NewPage calls in a row give one section.
  if (page_used_) section_pending_ = true;
  page_used_ = false;
}

// Opens a paragraph for the line at y. The distance from the last line is split into the line's
// own height and space before it. At 300 per inch with a spacing of 50 pixels, a first line at y =
// 200 gets 50 of height (240 twips) and 150 before it (720); the next at 250 gets 0 before it.
void tRTFRender::StartParagraph(int32_t y, long double scale) {
  const long double line = GetInterLine(kInterLinePixels);
  // The height is held down to the room below top_ref_, and to 0 when y lies above it.
  para_spacing_ = std::min<long double>(Round(line), std::max<long double>(0, y - top_ref_));
  int32_t width = 0, height = 0;
  GetPixSize(&width, &height);
  const int32_t before = std::max(0, Twips(y - last_y_ - para_spacing_, true));
  // The negative \sl makes the line height exact, so a reader does not stretch it for a taller
  // font.
  para_header_ = Fmt("\\pard\\li%d\\ri%d\\sb%d\\sl-%d", Twips(Paragraph.Left, false),
                     Twips(width - Paragraph.Right, false), before, Twips(para_spacing_, true));
  // Must be set before last_y_ is overwritten: the reference is one pixel below the previous line,
  // and box positions are measured from it.
  top_ref_ = last_y_ + 1;
  last_x_ = Round(scale * Paragraph.Left);
  last_y_ = y;
  new_para_ = false;
}

// Places a run either in the text flow or in a floating box. A run at another y opens a new
// paragraph only if its font fits both the line spacing and the room below top_ref_. A taller run,
// or one above that reference, leaves the open paragraph alone and becomes a box.
void tRTFRender::TextOut(int32_t x, int32_t y, long double scale, std::string_view text) {
  MarkUsed();
  const long double fh = FontHeight();
  bool started = false;
  // Positions start again from the top of the page. Nothing is flushed here, so pictures drawn
  // before the first text stay in the paragraph this line opens.
  if (new_para_) {
    last_y_ = 0;
    top_ref_ = 0;
    StartParagraph(y, scale);
    started = true;
  } else if (y != last_y_ &&
             fh <= std::min<long double>(GetInterLine(kInterLinePixels),
                                         std::max<long double>(0, y - top_ref_))) {
    FlushLastPara();
    StartParagraph(y, scale);
    started = true;
  }
  // An empty name means the cell face; it is listed under its own name, not that of its
  // substitute.
  const std::string face = Font().FontName.empty() ? kCellFace : Font().FontName;
  const int32_t color = ColorIndex(Font().Color);
  const int32_t font = FontIndex(face);
  // The inner braces separate the text from the control word before it; without them a text
  // starting with "5" would turn \fs24 into \fs245.
  const std::string run =
      Fmt("\\cf%d\\f%d", color, font) + Attributes(scale) + "{" + ConvertText(text) + "}";
  // Positions and widths are rounded apart, so a run that starts a pixel before the last one
  // ended still follows it.
  const bool inline_run = y == last_y_ && x + 1 >= last_x_ &&
                          (started || fh <= std::max<long double>(0, y - top_ref_));
  const int32_t width = TextWidth(text);
  if (inline_run) {
    // Gaps of up to one character are closed up. A wider one becomes a tab: with the last run
    // ending at 300, a run at 400 gets a stop at 400 pixels, 1920 twips at 300 per inch.
    if (x - last_x_ > AverageCharWidth()) {
      para_header_ += Fmt("\\tx%d", Twips(x, false));
      para_text_ += "\\tab";
    }
    last_x_ = x;
    para_text_ += "{" + run + "}";
    // The end is counted from x and not from the former end, so ignored gaps do not add up along
    // the line.
    last_x_ += Round(scale * width);
    return;
  }
  // y is the lower edge of the text, so the box starts one font height above it. With y = 250,
  // top_ref_ = 201 and a height of 42, the box reaches from 7 to 49 pixels.
  const int32_t top = Round(y - top_ref_ - fh);
  const int32_t left_tw = Twips(x, false), top_tw = Twips(top, true);
  const int32_t right_tw = Twips(x + width, false), bottom_tw = Twips(top + Round(fh), true);
  std::string box = Fmt(
      "{\\shp{\\*\\shpinst\\shpleft%d\\shptop%d\\shpright%d\\shpbottom%d\\shpfhdr0\\shpbxcolumn"
      "\\shpbxignore\\shpbypara\\shpbyignore\\shpwr3\\shpwrk0\\shpfblwtxt0\\shpz%d\\shplid%d",
      left_tw, top_tw, right_tw, bottom_tw, shape_z_, shape_id_);
  box += kCrLf;
  box +=
      "{\\sp{\\sn shapeType}{\\sv 202}}{\\sp{\\sn fFlipH}{\\sv 0}}{\\sp{\\sn fFlipV}{\\sv 0}}"
      "{\\sp{\\sn dxTextLeft}{\\sv 0}}{\\sp{\\sn dyTextTop}{\\sv 0}}{\\sp{\\sn dxTextRight}{\\sv 0}}"
      "{\\sp{\\sn dyTextBottom}{\\sv 0}}{\\sp{\\sn WrapText}{\\sv 2}}{\\sp{\\sn fFitShapeToText}"
      "{\\sv 1}}{\\sp{\\sn fRecolorFillAsPicture}{\\sv 0}}{\\sp{\\sn fUseShapeAnchor}{\\sv 0}}"
      "{\\sp{\\sn fFilled}{\\sv 0}}{\\sp{\\sn fLine}{\\sv 0}}{\\sp{\\sn fBehindDocument}{\\sv 0}}"
      "{\\sp{\\sn fLayoutInCell}{\\sv 1}}";
  box += kCrLf;
  box += "{\\shptxt \\pard\\plain {" + run + "}\\par}}";
  box += kCrLf;
  // The same run is repeated as an older drawing object for readers that do not understand \shp;
  // they take \shprslt instead.
  box += "{\\shprslt{\\*\\do\\dobxcolumn\\dobypara\\dodhgt8193\\dptxbx\\dptxlrtb{\\dptxbxtext"
         "\\pard\\plain {" + run + "}\\par}";
  box += Fmt("\\dpx%d\\dpy%d\\dpxsize%d\\dpysize%d", left_tw, top_tw, right_tw - left_tw,
             bottom_tw - top_tw);
  box +=
      "\\dpfillfgcr255\\dpfillfgcg255\\dpfillfgcb255\\dpfillbgcr255\\dpfillbgcg255"
      "\\dpfillbgcb255\\dpfillpat0\\dplinehollow}}}";
  box += kCrLf;
  para_text_ += box;
  // Text boxes and pictures share both counters, so identifiers do not repeat and later shapes lie
  // higher.
  ++shape_z_;
  ++shape_id_;
}

// Builds one \pict group. PNG and JPEG sources are embedded as they are; other pictures, and those
// asked for with `metafile_only`, are converted from their pixels.
std::string tRTFRender::Picture(const tBitmap& picture, const core::TRect& rect,
                                bool metafile_only) {
  // A source that was set beforehand is kept, which makes the output repeatable; otherwise the
  // seed mixes the clock, the tick count and this object's address.
  if (!guids_) {
    guids_ = SeededGuids(uint64_t(core::WallMillis()) ^
                         (uint64_t(core::GetTickCount()) << 32) ^
                         reinterpret_cast<uintptr_t>(this));
  }
  const std::array<uint8_t, 16> guid = guids_();
  std::string kind = "wmetafile1";
  std::string bytes;
  if (!metafile_only && PictureKindOf(picture.Source) == tPictureKind::kPng) {
    kind = "pngblip";
    bytes = picture.Source;
  } else if (!metafile_only && IsJpeg(picture.Source)) {
    kind = "jpegblip";
    bytes = picture.Source;
  } else {
    bytes = PictureMetafile(picture);
  }
  std::string id;
  for (const uint8_t b : guid) id += Fmt("%.2X", b);
  std::string out = Fmt("{\\pict\\%s\\picw%d\\pich%d\\picwgoal%d\\pichgoal%d", kind.c_str(),
                        picture.Width, picture.Height, Twips(rect.right - rect.left, false),
                        Twips(rect.bottom - rect.top, true));
  out += kCrLf;
  out += Fmt("\\bliptag%d{\\*\\blipuid %s}", BlipTag(guid), id.c_str());
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Two digits to a byte, 64 to a line; RTF ignores the line breaks inside picture data.
  for (size_t at = 0; at < bytes.size(); at += kHexBytesPerLine) {
    const size_t end = std::min(bytes.size(), at + kHexBytesPerLine);
    for (size_t i = at; i < end; ++i) {
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
    out += kCrLf;
  }
  out += "}";
  return out;
}

void tRTFRender::StretchDraw(const core::TRect& rect, const tBitmap& picture, int32_t) {
  MarkUsed();
  // With no text on the page yet, the reference would still be that of the previous page.
  // new_para_ stays on, so the first text opens its paragraph as usual.
  if (new_para_) top_ref_ = 0;
  std::string s = Fmt(
      "{\\shp{\\*\\shpinst\\shpleft%d\\shptop%d\\shpright%d\\shpbottom%d\\shpfhdr0\\shpbxcolumn"
      "\\shpbxignore\\shpbypara\\shpbyignore\\shpwr3\\shpwrk0\\shpfblwtxt1\\shpz%d\\shplid%d"
      "{\\sp{\\sn shapeType}{\\sv 75}}{\\sp{\\sn fFlipH}{\\sv 0}}{\\sp{\\sn fFlipV}{\\sv 0}}"
      "{\\sp{\\sn pib}{\\sv",
      Twips(rect.left, false), Twips(rect.top - top_ref_, true), Twips(rect.right, false),
      Twips(rect.bottom - top_ref_, true), shape_z_, shape_id_);
  s += Picture(picture, rect, false);
  s += "}}{\\sp{\\sn pibFlags}{\\sv 2}}{\\sp{\\sn fRecolorFillAsPicture}{\\sv 0}}{\\sp{\\sn "
       "fUseShapeAnchor}{\\sv 0}}{\\sp{\\sn fLine}{\\sv 0}}{\\sp{\\sn fBehindDocument}{\\sv 1}}"
       "{\\sp{\\sn fLayoutInCell}{\\sv 1}}}{\\shprslt";
  // The fallback is placed from the page margins, while the shape above is placed from its
  // paragraph, hence the different vertical values.
  s += Fmt("\\pard\\pvmrg\\phmrg\\posx%d\\posy%d", Twips(rect.left, false), Twips(rect.top, true));
  s += kCrLf;
  // Readers that take the fallback may not know the newer picture kinds, so it is a metafile.
  s += Picture(picture, rect, true);
  s += "\\par}}";
  s += kCrLf;
  para_text_ += s;
  ++shape_z_;
  ++shape_id_;
}

// Has to run after the drawing is done: the tables must hold the numbers the body refers to, and
// the paper size depends on the first page drawn.
std::string tRTFRender::GetHeader() {
  std::string h = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deftab720{\\fonttbl";
  std::vector<std::string> fonts = fonts_;
  // \deff0 and \f0 refer to the first font, so the table needs an entry even when no text was
  // drawn.
  if (fonts.empty()) fonts.push_back(kCellFace);
  for (size_t i = 0; i < fonts.size(); ++i)
    h += Fmt("{\\f%d\\fmodern ", int(i)) + ConvertText(fonts[i]) + ";}";
  h += "}";
  h += kCrLf;
  h += "{\\colortbl";
  // The lowest byte of a colour is red: 0x000000FF gives \red255\green0\blue0.
  for (const uint32_t c : colors_)
    h += Fmt("\\red%u\\green%u\\blue%u;", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  h += "}";
  h += kCrLf;
  h += "{\\info{\\comment Generated by Kelvo Plus RTF exporter}";
  h += kCrLf;
  h += "}";
  h += kCrLf;
  // A default state at this renderer's resolution, from which the document's base font size is
  // taken.
  tFontInfo cell;
  cell.ResX = res_x_;
  cell.ResY = res_y_;
  h += Fmt("\\deflang1049\\pard\\plain\\f0\\fs%d ",
           Round(2 * cell.GetFontSizeY() * 72 / res_y_));
  int32_t w = 0, ph = 0;
  PaperTwips(first_orientation_, &w, &ph);
  h += Fmt("\\paperw%d\\paperh%d", w, ph);
  h += kCrLf;
  h += Fmt("\\margl%d\\margr%d", Twips(margin_left_, false), Twips(margin_right_, false));
  h += kCrLf;
  h += Fmt("\\margt%d\\margb%d", Twips(margin_top_, true), Twips(margin_bottom_, true));
  h += kCrLf;
  return h;
}

// ---- The export target --------------------------------------------------------------------

tRTFExport::tRTFExport(std::unique_ptr<tRTFRender> renderer) {
  ExportType = kExportTypeRtf;
  if (renderer == nullptr) renderer = std::make_unique<tRTFRender>();
  // Taken before the move below, which hands the renderer to the parser; the plain pointer is
  // valid as long as parser_ lives.
  renderer_ = renderer.get();
  parser_ = std::make_unique<TPrintParser>(std::move(renderer));
}

tRTFExport::~tRTFExport() = default;

// A missing hook counts as consent. Completed is set to 1 before the hook runs and goes back to 0
// when the hook refuses.
bool tRTFExport::DoPrepareForImport(core::tSObject* source, void* arg) {
  Prepared = 0;
  StartTime = core::CurrentTime();
  Completed = 1;
  const cellui::tExportHooks& hooks = cellui::ExportHooks();
  if (hooks.prepare != nullptr && !hooks.prepare(this, source, arg)) {
    Completed = 0;
    return false;
  }
  return true;
}

bool tRTFExport::ImportChar(std::string_view text) {
  // Print takes the view itself and must shorten it, or the loop would not end. A false result
  // ends the page, and the rest of the text goes on to the next one.
  while (!text.empty())
    if (!parser_->Print(text)) renderer_->NewPage();
  return true;
}

void tRTFExport::CloseImport(intptr_t a, intptr_t b) {
  const cellui::tExportHooks& hooks = cellui::ExportHooks();
  if (hooks.close != nullptr) hooks.close(this, a, b);
}

}  // namespace print
