// The report-form editor: rows, the two cursor modes, editing lines and fields, the window.
#include "reportwriter/report_editor.h"

#include <algorithm>

#include "core/core.h"
#include "core/file_open.h"
#include "core/stream_registry.h"
#include "reportwriter/field_dialog.h"
#include "reportwriter/field_dialogs.h"
#include "reportwriter/node_editor.h"
#include "reportwriter/rwf_file.h"

namespace reportwriter {

// Shows a report form as rows of text and lets the user edit it by whole lines or by single
// fields. ReLoad reads the form into Form, with a temporary working copy of its file in WorkFile,
// and the row methods draw from Form. CurField is the state the two cursor modes share: a
// one-based field position in field mode, 0 in line mode. Line and field edits pass from EditRec
// to EditLine or EditField and end in AfterEdit, which marks the form modified, recounts the
// limits and moves the cursor. The free functions at the end put an editor into a window, on the
// desktop or modal, and decide whether the form opens for viewing only.
VT_DEFINE_CLASS(tReportWriter, browsers::tBrowser, kIdReportWriter)
VT_DEFINE_CLASS(thModalWinCloser, core::tSObject, 0)

namespace {

constexpr uint16_t kHelpEditor = 1407;
constexpr uint16_t kEditorViewOptions = 0x8400;
constexpr int kMaxRow = 255;
constexpr int kMinFormWidth = 20;
// The largest value that fits the one-byte Width of a field; IncDecVisLen refuses to go past it.
constexpr int kMaxFieldWidth = 255;
// The window system's flag of a formatted text kept blank-padded.
constexpr uint32_t kRowFormatFlag = 0x80;
// The open mode of a form file held for editing: reading and writing, others may read.
constexpr uint16_t kHoldForWriting = 34;

// Builds a length-prefixed string: one count byte, then the characters. The count is a byte, so
// longer text is cut: "abc" becomes 4 bytes beginning with 3, and 300 characters become 256 bytes
// beginning with 255.
std::string ShortStrOf(const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 255);
  std::string s(1, char(n));
  s.append(text, 0, n);
  return s;
}

// Any answer other than Yes, closing the box included, counts as a refusal.
bool Confirm(const std::string& text) {
  return cellui::MessageBoxSt(text, cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton) == cellui::cmYes;
}

void ShowLong(const std::string& text) {
  dialogs::tMessageText message;
  message.AddTextStr(text);
  message.MessageDlg(cellui::mfWarning | cellui::mfOKButton);
}

// False for an empty name and for one that ends in a separator or a colon, such as "C:\FORMS\". A
// name without any separator passes, since find_last_of then gives npos, which never equals size()
// - 1.
bool HasFilePart(const std::string& name) {
  return !name.empty() && name.find_last_of("\\/:") != name.size() - 1;
}

}  // namespace

// ---- Life -----------------------------------------------------------------------------------

tReportWriter::tReportWriter() = default;

tReportWriter::tReportWriter(const cellui::tRect& bounds, bool read_only, std::string_view file_name,
                             cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar)
    : browsers::tBrowser(bounds, h_bar, v_bar), ReadOnly(read_only), FileName(file_name) {
  Options |= kEditorViewOptions;
  HelpCtx = kHelpEditor;
  try {
    ReLoad();
    // ReLoad must leave both a form and a work file behind; the rest of the editor is built on
    // them, so their absence ends the construction.
    if (Form == nullptr || WorkFile == nullptr) core::RaiseLogged(kMsgEditorInit);
    SetFormLimit();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, and these are plain
    // pointers, so what ReLoad already stored is released here before the error goes on.
    core::DisposeObject(OrigFile);
    core::DisposeObject(WorkFile);
    core::DisposeObject(Form);
    OrigFile = WorkFile = nullptr;
    Form = nullptr;
    throw;
  }
}

void tReportWriter::AfterConstruction() {
  browsers::tBrowser::AfterConstruction();
  // Two-step keys: Ctrl+K, then V for the parameters or F for the functions.
  cellui::AddLongHotKey(this, std::string(1, char(cellui::kbCtrl)) + "KV", cmRWParams);
  cellui::AddLongHotKey(this, std::string(1, char(cellui::kbCtrl)) + "KF", cmRWFunctions);
}

void tReportWriter::Done() {
  // Closing never fails: what a file could not write on its way out goes to the log.
  for (core::tResourceFile** file : {&OrigFile, &WorkFile}) {
    // Each file has its own try, so an error while closing OrigFile does not keep WorkFile from
    // being closed.
    try {
      core::DisposeObject(*file);
    } catch (const std::exception& e) {
      core::LogPrintLn(e.what());
    }
    *file = nullptr;
  }
  core::DisposeObject(Form);
  Form = nullptr;
  browsers::tBrowser::Done();
}

