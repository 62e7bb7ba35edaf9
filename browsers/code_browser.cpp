// The code-table browser: a codifier's records as a tree.
#include "browsers/code_browser.h"

#include <algorithm>

#include "browsers/br_views.h"
#include "cellui/application.h"
#include "core/exceptions.h"
#include "core/object_stream.h"
#include "core/object_stream_format.h"
#include "dblayer/codes.h"
#include "dblayer/codifier.h"
#include "dialogs/template_fields.h"
#include "engine/result_logic.h"
#include "project/rights.h"

namespace browsers {

// Shows a codifier's records as an indented tree and lets the user open, close and fix its
// branches. The base browser draws rows through FormBufStr, which builds each cell with GetColStr
// and then marks owners by looking at the next record, so the table must stay sorted by code.
// Keys, mouse clicks and menu commands end in tree operations that change the table's current
// selection and then call ResetFromTable to bring the row limits into line. RootCode and FixMode
// describe the fixed subtree; ReadAhead tells which row the shared record buffer holds. Modal
// dialogs are reached through a replaceable set of functions.
VT_DEFINE_CLASS(tCodeBrowser, tZnSBrowser, kIdCodeBrowser)
VT_DEFINE_CLASS(tCodeOptionsDialog, dialogs::tDialogCont, 0)
VT_DEFINE_CLASS(tCodeFixDialog, dialogs::tDialogCont, 0)

namespace {

// The rights entry of changing records.
constexpr int kRightChange = 3;
// Help contexts of the local menu's items.
constexpr uint16_t kHelpCodifier = 536;

cellui::tRect R(int ax, int ay, int bx, int by) {
  return cellui::tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

// Runs a dialog (taken) in the application; true on "Принять". The dialog is read by `take`
// before it goes.
template <class D, class F>
bool RunDialog(D* dialog, F take) {
  // Owns the dialog until the end, so it is destroyed even if ExecView or `take` throws. Without
  // an application nothing is run and the result is false.
  core::Owned<D> d(dialog);
  cellui::TApplication* app = cellui::TheApplication();
  const bool accepted = app != nullptr && app->ExecView(d.get()) == cellui::cmOK;
  if (accepted) take(*d);
  // release() gives up ownership first, so the dialog is destroyed once, by DestroyView.
  cellui::DestroyView(d.release());
  return accepted;
}

// The references are written only on acceptance, so a cancelled dialog leaves the caller's values
// as they were.
bool RunOptions(uint8_t& indent, uint8_t& picture) {
  return RunDialog(new tCodeOptionsDialog(indent, picture), [&](tCodeOptionsDialog& d) {
    indent = d.Indent();
    picture = d.Picture();
  });
}

bool RunFix(tCodeBrowser* browser, std::vector<uint8_t>& root, uint8_t& mode) {
  return RunDialog(new tCodeFixDialog(browser, root, mode), [&](tCodeFixDialog& d) {
    root = d.RootCode();
    mode = d.Mode();
  });
}

bool Confirmed(const std::string& question) {
  return cellui::MessageBoxSt(question, cellui::mfConfirmation | cellui::mfYesButton |
                                            cellui::mfNoButton) == cellui::cmYes;
}

// One set for the whole program, built on first use with the real dialogs. Scoped replacements
// change this object in place.
tCodeBrowserDialogs& Dialogs() {
  static tCodeBrowserDialogs dialogs{RunOptions, RunFix, Confirmed};
  return dialogs;
}

// A flag of the browser set for a scope, put back also when the scope is left by an exception.
struct FlagScope {
  uint8_t& flags;
  uint8_t bit;
  bool was;
  // Remembers whether the bit was already set, so a nested scope does not clear it for the outer
  // one.
  FlagScope(uint8_t& f, uint8_t b) : flags(f), bit(b), was((f & b) != 0) { flags |= bit; }
  // Clears just its own bit, so changes made to other flags during the scope survive.
  ~FlagScope() {
    if (!was) flags = uint8_t(flags & ~bit);
  }
};

}  // namespace

tCodeBrowserDialogs& CodeBrowserDialogs() {
  return Dialogs();
}

// Keeps a copy of the whole current set before overriding. An empty function in `dialogs` leaves
// the current one in force, so a caller can replace a single dialog.
ScopedCodeBrowserDialogs::ScopedCodeBrowserDialogs(const tCodeBrowserDialogs& dialogs)
    : saved_(Dialogs()) {
  tCodeBrowserDialogs& d = Dialogs();
  if (dialogs.Options) d.Options = dialogs.Options;
  if (dialogs.Fix) d.Fix = dialogs.Fix;
  if (dialogs.Confirm) d.Confirm = dialogs.Confirm;
}
// Puts back the whole saved set, so nested scopes have to end in reverse order of their creation.
ScopedCodeBrowserDialogs::~ScopedCodeBrowserDialogs() {
  Dialogs() = saved_;
}

tCodeBrowser::tCodeBrowser() = default;

tCodeBrowser::tCodeBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                           cellui::tScrollBar* v_bar, dblayer::tTable* table)
    : tZnSBrowser(bounds, h_bar, v_bar, table) {
  // Set before any recovery can run, because FixedRecovery hands FixMode to Subordinate.
  FixMode = dblayer::kSubWithSelf;
  PrepareBrw();
  ResetFromTable();
}

tCodeBrowser::~tCodeBrowser() {
  FreeCodes();
}

void tCodeBrowser::FreeCodes() {
  dblayer::FreeCode(RootCode);
  dblayer::FreeCode(WorkCode);
}

// From here on the kEvBrwRecovery event is answered by FixedRecovery, which narrows the table to
// the fixed subtree.
void tCodeBrowser::AfterConstruction() {
  tZnSBrowser::AfterConstruction();
  core::InstallEventHandler(this, kEvBrwRecovery,
                            core::tEventHandler::Of<&tCodeBrowser::FixedRecovery>(this));
}

// Gives null both for no table and for a table that is not a codifier; the callers test for this
// and then do nothing or fall back to the plain browser.
dblayer::tCode* tCodeBrowser::Codifier() const {
  return dynamic_cast<dblayer::tCode*>(Table);
}

// Zero without a codifier, which makes Root() empty and the stored root zero bytes long.
uint8_t tCodeBrowser::CodeLength() const {
  dblayer::tCode* c = Codifier();
  return c != nullptr ? c->CodeLength() : 0;
}

// Returns a copy, so a dialog can edit it without touching the browser's own buffer.
std::vector<uint8_t> tCodeBrowser::Root() const {
  if (RootCode == nullptr) return {};
  return std::vector<uint8_t>(RootCode, RootCode + CodeLength());
}

// Ties the browser to its table: sorts by code, allocates both code buffers at the table's code
// length and finds the meaning field. It may run again, so the old buffers are freed before new
// ones are made.
void tCodeBrowser::PrepareBrw() {
  dblayer::tCode* code = Codifier();
  if (code == nullptr) return;
  code->UnSort();
  code->SetSortFieldByNum(code->CodeNumber(), false);
  // With the order by code, heirs come right after their owner. FormBufStr relies on this when it
  // judges by the next row alone whether a branch is open.
  code->Sort();
  FreeCodes();
  dblayer::NewCode(RootCode, code->CodeLength());
  dblayer::NewCode(WorkCode, code->CodeLength());
  MeaningField = 0;
  dblayer::tIARecord* rec = code->Rec();
  // Fields count from 1, so 0 means that no field carries the meaning mark. The first marked field
  // wins.
  for (int n = 1; n <= rec->FieldNum() && MeaningField == 0; ++n)
    if (rec->FieldSpecific(n) & kFieldMeaning) MeaningField = uint16_t(n);
  // During loading the default view is not applied, since InitVisibleMode would change column
  // widths and Load sets the two view settings itself.
  if (!(CodeFlags & cfLoading)) InitVisibleMode(ciMeaning, cpOnMeaning);
  ReadAhead = -1;
}

// IndentFlags is a set of bits, so the code field and the meaning field can both be indented at
// once. Field 0 never matches, which covers a missing meaning field.
bool tCodeBrowser::MustIndent(uint16_t field) const {
  dblayer::tCode* code = Codifier();
  if (code == nullptr || field == 0) return false;
  return ((IndentFlags & ciCode) && field == code->CodeNumber()) ||
         ((IndentFlags & ciMeaning) && field == MeaningField);
}

// PictureMode is a single choice, unlike IndentFlags, so at most one field carries the picture.
bool tCodeBrowser::MustPicture(uint16_t field) const {
  dblayer::tCode* code = Codifier();
  if (code == nullptr || field == 0) return false;
  return (PictureMode == cpOnCode && field == code->CodeNumber()) ||
         (PictureMode == cpOnMeaning && field == MeaningField);
}

// Cells kept for the tree in a column: two per byte of code for the indent and four for the "[ ] "
// picture. With 3-byte codes and both on, this is 2 * 3 + 4 = 10; a plain column gives 0.
int tCodeBrowser::TreeMinWidth(uint16_t field) const {
  return (MustIndent(field) ? 2 * CodeLength() : 0) + (MustPicture(field) ? 4 : 0);
}

// Switches the indent and picture settings and adjusts the widths by the difference between old
// and new. The old settings must therefore still be in place while `change` runs and are
// overwritten last. With 3-byte codes, turning on both for a meaning column of 20 gives 20 + 6 + 4
// = 30, and turning them off returns it to 20.
void tCodeBrowser::InitVisibleMode(uint8_t indent, uint8_t picture) {
  dblayer::tCode* code = Codifier();
  if (code == nullptr || (indent == IndentFlags && picture == PictureMode)) return;
  dblayer::tIARecord* rec = code->Rec();
  const int twice = 2 * code->CodeLength();
  auto change = [&](uint16_t field, bool indented_now, bool indented, bool pictured_now,
                    bool pictured) {
    // A field that is not shown as a column has no width to adjust.
    if (GetColByFieldNum(field) == 0) return;
    int width = GetColSize(GetColByFieldNum(field));
    if (indented != indented_now) width += indented ? twice : -twice;
    if (pictured != pictured_now) width += pictured ? 4 : -4;
    // The width is held between 1 and kMaxLineWidth before it is narrowed to a byte.
    rec->SetFullSize(field, uint8_t(std::clamp(width, 1, kMaxLineWidth)));
  };
  const uint16_t code_field = uint16_t(code->CodeNumber());
  change(code_field, IndentFlags & ciCode, indent & ciCode, PictureMode == cpOnCode,
         picture == cpOnCode);
  if (MeaningField != 0 && MeaningField != code_field)
    change(MeaningField, IndentFlags & ciMeaning, indent & ciMeaning, PictureMode == cpOnMeaning,
           picture == cpOnMeaning);
  IndentFlags = indent;
  PictureMode = picture;
}

// Brings the view into line with the table after its selection has changed. It also forgets the
// row read ahead, whose number may now belong to another record.
void tCodeBrowser::ResetFromTable() {
  Lock();
  // Pairs the Lock above with an Unlock on every way out, an exception included.
  struct Unlock {
    tCodeBrowser* b;
    ~Unlock() { b->Unlock(); }
  } unlock{this};
  ChangeFlags |= chData;
  RedrawAll = 1;
  ReadAhead = -1;
  // While loading, the item count is taken as it is and the width limit is kept, instead of
  // recomputing both from the data.
  if (CodeFlags & cfLoading)
    SetLimit(Limit.X, Table != nullptr ? Table->tItemNum() : 0);
  else
    SetLimit_FromData();
}

// Root and mode are stored before Recovery because the recovery handler reads them. `code` must
// hold at least CodeLength() bytes; null keeps the present root and changes only the mode.
void tCodeBrowser::FixNode(const uint8_t* code, uint8_t mode) {
  if (RootCode != nullptr && code != nullptr) std::copy_n(code, CodeLength(), RootCode);
  FixMode = mode;
  Recovery();
  ResetFromTable();
}

void tCodeBrowser::FixedRecovery(core::tEventCall& call) {
  // Handlers installed earlier go first, so the restriction to the subtree is applied to the
  // result they leave.
  core::PassEvent(call);
  call.Handled = true;
  dblayer::tCode* code = Codifier();
  // While a record is being edited the subtree is not selected anew, though the event still counts
  // as handled.
  if (code == nullptr || RootCode == nullptr || (CodeFlags & cfEditRunning)) return;
  code->Subordinate(1, FixMode, RootCode);
}

// Refuses a width that would leave no room for the value beside the tree part. If TreeMinWidth is
// 10, then 10 is ignored and 11 is accepted; a column without indent or picture takes any width
// here.
void tCodeBrowser::SetColSize(int column, int width) {
  const int least = TreeMinWidth(GetColNum(column));
  if (least > 0 && width <= least) return;
  tZnSBrowser::SetColSize(column, width);
}

void tCodeBrowser::EditRec(uint16_t operation, uint16_t flags) {
  FlagScope running(CodeFlags, cfEditRunning);
  // Editing may move the table or change its buffer, so the row read ahead is no longer to be
  // relied on.
  ReadAhead = -1;
  if (operation != eoDelete || Table == nullptr) {
    tZnSBrowser::EditRec(operation, flags);
    return;
  }
  // The table knows for the duration that its record goes by the code browser's delete.
  struct DeleteModeScope {
    dblayer::tTable* table;
    uint8_t kept;
    ~DeleteModeScope() { table->SetDeleteMode(kept); }
  } scope{Table, Table->DeleteMode()};
  Table->SetDeleteMode(1);
  tZnSBrowser::EditRec(operation, flags);
}

void tCodeBrowser::Draw() {
  // Between two draws other code may have used the record buffer, so the first row is read afresh.
  ReadAhead = -1;
  tZnSBrowser::Draw();
}

// ---- Rows -----------------------------------------------------------------------------------

std::string tCodeBrowser::GetColStr(int column) {
  // Builds a tree cell from the record in the buffer and the code in WorkCode; both must belong to
  // the same row, which FormBufStr ensures. Columns without indent or picture go to the base
  // browser.
  const uint16_t field = GetColNum(column);
  const bool indent = MustIndent(field), picture = MustPicture(field);
  if (!indent && !picture) return tZnSBrowser::GetColStr(column);
  dblayer::tIARecord* rec = Table->Rec();
  const uint16_t length = CodeLength();
  std::string lead;
  // Two blanks for each level. A level 2 record gets 4, and with the picture the lead is 8 cells,
  // so a column 20 wide has 12 left for the value.
  if (indent) lead.assign(size_t(2 * dblayer::CodeLevel(WorkCode, length)), ' ');
  if (picture) {
    cell_picture_ = int(lead.size()) + 2;  // past the cell's leading blank and "["
    lead += "[ ] ";
  }
  const int width = GetColSize(column);
  // At least one cell stays for the value, however deep the record lies.
  const int rest = std::max(width - int(lead.size()), 1);
  const uint8_t type = rec->FieldType(field) & 0x7F;
  std::string value =
      type >= 9 && type <= 18
          ? rec->NumFieldToStr(field, uint8_t(rest), Columns[size_t(column - 1)].Decimals)
          : rec->FieldToStr(field);
  // Pads or cuts the value to the space left, so the next column starts where it should.
  value.resize(size_t(rest), ' ');
  std::string text = " " + lead + value;
  if (DisplayFlags & dfSeparated)
    text += std::string(" ") + kColumnSeparator;
  else
    text += ' ';
  return text;
}

// Builds one row of text. Lines outside the limits or the table give an empty string.
void tCodeBrowser::FormBufStr(int32_t line, int first, int last, std::string& text) {
  text.clear();
  dblayer::tCode* code = Codifier();
  if (code == nullptr || WorkCode == nullptr) {
    tZnSBrowser::FormBufStr(line, first, last, text);
    return;
  }
  if (line < 1 || line > Limit.Y) return;
  const int32_t row = RecordOfLine(line);
  if (row < 1 || row > code->tItemNum()) return;
  // The row read ahead for the previous line is still in the buffer unless the table moved.
  if (row != ReadAhead || code->tGetPos() != row) code->ItemGet(row);
  ReadAhead = -1;
  const uint16_t length = code->CodeLength();
  // Code and node byte are copied out now, because the look at the next row below overwrites the
  // record buffer.
  code->Rec()->GetField(code->CodeNumber(), WorkCode);
  code->Rec()->GetField(code->ServiceNumber(), &NodeByte);
  int picture = -1;
  for (int c = std::max(first, 1); c <= std::min(last, ColCount()); ++c) {
    // GetColStr sets this only for the column with the picture, so a value left from an earlier
    // cell or row must be cleared first.
    cell_picture_ = -1;
    const std::string cell = GetColStr(c);
    // Turns the position within the cell into one within the row: with 10 characters already built
    // and an offset of 6, the mark goes to index 16.
    if (picture < 0 && cell_picture_ >= 0) picture = int(text.size()) + cell_picture_;
    text += cell;
  }
  if (int(text.size()) > kMaxLineWidth) text.resize(kMaxLineWidth);
  bool heirs_shown = false;
  // Reads the following row to see whether it lies below this one. The record stays in the buffer
  // and ReadAhead notes its number, so drawing downwards reads each record once.
  if (line + 1 <= Limit.Y && row + 1 <= code->tItemNum()) {
    code->ItemGet(row + 1);
    ReadAhead = row + 1;
    std::vector<uint8_t> next(length);
    code->Rec()->GetField(code->CodeNumber(), next.data());
    const int relation = dblayer::CompareCode(WorkCode, next.data(), length);
    heirs_shown = relation == dblayer::kCodeChild || relation == dblayer::kCodeDeepDescendant;
  }
  // Only owners get a mark: '-' when the next row is an heir, '+' when none is shown. Other
  // records keep the blank in "[ ]", and a picture cut off by the width limit is skipped.
  if (picture >= 0 && picture < int(text.size()) && dblayer::sgIsOwner(NodeByte))
    text[size_t(picture)] = heirs_shown ? '-' : '+';
}

// ---- Tree operations ------------------------------------------------------------------------

void tCodeBrowser::Select(int kind) {
  dblayer::tCode* code = Codifier();
  if (code == nullptr || code->tItemNum() <= 0) return;
  const int32_t row = RecordOfLine(CurrentLine());
  if (row < 1 || row > code->tItemNum()) return;
  code->ItemGet(row);
  ReadAhead = -1;
  // A copy of the code, independent of the record buffer, which the operations below may reuse.
  const std::vector<uint8_t> current = code->BufferCode();
  // Taken before the selection changes: adding or removing heirs shifts positions, while the
  // physical number still identifies the record.
  const int32_t physical = CurrentPhysical();
  core::Owned<dblayer::tCode> heirs(code->NewAllRecords());
  // csAllHeirs and csRemoveHeirs both use 0, so closing a branch takes away the same heirs at
  // every depth that opening it fully would add.
  const uint8_t flags = kind == csDirectHeirs ? dblayer::kSubNextLevel
                        : kind == csLeaves    ? dblayer::kSubNonOwners
                                              : 0;
  heirs->Subordinate(1, flags, current.data());
  if (kind == csRemoveHeirs) {
    code->LogicOper(engine::kLogicAndNot, heirs.get());
    UpdateLimitedData();
  } else {
    code->LogicOper(engine::kLogicOr, heirs.get());
    FilterAll(true);
  }
  ResetFromTable();
  const int32_t now = physical > 0 ? code->ConvFizToPoz(physical) : -1;
  if (now > 0) GoToLine(now);
}

// Moves the cursor to the current record's owner, adding it to the selection first in case it is
// not shown.
void tCodeBrowser::GoToAncestor() {
  dblayer::tCode* code = Codifier();
  if (code == nullptr || RootCode == nullptr || code->tItemNum() <= 0) return;
  const int32_t row = RecordOfLine(CurrentLine());
  if (row < 1 || row > code->tItemNum()) return;
  code->ItemGet(row);
  ReadAhead = -1;
  const uint16_t length = code->CodeLength();
  std::vector<uint8_t> owner = code->BufferCode();
  // OwnerCode rewrites the buffer in place from the record's code to its owner's. A record without
  // an owner, or one whose owner is at level 0, has nowhere to go.
  if (!dblayer::OwnerCode(owner.data(), length) || dblayer::CodeLevel(owner.data(), length) < 1)
    return;
  // With a subtree fixed, the owner must be its root or lie below it, so the cursor cannot climb
  // out. A root of level 0 sets no such bound.
  const int relation = dblayer::CompareCode(RootCode, owner.data(), length);
  if (relation != dblayer::kCodeEqual && relation != dblayer::kCodeChild &&
      relation != dblayer::kCodeDeepDescendant && dblayer::CodeLevel(RootCode, length) > 0)
    return;
  code->KeySelect(2, 0, owner.data(), code->CodeName());
  FilterAll(true);
  // A second table holding only the owner gives its physical number, which is then looked up in
  // the shown table.
  core::Owned<dblayer::tCode> found(code->NewAllRecords());
  found->KeySelect(1, 0, owner.data(), code->CodeName());
  if (found->tItemNum() <= 0) return;
  found->tGotoNum(1);
  const int32_t physical = found->ConvPosToFiz();
  const int32_t at = physical > 0 ? code->ConvFizToPoz(physical) : -1;
  if (at <= 0) return;
  FoundShown = 0;
  ResetFromTable();
  GoToLine(LimitStart > 0 ? at - LimitStart + 1 : at);
}

// Works on copies, so a cancelled dialog leaves both settings and widths alone.
void tCodeBrowser::OptionsDialog() {
  uint8_t indent = IndentFlags, picture = PictureMode;
  if (!Dialogs().Options || !Dialogs().Options(indent, picture)) return;
  InitVisibleMode(indent, picture);
  MakeReBuild(1);
}

void tCodeBrowser::FixDialog() {
  if (!Dialogs().Fix) return;
  std::vector<uint8_t> root = Root();
  uint8_t mode = FixMode;
  bool chosen = false;
  {
    // The scope ends before FixNode, so the flag covers just the time the dialog is open.
    FlagScope fixing(CodeFlags, cfFixDialog);  // 1572 goes unanswered meanwhile
    chosen = Dialogs().Fix(this, root, mode);
  }
  if (!chosen) return;
  // FixNode copies CodeLength() bytes, so a shorter answer is filled up with zeros.
  root.resize(CodeLength(), 0);
  FixNode(root.data(), mode);
}

void tCodeBrowser::Defragment() {
  dblayer::tCode* code = Codifier();
  if (code == nullptr || !Dialogs().Confirm || !Dialogs().Confirm(kAskDefragment)) return;
  dblayer::TSubSchema* table = code->Handler()->Schema();
  dblayer::DefragCodes(dblayer::GetOwnDataBase(table), table->GetSubSchemaName());
  Recovery();
}

// Returns false only for a command it does not know. Commands that break out of the switch share
// the reset at the end, while the ancestor and fix commands return early because they reset the
// view themselves when they change it.
bool tCodeBrowser::RunCodeCommand(uint16_t command) {
  switch (command) {
    case cmCodeDirectHeirs:
      Select(csDirectHeirs);
      break;
    case cmCodeRemoveHeirs:
      Select(csRemoveHeirs);
      break;
    case cmCodeAllHeirs:
      Select(csAllHeirs);
      break;
    case cmCodeLeaves:
      Select(csLeaves);
      break;
    case cmCodeAncestor:
      GoToAncestor();
      return true;
    case cmCodeViewOptions:
      OptionsDialog();
      break;
    case cmCodeFixTree:
      FixDialog();
      return true;
    case cmCodeDefragment:
      Defragment();
      break;
    default:
      return false;
  }
  ResetFromTable();
  return true;
}

// ---- Events ---------------------------------------------------------------------------------

bool tCodeBrowser::PictureClick(cellui::TEvent& e) {
  if (e.Double || !(e.Buttons & (1 | 2 | 4)) || Codifier() == nullptr) return false;
  cellui::tPoint at;
  MakeLocal(cellui::tPoint{int16_t(e.X), int16_t(e.Y)}, at);
  const int32_t line = TopLine + at.Y;
  if (at.Y < 0 || at.Y >= Height || line < 1 || line > Limit.Y) return false;
  std::string text;
  cell_picture_ = -1;
  // Builds the row anew to learn which mark it shows. This also loads WorkCode with the row's
  // code, which the indent below depends on.
  FormBufStr(line, FirstCol, LastCol, text);
  // Where the picture's inner character stands in the window.
  int picture = -1;
  for (int c = std::max<int>(FirstCol, 1), start = 0; c <= std::min<int>(LastCol, ColCount());
       ++c) {
    const int field = GetColNum(c);
    if (MustPicture(uint16_t(field))) {
      // Repeats the layout of GetColStr: one leading blank, the indent, then "[". For level 2 in
      // the first column this is 0 + 1 + 4 + 1 = 6.
      picture = start + 1 +
                (MustIndent(uint16_t(field)) ? 2 * dblayer::CodeLevel(WorkCode, CodeLength()) : 0) +
                1;
      break;
    }
    start += ColumnCells(c);
  }
  if (picture < 0 || picture >= int(text.size())) return false;
  const int x = at.X - ((DisplayFlags & dfMarkColumn) ? 1 : 0) + FirstColOffset;
  // A tolerance of one cell accepts the brackets as well as the mark between them.
  if (std::abs(x - picture) > 1) return false;
  const char mark = text[size_t(picture)];
  // Select works on the current line, so the cursor has to move first.
  GoToLine(line);
  if (e.Buttons & 1) {
    if (mark == '+')
      Select(csDirectHeirs);
    else if (mark == '-')
      Select(csRemoveHeirs);
    else
      return false;
    ClearEvent(e);
    return true;
  }
  Select((e.Buttons & 2) ? csAllHeirs : csLeaves);
  // Then a left click, so that the cursor goes to the row.
  e.Buttons = 1;
  return false;
}

void tCodeBrowser::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evMouseDown && PictureClick(e)) return;
  if (e.What == cellui::evKeyDown) {
    uint16_t command = 0;
    switch (e.KeyCode) {
      case kKeyGreyPlus:
        command = cmCodeDirectHeirs;
        break;
      case kKeyGreyMinus:
        command = cmCodeRemoveHeirs;
        break;
      case kKeyGreyStar:
        command = cmCodeAllHeirs;
        break;
      case kKeyGreySlash:
        command = cmCodeLeaves;
        break;
      case kKeyBackSpace:
        command = cmCodeAncestor;
        break;
      case kKeyCtrlG:
        command = cmCodeViewOptions;
        break;
      case kKeyCtrlA:
        command = cmCodeFixTree;
        break;
      default:
        break;
    }
    // The local variable holds the command, so the event can be cleared before a dialog or a long
    // operation starts.
    if (command != 0) {
      ClearEvent(e);
      RunCodeCommand(command);
      return;
    }
  }
  if (e.What == cellui::evCommand && e.Command >= cmCodeAllHeirs && e.Command <= cmCodeDefragment &&
      !CommandDisabled(e.Command)) {
    ClearEvent(e);
    RunCodeCommand(e.Command);
    return;
  }
  tZnSBrowser::HandleEvent(e);
}

