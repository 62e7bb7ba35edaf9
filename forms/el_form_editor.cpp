// The electronic form editor and its indicator.
#include "forms/el_form_editor.h"

#include <algorithm>
#include <vector>

#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/progress.h"
#include "core/stream_registry.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "requests/requests.h"

namespace forms {

// Lets the user walk, edit, save and print a grid of form cells inside a browser window. FullLine
// turns the cells of form_ into whole text lines, FormStr cuts them to the view, and ScrollToF
// keeps the cursor cell, the view and the horizontal bar in step, the bar counting columns and not
// characters. HandleEvent sends keys and commands to the editing methods; edits of cells go
// through the form and end in Changed, which drops cached lines and refreshes the indicator. A
// form loaded from a stream may be missing, so drawing and event handling test form_ first.
VT_DEFINE_CLASS(tElfFieldInd, browsers::tBrNumInd, kIdElfFieldInd)
VT_DEFINE_CLASS(tElFormBr, browsers::tBrowser, kIdElFormBr)

namespace {

// Box-drawing characters of the DOS code page; kDown branches towards the line below, kUp towards
// the line above.
constexpr char kVLine = char(0xB3), kHLine = char(0xC4), kDown = char(0xC2), kUp = char(0xC1), kCross = char(0xC5);
constexpr uint16_t kFlagsCreate = 15360;
// Yes, No and Cancel; the answers.
constexpr uint16_t kMbYesNoCancel = 0x0B04;
constexpr int kCmYes = 12, kCmNo = 13;
// Width given to a row that has run out of columns while a separator is built, large enough to let
// the other row's cells set the segments.
constexpr uint16_t kPastLast = 256;
constexpr size_t kMaxCellText = 100;
constexpr int kMaxWidth = 78;

// Cuts to kMaxCellText, then pads with spaces or cuts again, so the result has exactly `width`
// characters: "ABC" at width 5 gets two spaces. The positions ScrollToF works out match the drawn
// line only because of this.
std::string Fit(std::string text, size_t width) {
  text.resize(std::min(text.size(), kMaxCellText));
  text.resize(width, ' ');
  return text;
}

// The file name with its extension replaced.
std::string WithExtension(const std::string& name, const char* extension) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.find_last_of('.');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(0, dot) : name;
  return stem + extension;
}

}  // namespace

std::string ColumnLetters(int32_t c) {
  std::string letters;
  if (c < 0) c = 0;
  // Indexes 0 to 25 give one letter, A to Z; from 26 on a leading letter is added: 26 gives 64 + 1
  // and 65 + 0, "AA", and 27 gives "AB".
  if (c / 26 > 0) letters += static_cast<char>(64 + c / 26);
  letters += static_cast<char>(65 + c % 26);
  return letters;
}

// The indicator -----------------------------------------------------------------------------------

tElfFieldInd::tElfFieldInd(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar)
    : browsers::tBrNumInd(bounds, 0, v_bar), HScrollBar(h_bar) {}

void tElfFieldInd::Store(core::tStream& s) {
  browsers::tBrNumInd::Store(s);
  PutPeerViewPtr(s, HScrollBar);
}

void tElfFieldInd::Load(core::tStream& s) {
  browsers::tBrNumInd::Load(s);
  GetPeerViewPtr(s, HScrollBar);
}

void tElfFieldInd::Draw() {
  const bool dragged = GetState(cellui::sfDragging);
  const bool active = GetState(cellui::sfActive);
  const uint8_t attr = uint8_t(GetColor(dragged ? 3 : !active ? 1 : 2));
  const char fill = active && !dragged && Style == 0 ? char(205) : kHLine;
  std::vector<uint16_t> cells(size_t(std::max<int>(Width, 1)));
  for (uint16_t& c : cells) c = uint16_t((attr << 8) | uint8_t(fill));
  if (Marked && Width > 0) cells[0] = uint16_t((attr << 8) | 15);
  const std::string text = " " + ColumnLetters(ColumnIndex) + std::to_string(Row) + " ";
  for (size_t i = 0; i < text.size() && 2 + int(i) < Width; ++i) cells[2 + i] = uint16_t((attr << 8) | uint8_t(text[i]));
  WriteLine(0, 0, Width, Height, cells.data());
}

