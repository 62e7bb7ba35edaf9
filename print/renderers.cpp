/*
 * Carries the parser's text, fonts and pictures to PDF pages, to the body of a document format, or
 * to a list of recorded calls. A font is selected first; the base keeps it with the request made
 * from it, and measuring and drawing then work from that pair. Canvas renderers reach their pages
 * through GetCanvas, which sees that a page is open before something is drawn. Stream renderers
 * gather bytes in memory, spill them to a temporary stream, and put the header and footer around
 * them only when saving. Line spacing is held in inches, so that it outlives a change of
 * resolution.
 */
#include "print/renderers.h"

#include <algorithm>
#include <cmath>

#include "print/cups_back_end.h"
#include "print/result_files.h"

namespace print {

namespace {

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The rounded value must fit in 32 bits.
int32_t Round(long double v) { return static_cast<int32_t>(std::llround(v)); }

// Four significant digits without trailing zeros: 1.5 gives "1.5" and 2/3 gives "0.6667".
std::string Number(long double v) {
  char text[48];
  std::snprintf(text, sizeof text, "%.4Lg", v);
  return text;
}

}  // namespace

// ---- The base -------------------------------------------------------------------------------

tARender::tARender() = default;
tARender::~tARender() = default;

// The request is stored before the check because IsValidFontName reads it. The check is virtual,
// so a renderer can answer for its own faces. When it raises, the new font stays remembered.
void tARender::SelectFont(const tFontInfo& font, bool pseudo_graphic) {
  font_ = font;
  request_ = FontRequestOf(font, pseudo_graphic);
  selected_ = true;
  if (!IsValidFontName())
    core::Raise(core::Exception(core::Format(kMsgFontMissing, request_.Face.c_str())));
}

void tARender::DeselectFont() { selected_ = false; }

// Counts bytes, one to a character. The advance is multiplied before rounding, so the error does
// not grow with the length: ten characters of 12.4 pixels give 124, not 120.
int32_t tARender::TextWidth(std::string_view text) {
  return Round(static_cast<long double>(text.size()) * font_.GetCharSizeX());
}

bool tARender::IsValidFontName() { return FaceIsInstalled(request_.Face); }

// Derived from the request alone, without asking a device: a requested height of -42 gives a
// height of 42 and an ascent of 34 (33.6 rounded). The internal leading stays 0.
tTextMetrics tARender::TextMetrics() {
  tTextMetrics m;
  m.Height = std::abs(request_.Height);
  m.Ascent = Round(m.Height * 0.8L);
  return m;
}

// Pixels are turned into inches with the vertical resolution of this moment: 50 pixels at 300 per
// inch are kept as 1/6. A resolution of 0 gives a spacing of 0 instead of a division by zero.
void tARender::SetInterLine(int mode, long double value) {
  if (mode == kInterLinePixels) {
    int32_t x = 0, y = 0;
    GetResolution(&x, &y);
    InterLine = y > 0 ? value / y : 0;
  } else {
    InterLine = value;
  }
}

// Converts back with the resolution in force now, so a changed page scale changes the pixels
// returned while the stored inches stay.
long double tARender::GetInterLine(int mode) {
  if (mode != kInterLinePixels) return InterLine;
  int32_t x = 0, y = 0;
  GetResolution(&x, &y);
  return InterLine * y;
}

// ---- Canvases of A4 pages -------------------------------------------------------------------

namespace {

// Both sides are computed first and swapped afterwards, so the two orientations give the same pair
// of numbers. For 210 by 297 mm at 300 per inch that is 2480 by 3508.
void A4Pixels(uint8_t orientation, int32_t resolution, int32_t* width, int32_t* height) {
  const long double w = kA4WidthMm * resolution / 25.4L;
  const long double h = kA4HeightMm * resolution / 25.4L;
  *width = Round(orientation ? h : w);
  *height = Round(orientation ? w : h);
}

constexpr size_t kStreamBuffer = 64 * 1024;

}  // namespace

// The page scale multiplies the resolution the parser sees: 300 at a scale of 2 is reported as
// 600.
void tACanvasRender::GetResolution(int32_t* x, int32_t* y) {
  *x = *y = Round(CanvasResolution() * PageScale);
}

void tACanvasRender::GetPixSize(int32_t* width, int32_t* height) {
  A4Pixels(GetOrientation(), CanvasResolution(), width, height);
}

void tACanvasRender::GetSize(int32_t* width, int32_t* height) {
  const bool landscape = GetOrientation() != 0;
  *width = Round(landscape ? kA4HeightMm : kA4WidthMm);
  *height = Round(landscape ? kA4WidthMm : kA4HeightMm);
}

void tACanvasRender::StretchDraw(const core::TRect& rect, const tBitmap& picture, int32_t angle) {
  GetCanvas().DrawPicture(rect, picture, angle);
}

void tACanvasRender::TextOut(int32_t x, int32_t y, long double /*scale*/, std::string_view text) {
  tPdfPages& canvas = GetCanvas();
  // A copy, because the resolution is replaced below while the selected font must keep the one it
  // was given with.
  tFontInfo font = Font();
  // The canvas draws at its own resolution; the page scale is in the positions.
  font.ResX = font.ResY = canvas.Resolution();
  canvas.TextOut(x, y, font, text);
}

tCanvasRender::tCanvasRender(int32_t resolution) : pages_(resolution) {}

void tCanvasRender::SetOrientation(uint8_t orientation) {
  if (orientation == orientation_) return;
  // The destructor stores the new value on a normal return and on an exception alike. Until then
  // GetOrientation still gives the callback the old one. A page already open keeps the orientation
  // it was started with.
  struct tKeep {
    uint8_t& at;
    uint8_t value;
    ~tKeep() { at = value; }
  } keep{orientation_, orientation};
  if (OnChangeOrientation) OnChangeOrientation(this, orientation);
}

// Does nothing while a page is open, so GetCanvas can call it before every drawing.
void tCanvasRender::StartPage() {
  if (page_open_) return;
  pages_.StartPage(orientation_);
  page_open_ = true;
}

void tCanvasRender::EndPage() {
  if (!page_open_) return;
  pages_.EndPage();
  page_open_ = false;
}

// The open page has to be closed before the document is completed.
std::string tCanvasRender::Finish() {
  EndPage();
  return pages_.Finish();
}

tPdfPages& tCanvasRender::GetCanvas() {
  StartPage();
  return pages_;
}

tPrinterCanvasRender::tPrinterCanvasRender(TPrinter& printer, tPdfBackEnd& back_end)
    : printer_(printer), back_end_(back_end) {}

// Unlike tCanvasRender, an exception from the callback leaves the printer's orientation unchanged.
void tPrinterCanvasRender::SetOrientation(uint8_t orientation) {
  if (orientation == printer_.GetOrientation()) return;
  if (OnChangeOrientation) OnChangeOrientation(this, orientation);
  printer_.SetOrientation(orientation);
}

int32_t tPrinterCanvasRender::CanvasResolution() { return back_end_.Resolution; }

tPdfPages& tPrinterCanvasRender::GetCanvas() {
  // Has to come before Pages(), since this call lets the printer start its page. If there are
  // still no pages, the drawing raises kMsgNotPrinting.
  printer_.BeforeDraw();
  tPdfPages* pages = back_end_.Pages();
  if (pages == nullptr) core::Raise(EPrinter(kMsgNotPrinting));
  return *pages;
}

// ---- Document formats -----------------------------------------------------------------------

tAStreamRender::tAStreamRender() = default;

tAStreamRender::~tAStreamRender() {
  core::tStream* body = body_;
  body_ = nullptr;
  if (body != nullptr) core::DisposeObject(body);
}

// The body is body_ followed by pending_, in that order. The temporary stream is created at the
// first spill, so a short document stays in memory.
void tAStreamRender::Put(std::string_view bytes) {
  pending_.append(bytes);
  if (pending_.size() < kStreamBuffer) return;
  if (body_ == nullptr) {
    core::GetTempDir();
    body_ = new core::tTempStream("");
  }
  // SaveToStream moves the position, so the end is sought again before appending.
  body_->Seek(body_->GetSize());
  for (size_t at = 0; at < pending_.size();) {
    // Write takes a 16-bit count, so longer data goes in pieces: 65536 bytes are written as 65520
    // and 16.
    const size_t n = std::min<size_t>(pending_.size() - at, 0xFFF0);
    body_->Write(pending_.data() + at, uint16_t(n));
    at += n;
  }
  pending_.clear();
}

int32_t tAStreamRender::BodySize() const {
  return (body_ != nullptr ? body_->GetSize() : 0) + int32_t(pending_.size());
}

// FlushRender runs first because it may still add to the body. The header is asked for after that,
// so it can depend on what was drawn. The body is kept, so the document can be saved again.
void tAStreamRender::SaveToStream(core::tStream& stream) {
  FlushRender();
  if (BodySize() == 0) return;
  auto write = [&stream](std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min<size_t>(bytes.size() - at, 0xFFF0);
      stream.Write(bytes.data() + at, uint16_t(n));
      at += n;
    }
  };
  write(GetHeader());
  if (body_ != nullptr) {
    body_->Seek(0);
    stream.CopyFrom(*body_, body_->GetSize());
  }
  write(pending_);
  write(GetFooter());
}