void tReportWriter::Store(core::tStream& s) {
  browsers::tBrowser::Store(s);
  // A placeholder word that Load reads and drops; removing it on one side only would shift
  // everything after it.
  s.WriteU16(0);
  s.WriteU16(CurField);
  // The length goes out as one byte, so the name is limited to 255 characters. Only the name is
  // written, not the form: Load reads the form again from the file.
  const std::string name = FileName.substr(0, 255);
  s.WriteU8(uint8_t(name.size()));
  if (!name.empty()) s.WriteRaw(name.data(), name.size());
}

void tReportWriter::Load(core::tStream& s) {
  browsers::tBrowser::Load(s);
  Options |= kEditorViewOptions;
  s.ReadU16();
  CurField = s.ReadU16();
  const uint8_t n = s.ReadU8();
  FileName.assign(n, '\0');
  if (n > 0) s.ReadRaw(FileName.data(), n);
  // Store writes neither the view options nor the read-only mark, so both get fixed values here:
  // all options on, editing allowed. They must be set before ReLoad, which passes ReadOnly to
  // OpenRForm.
  ViewOptions = 0xFFFFFFFFu;
  ReadOnly = false;
  ReLoad();
  if (Form != nullptr) {
    SetFormLimit();
    // In field mode SetFormLimit has already placed the cursor through ScrollToF; in line mode it
    // starts at the left edge.
    if (!FieldMode()) CursorRect.A.X = 0;
  }
}

void tReportWriter::ReLoad() {
  if (!core::FileExists(FileName)) {
    // A name with no file on disk starts an empty form. It counts as modified at once, so closing
    // the editor offers to save it.
    Modified = true;
    core::Owned<core::tResourceFile> work(CreateTempRForm());
    core::DisposeObject(WorkFile);
    WorkFile = work.release();
    core::DisposeObject(Form);
    Form = new tFSCol(nullptr);
    Form->FileName = FileName;
    return;
  }
  core::Owned<core::tResourceFile> file;
  tReadResult result;
  core::Owned<tFSCol> form = OpenRForm(FileName, ReadOnly, file, result);
  if (result.Mismatch) {
    ShowLong(std::string(kMsgFormMismatch) + "\r" + result.Messages);
    // The form in memory no longer agrees with its file, so it is marked modified although the
    // user has changed nothing yet.
    Modified = true;
  } else if (!core::TrimSp(result.Messages).empty()) {
    ShowLong(result.Messages);
  }
  // The work file begins as a full copy of the opened one: every entry goes over under its own
  // key.
  core::Owned<core::tResourceFile> work(CreateTempRForm());
  for (int i = 0; i < file->Count(); ++i) {
    std::string key;
    file->KeyAt(i, key);
    work->PutFrom(*file, key, key);
  }
  // Reading and copying are finished by now, so a failure in either leaves the previous form and
  // files in place. Only from here on are the old objects dropped and the new ones taken over.
  core::DisposeObject(WorkFile);
  WorkFile = work.release();
  core::DisposeObject(Form);
  Form = form.release();
  core::DisposeObject(OrigFile);
  OrigFile = file.release();
}

// ---- Rows -----------------------------------------------------------------------------------

tFFStr* tReportWriter::CurrentFormLine() const {
  const int32_t line = CurrentLine();
  // Rows count from 1, the lines of Form from 0. The cursor can also stand on the empty row after
  // the last line (see SetFormLimit), and that row gives null.
  if (Form == nullptr || line < 1 || line > Form->Count()) return nullptr;
  return Form->Line(line - 1);
}

tARField* tReportWriter::CurrentField() const {
  tFFStr* line = CurrentFormLine();
  // Null in line mode, on the empty last row, and on the places past the last field of a line;
  // callers use this one test for all three.
  if (line == nullptr || !FieldMode() || CurField > line->Count()) return nullptr;
  return line->Field(CurField - 1);
}

int32_t tReportWriter::LineWidth(const tFFStr* line) const {
  int32_t width = 0;
  for (int i = 0; line != nullptr && i < line->Count(); ++i)
    if (const tARField* f = line->Field(i)) width += f->Width;
  return width;
}

int32_t tReportWriter::LargestWidth() const {
  int32_t width = 0;
  for (int i = 0; Form != nullptr && i < Form->Count(); ++i) width = std::max(width, LineWidth(Form->Line(i)));
  // An empty or very narrow form still gets 20 columns.
  return std::max(width, int32_t(kMinFormWidth));
}