void tElfFieldInd::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evBroadcast && e.Command == cellui::cmScrollBarChanged && HScrollBar != nullptr &&
      e.Info == uintptr_t(HScrollBar)) {
    ColumnIndex = HScrollBar->Value;
    DrawView();
    return;
  }
  cellui::tView::HandleEvent(e);
}

void tElfFieldInd::SetCell(int32_t column_index, int32_t row, bool marked) {
  // The editor calls this after each event, so an unchanged cell must not cost a redraw.
  if (column_index == ColumnIndex && row == Row && marked == Marked) return;
  ColumnIndex = column_index;
  Row = row;
  Marked = marked;
  DrawView();
}

// The editor ----------------------------------------------------------------------------------------

tElFormBr::tElFormBr(const cellui::tRect& bounds, std::string file_name, std::unique_ptr<tElForm> form,
                     tElfFieldInd* indicator, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar)
    : browsers::tBrowser(bounds, h_bar, v_bar), Indicator(indicator), FileName(std::move(file_name)), form_(std::move(form)) {
  if (!form_) core::RaiseLogged("Ошибка инициализации редактора электронной формы");
  Options |= 0x400;
  SetLimit(form_->columns, form_->rows);
}

tElFormBr::~tElFormBr() = default;

void tElFormBr::Store(core::tStream& s) {
  browsers::tBrowser::Store(s);
  s.WriteU16(0);
  PutPeerViewPtr(s, Indicator);
  s.WriteU16(ModeFlags);
  s.WriteU16(CurrentColumn);
  // The form goes into the stream only as its file name, so edits not yet saved are not carried
  // along.
  s.WriteStr(FileName);
}

void tElFormBr::Load(core::tStream& s) {
  browsers::tBrowser::Load(s);
  s.ReadU16();
  GetPeerViewPtr(s, Indicator);
  ModeFlags = s.ReadU16();
  CurrentColumn = s.ReadU16();
  s.ReadShortStr(FileName);
  form_ = LoadElForm(FileName, 1);
}

uint16_t tElFormBr::FldVisLen(uint16_t row, uint16_t column) {
  // A cell of width 10 takes 12 in the framed grid: the extra two are the blanks on either side of
  // its text. The line character between cells is not counted here.
  const uint16_t w = (ModeFlags & efmTexts) != 0 && form_ ? form_->VisLenFld(row, column) : 10;
  return static_cast<uint16_t>(w + ((ModeFlags & efmFramed) != 0 ? 2 : 0));
}

uint16_t tElFormBr::CurrentRow() const {
  return static_cast<uint16_t>((ModeFlags & efmFramed) != 0 ? Delta.Y / 2 + 1 : Delta.Y + 1);
}

