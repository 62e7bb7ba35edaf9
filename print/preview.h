// The graphic preview: markup lines laid out page by page on the printer's paper, kept as the
// text runs and picture boxes each page holds, and shown in a window of the window system
// (page n of m, zoom, the printer, and the answers print, RTF, edit or cancel). Pages are
// drawn one at a time: the first at once, the rest while the application is idle. Included by
// print/print.h.
#ifndef PRINT_PREVIEW_H_
#define PRINT_PREVIEW_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "print/markup.h"
#include "print/printer.h"
#include "print/renderers.h"
#include "print/rtf_render.h"

namespace print {

// Asks the page control to draw the current page again (on paper of another orientation).
using core::EError;
VT_DECLARE_EXCEPTION(ENeedRetryPage, EError);

inline constexpr const char* kMsgBadScale =
    "Некорректное значение масштаба: \"%s\".\rВ качестве масштаба должно быть указано число.";
inline constexpr const char* kPreviewCaption = "Предварительный просмотр";
// The window's answers.
enum : uint16_t { kPreviewOutput = 1, kPreviewCancel = 2, kPreviewEdit = 4 };
// The scale box's items, largest first.
inline constexpr int32_t kZoomSteps[] = {500, 200, 150, 100, 75, 50, 25, 10};
// A page is drawn again for a new orientation at most this often; then on the paper it has.
inline constexpr int kMaxPageRetries = 2;

// The next scale up and down the scale box's items; beyond them by hundreds and by ones.
int32_t ZoomIn(int32_t scale);
int32_t ZoomOut(int32_t scale);
// The scale a text of the scale box gives: its first word, a number ("75 %" gives 75); raises
// EError kMsgBadScale otherwise.
int32_t ScaleOfText(std::string_view text);

// What a page holds, in pixels of the printer's paper.
struct tPreviewText {
  int32_t X = 0;
  int32_t Y = 0;
  std::string Text;  // CP866
};
struct tPreviewPage {
  uint8_t Orientation = kPortrait;
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<tPreviewText> Texts;
  std::vector<core::TRect> Pictures;
  bool Empty() const { return Texts.empty() && Pictures.empty(); }
};

// The renderer of preview pages: A4 in the printer's orientation at a fixed resolution; what
// it draws goes to the page it is given.
class tPreviewPageRender : public tARender {
 public:
  explicit tPreviewPageRender(TPrinter& printer, int32_t resolution = 300);
  void SetPage(tPreviewPage* page) { page_ = page; }
  uint8_t GetOrientation() override { return orientation_; }
  // Calls OnChangeOrientation, then keeps the new value even when that raised.
  void SetOrientation(uint8_t orientation) override;
  void GetResolution(int32_t* x, int32_t* y) override;
  void GetPixSize(int32_t* width, int32_t* height) override;
  void GetSize(int32_t* width, int32_t* height) override;
  bool IsValidFontName() override { return true; }
  void StretchDraw(const core::TRect& rect, const tBitmap& picture, int32_t angle) override;
  void TextOut(int32_t x, int32_t y, long double scale, std::string_view text) override;
  // Whether something was drawn since the flag was last cleared.
  bool Changed = false;

 private:
  int32_t resolution_;
  uint8_t orientation_;
  tPreviewPage* page_ = nullptr;
};

// The page pipeline: markup lines drawn page by page; the rest of a line that did not fit
// starts the next page; an orientation change on a page with nothing drawn yet draws it
// again, elsewhere it ends the page.
class TSPreviewRenderStrings {
 public:
  explicit TSPreviewRenderStrings(TPrinter& printer);
  ~TSPreviewRenderStrings();
  // The lines are read where they are, not copied: they must outlive the pipeline.
  void SetStrings(const std::vector<std::string>* lines) { strings_ = lines; }
  const std::vector<std::string>& Strings() const { return *strings_; }
  // Starts again from the first line (a new parser with the first page).
  void CreatePreview();
  // Draws the next page on `page`; answers whether more pages follow. ENeedRetryPage passes
  // out: the caller throws the page away and asks again.
  bool DoAddPage(tPreviewPage& page);
  bool Done() const { return done_; }
  void CountRetry() { ++retries_; }

 private:
  // True when the page is full (or ends at an orientation change); the text keeps the rest.
  bool PrintText(std::string& text);
  void OnOrientation(tARender* render, uint8_t orientation);

  TPrinter& printer_;
  const std::vector<std::string>* strings_ = &kNoLines;
  static inline const std::vector<std::string> kNoLines;
  tPreviewPageRender* render_ = nullptr;  // the parser's
  std::unique_ptr<TPrintParser> parser_;
  std::string carried_;
  size_t next_ = 0;
  bool done_ = false;
  bool orientation_break_ = false;
  int retries_ = 0;
};

// The pages of a preview, drawn on demand.
class tPreviewPages {
 public:
  explicit tPreviewPages(TPrinter& printer);
  // The lines must outlive the pages (the preview reads them where they are).
  void SetLines(const std::vector<std::string>& lines);
  // Draws the next page; false when there is none (all drawn).
  bool AddPage();
  // Draws pages until `count` exist or the text ends.
  void DrawUpTo(size_t count);
  bool Finished() const { return finished_; }
  // Pages thrown away and drawn again since the last rebuild.
  int Retries() const { return retries_; }
  const std::vector<std::unique_ptr<tPreviewPage>>& Pages() const { return pages_; }
  // Throws the pages away and starts again (the printer's paper changed).
  void Rebuild();

 private:
  TPrinter& printer_;
  TSPreviewRenderStrings renderer_;
  std::vector<std::unique_ptr<tPreviewPage>> pages_;
  bool finished_ = false;
  int retries_ = 0;
};

// Parameters of a preview, in and out.
struct tPreviewParams {
  std::string Title;  // CP866
  bool AllowEdit = false;
  bool AllowPrinterSetup = true;
  bool RtfDisabled = false;
  bool AllowOutput = true;
  uint8_t ViewMode = 0;
  TPrinter* Printer = nullptr;
  // Out: the RTF renderer and file when the user chose RTF.
  std::unique_ptr<tRTFRender> Rtf;
  std::string RtfFileName;
};

// Asks the RTF file's name ("Экспорт в RTF ..." over "*.RTF"); false or empty: none. Tests
// and tools answer without a dialog.
using tRtfFileChooser = std::function<bool(std::string& name)>;
tRtfFileChooser SetRtfFileChooser(tRtfFileChooser chooser);

// The preview window over the lines: answers kPreviewOutput (print, or RTF with params.Rtf
// made), kPreviewEdit or kPreviewCancel. Without a window system it answers kPreviewCancel.
uint16_t PreviewDoc(const std::vector<std::string>& lines, tPreviewParams& params);
// The stream's lines.
uint16_t PreviewDocStm(core::tStream& stream, tPreviewParams& params);

}  // namespace print

#endif  // PRINT_PREVIEW_H_