void tCodeBrowser::DispatchById(core::tMessage& message) {
  // While the fix dialog is open the message stops here, so the base browser does not act on it
  // under a dialog working with this browser.
  if (message.MessageId == kMsgFreeTable && (CodeFlags & cfFixDialog)) return;
  tZnSBrowser::DispatchById(message);
}

// The list is built from the last item to the first, since each NewItem takes the item that
// follows it. The submenu is placed ahead of the base browser's own items.
cellui::TMenuItem* tCodeBrowser::BuildMenuStep(cellui::TMenuItem* next) {
  using cellui::NewItem;
  using cellui::NewLine;
  cellui::TMenuItem* items = nullptr;
  dblayer::tCode* code = Codifier();
  // Defragmenting is offered only with the right to change records and when the code field is not
  // marked kFieldMain.
  if (Right(kRightChange) && code != nullptr &&
      !(code->Rec()->FieldSpecific(code->CodeNumber()) & dblayer::kFieldMain))
    items = NewLine(NewItem("Дефрагментировать...", "", 0, cmCodeDefragment, 632, nullptr));
  // The menu names the key by its Russian letter: П shares a key with G and Ф with A, which are
  // kKeyCtrlG and kKeyCtrlA in HandleEvent.
  items = NewItem("Показывать в виде...", "Ctrl+П", 0, cmCodeViewOptions, 560, items);
  items = NewItem("Установить на предка", "BS", 0, cmCodeAncestor, 559, items);
  items = NewItem("Убрать наследников", "<->", 0, cmCodeRemoveHeirs, 558, items);
  items = NewItem("Наследники-листы", "</>", 0, cmCodeLeaves, 538, items);
  items = NewItem("Прямые наследники", "<+>", 0, cmCodeDirectHeirs, 539, items);
  items = NewItem("Все наследники", "<*>", 0, cmCodeAllHeirs, 537, items);
  if (!(CodeFlags & cfNoFixItem))
    items = NewItem("Фиксировать дерево...", "Ctrl+Ф", 0, cmCodeFixTree, 561, items);
  return cellui::NewSubMenu("Кодификатор", kHelpCodifier, cellui::NewMenu(items),
                            NewLine(tZnSBrowser::BuildMenuStep(next)));
}