// With an empty body no file is created and an existing one is left as it is.
void tAStreamRender::SaveToFile(std::string_view file_name) {
  FlushRender();
  if (BodySize() == 0) return;
  // Written beside the name and put in its place whole, so that a failure leaves an old
  // document as it was; a device or a link is written in place.
  platform::Env& env = platform::GetEnv();
  const std::string target = core::OsFileName(file_name);
  std::string beside;
  if (!ReplaceableResult(env, target) || CreateBesideResult(env, target, &beside) != 0) {
    core::tDosStream file(file_name, core::kStreamCreateMode);
    SaveToStream(file);
    return;
  }
  // Deletes the temporary file when an exception leaves the function; an empty name means there is
  // nothing to delete.
  struct tDrop {
    platform::Env& env;
    std::string& name;
    ~tDrop() {
      if (!name.empty()) env.DeleteFile(name);
    }
  } drop{env, beside};
  {
    // The enclosing block closes this stream before the file is put in its place.
    core::tDosStream file(core::SystemFileName(beside), core::kStreamCreateMode);
    SaveToStream(file);
    file.Flush();
  }
  if (const uint32_t rc = PutResultInPlace(env, beside, target))
    core::RaiseFileStreamError(file_name, core::stWriteError, int(rc));
  // The file now bears its final name, so the cleanup is disarmed.
  beside.clear();
}