// Builds the whole row from column 0, before horizontal scrolling. A line number outside the form
// gives a row of blanks.
void tReportWriter::FormFullStr(int32_t line, std::string& text) {
  text.clear();
  if (Form != nullptr && line >= 1 && line <= Form->Count()) {
    const tFFStr* l = Form->Line(line - 1);
    for (int i = 0; i < l->Count(); ++i) {
      const tARField* f = l->Field(i);
      if (f == nullptr) continue;
      std::string piece;
      // A field that does not print, when such fields are not shown, still takes its width in
      // blanks, so the fields to its right keep their columns.
      if ((ViewOptions & kViewNonPrinting) != 0 || (f->PrintFlags & kPfNoPrint) == 0) {
        const std::string value = ShortStrOf(f->GetAsStr());
        piece = dblayer::st2st(value.data(), f->Width, f->PrintFlags | kRowFormatFlag, {}, 0);
      }
      // Each piece is brought to exactly the field's width, because FieldSpan finds the cursor's
      // columns by adding up the same widths.
      piece.resize(f->Width, ' ');
      text += piece;
    }
    if ((ViewOptions & kViewMarkup) == 0) text = core::FilterString(text);
  }
  // Short rows are padded to the width of the view, then the 255-character ceiling is applied. The
  // ceiling comes last, so it holds even for a wider view.
  if (int32_t(text.size()) < Width) text.resize(size_t(std::max<int>(Width, 0)), ' ');
  if (text.size() > size_t(kMaxRow)) text.resize(kMaxRow);
  LineBuf = text;
}

void tReportWriter::FormStr(int32_t line, std::string& text) {
  std::string full;
  FormFullStr(line, full);
  // The start is held within the row because substr throws when it begins past the end: with
  // Delta.X at 300 and a row of 255 the result is empty.
  const size_t from = std::min(full.size(), size_t(std::max<int32_t>(Delta.X, 0)));
  text = full.substr(from);
}

const browsers::tCmdCardRec* tReportWriter::GetKeyMap() { return browsers::ProjectMap().TableBrowser; }

// ---- Limits and the cursors -----------------------------------------------------------------

void tReportWriter::SetFormLimit() {
  // Starting from 1 gives even an empty form two cursor places. With lines of 3 and 5 fields
  // MaxFields becomes 6.
  int most = 1;
  for (int i = 0; Form != nullptr && i < Form->Count(); ++i) most = std::max<int>(most, Form->Line(i)->Count());
  // The field cursor may stand one place past the last field of the longest line.
  MaxFields = uint16_t(most + 1);
  // One row more than there are lines, so that a new line can be added after the last; EditRec
  // accepts nothing but that on it.
  const int32_t lines = Form != nullptr ? Form->Count() + 1 : 1;
  if (FieldMode()) {
    // In field mode the width passed to SetLimit counts fields, not columns, so the limit in
    // columns is stored here separately.
    Limit.X = LargestWidth();
    SetLimit(MaxFields, lines);
  } else {
    SetLimit(LargestWidth() + 1, lines);
  }
}

// In field mode the horizontal bar counts fields from 0, so its value is CurField - 1. Limit.X is
// left alone: SetFormLimit sets it beforehand.
void tReportWriter::SetLimit(int32_t width, int32_t lines) {
  if (!FieldMode()) {
    browsers::tBrowser::SetLimit(width, lines);
    return;
  }
  Lock();
  Limit.Y = std::max(lines, 0);
  if (HScrollBar != nullptr)
    HScrollBar->SetParams(std::clamp<int>(CurField - 1, 0, std::max(width - 1, 0)), 0, std::max(width - 1, 0),
                          std::max<int>(1, Width - 1), 1);
  // The bar's value is pulled back when rows have gone: with 3 lines left Limit.Y is 4, so a value
  // of 9 becomes 3.
  if (VScrollBar != nullptr)
    VScrollBar->SetParams(std::min(VScrollBar->Value, std::max(0, Limit.Y - 1)), 0, std::max(0, Limit.Y - 1),
                          std::max<int>(1, Height), 1);
  RedrawAll = 1;
  ScrollToStr(0);
  // A move by zero still does work: it brings CurField back within MaxFields and recomputes the
  // cursor's columns.
  ScrollToF(0, 0);
  Unlock();
}

// Gives the cursor's columns in the form, `to` not included. With fields 10 and 5 wide, CurField 2
// gives 10 to 15.
void tReportWriter::FieldSpan(int32_t& from, int32_t& to) const {
  const tFFStr* line = CurrentFormLine();
  from = 0;
  if (line == nullptr) {
    from = CurField - 1;
    to = from + 1;
    return;
  }
  const int count = line->Count();
  for (int i = 0; i < std::min<int>(CurField - 1, count); ++i)
    if (const tARField* f = line->Field(i)) from += f->Width;
  if (CurField <= count) {
    const tARField* f = line->Field(CurField - 1);
    to = from + (f != nullptr ? f->Width : 0);
    return;
  }
  // Past the last field each place counts as one column. With the same two fields, CurField 4
  // gives 15 + 4 - 1 - 2 = 16, so the span is 16 to 17.
  from += CurField - 1 - count;
  to = from + 1;
}

