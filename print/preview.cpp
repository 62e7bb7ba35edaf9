/*
 * Lays text lines out as A4 pages in memory and shows them as character cells in a modal window.
 * PreviewDoc gives the lines to tPreviewPages, whose AddPage has TSPreviewRenderStrings feed them
 * to a parser; the parser draws through tPreviewPageRender, which records text runs and picture
 * rectangles in the current page. The window paints those records at its scale and asks for more
 * pages when idle or when the user moves ahead. An orientation change travels back as an exception
 * that either ends the page or has it drawn afresh. Lines must be set before pages are requested.
 */
#include "print/preview.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "cellui/cellui.h"
#include "dialogs/dialogs.h"
#include "print/printer_codes.h"
#include "print/printer_setup.h"

namespace print {

namespace {

int32_t Round(long double v) { return static_cast<int32_t>(std::llround(v)); }

constexpr uint8_t kHistoryRtfFile = 101;

// Ends the page at an orientation change after something was drawn on it.
struct tOrientationBreak {};

tRtfFileChooser& RtfChooser() {
  // A function-local static is built at first use; SetRtfFileChooser swaps it through the returned
  // reference.
  static tRtfFileChooser chooser = [](std::string& name) {
    return dialogs::SaveDialog("Экспорт в RTF ...", "*.RTF", kHistoryRtfFile, name) &&
           !name.empty();
  };
  return chooser;
}

}  // namespace

// ---- Scales -------------------------------------------------------------------------------

int32_t ZoomIn(int32_t scale) {
  // Both zoom functions rely on kZoomSteps running from largest to smallest. Beyond the table the
  // scale moves by 100 above and by 1 below; inside it this loop keeps the last step still larger
  // than the scale, which is the nearest one up.
  if (scale >= kZoomSteps[0]) return scale + 100;
  if (scale < kZoomSteps[std::size(kZoomSteps) - 1]) return scale + 1;
  int32_t next = kZoomSteps[0];
  for (const int32_t step : kZoomSteps)
    if (step > scale) next = step;
  return next;
}

int32_t ZoomOut(int32_t scale) {
  if (scale > kZoomSteps[0]) return scale - 100;
  // The floor of 1 matters to the page view, which divides by the scale.
  if (scale <= kZoomSteps[std::size(kZoomSteps) - 1]) return std::max(scale - 1, 1);
  for (const int32_t step : kZoomSteps)
    if (step < scale) return step;
  return scale;
}

int32_t ScaleOfText(std::string_view text) {
  // Only the first word counts, so "150 %" gives 150, while "150%" raises because the number must
  // use up the whole word. errno is cleared first since strtol sets it on overflow but does not
  // reset it on success.
  const std::string trimmed = core::TrimSp(text);
  const std::string word = trimmed.substr(0, trimmed.find(' '));
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0' || errno == ERANGE || value < 1 || value > 100000)
    core::Raise(core::EError(core::Format(kMsgBadScale, std::string(text).c_str())));
  return int32_t(value);
}

// ---- The page renderer --------------------------------------------------------------------

tPreviewPageRender::tPreviewPageRender(TPrinter& printer, int32_t resolution)
    : resolution_(resolution), orientation_(printer.GetOrientation()) {}

void tPreviewPageRender::SetOrientation(uint8_t orientation) {
  if (orientation == orientation_) return;
  // The new orientation is stored on leaving the scope, even when the handler throws. During the
  // call the handler still finds the old value here; afterwards the next page is measured with the
  // new one, and a repeated request for the same orientation returns early instead of throwing
  // again.
  struct tKeep {
    uint8_t& at;
    uint8_t value;
    ~tKeep() { at = value; }
  } keep{orientation_, orientation};
  if (OnChangeOrientation) OnChangeOrientation(this, orientation);
}

void tPreviewPageRender::GetResolution(int32_t* x, int32_t* y) {
  *x = *y = Round(resolution_ * PageScale);
}

void tPreviewPageRender::GetPixSize(int32_t* width, int32_t* height) {
  // Millimetres become pixels at 25.4 mm to the inch: 210 mm at 300 dots per inch gives 2480.
  // PageScale affects GetResolution but not this size.
  const int32_t w = Round(kA4WidthMm * resolution_ / 25.4L);
  const int32_t h = Round(kA4HeightMm * resolution_ / 25.4L);
  *width = orientation_ ? h : w;
  *height = orientation_ ? w : h;
}

void tPreviewPageRender::GetSize(int32_t* width, int32_t* height) {
  *width = Round(orientation_ ? kA4HeightMm : kA4WidthMm);
  *height = Round(orientation_ ? kA4WidthMm : kA4HeightMm);
}

void tPreviewPageRender::StretchDraw(const core::TRect& rect, const tBitmap&, int32_t) {
  // Changed is set even with no page attached. OnOrientation reads it to choose between redrawing
  // the page and ending it. Only the rectangle is kept, as the preview paints pictures as a shaded
  // block.
  Changed = true;
  if (page_ != nullptr) page_->Pictures.push_back(rect);
}

void tPreviewPageRender::TextOut(int32_t x, int32_t y, long double, std::string_view text) {
  Changed = true;
  if (page_ != nullptr) page_->Texts.push_back({x, y, std::string(text)});
}

// ---- The page pipeline --------------------------------------------------------------------

TSPreviewRenderStrings::TSPreviewRenderStrings(TPrinter& printer) : printer_(printer) {}
TSPreviewRenderStrings::~TSPreviewRenderStrings() = default;

void TSPreviewRenderStrings::CreatePreview() {
  // The parser owns the render, so resetting it destroys the object render_ points to, and the
  // pointer must be cleared with it. strings_ has to be set by now, because an empty list means
  // there is nothing to do.
  parser_.reset();
  render_ = nullptr;
  carried_.clear();
  next_ = 0;
  retries_ = 0;
  done_ = strings_->empty();
}

void TSPreviewRenderStrings::OnOrientation(tARender*, uint8_t orientation) {
  try {
    printer_.SetOrientation(orientation);
  } catch (const EPrinter&) {
    // A printer that cannot turn: the pages turn all the same.
  }
  // Three outcomes: with the retries used up, drawing goes on upon the present page; with nothing
  // drawn yet, ENeedRetryPage has AddPage discard the page and start again in the new orientation;
  // otherwise the break ends the page with what it holds, and the rest goes to the next one.
  if (retries_ >= kMaxPageRetries) return;  // drawn on the paper it has
  if (!render_->Changed) core::Raise(ENeedRetryPage(std::string("page")));
  orientation_break_ = true;
  throw tOrientationBreak{};
}

bool TSPreviewRenderStrings::PrintText(std::string& text) {
  // rest is a view into text that the parser moves forward, so on each handled way out the
  // remainder is copied to a new string before text is overwritten. The caller can then carry on
  // from where drawing stopped without printing anything twice.
  std::string_view rest = text;
  bool full = false;
  try {
    full = !parser_->Print(rest);
  } catch (const tOrientationBreak&) {
    // An orientation break counts as a full page.
    full = true;
  } catch (const ENeedRetryPage&) {
    text = std::string(rest);
    throw;
  }
  text = std::string(rest);
  return full;
}

// Fills one page and returns whether text remains for another. False does not mean the page is
// empty: the last page is filled and still returns false, so AddPage checks the content
// separately.
bool TSPreviewRenderStrings::DoAddPage(tPreviewPage& page) {
  if (done_) return false;
  if (parser_ == nullptr) {
    // The parser is made once and kept across pages, so a later page continues with the state the
    // earlier one left. The raw render_ pointer stays valid for as long as parser_ does.
    auto render = std::make_unique<tPreviewPageRender>(printer_);
    render_ = render.get();
    render_->OnChangeOrientation = [this](tARender* r, uint8_t o) { OnOrientation(r, o); };
    parser_ = std::make_unique<TPrintParser>(std::move(render));
  }
  // The size is taken before drawing, from the orientation left by the previous page or by the
  // attempt that was thrown away.
  page.Orientation = render_->GetOrientation();
  render_->GetPixSize(&page.Width, &page.Height);
  render_->SetPage(&page);
  render_->Changed = false;
  orientation_break_ = false;
  // The page belongs to the caller, so it is detached on every way out, exceptions included;
  // otherwise the render would keep a pointer to a page AddPage may have destroyed.
  struct tDetach {
    tPreviewPageRender* render;
    ~tDetach() { render->SetPage(nullptr); }
  } detach{render_};
  if (!carried_.empty()) {
    // Text left from the previous page comes first. PrintText shortens carried_ in place, so a
    // retry raised here needs no catch to save the remainder.
    if (PrintText(carried_)) {
      retries_ = 0;
      return !carried_.empty() || next_ < strings_->size();
    }
  }
  while (next_ < strings_->size()) {
    std::string text = (*strings_)[next_];
    // Line ends go between lines and not after the last one. next_ moves on before printing,
    // because whatever is not printed of this line is kept in carried_ and the line itself must
    // not be read again.
    if (next_ + 1 < strings_->size()) text += "\r\n";
    ++next_;
    bool full = false;
    try {
      full = PrintText(text);
    } catch (const ENeedRetryPage&) {
      carried_ = std::move(text);
      throw;
    }
    if (full) {
      carried_ = std::move(text);
      // A completed page gives the next one a fresh allowance of retries.
      retries_ = 0;
      return !carried_.empty() || next_ < strings_->size();
    }
  }
  done_ = true;
  return false;
}

// ---- The pages ----------------------------------------------------------------------------

tPreviewPages::tPreviewPages(TPrinter& printer) : printer_(printer), renderer_(printer) {}

void tPreviewPages::SetLines(const std::vector<std::string>& lines) {
  // The lines must be in place before Rebuild, since CreatePreview asks at once whether they are
  // empty.
  renderer_.SetStrings(&lines);
  Rebuild();
}

void tPreviewPages::Rebuild() {
  pages_.clear();
  retries_ = 0;
  renderer_.CreatePreview();
  finished_ = renderer_.Done();
}

// Adds one page that has content and returns true, or returns false when the text is used up. One
// call may go round several times, over retries and empty pages; kMaxPageRetries, checked in
// OnOrientation, stops a page from asking for retries without end.
bool tPreviewPages::AddPage() {
  if (finished_) return false;
  while (true) {
    auto page = std::make_unique<tPreviewPage>();
    bool more = false;
    try {
      more = renderer_.DoAddPage(*page);
    } catch (const ENeedRetryPage&) {
      // The page is thrown away and drawn again on the new paper.
      renderer_.CountRetry();
      ++retries_;
      continue;
    }
    if (!more) finished_ = true;
    // Form feeds with nothing between them give no empty page, as on the printer.
    if (page->Empty()) {
      if (!more) return false;
      continue;
    }
    pages_.push_back(std::move(page));
    return true;
  }
}

void tPreviewPages::DrawUpTo(size_t count) {
  // Stops early when the text runs out, so a count of SIZE_MAX simply draws everything.
  while (pages_.size() < count && AddPage()) {
  }
}

tRtfFileChooser SetRtfFileChooser(tRtfFileChooser chooser) {
  tRtfFileChooser previous = RtfChooser();
  RtfChooser() = std::move(chooser);
  return previous;
}

// ---- The window ---------------------------------------------------------------------------

namespace {

enum : uint16_t {
  cmPrint = 1101, cmPrinter, cmEdit, cmRtf, cmFirstPage, cmPrevPage, cmNextPage, cmLastPage,
  cmZoomOut, cmZoomIn, cmFitWidth,
};
using cellui::tRect;
tRect R(int x, int y, int x2, int y2) {
  return tRect{{int16_t(x), int16_t(y)}, {int16_t(x2), int16_t(y2)}};
}

// One page of the preview in cells: each text run where its position falls at the scale, the
// page's edge drawn around it.
class tPageView : public cellui::tView {
 public:
  tPageView(const tRect& bounds, tPreviewPages& pages) : cellui::tView(bounds), pages_(pages) {}
  void Draw() override {
    const int w = Width, h = Height;
    std::vector<std::string> rows(size_t(h), std::string(size_t(w), ' '));
    if (page_ < pages_.Pages().size()) {
      const tPreviewPage& p = *pages_.Pages()[page_];
      // A cell is a character of 10 to the inch and a line of 6 to the inch at 100 %.
      const long double cell_x = 300.0L / 10 * 100 / scale_, cell_y = 300.0L / 6 * 100 / scale_;
      // At 100 % a cell is 30 x 50 page pixels, at 200 % it is 15 x 25. A 2480 pixel page at 100 %
      // takes 83 columns, with its edge at column 84 or in the view's last column if that comes
      // sooner; text and pictures are cut at the edge.
      const int page_w = std::min(w - 1, int(std::ceil(p.Width / cell_x)) + 1);
      const int page_h = std::min(h - 1, int(std::ceil(p.Height / cell_y)) + 1);
      for (int x = 0; x <= page_w; ++x) {
        if (page_h < h) rows[size_t(page_h)][size_t(x)] = '\xC4';
      }
      for (int y = 0; y < page_h; ++y) rows[size_t(y)][size_t(page_w)] = '\xB3';
      if (page_h < h) rows[size_t(page_h)][size_t(page_w)] = '\xD9';
      for (const core::TRect& r : p.Pictures) {
        const int x0 = int(r.left / cell_x), y0 = int(r.top / cell_y);
        // A picture smaller than a cell still shows as one cell.
        const int x1 = std::max(x0, int(r.right / cell_x) - 1), y1 = std::max(y0, int(r.bottom / cell_y) - 1);
        for (int y = y0; y <= y1 && y < page_h; ++y)
          for (int x = x0; x <= x1 && x < page_w; ++x) rows[size_t(y)][size_t(x)] = '\xB1';
      }
      // Texts are written after pictures and so appear on top of them. The column advances for
      // characters outside the page too, which keeps the visible part of a run in its place.
      for (const tPreviewText& t : p.Texts) {
        const int row = int(t.Y / cell_y);
        int col = int(std::lround(t.X / cell_x));
        if (row < 0 || row >= page_h) continue;
        for (const char c : t.Text) {
          if (col >= 0 && col < page_w) rows[size_t(row)][size_t(col)] = c;
          ++col;
        }
      }
    }
    for (int y = 0; y < h; ++y) WriteStr(0, y, rows[size_t(y)], 1);
  }
  // Zero-based; the status line adds 1. An index past the drawn pages leaves the view blank.
  size_t page_ = 0;
  int32_t scale_ = 100;