// ---- Recording ------------------------------------------------------------------------------

tRecordingRender::tRecordingRender(int32_t resolution, int32_t width, int32_t height)
    : resolution_(resolution > 0 ? resolution : 300), width_(width), height_(height) {}

// The callback runs first, so lines it records stand before the "orientation" line, and an
// exception leaves the old orientation.
void tRecordingRender::SetOrientation(uint8_t orientation) {
  if (orientation == orientation_) return;
  if (OnChangeOrientation) OnChangeOrientation(this, orientation);
  orientation_ = orientation;
  Events.push_back("orientation " + std::to_string(orientation));
}

void tRecordingRender::GetResolution(int32_t* x, int32_t* y) {
  *x = *y = Round(resolution_ * PageScale);
}

void tRecordingRender::GetPixSize(int32_t* width, int32_t* height) {
  *width = orientation_ ? height_ : width_;
  *height = orientation_ ? width_ : height_;
}

// Uses the plain resolution without the page scale: 2480 pixels at 300 per inch give 210 mm.
void tRecordingRender::GetSize(int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0;
  GetPixSize(&w, &h);
  *width = Round(w * 25.4L / resolution_);
  *height = Round(h * 25.4L / resolution_);
}

void tRecordingRender::SelectFont(const tFontInfo& font, bool pseudo_graphic) {
  tARender::SelectFont(font, pseudo_graphic);
  const tFontRequest& r = Request();
  std::string line = "font " + r.Face + " h" + std::to_string(r.Height) + " w" +
                     std::to_string(r.Width) + " wt" + std::to_string(r.Weight);
  if (r.Italic) line += " italic";
  if (r.Underline) line += " underline";
  if (r.Color != 0) line += " color" + std::to_string(r.Color);
  if (r.Angle != 0) line += " angle" + std::to_string(r.Angle);
  // Only the event just before is compared, so the same font is listed again once something else
  // was recorded in between.
  if (!Events.empty() && Events.back() == line) return;
  Events.push_back(std::move(line));
}

void tRecordingRender::StretchDraw(const core::TRect& rect, const tBitmap& picture,
                                   int32_t angle) {
  const core::TRect c = PictureCorners(rect, angle);
  Events.push_back("picture " + std::to_string(picture.Width) + "x" +
                   std::to_string(picture.Height) + " at " + std::to_string(c.left) + "," +
                   std::to_string(c.top) + "," + std::to_string(c.right) + "," +
                   std::to_string(c.bottom));
}

void tRecordingRender::TextOut(int32_t x, int32_t y, long double scale, std::string_view text) {
  std::string line = "text " + std::to_string(x) + "," + std::to_string(y);
  if (scale != 1) line += " scale " + Number(scale);
  line += " \"";
  line.append(text);
  line += '"';
  Events.push_back(std::move(line));
}

int32_t tRecordingRender::TextWidth(std::string_view text) {
  const tFontInfo& f = Font();
  if (!(f.Attrs & kAttrProportional)) return tARender::TextWidth(text);
  // Ten characters of a font 40 pixels high measure 200.
  return Round(static_cast<long double>(text.size()) * f.GetFontSizeY() / 2);
}

// Replaces the question to the system, so results do not depend on the fonts of the machine.
bool tRecordingRender::IsValidFontName() { return MissingFaces.count(Request().Face) == 0; }

}  // namespace print