void tReportWriter::ScrollToF(int32_t delta, uint16_t) {
  if (!FieldMode()) return;
  CurField = uint16_t(std::clamp<int32_t>(int32_t(CurField) + delta, 1, std::max<int32_t>(MaxFields, 1)));
  // CurField already has its new value here, so a ScrollDraw that follows from the bar finds no
  // horizontal difference left to apply.
  if (HScrollBar != nullptr && HScrollBar->Value != CurField - 1) HScrollBar->SetValue(CurField - 1);
  int32_t from = 0, to = 0;
  FieldSpan(from, to);
  CursorRect.A.X = int16_t(std::min<int32_t>(from, 0x7FFF));
  CursorRect.B.X = int16_t(std::min<int32_t>(to, 0x7FFF));
  int32_t left = Delta.X;
  // Scrolls just enough to show the field: with a view of 80 columns at 0, a span of 90 to 100
  // moves the left edge to 20. The test of the start comes second and wins, so a field wider than
  // the view shows its beginning.
  if (to > left + Width) left = to - Width;
  if (from < left) left = from;
  if (left != Delta.X) {
    Delta.X = std::max(left, 0);
    RedrawAll = 1;
  }
  DrawView();
}

void tReportWriter::ScrollDraw() {
  if (!FieldMode()) {
    browsers::tBrowser::ScrollDraw();
    return;
  }
  // Brings the cursor to where the scroll bars stand. Without a bar the present position serves as
  // the target, and that direction does not move.
  const int32_t v = VScrollBar != nullptr ? VScrollBar->Value : Delta.Y;
  const int32_t h = HScrollBar != nullptr ? HScrollBar->Value : CurField - 1;
  if (v == Delta.Y && h == CurField - 1) return;
  Lock();
  if (v != Delta.Y) ScrollToStr(v - Delta.Y);
  // The bar counts from 0 and CurField from 1, hence the + 1: a bar at 4 with CurField 3 gives a
  // move of 2, to field 5.
  ScrollToF(h + 1 - CurField, 0);
  Unlock();
  DrawView();
}

void tReportWriter::SetTypeCursor() {
  if (FieldMode()) {
    // The mode must change before SetFormLimit is called, because it and SetLimit choose between
    // columns and fields by the mode.
    CurField = 0;
    Delta.X = 0;
    if (HScrollBar != nullptr) HScrollBar->SetValue(0);
    SetFormLimit();
  } else {
    CurField = 1;
    Delta.X = 0;
    SetFormLimit();
    ScrollToF(0, 0);
  }
  RedrawAll = 1;
  DrawView();
}

// ---- Events ---------------------------------------------------------------------------------

void tReportWriter::HandleEvent(cellui::TEvent& e) {
  // Taken before the base browser sees the key, since Ctrl+Enter is also the key of the edit
  // command.
  if (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbCtrlEnter && (e.ShiftState & cellui::kbShift) != 0) {
    ClearEvent(e);
    OpenSubRWF();
    return;
  }
  browsers::tBrowser::HandleEvent(e);
  if (e.What == cellui::evKeyDown) {
    const bool shift = (e.ShiftState & cellui::kbShift) != 0;
    switch (e.KeyCode) {
      case cellui::kbF2:
        ClearEvent(e);
        Save();
        return;
      case cellui::kbLeft:
      case cellui::kbRight:
        if (!shift) return;
        // Shift with an arrow is consumed in line mode too, where it changes nothing.
        ClearEvent(e);
        if (FieldMode()) IncDecVisLen(e.KeyCode == cellui::kbLeft ? -1 : 1);
        return;
      case cellui::kbCtrlLeft:
      case cellui::kbCtrlRight:
        ClearEvent(e);
        if (FieldMode()) CngCol(e.KeyCode == cellui::kbCtrlLeft ? -1 : 1);
        return;
      default:
        return;
    }
  }
  if (e.What != cellui::evCommand || CommandDisabled(e.Command)) return;
  switch (e.Command) {
    case cmRWSave:
      ClearEvent(e);
      Save();
      return;
    case cmRWSaveAs:
      ClearEvent(e);
      SaveAs();
      return;
    case cmRWParams:
      ClearEvent(e);
      EditUserParam();
      return;
    case cmRWExecOptions:
      ClearEvent(e);
      EditExecOptions();
      return;
    case cmRWViewOptions:
      ClearEvent(e);
      EditViewOptions();
      return;
    case cmRWFunctions:
      ClearEvent(e);
      EditCode();
      return;
    case cmRWCursorType:
      ClearEvent(e);
      SetTypeCursor();
      return;
    case cmRWCopyBlock:
      ClearEvent(e);
      CopyBlock();
      return;
    default:
      return;
  }
}