 private:
  tPreviewPages& pages_;
};

// The "Принтер" button: the set-up dialog over the printer; whatever raises on the way puts
// the printer back as it was (the default queue when it had none chosen) before passing on.
bool SetUpPrinter(TPrinter& printer) {
  // The index and orientation are noted before Refresh so that they can be put back after a
  // failure. -1 asks for the default queue. A plain cancel raises nothing and only returns the
  // dialog's result.
  int32_t index = -1;
  try {
    index = printer.GetPrinterIndex();
  } catch (const EPrinter&) {
    index = -1;  // no queues
  }
  const uint8_t orientation = printer.GetOrientation();
  try {
    printer.Refresh();
    printer.Printers();  // none: kMsgNoPrinters
    return TSPrinterSetupDialog(printer).Execute();
  } catch (...) {
    try {
      printer.SetPrinterIndex(index);
    } catch (const EPrinter&) {
      // The queue it had is gone, or there are none: the default when there is one.
      try {
        printer.SetPrinterIndex(-1);
      } catch (const EPrinter&) {
      }
    }
    printer.SetOrientation(orientation);
    throw;
  }
}

class tPreviewDocForm : public cellui::tDialog {
 public:
  tPreviewDocForm(const tRect& bounds, tPreviewParams& params, tPreviewPages& pages)
      : cellui::tDialog(bounds, params.Title.empty() ? std::string(kPreviewCaption)
                                                     : params.Title + " (просмотр)"),
        params_(params), pages_(pages) {
    int x = 1;
    cellui::tButton* first = nullptr;
    // A button that is not present takes no room, as x moves only for inserted ones. The first
    // inserted button becomes the default and later gets the focus, whichever command that is.
    auto button = [&](const char* text, uint16_t command, bool present, bool enabled = true) {
      if (!present) return;
      // Blanks either side and the shadow: the whole tool bar fits one row.
      const int width = cellui::CStrLen(text) + 3;
      auto* b = new cellui::tButton(R(x, 1, x + width, 3), text, command,
                                    first == nullptr ? cellui::bfDefault : cellui::bfNormal);
      if (!enabled) b->SetState(cellui::sfDisabled, true);
      Insert(b);
      if (first == nullptr) first = b;
      x += width;
    };
    button("~П~ечать", cmPrint, params.AllowOutput);
    button("П~р~интер", cmPrinter, params.AllowPrinterSetup);
    button("Р~е~дактировать", cmEdit, params.AllowEdit);
    button("Экспорт в ~R~TF", cmRtf, params.AllowOutput, !params.RtfDisabled);
    button("<<", cmFirstPage, true);
    button("<", cmPrevPage, true);
    button(">", cmNextPage, true);
    button(">>", cmLastPage, true);
    button("-", cmZoomOut, true);
    button("+", cmZoomIn, true);
    view_ = new tPageView(R(1, 3, Width - 1, Height - 2), pages_);
    Insert(view_);
    // The first button has the focus: Enter prints, Tab walks the tool bar.
    if (first != nullptr) first->Select();
    scale_line_ = Height - 2;
    // The handler is bound to this object, so the destructor has to remove it, or an idle round
    // would call into a destroyed window.
    core::InstallAppEventHandler(core::kEvIdle, core::tEventHandler::Of<&tPreviewDocForm::OnIdle>(this));
  }
  ~tPreviewDocForm() override {
    core::RemoveAppEventHandler(core::kEvIdle, core::tEventHandler::Of<&tPreviewDocForm::OnIdle>(this));
  }
  void FitWidth() {
    const int32_t page_w = pages_.Pages().empty() ? 2480 : pages_.Pages()[0]->Width;
    // The inverse of the cell width in tPageView::Draw, less two columns for the edge. A view 78
    // wide gives 76 * 3000 / 2480 = 91 %, which puts the right edge in its last column. 2480
    // stands in for the width when there are no pages.
    const int32_t fit = int32_t((view_->Width - 2) * 30 * 100 / std::max(page_w, 1));
    view_->scale_ = std::max(fit, 1);
  }
  void Draw() override {
    cellui::tDialog::Draw();
    // The total counts pages drawn so far, so it grows while idle rounds add more.
    std::string status = pages_.Pages().empty()
                             ? std::string("Страниц: 0")
                             : core::Format("Страница: %d из %d", int(view_->page_ + 1),
                                            int(pages_.Pages().size()));
    status += core::Format("   Масштаб: %d %%", int(view_->scale_));
    status.resize(size_t(std::max(Width - 2, 0)), ' ');
    WriteStr(1, scale_line_, status, 1);
  }
  void HandleEvent(cellui::TEvent& e) override {
    // Paging keys are rewritten into commands in place, so keys and buttons share the switch
    // below.
    if (e.What == cellui::evKeyDown) {
      const uint16_t key = e.KeyCode;
      const uint16_t command = key == cellui::kbPgDn   ? cmNextPage
                               : key == cellui::kbPgUp ? cmPrevPage
                               : key == cellui::kbHome ? cmFirstPage
                               : key == cellui::kbEnd  ? cmLastPage
                                                       : 0;
      if (command != 0) {
        e.What = cellui::evCommand;
        e.Command = command;
      }
    }
    if (e.What == cellui::evCommand) {
      switch (e.Command) {
        case cmPrint: EndModal(kPreviewOutput); ClearEvent(e); return;
        case cmEdit: EndModal(kPreviewEdit); ClearEvent(e); return;
        case cellui::cmCancel: EndModal(kPreviewCancel); ClearEvent(e); return;
        case cmRtf: {
          std::string name;
          // The file name is what makes PreviewDoc prepare the RTF render, since the modal result
          // is the same as for printing. Backing out of the chooser leaves the preview open.
          if (RtfChooser() && RtfChooser()(name) && !name.empty()) {
            params_.RtfFileName = name;
            EndModal(kPreviewOutput);
          }
          ClearEvent(e);
          return;
        }
        case cmPrinter:
          if (params_.Printer != nullptr) {
            try {
              if (SetUpPrinter(*params_.Printer)) {
                // The old pages were laid out for the former settings. The first is redrawn at
                // once, the others follow when idle, and the index returns to 0 because the old
                // one may lie beyond the new list.
                pages_.Rebuild();
                pages_.DrawUpTo(1);
                view_->page_ = 0;
              }
            } catch (const std::exception& x) {
              // Shown here; the preview stays open.
              core::ShowException(x, nullptr);
            }
          }
          break;
        case cmFirstPage: view_->page_ = 0; break;
        case cmPrevPage: if (view_->page_ > 0) --view_->page_; break;
        case cmNextPage:
          // The next page has index page_ + 1, so page_ + 2 pages must exist; from index 0 that
          // means two.
          pages_.DrawUpTo(view_->page_ + 2);
          if (view_->page_ + 1 < pages_.Pages().size()) ++view_->page_;
          break;
        case cmLastPage:
          pages_.DrawUpTo(SIZE_MAX);
          if (!pages_.Pages().empty()) view_->page_ = pages_.Pages().size() - 1;
          break;
        case cmZoomIn: view_->scale_ = ZoomIn(view_->scale_); break;
        case cmZoomOut: view_->scale_ = ZoomOut(view_->scale_); break;
        default: cellui::tDialog::HandleEvent(e); return;
      }
      ClearEvent(e);
      DrawView();
      return;
    }
    cellui::tDialog::HandleEvent(e);
  }