std::string tElFormBr::FullLine(int32_t n) {
  if (!form_ || n < 1) return {};
  const uint16_t columns = form_->columns;
  auto cell_text = [&](uint16_t row, uint16_t column) {
    return (ModeFlags & efmTexts) != 0 ? form_->WWNameFld(row, column) : form_->SupNameFld(row, column);
  };
  std::string line;
  if ((ModeFlags & efmFramed) == 0) {
    const auto row = static_cast<uint16_t>(n);
    for (uint16_t c = 1; c <= columns; ++c) line += Fit(cell_text(row, c), FldVisLen(row, c));
    return line;
  }
  if (n % 2 == 1) {
    const auto row = static_cast<uint16_t>(n / 2 + 1);
    for (uint16_t c = 1; c <= columns; ++c) {
      const uint16_t w = FldVisLen(row, c);
      // A blank, w - 2 characters of text, a blank and the line character make w + 1 positions,
      // the same step ScrollToF adds per column.
      line += ' ' + Fit(cell_text(row, c), w >= 2 ? w - 2u : 0u);
      line += c == columns ? std::string("  ") : std::string(" ") + kVLine;
    }
    return line;
  }
  if ((ModeFlags & efmTexts) == 0) {
    const uint16_t w = FldVisLen(1, 1);
    for (uint16_t c = 1; c <= columns; ++c) {
      line += std::string(w, kHLine);
      if (c != columns) line += kCross;
    }
    return line;
  }
  // The separator between the row above and the row below, junctions where their cells end.
  const uint16_t rows_of[2] = {static_cast<uint16_t>(n / 2), static_cast<uint16_t>(n / 2 + 1)};
  // Two walks run side by side, index 0 in the row above and 1 in the row below, each with its
  // column and the positions left in its cell. With framed widths 3, 5 above and 5, 3 below the
  // line is three dashes, kUp, one dash, kDown, three dashes: 9 positions, as 3 + 1 + 5.
  uint16_t col[2] = {1, 1};
  int left[2];
  auto width_of = [&](int i) { return col[i] > columns ? int(kPastLast) : int(FldVisLen(rows_of[i], col[i])); };
  left[0] = width_of(0);
  left[1] = width_of(1);
  for (int guard = 0; guard < 4 * (columns + 2); ++guard) {
    const int m = std::min(left[0], left[1]);
    line.append(size_t(m), kHLine);
    left[0] -= m;
    left[1] -= m;
    const uint16_t smaller = std::min(col[0], col[1]);
    const bool last = smaller >= columns;
    if (!last) {
      // A cell ending only above gives kUp, only below kDown, and both at the same position a
      // cross.
      line += left[0] > 0 && left[1] == 0 ? kDown : left[0] == 0 && left[1] > 0 ? kUp : kCross;
    } else {
      if (col[0] != col[1]) line += kHLine;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // The junction took one position, which a cell still running gives up from its own width; a
      // finished cell hands over to the next column.
      if (left[i] > 0) {
        --left[i];
      } else {
        ++col[i];
        left[i] = width_of(i);
      }
    }
  }
  return line;
}

void tElFormBr::FormStr(int32_t line, std::string& text) {
  const std::string full = FullLine(line);
  const auto from = static_cast<size_t>(std::max<int32_t>(Delta.X, 0));
  text = from < full.size() ? full.substr(from, static_cast<size_t>(std::max<int>(Width, 0))) : std::string();
}

// Moves the cursor by `delta` columns and brings its cell into view. With 0 it only puts the
// column, Delta.X, cursor rectangle and bar back in step, which SetLimit, ScrollDraw and Draw need
// after a change of size or widths.
void tElFormBr::ScrollToF(int32_t delta, uint16_t) {
  if (!form_) return;
  const int32_t columns = std::max<int32_t>(form_->columns, 1);
  CurrentColumn = static_cast<uint16_t>(std::clamp<int32_t>(CurrentColumn + delta, 1, columns));
  const uint16_t row = CurrentRow();
  const int extra = (ModeFlags & efmFramed) != 0 ? 1 : 0;
  int32_t x0 = 0;
  for (uint16_t c = 1; c < CurrentColumn; ++c) x0 += FldVisLen(row, c) + extra;
  const int32_t x1 = x0 + FldVisLen(row, CurrentColumn);
  // In a view 40 wide at Delta.X 0, a cell from 35 to 50 moves Delta.X to 10. The left edge is
  // tested last, so a cell wider than the view shows its beginning.
  if (x1 > Delta.X + Width) Delta.X += x1 - (Delta.X + Width);
  if (x0 < Delta.X) Delta.X = x0;
  CursorRect.A.X = int16_t(std::min<int32_t>(x0, 0x7FFF));
  CursorRect.B.X = int16_t(std::min<int32_t>(x1, 0x7FFF));
  // Set only on a difference, so that a move that came from the bar through ScrollDraw is not sent
  // back to it.
  if (HScrollBar != nullptr && HScrollBar->Value != CurrentColumn - 1) HScrollBar->SetValue(CurrentColumn - 1);
}

void tElFormBr::SetLimit(int32_t columns, int32_t rows) {
  const int32_t lines = (ModeFlags & efmFramed) != 0 ? rows * 2 : rows;
  browsers::tBrowser::SetLimit(columns, lines);
  // Set after the inherited call, because the range is form columns, 0 to columns - 1, while
  // CurrentColumn counts from 1.
  if (HScrollBar != nullptr) HScrollBar->SetParams(std::clamp<int32_t>(CurrentColumn - 1, 0, std::max(columns - 1, 0)), 0, std::max(columns - 1, 0), 1, 1);
  if (VScrollBar != nullptr) VScrollBar->SetParams(std::min(VScrollBar->Value, std::max(0, lines - 1)), 0, std::max(0, lines - 1), std::max<int>(1, Height), 1);
  ScrollToF(0, 0);
}