bool tReportWriter::Valid(uint16_t command) {
  // The question is put only when a modified, writable form is about to close; everything else is
  // left to the base class.
  if ((command != cellui::cmQuit && command != cellui::cmClose) || !Modified || ReadOnly)
    return browsers::tBrowser::Valid(command);
  const std::string ask = "Отчет \"" + FileName + "\" изменен. Сохранить его?";
  switch (cellui::MessageBoxSt(ask, cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton |
                                        cellui::mfCancelButton)) {
    case cellui::cmYes:
      try {
        // A save that did not go through refuses the close, so the changes stay in the open
        // editor.
        if (!Save()) return false;
      } catch (const std::exception& error) {
        // The form stays open and modified; the user sees why.
        core::ShowException(error, nullptr);
        return false;
      }
      return browsers::tBrowser::Valid(command);
    case cellui::cmNo:
      return browsers::tBrowser::Valid(command);
    // Cancel, or any answer other than Yes and No, keeps the window open.
    default:
      return false;
  }
}

// ---- Editing --------------------------------------------------------------------------------

void tReportWriter::EditRec(uint16_t operation, uint16_t flags) {
  if (Form == nullptr) return;
  // The node editor works on the whole form, so the checks of the current row and field below do
  // not apply to it.
  const bool nodes = operation == browsers::eoChange && (flags & browsers::efFullForm) != 0;
  // A change request passes even in a read-only form, because the same dialogs serve for viewing;
  // they are told of it through ReadOnly.
  if (ReadOnly && operation != browsers::eoChange) return;
  const int32_t line = CurrentLine();
  const int32_t count = Form->Count();
  if (!nodes) {
    if (line > count + 1) return;
    // The empty last row accepts only a new line in line mode. This test must stay before the next
    // one, which indexes Form by the current line.
    if (line == count + 1 && !(operation == browsers::eoAdd && !FieldMode())) return;
    // Past the last field only adding makes sense. EditField relies on this when it dereferences
    // CurrentField() for its other operations.
    if (FieldMode() && operation != browsers::eoAdd && Form->Line(line - 1)->Count() < CurField) return;
  }
  if (nodes) {
    // The node editor receives the owning holder itself, so whatever form it holds afterwards is
    // taken back, on an error as well. Meanwhile Form is null, and the row methods answer that
    // with blanks.
    core::Owned<tFSCol> held(Form);
    Form = nullptr;
    try {
      ExecNodeEditor(held, ReadOnly);
    } catch (...) {
      Form = held.release();
      throw;
    }
    Form = held.release();
  } else if (FieldMode()) {
    EditField(operation);
    return;
  } else {
    EditLine(operation);
    return;
  }
  // Only the node editor gets here; EditLine and EditField call AfterEdit themselves, and only
  // when something was changed.
  AfterEdit(operation);
}

void tReportWriter::EditLine(uint16_t operation) {
  const int32_t at = CurrentLine() - 1;
  switch (operation) {
    case browsers::eoAdd: {
      // The dialog works on a line that is already in the form, so a line with one empty
      // one-column field is inserted first and taken out again if the user cancels.
      auto* line = new tFFStr();
      auto* empty = new tRFNull();
      empty->Width = 1;
      empty->Font.Flags = kFontKeep;
      line->AddField(empty);
      Form->AtInsert(at, line);
      if (!ExecLineDialog(*Form, at, ReadOnly)) {
        Form->AtFree(at);
        return;
      }
      break;
    }
    case browsers::eoChange: {
      tFFStr* line = Form->Line(at);
      // The dialog changes the line in place, so the copy to return to has to be made before it
      // opens.
      core::Owned<tFFStr> copy(tFFStr::CopyInstance(*line));
      if (!ExecLineDialog(*Form, at, ReadOnly)) {
        // The line as it was; parts that took their source from the line follow the copy
        // before the changed line goes.
        Form->AtPut(at, copy.release());
        Form->RelinkFields();
        core::DisposeObject(line);
        return;
      }
      if (ReadOnly) return;
      break;
    }
    case browsers::eoAddCopy:
      // The copy takes the place of the original, which moves down by one; AfterEdit then moves
      // the cursor down a row as well.
      Form->AtInsert(at, tFFStr::CopyInstance(*Form->Line(at)));
      break;
    case browsers::eoDelete:
      if (!Confirm(kAskDeleteLine)) return;
      Form->AtFree(at);
      break;
    default:
      return;
  }
  AfterEdit(operation);
}

void tReportWriter::EditField(uint16_t operation) {
  // The field dialogs are reached through replaceable functions. Where one is not set, its
  // operation does nothing and the form stays unmodified.
  const tFieldDialogSeam& seam = FieldDialogSeam();
  tFFStr* line = CurrentFormLine();
  if (line == nullptr) return;
  switch (operation) {
    case browsers::eoAdd:
      // A new field goes in at the cursor, but never beyond the end of the line: with 3 fields and
      // CurField 6 the index is min(5, 3) = 3.
      if (!seam.AddFFEl || seam.AddFFEl(*Form, *line, std::min<int>(CurField - 1, line->Count())) == nullptr) return;
      break;
    case browsers::eoChange:
      if (!seam.EditFFEl || !seam.EditFFEl(*Form, *CurrentField(), ReadOnly) || ReadOnly) return;
      break;
    case browsers::eoAddCopy:
      if (!seam.DubleFFEl || seam.DubleFFEl(*Form, *CurrentField()) == nullptr) return;
      break;
    case browsers::eoDelete:
      if (!seam.DelFFEl || !seam.DelFFEl(*Form, *CurrentField())) return;
      break;
    default:
      return;
  }
  AfterEdit(operation);
}