 private:
  // The pages after the first are drawn one a round while the user is idle.
  void OnIdle(core::tEventCall& call) {
    core::PassEvent(call);
    if (pages_.Finished()) return;
    if (pages_.AddPage()) {
      // The flag is set only when a page was added; a round that finds no more content leaves it
      // alone.
      if (call.Data != nullptr) *static_cast<uint8_t*>(call.Data) = 1;
      DrawView();
    }
  }

  tPreviewParams& params_;
  tPreviewPages& pages_;
  tPageView* view_ = nullptr;
  int scale_line_ = 0;
};

}  // namespace

uint16_t PreviewDoc(const std::vector<std::string>& lines, tPreviewParams& params) {
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr || cellui::Desktop() == nullptr) return kPreviewCancel;
  // Declared before the pages, so a printer made here is destroyed after the pages that refer to
  // it.
  std::unique_ptr<TPrinter> own;
  TPrinter* printer = params.Printer;
  if (printer == nullptr) {
    own = std::make_unique<TPrinter>();
    printer = own.get();
  }
  tPreviewPages pages(*printer);
  pages.SetLines(lines);
  // The first page is drawn before the window opens because FitWidth reads its width.
  pages.DrawUpTo(1);
  tRect bounds;
  cellui::Desktop()->GetExtent(bounds);
  auto* form = new tPreviewDocForm(bounds, params, pages);
  if (params.ViewMode == 0) form->FitWidth();
  core::Owned<tPreviewDocForm> shown(form);
  const uint16_t result = app->ExecView(form);
  cellui::DestroyView(shown.release());
  if (result == kPreviewOutput && !params.RtfFileName.empty()) {
    auto rtf = std::make_unique<tRTFRender>();
    constexpr int32_t kRes = 300, kMargin = 60;
    // The sheet is upright A4 at 300 dots per inch, 2480 x 3508; a margin of 60 on each side
    // leaves 2360 x 3388 for the content.
    const int32_t w = Round(kA4WidthMm * kRes / 25.4L), h = Round(kA4HeightMm * kRes / 25.4L);
    rtf->SetGeometry(kRes, kRes, w - 2 * kMargin, h - 2 * kMargin, kMargin, kMargin, kMargin,
                     kMargin);
    params.Rtf = std::move(rtf);
  }
  // Any other modal result counts as a cancel.
  if (result == kPreviewOutput || result == kPreviewEdit) return result;
  return kPreviewCancel;
}

uint16_t PreviewDocStm(core::tStream& stream, tPreviewParams& params) {
  std::vector<std::string> lines;
  std::string all(size_t(std::max<int32_t>(stream.GetSize(), 0)), '\0');
  stream.Seek(0);
  if (!all.empty()) stream.ReadRaw(all.data(), all.size());
  size_t start = 0;
  // The bound includes all.size() so that a last line without a line feed is taken as well.
  // "a\r\nb" gives two lines, and "a\n" gives one, because the empty piece after the final line
  // feed is dropped. Empty lines in the middle are kept.
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (end < all.size() || !line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return PreviewDoc(lines, params);
}

}  // namespace print