void tElFormBr::SetModeFlags(uint16_t flags) {
  ModeFlags = flags;
  if (form_) SetLimit(form_->columns, form_->rows);
  Changed();
}

void tElFormBr::ScrollDraw() {
  if (HScrollBar != nullptr && form_) {
    const int32_t column = std::clamp<int32_t>(HScrollBar->Value + 1, 1, std::max<int32_t>(form_->columns, 1));
    if (column != CurrentColumn) ScrollToF(column - CurrentColumn, 0);
  }
  const int32_t v = VScrollBar != nullptr ? VScrollBar->Value : Delta.Y;
  if (v != Delta.Y) ScrollToStr(v - Delta.Y);
  ScrollToF(0, 0);
  DrawView();
  UpdateIndicator();
}

void tElFormBr::Draw() {
  ScrollToF(0, 0);
  browsers::tBrowser::Draw();
}

void tElFormBr::UpdateIndicator() {
  if (Indicator != nullptr) Indicator->SetCell(CurrentColumn - 1, CurrentRow(), form_ && form_->Modified());
}

void tElFormBr::Changed() {
  RedrawAll = 1;
  // Lines built before the change could otherwise still be drawn from the cache.
  CacheLines.clear();
  DrawView();
  UpdateIndicator();
}

void tElFormBr::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evKeyDown && (e.KeyCode == cellui::kbCtrlIns || e.KeyCode == cellui::kbShiftIns)) {
    const uint16_t command = e.KeyCode == cellui::kbCtrlIns ? cmElfCut : cmElfPaste;
    // The key becomes the command the menu sends, and the command branch below handles it within
    // this same call. ClearEvent has to come first, since the fields set after it make up the new
    // event.
    ClearEvent(e);
    e.What = cellui::evCommand;
    e.Command = command;
    e.Info = 0;
  }
  if (e.What == cellui::evKeyDown && form_) {
    const bool shift = (e.ShiftState & cellui::kbShift) != 0;
    switch (e.KeyCode) {
      case cellui::kbF2:
        SaveForm();
        ClearEvent(e);
        break;
      case cellui::kbLeft:
      case cellui::kbRight:
        if (shift) {
          if ((ModeFlags & efmTexts) != 0) ChangeWidth(e.KeyCode == cellui::kbLeft ? -1 : 1);
          ClearEvent(e);
        }
        break;
      case cellui::kbCtrlLeft:
      case cellui::kbCtrlRight:
        MoveCell(e.KeyCode == cellui::kbCtrlLeft ? -1 : 1);
        ClearEvent(e);
        break;
      default: break;
    }
  }
  if (e.What == cellui::evCommand && form_) {
    bool handled = true;
    switch (e.Command) {
      case cmElfCut: CutField(); break;
      case cmElfPaste: PutField(); break;
      case cmElfParams: EditUserParam(); break;
      case cmElfSave: SaveForm(); break;
      case cmElfSaveAs: SaveFormAs(); break;
      default: handled = false; break;
    }
    if (handled) ClearEvent(e);
  }
  // A handled event arrives here cleared; the others, such as the browser's own commands, are left
  // to the base class. The indicator follows, as the base class may have moved the current row.
  browsers::tBrowser::HandleEvent(e);
  UpdateIndicator();
}

// An empty position has no width to change, so it gets a text cell: with default_width 10,
// Shift+Right creates one of 11. A result outside 1 to kMaxWidth leaves the form untouched.
void tElFormBr::ChangeWidth(int change) {
  const uint16_t row = CurrentRow(), column = CurrentColumn;
  std::unique_ptr<tAElField> cell = form_->PresFld(row, column) ? form_->GetFld(row, column) : nullptr;
  if (cell) {
    const int width = int(cell->width) + change;
    if (width < 1 || width > kMaxWidth) return;
    cell->width = static_cast<uint16_t>(width);
  } else {
    const int width = int(form_->default_width) + change;
    if (width < 1 || width > kMaxWidth) return;
    cell = std::make_unique<tAElField>(row, static_cast<uint16_t>(width), fkText, column);
    cell->name = FieldNameFromIndex(column, row);
  }
  form_->PutFld(row, column, *cell);
  Changed();
}