// ---- Stored form ----------------------------------------------------------------------------

void tCodeBrowser::Store(core::tStream& s) {
  tZnSBrowser::Store(s);
  const int32_t start = core::PrepareDataWrite(s);
  const uint8_t length = CodeLength();
  s.WriteU8(PictureMode);
  s.WriteU8(IndentFlags);
  s.WriteU8(FixMode);
  s.WriteU8(length);
  std::vector<uint8_t> root = Root();
  root.resize(length, 0);
  if (length > 0) s.WriteRaw(root.data(), length);
  core::CommitDataWrite(s, start, kCodeBrowserVersion);
}

void tCodeBrowser::Load(core::tStream& s) {
  // Stays set until Load returns, so both PrepareBrw and the final ResetFromTable take their
  // loading branches.
  FlagScope loading(CodeFlags, cfLoading);
  tZnSBrowser::Load(s);
  // A vanished table leaves nothing to prepare: the window is left out of the desktop.
  if (!TableVanished) PrepareBrw();
  core::tVersionRec version;
  core::ReadVersion(s, version);
  if (version.Version == kCodeBrowserVersion) {
    PictureMode = s.ReadU8();
    IndentFlags = s.ReadU8();
    FixMode = s.ReadU8();
    const uint8_t length = s.ReadU8();
    // The stored bytes are read in full even if they are not used, which keeps the stream in step.
    std::vector<uint8_t> root(length);
    if (length > 0) s.ReadRaw(root.data(), length);
    // A root longer than the table's codes no longer names a node of it.
    if (RootCode != nullptr && length <= CodeLength())
      std::copy(root.begin(), root.end(), RootCode);
    if (PictureMode > cpOnMeaning) s.RaiseException(core::stReadError, 0);
    // Goes to the recorded end of the block, wherever the reading stopped.
    s.Seek(version.End);
  } else {
    // Data without a version header has one byte here to step over; a block of another version is
    // skipped whole. Both then get the default view.
    if (version.Version == core::stream_format::kNoVersion)
      s.ReadU8();
    else
      s.Seek(version.End);
    FixMode = dblayer::kSubWithSelf;
    PictureMode = cpOnMeaning;
    IndentFlags = ciMeaning;
  }
  if (!TableVanished) ResetFromTable();
}