void tReportWriter::AfterEdit(uint16_t operation) {
  Changed();
  Lock();
  RedrawAll = 1;
  // The limits are recounted before the cursor moves, so that the bars' ranges already include the
  // new line or field.
  SetFormLimit();
  if (operation == browsers::eoAdd || operation == browsers::eoAddCopy) {
    if (FieldMode()) {
      // The bar counts from 0, so the value CurField means the next field: from field 2 the bar
      // goes to 2 and ScrollDraw makes CurField 3. Rows below move on by one in the same way.
      if (HScrollBar != nullptr) HScrollBar->SetValue(CurField);
      else ScrollToF(1, 0);
    } else {
      if (VScrollBar != nullptr) VScrollBar->SetValue(Delta.Y + 1);
      else ScrollToStr(1);
    }
    ScrollDraw();
  }
  Unlock();
  DrawView();
}

void tReportWriter::Changed() {
  if (!ReadOnly) Modified = true;
}

void tReportWriter::IncDecVisLen(int delta) {
  tARField* field = CurrentField();
  if (field == nullptr || ReadOnly) return;
  // Computed as int so that the range test sees 0 or 256; in the one-byte Width these would wrap
  // around.
  const int width = field->Width + delta;
  if (width < 1 || width > kMaxFieldWidth) return;
  field->Width = uint8_t(width);
  Changed();
  RedrawAll = 1;
  // A new width moves the cursor's right edge and may change the widest line; this call brings
  // both up to date.
  SetFormLimit();
  DrawView();
}

void tReportWriter::CngCol(int delta) {
  tFFStr* line = CurrentFormLine();
  // A current field implies a current line, so `line` needs no test of its own.
  if (CurrentField() == nullptr || ReadOnly) return;
  const int from = CurField - 1;
  const int to = from + delta;
  if (to < 0 || to >= line->Count()) return;
  // The two fields trade places in the line and the cursor then follows the moved one: field 2
  // moved right swaps indexes 1 and 2, and CurField becomes 3.
  void* a = line->At(from);
  line->AtPut(from, line->At(to));
  line->AtPut(to, a);
  Changed();
  RedrawAll = 1;
  ScrollToF(delta, 0);
  DrawView();
}

void tReportWriter::CopyBlock() {
  // Copying adds lines: a form opened for viewing stays as it is.
  if (!BlockShown || ReadOnly || Form == nullptr) return;
  // The block's bounds are one-based and inclusive; they are narrowed to the lines the form still
  // has.
  const int32_t first = std::max(BlockStartLine, 1);
  const int32_t last = std::min(BlockEndLine, int32_t(Form->Count()));
  if (first > last) return;
  std::vector<tFFStr*> copies;
  // All copies are made before the first insertion, because inserting in front of the block or
  // inside it would shift the lines still to be read.
  for (int32_t i = first; i <= last; ++i) copies.push_back(tFFStr::CopyInstance(*Form->Line(i - 1)));
  const int32_t at = std::min(CurrentLine(), int32_t(Form->Count()) + 1);
  for (size_t k = 0; k < copies.size(); ++k) Form->AtInsert(at - 1 + int(k), copies[k]);
  Changed();
  BlockStartLine = at;
  BlockEndLine = at + (last - first);
  RedrawAll = 1;
  SetFormLimit();
  DrawView();
}

void tReportWriter::OpenSubRWF() {
  // The cast also yields null for a null field, so line mode and places past the last field end
  // here too.
  auto* field = dynamic_cast<tRFReport*>(CurrentField());
  if (field == nullptr) return;
  const std::string name = SubRWFFileName(Form, field->ReportName);
  if (!HasFilePart(name)) return;
  // Checked before opening, because ReLoad takes a name without a file for a new form and would
  // show an empty editor.
  if (!core::FileExists(name)) {
    cellui::MessageBoxSt(core::Format(kMsgNoFile, name.c_str()), cellui::mfInformation | cellui::mfOKButton);
    return;
  }
  // While a modal window runs, a window inserted into the desktop would get no input, so from
  // there the nested form runs modally too.
  if (Owner != nullptr && Owner->GetState(cellui::sfModal))
    RunReportFile(name);
  else
    cellui::Desktop()->Insert(OpenReportFileEx(name, FormFileHeld(name), false));
}

// ---- The local menu -------------------------------------------------------------------------