// Swaps the cell with its neighbour, or moves it when the neighbour's place is empty; an empty
// current cell or the edge of the form ends the call. Both cells are read before the first write,
// because that write replaces the current one. The cursor follows the moved cell.
void tElFormBr::MoveCell(int direction) {
  const uint16_t row = CurrentRow(), column = CurrentColumn;
  const int target = int(column) + direction;
  if (target < 1 || target > form_->columns || !form_->PresFld(row, column)) return;
  std::unique_ptr<tAElField> cell = form_->GetFld(row, column);
  if (!cell) return;
  const auto to = static_cast<uint16_t>(target);
  std::unique_ptr<tAElField> other = form_->PresFld(row, to) ? form_->GetFld(row, to) : nullptr;
  if (other) {
    form_->PutFld(row, column, *other);
  } else {
    form_->tElForm::DeleteFld(row, column);
  }
  form_->PutFld(row, to, *cell);
  ScrollToF(direction, 0);
  Changed();
}

// Takes nothing out of the form: the pocket keeps positions, not contents, so PutField copies what
// those cells hold at the time of pasting.
void tElFormBr::CutField() {
  pocket_block_ = BlockShown != 0;
  pocket_full_ = true;
  if (!pocket_block_) {
    pocket_first_ = CurrentColumn;
    pocket_second_ = CurrentRow();
    return;
  }
  const bool framed = (ModeFlags & efmFramed) != 0;
  pocket_first_ = framed ? (BlockStartLine - 1) / 2 + 1 : BlockStartLine;
  pocket_second_ = framed ? (BlockEndLine - 1) / 2 + 1 : BlockEndLine;
}

void tElFormBr::PutField() {
  if (!pocket_full_) return;
  const uint16_t row = CurrentRow(), column = CurrentColumn;
  if (!pocket_block_) {
    const auto from_column = static_cast<uint16_t>(pocket_first_), from_row = static_cast<uint16_t>(pocket_second_);
    if (!form_->PresFld(from_row, from_column)) return;
    std::unique_ptr<tAElField> cell = form_->GetFld(from_row, from_column);
    if (!cell) return;
    form_->PutFld(row, column, *cell);
  } else {
    // The rows are read before any is written, so that overlapping rows copy as they were.
    const int32_t first = std::max<int32_t>(pocket_first_, 1);
    const int32_t last = std::min<int32_t>(pocket_second_, form_->rows);
    std::vector<std::unique_ptr<tAElField>> cells;
    for (int32_t r = first; r <= last; ++r) {
      for (uint16_t c = 1; c <= form_->columns; ++c) {
        // Empty places are skipped, so a cell already standing at the matching target place stays
        // there.
        if (!form_->PresFld(static_cast<uint16_t>(r), c)) continue;
        std::unique_ptr<tAElField> cell = form_->GetFld(static_cast<uint16_t>(r), c);
        if (cell) {
          // Rows shift and columns stay: block rows 2 to 4 pasted at row 7 go to 7, 8 and 9,
          // whatever the current column.
          cell->row = static_cast<uint16_t>(row + (r - first));
          cells.push_back(std::move(cell));
        }
      }
    }
    for (auto& cell : cells) form_->PutFld(cell->row, cell->column, *cell);
  }
  Changed();
}

void tElFormBr::SaveForm() {
  form_->CopyToOriginal();
  Changed();
}

void tElFormBr::SaveFormAs() {
  std::string name;
  const std::string folder = dblayer::GetDBPath(nullptr);
  if (!dialogs::SaveDialog("Сохранить как", folder + "*.ELF", 0, name) || name.empty()) return;
  // The title and FileName change only after this returns, so a failure keeps the editor on its
  // former file, the one Store and BrImport go by.
  form_->SaveAsFile(name, std::string(kElfIdSize, '\0'));
  if (auto* window = dynamic_cast<cellui::tWindow*>(Owner); window != nullptr && typeid(*window) == typeid(cellui::tWindow)) {
    window->Title = !form_->title.empty() ? form_->title : "Форма " + name;
    window->Frame->DrawView();
  }
  FileName = name;
  Changed();
}