// ---- Dialogs --------------------------------------------------------------------------------

tCodeOptionsDialog::tCodeOptionsDialog(uint8_t indent, uint8_t picture)
    : dialogs::tDialogCont(R(0, 0, 38, 15), "Установки") {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = 986;
  IndentBoxes = new cellui::tCheckBoxes(
      R(3, 3, 35, 5),
      cellui::NewSItem("~К~од кодификатора", cellui::NewSItem("~С~мысловое поле", nullptr)));
  // Box bits serve directly as the ci flags, so the order of the boxes must follow the flag
  // values.
  IndentBoxes->SetValue(uint16_t(indent & (ciCode | ciMeaning)));
  Insert(IndentBoxes);
  Insert(new cellui::tLabel(R(2, 2, 35, 3), "Сдвигать", IndentBoxes));
  PictureButtons = new cellui::tRadioButtons(
      R(3, 7, 35, 10),
      cellui::NewSItem(
          "~Н~е показывать",
          cellui::NewSItem("Ко~д~у кодификатора", cellui::NewSItem("С~м~ысловому полю", nullptr))));
  // The button's index is the picture mode itself; a value above the last button is brought down
  // to it.
  PictureButtons->SetValue(std::min<uint16_t>(picture, cpOnMeaning));
  Insert(PictureButtons);
  Insert(new cellui::tLabel(R(2, 6, 35, 7), "Картинка", PictureButtons));
  Insert(new cellui::tButton(R(5, 11, 17, 13), "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(new cellui::tButton(R(20, 11, 32, 13), "Отказ", cellui::cmCancel, cellui::bfNormal));
  SelectNext(false);
}

uint8_t tCodeOptionsDialog::Indent() const {
  return uint8_t(IndentBoxes->Value & (ciCode | ciMeaning));
}
uint8_t tCodeOptionsDialog::Picture() const {
  return uint8_t(PictureButtons->Value);
}

// Edits the root code in a record of its own, through one input for the code and, if there is a
// meaning field, a second that works with it. Without a codifier only the mode boxes and buttons
// appear.
tCodeFixDialog::tCodeFixDialog(tCodeBrowser* browser, const std::vector<uint8_t>& root,
                               uint8_t mode)
    : dialogs::tDialogCont(R(0, 0, 40, 12), "Фиксировать") {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = 987;
  dblayer::tCode* code = browser != nullptr ? browser->Codifier() : nullptr;
  int right = 0, bottom = 0;
  // Inserts a control and widens the extent that the final size is computed from; null is ignored.
  auto place = [&](cellui::tView* v) {
    if (v == nullptr) return;
    Insert(v);
    cellui::tRect b;
    v->GetBounds(b);
    right = std::max<int>(right, b.B.X);
    bottom = std::max<int>(bottom, b.B.Y);
  };
  int y = 2;
  if (code != nullptr) {
    code_field_ = uint16_t(code->CodeNumber());
    code_length_ = code->CodeLength();
    // A separate record, so input here does not disturb the browser's buffer. The dialog owns it
    // and disposes of it in its destructor.
    record_ = code->CreateChangeTab(0);
    std::vector<uint8_t> preset = root;
    preset.resize(code_length_, 0);
    record_->Rec()->SetField(code_field_, preset.data());
    // Grows with the code up to 30 cells: 3 bytes give 13, while 8 bytes would give 33 and are
    // held to 30.
    const int width = std::min(4 * code_length_ + 1, 30);
    if (CellInputFactory())
      CodeInput = CellInputFactory()(R(12, y, 12 + width, y + 1), record_->Rec(), code_field_);
    if (CodeInput != nullptr) {
      place(CodeInput);
      place(new cellui::tLabel(R(2, y, 11, y + 1), "Корень", CodeInput));
      ++y;
    }
    if (browser->MeaningField != 0 && CodeInput != nullptr) {
      const int natural = std::max(browser->NaturalWidth(browser->MeaningField), 1);
      // Tied to CodeInput and the same record, which is why it is created only when that input
      // exists.
      Pick = dialogs::CreateIntInpt_Ref(R(12, y, 12 + std::min(natural, 30), y + 1), record_->Rec(),
                                        browser->MeaningField, CodeInput);
      if (Pick != nullptr) {
        place(Pick);
        ++y;
      }
    }
  }
  ++y;
  ModeBoxes = new cellui::tCheckBoxes(
      R(3, y + 1, 33, y + 4),
      cellui::NewSItem(
          "Наследники-~л~исты корня",
          cellui::NewSItem("П~р~ямые наследники корня", cellui::NewSItem("~К~орень", nullptr))));
  // The three bits go unchanged to Subordinate as FixMode, so the order of the boxes must agree
  // with the kSub flags.
  ModeBoxes->SetValue(uint16_t(mode & 7));
  place(ModeBoxes);
  place(new cellui::tLabel(R(2, y, 33, y + 1), "В дереве показывать", ModeBoxes));
  y += 5;
  place(new cellui::tButton(R(2, y, 13, y + 2), "Принять", cellui::cmOK, cellui::bfDefault));
  place(new cellui::tButton(R(14, y, 25, y + 2), "Отказ", cellui::cmCancel, cellui::bfNormal));
  place(new cellui::tButton(R(26, y, 37, y + 2), "Помощь", cellui::cmHelp, cellui::bfNormal));
  // Sized to what it holds.
  cellui::tRect size{{0, 0}, {int16_t(right + 2), int16_t(bottom + 1)}};
  ChangeBounds(size);
  SelectNext(false);
}

tCodeFixDialog::~tCodeFixDialog() {
  core::DisposeObject(record_);
}

// Reads the record rather than the input control. Without a codifier the length is 0 and the
// result is empty.
std::vector<uint8_t> tCodeFixDialog::RootCode() const {
  std::vector<uint8_t> code(code_length_, 0);
  if (record_ != nullptr && code_length_ > 0) record_->Rec()->GetField(code_field_, code.data());
  return code;
}

uint8_t tCodeFixDialog::Mode() const {
  return uint8_t(ModeBoxes->Value & 7);
}

}  // namespace browsers