cellui::TMenuItem* tReportWriter::BuildMenuStep(cellui::TMenuItem* next) {
  using cellui::NewItem;
  using cellui::NewLine;
  using cellui::NewMenu;
  using cellui::NewSubMenu;
  // The mode changes only the wording and the help numbers; the commands are the same, and EditRec
  // tells lines from fields.
  const bool field = FieldMode();
  // The menu is put together from its end: each part receives the one that follows it, so the
  // search submenu is made first and ends up last before `next`.
  cellui::TMenuItem* search = NewSubMenu(
      "Поиск", 577,
      NewMenu(NewItem("Начать поиск... ...", "CTRL+Q+F", 0, browsers::cmBrwSearch, 508,
                      NewItem("Продолжить поиск", "CTRL+L", 0, browsers::cmBrwSearchAgain, 509,
                              NewItem("Перейти на строку номер ...", "CTRL+Q+G", 0, browsers::cmBrwGoToLine, 510,
                                      nullptr)))),
      next);
  cellui::TMenuItem* blocks = NewSubMenu(
      "Работа с блоками", 553,
      NewMenu(NewItem(
          "Начать выделение", "CTRL+K+B", 0, browsers::cmBrwBlockBegin, 512,
          NewItem("Закончить выделение", "CTRL+K+K", 0, browsers::cmBrwBlockEnd, 513,
                  NewItem("Погасить блок", "CTRL+K+H", 0, browsers::cmBrwBlockHide, 514,
                          NewItem("Копирование блока", "CTRL+K+C", 0, cmRWCopyBlock, 515, nullptr))))),
      search);
  // The viewing menu offers no saving, adding or deleting. It shares the block submenu, and
  // CopyBlock itself declines for a read-only form.
  if (ReadOnly) {
    cellui::TMenuItem* view = NewSubMenu(
        "Просмотреть", 596,
        NewMenu(NewItem(field ? "Просмотреть поле ..." : "Просмотреть строку ...", "CTRL+ENTER", 0,
                        browsers::cmBrwChange, field ? 605 : 598,
                        NewItem("Узлы отчета", "ALT+F", 0, browsers::cmBrwFullEdit, 601, nullptr))),
        blocks);
    return NewItem(
        "Печать ...", "CTRL+INS", 0, cmRWStart, 593,
        NewItem("Па~р~аметры формы", "CTRL+K+V", 0, cmRWParams, 594,
                NewItem("Функции формы", "CTRL+K+F", 0, cmRWFunctions, 645,
                        NewItem("Опции выполнения", "", 0, cmRWExecOptions, 595,
                                NewItem("Опции просмотра", "", 0, cmRWViewOptions, 610, NewLine(view))))));
  }
  cellui::TMenuItem* change = NewSubMenu(
      "Изменить", 596,
      NewMenu(NewItem(
          field ? "~Д~обавить поле ..." : "~Д~обавить строку ...", "INS", 0, browsers::cmBrwAdd, field ? 604 : 597,
          NewItem(field ? "~И~зменить поле ..." : "~И~зменить строку ...", "CTRL+ENTER", 0, browsers::cmBrwChange,
                  field ? 605 : 598,
                  NewItem(field ? "~У~далить поле  ..." : "~У~далить строку  ...", "CTRL+DEL", 0,
                          browsers::cmBrwDelete, field ? 606 : 599,
                          NewItem(field ? "Дублировать поле " : "Дублировать строку ", "ALT+D", 0,
                                  browsers::cmBrwDuplicate, field ? 607 : 600,
                                  NewItem("Узлы отчета", "ALT+F", 0, browsers::cmBrwFullEdit, 601, nullptr)))))),
      blocks);
  return NewItem(
      "~C~охранить", "F2", 0, cmRWSave, 591,
      NewItem("~C~охранить как ...", "", 0, cmRWSaveAs, 592,
              NewItem("Печать ...", "CTRL+INS", 0, cmRWStart, 593,
                      NewItem("Па~р~аметры формы", "CTRL+K+V", 0, cmRWParams, 594,
                              NewItem("Функции формы", "CTRL+K+F", 0, cmRWFunctions, 645,
                                      NewItem("Опции выполнения", "", 0, cmRWExecOptions, 595,
                                              NewItem("Опции просмотра", "", 0, cmRWViewOptions, 610,
                                                      NewLine(change))))))));
}

// ---- The modal closer and the window --------------------------------------------------------

thModalWinCloser::thModalWinCloser(cellui::tWindow* window) : Window(window) {
  core::InstallEventHandler(window, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&thModalWinCloser::hnd_HandleEvent>(this));
  // The closer is tied to the window's closing event, which is why OpenReportFileEx creates it
  // without keeping a pointer.
  core::InstallEventHandler(window, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
}

void thModalWinCloser::hnd_HandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  // Esc and Enter end the window only while it is modal; every other event goes on through
  // PassEvent.
  if (e != nullptr && e->What == cellui::evKeyDown && Window->GetState(cellui::sfModal) &&
      (e->KeyCode == cellui::kbEsc || e->KeyCode == cellui::kbEnter)) {
    Window->ClearEvent(*e);
    Window->EndModal(cellui::cmClose);
    call.Handled = true;
    return;
  }
  core::PassEvent(call);
}