void tElFormBr::EditUserParam() {
  dblayer::tMemRecord* old = form_->ParamRecord();
  // Gives EditRec a record to edit when the form has none yet. It lives on the stack, so it must
  // not reach SetParamRecord, which takes ownership.
  dblayer::tMemRecord empty(0, "", "");
  dblayer::tIARecord* edited = requests::EditRec(old != nullptr ? static_cast<dblayer::tIARecord*>(old) : &empty,
                                                 "Параметры формы", nullptr, nullptr);
  if (edited == old || edited == &empty) return;
  auto* record = dynamic_cast<dblayer::tMemRecord*>(edited);
  if (edited != nullptr && record == nullptr) {
    core::DisposeObject(edited);
    return;
  }
  form_->SetParamRecord(record);
  form_->SetModified();
  Changed();
}

void tElFormBr::BrImport() {
  if (!form_) return;
  dblayer::tMemRecord* params = form_->ParamRecord();
  // Asked only when the record has fields; declining ends the printing before the output file is
  // touched.
  if (params != nullptr && params->FieldNum() > 0 && !requests::EnterUserParam(params, "Параметры формы")) return;
  const std::string name = WithExtension(FileName, ".et");
  {
    // The inner block ends the stream's life before ViewReport gets the same file.
    core::tDosStream out(name, kFlagsCreate);
    core::SetStatusText("Идет печать формы");
    try {
      form_->PlayForm(out);
    } catch (...) {
      core::HideStatusText();
      throw;
    }
    core::HideStatusText();
  }
  dialogs::ViewReport(name);
}

bool tElFormBr::Valid(uint16_t command) {
  if (!browsers::tBrowser::Valid(command)) return false;
  if ((command != cellui::cmQuit && command != cellui::cmClose) || !form_ || !form_->Modified()) return true;
  if (Owner != nullptr) Owner->Select();
  const int answer = core::MessageBox("В окне несохраненная форма. Сохранить ее?", kMbYesNoCancel);
  if (answer == kCmYes) {
    // A failed save leaves by its exception, so the window is not reported as ready to close.
    SaveForm();
    return true;
  }
  return answer == kCmNo;
}

cellui::TMenuItem* tElFormBr::BuildMenuStep(cellui::TMenuItem* next) {
  using cellui::NewItem;
  using cellui::NewLine;
  // Built from the inside out: each item takes the rest of the menu as its last argument, and the
  // browser's own items with `next` close the chain. The pocket, parameter and save items come
  // back as commands to HandleEvent above.
  return NewItem(
      "~Н~овое поле...", "INS", cellui::kbIns, browsers::cmBrwChange, 547,
      NewItem("~И~зменить поле...", "CTRL+ENTER", cellui::kbCtrlEnter, browsers::cmBrwChange, 548,
              NewItem("~О~чистить поле", "CTRL+DEL", cellui::kbCtrlDel, browsers::cmBrwDelete, 549,
                      NewItem("~П~оместить в карман", "CTRL+INS", cellui::kbCtrlIns, cmElfCut, 1552,
                              NewItem("~В~ставить из кармана", "SHIFT+INS", cellui::kbShiftIns, cmElfPaste, 1553,
                                      NewItem("Па~р~аметры формы", "", 0, cmElfParams, 613,
                                              NewItem("Размеры ~ф~ормы", "ALT+F", 0x2100, browsers::cmBrwFullEdit, 550,
                                                      NewLine(NewItem("~C~охранить", "F2", cellui::kbF2, cmElfSave, 551,
                                                                      NewItem("~C~охранить как ...", "", 0, cmElfSaveAs, 614,
                                                                              NewLine(NewItem("~П~ечать", "", 0, browsers::cmBrwImport,
                                                                                              552, browsers::tBrowser::BuildMenuStep(next)))))))))))));
}

void InitElFormEditorTypes() {
  // The editor's id stands for both classes, so a repeated call registers nothing.
  if (core::IsRegistred(kIdElFormBr, "") == nullptr) core::RegisterTypes({tElFormBr::StaticClass(), tElfFieldInd::StaticClass()});
}

}  // namespace forms
