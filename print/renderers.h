// The drawing surfaces under the markup parser: `tARender`, the geometry of a page (orientation,
// resolution, printable size), its margins, top of page, line spacing and page scale, the font
// a run of text asks for, and the drawing of text runs and pictures; `tCanvasRender`, pages
// drawn into a PDF; `tRecordingRender`, fixed metrics and a list of the calls it got, the tool
// the parser is tested with. Included by print/print.h.
#ifndef PRINT_RENDERERS_H_
#define PRINT_RENDERERS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "print/pdf_pages.h"
#include "print/pictures.h"
#include "print/printer.h"
#include "print/render.h"

namespace print {

// The margins, pixels.
struct tParagraph {
  long double Left = 0;
  long double Right = 0;
};
// The top of the page, pixels.
struct tPrintField {
  long double Top = 0;
};
// What a drawn line needs of the selected font, pixels.
struct tTextMetrics {
  int32_t Height = 0;
  int32_t Ascent = 0;
  int32_t InternalLeading = 0;
};

enum : int { kInterLineInches = 0, kInterLinePixels = 1 };

class tARender {
 public:
  tARender();
  virtual ~tARender();
  tARender(const tARender&) = delete;
  tARender& operator=(const tARender&) = delete;

  virtual uint8_t GetOrientation() = 0;
  virtual void SetOrientation(uint8_t orientation) = 0;
  // Pixels per inch.
  virtual void GetResolution(int32_t* x, int32_t* y) = 0;
  // The printable area in pixels and in millimetres.
  virtual void GetPixSize(int32_t* width, int32_t* height) = 0;
  virtual void GetSize(int32_t* width, int32_t* height) = 0;
  // Remembers the state and the font it asks for; raises kMsgFontMissing when the face is not
  // installed (IsValidFontName).
  virtual void SelectFont(const tFontInfo& font, bool pseudo_graphic);
  virtual void DeselectFont();
  virtual void StretchDraw(const core::TRect& rect, const tBitmap& picture, int32_t angle) = 0;
  virtual void TextOut(int32_t x, int32_t y, long double scale, std::string_view text) = 0;
  // round(characters × the advance).
  virtual int32_t TextWidth(std::string_view text);
  virtual bool IsValidFontName();
  virtual void Refresh() {}
  virtual tTextMetrics TextMetrics();
  // False for document formats (RTF), whose sizes are not device pixels.
  virtual bool IsGraphic() const { return true; }

  void SetInterLine(int mode, long double value);
  long double GetInterLine(int mode);

  tParagraph Paragraph;
  tPrintField PrintField;
  long double InterLine = 1.0L / 6;
  long double PageScale = 1;
  // Called before a renderer changes its orientation.
  std::function<void(tARender*, uint8_t)> OnChangeOrientation;

 protected:
  const tFontInfo& Font() const { return font_; }
  const tFontRequest& Request() const { return request_; }
  bool Selected() const { return selected_; }

 private:
  tFontInfo font_;
  tFontRequest request_;
  bool selected_ = false;
};

// Renderers over a canvas of A4 pages (a PDF drawn with cairo), in pixels of the canvas's
// resolution times the page scale; the printable area is the whole sheet in the renderer's
// orientation.
class tACanvasRender : public tARender {
 public:
  void GetResolution(int32_t* x, int32_t* y) override;
  void GetPixSize(int32_t* width, int32_t* height) override;
  void GetSize(int32_t* width, int32_t* height) override;
  void StretchDraw(const core::TRect& rect, const tBitmap& picture, int32_t angle) override;
  // Every character in its cell of the fixed pitch; proportional text as a whole.
  void TextOut(int32_t x, int32_t y, long double scale, std::string_view text) override;

 protected:
  // The canvas to draw on now (its page started).
  virtual tPdfPages& GetCanvas() = 0;
  virtual int32_t CanvasResolution() = 0;
};

// Draws on its own pages; keeps its own orientation. Pages begin with StartPage (also on
// first drawing) and end with EndPage.
class tCanvasRender : public tACanvasRender {
 public:
  explicit tCanvasRender(int32_t resolution = 300);
  uint8_t GetOrientation() override { return orientation_; }
  // Calls OnChangeOrientation, then keeps the new value even when that raised.
  void SetOrientation(uint8_t orientation) override;

  void StartPage();
  void EndPage();
  // The document; empty when no page was drawn.
  std::string Finish();
  int32_t Pages() const { return pages_.Pages(); }

 protected:
  tPdfPages& GetCanvas() override;
  int32_t CanvasResolution() override { return pages_.Resolution(); }

 private:
  tPdfPages pages_;
  bool page_open_ = false;
  uint8_t orientation_ = 0;
};

class tPdfBackEnd;

// Draws on the printer's pages: the printer's orientation, its back end's resolution; every
// drawing first lets the printer start its page.
class tPrinterCanvasRender : public tACanvasRender {
 public:
  tPrinterCanvasRender(TPrinter& printer, tPdfBackEnd& back_end);
  uint8_t GetOrientation() override { return printer_.GetOrientation(); }
  // Calls OnChangeOrientation, then turns the printer (its next page).
  void SetOrientation(uint8_t orientation) override;

 protected:
  tPdfPages& GetCanvas() override;
  int32_t CanvasResolution() override;

 private:
  TPrinter& printer_;
  tPdfBackEnd& back_end_;
};

// Renderers that write a document format: the body collects in a temporary file; saving
// writes the header, the body and the footer, and nothing at all for an empty body.
class tAStreamRender : public tARender {
 public:
  tAStreamRender();
  ~tAStreamRender() override;
  bool IsGraphic() const override { return false; }
  virtual std::string GetHeader() = 0;
  virtual std::string GetFooter() = 0;
  virtual void FlushRender() {}
  void SaveToFile(std::string_view file_name);
  void SaveToStream(core::tStream& stream);

 protected:
  // Appends to the body.
  void Put(std::string_view bytes);
  int32_t BodySize() const;

 private:
  core::tStream* body_ = nullptr;
  std::string pending_;  // written to the body 64 KB at a time
};

// Fixed metrics: every character of a proportional font is half its height wide. Each call
// that draws or changes the page is kept as one line of text (CP866).
class tRecordingRender : public tARender {
 public:
  // The printable area in pixels, portrait; landscape swaps the sides.
  tRecordingRender(int32_t resolution = 300, int32_t width = 2480, int32_t height = 3300);
  uint8_t GetOrientation() override { return orientation_; }
  void SetOrientation(uint8_t orientation) override;
  void GetResolution(int32_t* x, int32_t* y) override;
  void GetPixSize(int32_t* width, int32_t* height) override;
  void GetSize(int32_t* width, int32_t* height) override;
  void SelectFont(const tFontInfo& font, bool pseudo_graphic) override;
  void StretchDraw(const core::TRect& rect, const tBitmap& picture, int32_t angle) override;
  void TextOut(int32_t x, int32_t y, long double scale, std::string_view text) override;
  int32_t TextWidth(std::string_view text) override;
  bool IsValidFontName() override;

  // Faces this renderer says are not installed.
  std::set<std::string> MissingFaces;
  std::vector<std::string> Events;

 private:
  int32_t resolution_;
  int32_t width_;
  int32_t height_;
  uint8_t orientation_ = 0;
};

}  // namespace print

#endif  // PRINT_RENDERERS_H_