// The window comes back not yet inserted anywhere; the caller owns it and either inserts it or
// runs it modally.
cellui::tWindow* OpenReportFileEx(std::string_view name, bool read_only, bool modal) {
  cellui::tRect r;
  cellui::Desktop()->GetExtent(r);
  // Held by an owner because the editor's constructor throws when the form cannot be read; the
  // window then goes together with the bars already in it.
  core::Owned<cellui::tWindow> window(new cellui::tWindow(r, name, 0));
  const int16_t w = int16_t(r.B.X - r.A.X), h = int16_t(r.B.Y - r.A.Y);
  cellui::tScrollBar* v = window->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  // The bottom frame row is shared: the number indicator takes columns 2 to 16 and the bar starts
  // at 18. In a window of 80 by 25 the bar runs from 18 to 78 on row 24.
  auto* hbar = new cellui::tScrollBar(cellui::tRect{{18, int16_t(h - 1)}, {int16_t(w - 2), h}});
  hbar->Options |= cellui::ofPostProcess;
  window->Insert(hbar);
  window->Insert(new browsers::tBrNumInd(cellui::tRect{{2, int16_t(h - 1)}, {16, h}}, 0, v));
  cellui::tRect inner;
  window->GetExtent(inner);
  // One cell less on each side keeps the editor off the window's frame and the bars on it.
  core::tRect_Grow(inner, -1, -1);
  auto* editor = new tReportWriter(inner, read_only, name, hbar, v);
  editor->AfterConstruction();
  window->Insert(editor);
  editor->Select();
  if (modal) new thModalWinCloser(window.get());
  return window.release();
}

tReportWriter* ReportWriterOf(cellui::tView* window) {
  auto* group = dynamic_cast<cellui::tGroup*>(window);
  if (group == nullptr) return nullptr;
  cellui::tView* first = group->First();
  for (cellui::tView* v = first; v != nullptr;) {
    if (auto* editor = dynamic_cast<tReportWriter*>(v)) return editor;
    v = v->Next;
    // The views form a ring, so the walk ends on coming back to the first one, not on a null link.
    if (v == first) break;
  }
  return nullptr;
}

void RunReportFile(std::string_view name) {
  core::Owned<cellui::tWindow> window(OpenReportFileEx(name, FormFileHeld(name), true));
  cellui::Desktop()->ExecView(window.get());
  // Released from its owner before DestroyView, otherwise the window would be freed twice.
  cellui::tView* view = window.release();
  cellui::DestroyView(view);
}

// Tries to open the file for writing and closes it at once. Any failure counts as held, a file
// that does not exist included, so callers check for existence first.
bool FormFileHeld(std::string_view name) {
  const core::FileHandle handle = core::SFileOpen(name, kHoldForWriting);
  if (handle == core::kInvalidHandle) return true;
  core::FileClose(handle);
  return false;
}

bool OpenReportWriterFile(std::string_view name, const tFormWindowOpener& opener) {
  bool read_only = false;
  // Through the program's message box, which the shell may answer itself.
  if (core::FileExists(name) && FormFileHeld(name)) {
    if (core::MessageBox(core::Format(kAskViewOnly, std::string(name).c_str()),
                         cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton) != cellui::cmYes)
      return false;
    read_only = true;
  }
  cellui::tWindow* window = nullptr;
  try {
    window = opener ? opener(std::string(name), read_only) : OpenReportFile(name, read_only);
  } catch (const std::exception& error) {
    // The window stays null after an error, so the general message about a bad form file follows
    // the specific one.
    core::ShowException(error, nullptr);
  }
  if (window == nullptr) {
    core::MessageBox(kMsgBadFormFile, cellui::mfError | cellui::mfOKButton);
    return false;
  }
  cellui::Desktop()->Insert(window);
  return true;
}

void InitReportEditorTypes() {
  // Repeated calls stop here, so the class is registered once.
  if (core::IsRegistred(0, "tReportWriter") != nullptr) return;
  core::RegisterTypes({tReportWriter::StaticClass()});
}

void InstallReportEditor() {
  // The field dialog's "Открыть" of a nested form runs it in an editor of its own.
  SubFormEditor() = [](const std::string& file) {
    if (!core::FileExists(file)) {
      cellui::MessageBoxSt(core::Format(kMsgNoFile, file.c_str()), cellui::mfInformation | cellui::mfOKButton);
      return;
    }
    RunReportFile(file);
  };
}

}  // namespace reportwriter
