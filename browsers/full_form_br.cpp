// The full-form browser and its window.
#include "browsers/full_form_br.h"

#include <algorithm>

#include "browsers/br_views.h"
#include "browsers/full_form_dialogs.h"
#include "browsers/sel_browser.h"
#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "dblayer/dbms.h"
#include "dblayer/zn_table.h"
#include "dialogs/desktop_file.h"
#include "project/rights.h"
#include "project/session.h"

namespace browsers {

VT_DEFINE_CLASS(tFullFormBr, tBrowser, kIdFullFormBr)
VT_DEFINE_CLASS(tFullFormWindow, cellui::tWindow, kIdFullFormWindow)

namespace {

constexpr uint16_t kHelpFullForm = 1405;
// LineText cuts a line's text here, while FormWidth may report more.
constexpr int kMaxFormLine = 255;
constexpr int kMinFormWidth = 20;
constexpr size_t kMaxStatus = 74;

tFullFormDialogs DefaultDialogs() {
  tFullFormDialogs d;
  d.Field = RunFieldDialog;
  d.Line = RunLineDialog;
  d.Title = RunTitleDialog;
  d.Confirm = [](const std::string& text) {
    // An answer other than Yes counts as a refusal.
    return cellui::MessageBoxSt(text, cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton) ==
           cellui::cmYes;
  };
  d.Inform = [](const std::string& text) {
    cellui::MessageBoxSt(text, cellui::mfInformation | cellui::mfOKButton);
  };
  d.Merge = RunFullFormMergeDialog;
  return d;
}

tFullFormDialogs& Dialogs() {
  // One set serves the whole process, made at the first call; ScopedFullFormDialogs swaps entries
  // in this same object.
  static tFullFormDialogs d = DefaultDialogs();
  return d;
}

bool HasField(uint8_t kind) { return kind >= ffShortName && kind <= ffPiece; }

// A text laid into `length` cells by the element's alignment; longer texts are cut unless
// the element says not to.
std::string Aligned(std::string text, int length, uint16_t flags) {
  if (int(text.size()) > length) {
    // With ffNoCut the result may be longer than `length`, which shifts the rest of the line to
    // the right.
    if (!(flags & ffNoCut)) text.resize(size_t(length));
    return text;
  }
  const size_t room = size_t(length) - text.size();
  if (flags & ffRight) return std::string(room, ' ') + text;
  // An odd blank goes to the right: 5 spare cells give 2 before the text and 3 after it.
  if (flags & ffCentre) return std::string(room / 2, ' ') + text + std::string(room - room / 2, ' ');
  return text + std::string(room, ' ');
}

std::string TrimRight(std::string text) {
  // A text of blanks alone becomes empty.
  const size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// The next piece of a long text for `width` cells: broken after the last blank that lets the
// piece fit, else cut; the rest starts at the next non-blank character.
std::string TakePiece(std::string& rest, int width) {
  // A width below 1 counts as 1, so a text that is too long still gives up a character.
  const size_t w = size_t(std::max(width, 1));
  std::string piece;
  if (rest.size() <= w) {
    piece = rest;
    rest.clear();
    return piece;
  }
  // The search includes index w itself, because a blank there leaves a piece of exactly w
  // characters. "one two three" at width 7 finds the blank at 7, gives "one two" and leaves
  // "three".
  size_t cut = rest.rfind(' ', w);
  // Without a blank to break at, or with one only at the very start, the word is cut at the width.
  if (cut == std::string::npos || cut == 0) cut = w;
  piece = rest.substr(0, cut);
  const size_t next = rest.find_first_not_of(' ', cut);
  rest = next == std::string::npos ? std::string() : rest.substr(next);
  return TrimRight(piece);
}

bool IsNumeric(uint8_t type) {
  // The top bit of a type byte is not part of the type. The answer decides in SetToData whether
  // the element's length and decimals go into the conversion.
  switch (type & 0x7F) {
    case dblayer::ftByte:
    case dblayer::ftShortInt:
    case dblayer::ftInteger:
    case dblayer::ftWord:
    case dblayer::ftLongInt:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
      return true;
    default:
      return false;
  }
}

}  // namespace

tFullFormDialogs& FullFormDialogs() { return Dialogs(); }

// The whole set is saved, then the entries that are filled in replace the current ones; empty
// entries leave the present dialog in force. Nested scopes must end in reverse order, since each
// puts back the set it found.
ScopedFullFormDialogs::ScopedFullFormDialogs(const tFullFormDialogs& dialogs) : saved_(Dialogs()) {
  tFullFormDialogs& d = Dialogs();
  if (dialogs.Field) d.Field = dialogs.Field;
  if (dialogs.Line) d.Line = dialogs.Line;
  if (dialogs.Title) d.Title = dialogs.Title;
  if (dialogs.Confirm) d.Confirm = dialogs.Confirm;
  if (dialogs.Inform) d.Inform = dialogs.Inform;
  if (dialogs.Merge) d.Merge = dialogs.Merge;
}

ScopedFullFormDialogs::~ScopedFullFormDialogs() { Dialogs() = saved_; }

// ---- Life -----------------------------------------------------------------------------------

tFullFormBr::tFullFormBr() { Form.push_back(ClosingLine()); }

tFullFormBr::tFullFormBr(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                         tZnBrowser* leading, dblayer::tTable* table, int32_t record)
    : tBrowser(bounds, h_bar, v_bar) {
  HelpCtx = kHelpFullForm;
  if (table != nullptr) {
    dblayer::tASubd* db = dblayer::GetOwnDataBase(table);
    // This comes before Own is set, so nothing has to be released here.
    if (db == nullptr) core::RaiseLogged(kMsgFullFormNoDb);
    // The browser works on a table of its own, which it disposes of itself, so reading a record
    // here goes through a separate record buffer.
    Own = db->GetSubNotVirtTable(table->DataFName());
  }
  if (leading == nullptr) {
    // The destructor does not run for an object whose constructor raises, so the own table is
    // released by hand first.
    core::DisposeObject(Own);
    Own = nullptr;
    core::RaiseLogged(kMsgFullFormNoLeader);
  }
  std::vector<uint16_t> fields;
  if (Own != nullptr) {
    // The leading table's merges, made again on the own table.
    auto* own = dynamic_cast<dblayer::TAZnTable*>(Own);
    auto* theirs = dynamic_cast<dblayer::TAZnTable*>(table);
    // Merges are copied before the form is built, because DefaultFullForm takes names, sizes and
    // the field count from the own record.
    if (own != nullptr && theirs != nullptr && table->HasSubjectsTable()) own->CopyMerge(theirs);
    if (auto* s = dynamic_cast<tZnSBrowser*>(leading))
      for (const tBrwColumn& c : s->InfoColumns) fields.push_back(c.Field);
  }
  // A leading browser that is not a tZnSBrowser, or has no information columns, gives no fields,
  // and the form is then the closing line alone.
  Form = DefaultFullForm(Own != nullptr ? Own->Rec() : nullptr, fields);
  LeadingRecord = record;
  SetLeading(leading);
  SetFormLimit();
  // No record is read here; both flags leave that to the first FollowStep.
  State |= fsReload | fsRebuild;
}

tFullFormBr::~tFullFormBr() {
  // The close handler must be taken off the leading browser before this object goes, or the
  // browser would later call into freed memory.
  SetLeading(nullptr);
  core::DisposeObject(Own);
}

void tFullFormBr::Done() {
  if (Leading != nullptr) {
    core::tMessage m;
    m.MessageId = kMsgFullInfoClosed;
    m.Info = this;
    m.Extra = Owner;
    // SetLeading clears the member, so the pointer is kept for the message sent after it. The
    // handler is already off when the leading browser reacts, and its answer cannot come back
    // through LeadingClosed.
    tZnBrowser* leading = Leading;
    SetLeading(nullptr);
    leading->Dispatch(m);
  }
  ClearData();
  tBrowser::Done();
}

void tFullFormBr::AfterConstruction() {
  tBrowser::AfterConstruction();
  // Following the leading browser happens in idle steps, so without evIdle in the mask no value
  // would ever be loaded.
  EventMask |= cellui::evIdle | dialogs::evInterWindow;
}

void tFullFormBr::DoSetState(uint16_t flag, bool enable) {
  tBrowser::DoSetState(flag, enable);
  EventMask |= cellui::evIdle;
  // Idle events come down through the owners, and one group without the bit in its mask would keep
  // them from this view.
  for (cellui::tView* g = Owner; g != nullptr; g = g->Owner) g->EventMask |= cellui::evIdle;
}

void tFullFormBr::SetLeading(tZnBrowser* leading) {
  const auto handler = core::tEventHandler::Of<&tFullFormBr::LeadingClosed>(this);
  // The old browser loses its handler before the pointer changes. Passing the same browser again
  // takes the handler off and puts it back, so it is not installed twice.
  if (Leading != nullptr) core::RemoveEventHandler(Leading, core::kEvClose, handler);
  Leading = leading;
  if (Leading != nullptr) {
    // Reset only when there is a new browser to follow, which cancels a pending closing of the
    // window.
    leading_gone_ = false;
    core::InstallEventHandler(Leading, core::kEvClose, handler);
  }
}

void tFullFormBr::LeadingClosed(core::tEventCall& call) {
  // The event is passed on first, so the leading browser's other handlers have run before the link
  // is cut. The pointer is then cleared directly and not through SetLeading, which keeps later
  // calls, the destructor's included, from touching a closed browser.
  core::PassEvent(call);
  // The window goes with the browser it shows; the next idle step closes it.
  Leading = nullptr;
  leading_gone_ = true;
}

// ---- Following the leading browser ----------------------------------------------------------

bool tFullFormBr::LoadLeadingRecord(int32_t line) {
  // The line goes through three numbers: the leading browser's line, the row of its table, and the
  // record's physical number, which the own table turns into its own position. False means that
  // the own record was not loaded.
  if (Leading == nullptr || Own == nullptr) return false;
  dblayer::tTable* data = Leading->GetData();
  if (data == nullptr || line < 1) return false;
  const int32_t row = Leading->RecordOfLine(line);
  if (row < 1 || row > data->tItemNum()) return false;
  auto* theirs = dynamic_cast<dblayer::TAZnTable*>(data);
  if (theirs == nullptr) return false;
  // ConvPosToFiz answers for the current position, so the table has to stand on the row first.
  theirs->tGotoNum(row);
  const int32_t number = theirs->ConvPosToFiz();
  if (number < 1) return false;
  // By the record's number: straight from the table, or its row in the own selection.
  if (auto* own = dynamic_cast<dblayer::TZnTable*>(Own)) {
    own->phItemGet(uint32_t(number));
    return true;
  }
  auto* own = dynamic_cast<dblayer::TAZnTable*>(Own);
  const int32_t at = own != nullptr ? own->ConvFizToPoz(number) : -1;
  if (at >= 1 && Own->ItemGet(at) >= 0) return true;
  // Else the leading record's bytes, when the two records are laid out alike.
  dblayer::tIARecord* from = data->Rec();
  dblayer::tIARecord* to = Own->Rec();
  if (from == nullptr || to == nullptr || from->RecordLen() != to->RecordLen()) return false;
  // Brings the row into the leading record before its bytes are copied out.
  data->ItemGet(row);
  std::vector<uint8_t> bytes(from->RecordLen());
  from->GetData(bytes.data());
  to->SetToData(bytes.data());
  return true;
}

void tFullFormBr::FollowStep() {
  // Loading and drawing may let another idle event in; the nested call returns at once. The guard
  // object below clears the flag on every way out, an exception included.
  if (in_idle_) return;
  in_idle_ = true;
  struct Out {
    bool& flag;
    ~Out() { flag = false; }
  } out{in_idle_};
  if (State & fsReload) {
    // Cleared before the load, so a request that arrives during it stays set for the next step.
    State &= uint16_t(~fsReload);
    ClearData();
    dblayer::tTable* data = Leading != nullptr ? Leading->GetData() : nullptr;
    // With no record to show, the form is drawn with its values blank.
    if (data == nullptr || data->tItemNum() == 0) {
      RedrawAll = 1;
      DrawView();
    } else if (LoadLeadingRecord(LeadingRecord)) {
      // The rebuild below then runs in the same step. When the load fails, the values stay cleared
      // unless a rebuild was already waiting.
      State |= fsRebuild;
    }
  }
  if (State & fsRebuild) {
    // Has to be cleared before DrawView, because FormFullStr leaves the values blank while either
    // flag stands.
    State &= uint16_t(~fsRebuild);
    dblayer::tTable* data = Leading != nullptr ? Leading->GetData() : nullptr;
    if (data != nullptr && data->tItemNum() > 0) SetToData();
    RedrawAll = 1;
    DrawView();
  }
}

void tFullFormBr::Follow(const tProviderLink& link) {
  // The handler is reinstalled only for a different browser. The record itself is read in the next
  // idle step, so several messages in a row cost one load.
  if (link.Browser != Leading) SetLeading(link.Browser);
  LeadingRecord = link.Record;
  SetFormLimit();
  State |= fsReload;
}

void tFullFormBr::DispatchById(core::tMessage& m) {
  // Each message fixes what Extra points to: a tProviderLink, an int32_t record or a std::string
  // to fill. A null Extra goes on to the base class.
  switch (m.MessageId) {
    case kMsgFollowChanged:
    case kMsgFollow:
      if (m.Extra == nullptr) break;
      Follow(*static_cast<tProviderLink*>(m.Extra));
      ClearMessage(m);
      return;
    case kMsgProviderRecord:
      if (m.Extra == nullptr) break;
      LeadingRecord = *static_cast<int32_t*>(m.Extra);
      State |= fsReload;
      ClearMessage(m);
      return;
    case cmBrwGetImportName:
      if (m.Extra != nullptr && Own != nullptr && Own->Rec() != nullptr) {
        std::string name = Own->DataFName();
        // The schema's title replaces the data file name when there is one.
        if (dblayer::tAHandler* h = Own->Handler(); h != nullptr && h->Schema() != nullptr)
          name = h->Schema()->GetSubSchemaTitle();
        for (char& c : name) c = char(core::UpCase(uint8_t(c)));
        *static_cast<std::string*>(m.Extra) = name;
        ClearMessage(m);
        return;
      }
      break;
    default:
      break;
  }
  tBrowser::DispatchById(m);
}

// ---- Value texts ----------------------------------------------------------------------------

void tFullFormBr::SetToData() {
  ClearData();
  dblayer::tIARecord* rec = Own != nullptr ? Own->Rec() : nullptr;
  if (rec == nullptr) return;
  // Values runs parallel to Form, indexed by line and element, so whatever changes the form must
  // call ClearData before the next drawing.
  Values.assign(Form.size(), {});
  for (size_t l = 0; l < Form.size(); ++l) Values[l].assign(Form[l].Els.size(), std::string());
  std::vector<std::vector<bool>> done(Form.size());
  for (size_t l = 0; l < Form.size(); ++l) done[l].assign(Form[l].Els.size(), false);
  // The value's text without the blanks its converter laid it out with.
  auto field_text = [rec](const tFFEl& el) {
    const uint8_t type = rec->FieldType(el.Field);
    // Both converters may pad their text. The blanks are taken off at both ends so that Aligned
    // can apply the element's own alignment.
    std::string text = IsNumeric(type) ? rec->NumFieldToStr(el.Field, el.Length, el.Decimals) : rec->FieldToStr(el.Field);
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : TrimRight(text.substr(first));
  };
  for (size_t l = 0; l < Form.size(); ++l)
    for (size_t e = 0; e < Form[l].Els.size(); ++e) {
      const tFFEl& el = Form[l].Els[e];
      if (!HasField(el.Kind) || el.Field < 1 || el.Field > rec->FieldNum()) continue;
      if (el.Kind == ffValue) {
        Values[l][e] = field_text(el);
        done[l][e] = true;
      } else if (el.Kind == ffPiece && !done[l][e]) {
        // The value flows over this element and the later pieces of the same field.
        std::string rest = field_text(el);
        // Later pieces are served in form order, starting from this element. For "one two three"
        // and two pieces of 7 and 10 cells, the first gets "one two" and the second "three";
        // pieces after the text runs out stay empty.
        for (size_t l2 = l; l2 < Form.size(); ++l2)
          for (size_t e2 = l2 == l ? e : 0; e2 < Form[l2].Els.size(); ++e2) {
            const tFFEl& other = Form[l2].Els[e2];
            if (other.Kind != ffPiece || other.Field != el.Field || done[l2][e2]) continue;
            Values[l2][e2] = TakePiece(rest, other.Length);
            // Marks the piece as served, so the outer loop does not start the text over when it
            // gets there.
            done[l2][e2] = true;
          }
      }
    }
  HasValues = true;
}

void tFullFormBr::ClearData() {
  Values.clear();
  HasValues = false;
}

// ---- Lines ----------------------------------------------------------------------------------

std::string tFullFormBr::LineText(int32_t line, bool blank_values) {
  std::string text;
  if (line < 1 || size_t(line) > Form.size()) return text;
  const tFFStr& str = Form[size_t(line) - 1];
  dblayer::tIARecord* rec = Own != nullptr ? Own->Rec() : nullptr;
  // fsNotBlank is a second result of this method: a conditional line starts without it and gains
  // it from the first value or piece that is not blank, while names and constant texts don't
  // count. The printing code reads it straight after the call, before another line is formed.
  State |= fsNotBlank;
  if (str.Type == flConditional) State &= uint16_t(~fsNotBlank);
  for (size_t e = 0; e < str.Els.size(); ++e) {
    const tFFEl& el = str.Els[e];
    const bool known = rec != nullptr && el.Field >= 1 && el.Field <= rec->FieldNum();
    std::string piece;
    switch (el.Kind) {
      case ffShortName:
        piece = Aligned(known ? rec->FieldName(el.Field) : std::string(), el.Length, el.Flags);
        break;
      case ffFullName:
        piece = Aligned(known ? rec->FullFieldName(el.Field) : std::string(), el.Length, el.Flags);
        break;
      case ffText:
        piece = Aligned(el.Text, el.Length, el.Flags);
        break;
      case ffValue:
      case ffPiece:
        // Missing values leave the piece empty, and the padding below turns it into blanks.
        if (!blank_values && HasValues && size_t(line) <= Values.size() && e < Values[size_t(line) - 1].size()) {
          const std::string& v = Values[size_t(line) - 1][e];
          piece = Aligned(v, el.Length, el.Flags);
          if (v.find_first_not_of(' ') != std::string::npos) State |= fsNotBlank;
        }
        break;
      default:
        break;
    }
    // Gaps get their blanks here, as do pieces shorter than their length, so the next element
    // starts in its own column.
    if (int(piece.size()) < el.Length) piece.resize(el.Length, ' ');
    text += piece;
  }
  if (int(text.size()) > kMaxFormLine) text.resize(kMaxFormLine);
  return text;
}

void tFullFormBr::FormFullStr(int32_t line, std::string& text) {
  // While a reload or rebuild is pending, Values may belong to another record or an older form, so
  // the line is shown without them.
  text = LineText(line, (State & (fsReload | fsRebuild)) != 0);
  FormedLine = text;
}

void tFullFormBr::FormStr(int32_t line, std::string& text) {
  std::string full;
  FormFullStr(line, full);
  // The start is held to the text's length, because substr raises an exception past the end; a
  // line scrolled out of sight gives an empty text.
  const size_t from = std::min(full.size(), size_t(std::max<int32_t>(Delta.X, 0)));
  text = full.substr(from, size_t(std::max<int>(Width, 0)));
}

const tCmdCardRec* tFullFormBr::GetKeyMap() { return ProjectMap().TableBrowser; }

// ---- Limits and the cursor ------------------------------------------------------------------

int32_t tFullFormBr::FormWidth() const {
  // The closing element's single cell is counted too: a line of 1, 10, 2, 12 and 1 cells is 26
  // wide.
  int32_t width = 0;
  for (const tFFStr& l : Form) {
    int32_t w = 0;
    for (const tFFEl& e : l.Els) w += e.Length;
    width = std::max(width, w);
  }
  return std::max(width, int32_t(kMinFormWidth));
}

void tFullFormBr::SetFormLimit() {
  size_t most = 1;
  for (const tFFStr& l : Form) most = std::max(most, l.Els.size());
  // Counts the closing element as well, since the cursor may stand on it to add an element at the
  // line's end.
  MaxElements = uint16_t(most);
  // After a deletion the cursor may lie past the longest line, so it is pulled back before
  // SetLimit uses it.
  if (CurrentElement > MaxElements) CurrentElement = MaxElements;
  SetLimit(FieldMode() ? MaxElements : FormWidth(), int32_t(Form.size()));
}

void tFullFormBr::SetLimit(int32_t width, int32_t lines) {
  if (!FieldMode()) {
    tBrowser::SetLimit(width, lines);
    return;
  }
  Lock();
  // Limit.X stays in cells, while the horizontal bar below counts elements from 0 to MaxElements -
  // 1. The `width` passed in is not used in this mode.
  Limit = {FormWidth(), std::max(lines, 0)};
  if (HScrollBar != nullptr)
    HScrollBar->SetParams(std::clamp<int>(CurrentElement - 1, 0, MaxElements - 1), 0, MaxElements - 1, 1, 1);
  if (VScrollBar != nullptr)
    VScrollBar->SetParams(std::min(VScrollBar->Value, std::max(0, Limit.Y - 1)), 0, std::max(0, Limit.Y - 1),
                          std::max<int>(1, Height), 1);
  RedrawAll = 1;
  ScrollToStr(0);
  // A move by 0 changes no position by itself, but it holds the element to the current line and
  // works out the cursor's columns anew.
  ScrollToF(0, 0);
  Unlock();
}

void tFullFormBr::ElementColumns(int element, int32_t& from, int32_t& to) {
  // The range is half-open, in cells from the form's left edge: with lengths 1, 10 and 2, element
  // 3 runs from 11 to 13. The element has to exist in the current line, which ScrollToF ensures.
  from = to = 0;
  const int32_t line = CurrentLine();
  if (line < 1 || size_t(line) > Form.size()) return;
  const tFFStr& str = Form[size_t(line) - 1];
  for (int e = 1; e <= int(str.Els.size()); ++e) {
    const int32_t len = str.Els[size_t(e) - 1].Length;
    if (e == element) {
      to = from + len;
      return;
    }
    from += len;
  }
}

void tFullFormBr::ScrollToF(int32_t delta, uint16_t) {
  if (!FieldMode()) return;
  const int32_t line = CurrentLine();
  const int count = line >= 1 && size_t(line) <= Form.size() ? int(Form[size_t(line) - 1].Els.size()) : 1;
  int element = std::clamp<int>(CurrentElement + delta, 1, std::max<int>(MaxElements, 1));
  // Lines differ in length, so the longest line's limit is followed by the current line's own.
  element = std::min(element, std::max(count, 1));
  // Stored before the bar is set, so that a ScrollDraw following the bar's change finds both equal
  // and moves nothing.
  CurrentElement = uint16_t(element);
  if (HScrollBar != nullptr && HScrollBar->Value != element - 1) HScrollBar->SetValue(element - 1);
  int32_t from = 0, to = 0;
  ElementColumns(element, from, to);
  // The rectangle's coordinates are 16 bits wide.
  CursorRect.A.X = int16_t(std::min<int32_t>(from, 0x7FFF));
  CursorRect.B.X = int16_t(std::min<int32_t>(to, 0x7FFF));
  int32_t left = Delta.X;
  if (to > left + Width) left = to - Width;
  // The left edge is tested last, so an element wider than the view shows its beginning. With a
  // width of 20 and an element from 15 to 45, the first test gives 25 and this one brings it back
  // to 15.
  if (from < left) left = from;
  if (left != Delta.X) {
    Delta.X = std::max(left, 0);
    RedrawAll = 1;
  }
  DrawView();
}

void tFullFormBr::ScrollDraw() {
  if (!FieldMode()) {
    tBrowser::ScrollDraw();
    return;
  }
  Lock();
  const int32_t v = VScrollBar != nullptr ? VScrollBar->Value : Delta.Y;
  if (v != Delta.Y) {
    ScrollToStr(v - Delta.Y);
    // The new line may have fewer elements. This call may also correct the horizontal bar, which
    // is why the bar is read only afterwards.
    ScrollToF(0, 0);
  }
  const int32_t h = HScrollBar != nullptr ? HScrollBar->Value : CurrentElement - 1;
  if (h + 1 != CurrentElement) ScrollToF(h + 1 - CurrentElement, 0);
  DrawView();
  Unlock();
}

void tFullFormBr::SetTypeCursor(bool field_mode) {
  if (field_mode == FieldMode()) return;
  // CurrentElement carries the mode as well: 0 for the line cursor, from 1 up for the field
  // cursor.
  CurrentElement = field_mode ? 1 : 0;
  if (!field_mode) {
    Delta.X = 0;
    if (HScrollBar != nullptr) HScrollBar->SetValue(0);
  }
  // Comes after CurrentElement is set, because the mode decides whether the horizontal bar counts
  // cells or elements.
  SetFormLimit();
  RedrawAll = 1;
  DrawView();
}

// ---- Events ---------------------------------------------------------------------------------

bool tFullFormBr::FieldKey(cellui::TEvent& e) {
  const bool shift = (e.ShiftState & cellui::kbShift) != 0;
  const int32_t line = CurrentLine();
  if (line < 1 || size_t(line) > Form.size()) return false;
  tFFStr& str = Form[size_t(line) - 1];
  const int last = int(str.Els.size()) - 1;  // the closing element's index
  const int cur = CurrentElement;
  auto changed = [this] {
    // Positions in Values no longer match after a move, and a new length changes numeric texts and
    // the breaks between pieces, so the values are dropped and made again in the next idle step.
    ClearData();
    SetFormLimit();
    State |= fsRebuild;
    RedrawAll = 1;
    DrawView();
  };
  switch (e.KeyCode) {
    case cellui::kbLeft:
    case cellui::kbRight: {
      const int step = e.KeyCode == cellui::kbLeft ? -1 : 1;
      if (!shift) {
        ScrollToF(step, 0);
        return true;
      }
      // The closing element keeps its length of 1; the key is still taken as handled.
      if (cur < 1 || cur > last) return true;
      const int length = str.Els[size_t(cur) - 1].Length + step;
      // At 254 another step to the right is swallowed, as is a step to the left at 1.
      if (length < 1 || length > kFFMaxLength) return true;
      str.Els[size_t(cur) - 1].Length = uint8_t(length);
      changed();
      return true;
    }
    case cellui::kbCtrlLeft:
    case cellui::kbCtrlRight: {
      const int step = e.KeyCode == cellui::kbCtrlLeft ? -1 : 1;
      if (!MoveFFEl(str, cur, step)) return true;
      // The cursor goes along with the moved element. It is set before changed(), which scrolls to
      // it.
      CurrentElement = uint16_t(cur + step);
      changed();
      return true;
    }
    case cellui::kbHome:
      // ScrollToF takes a distance: from element 4 this is -3.
      ScrollToF(1 - cur, 0);
      return true;
    case cellui::kbEnd:
      // End stops on the closing element, where adding appends to the line.
      ScrollToF(int(str.Els.size()) - cur, 0);
      return true;
    default:
      return false;
  }
}

void tFullFormBr::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evIdle) {
    if (leading_gone_) {
      // The window owns this view, so nothing of the object may be used after DestroyView; hence
      // the flag is reset first and the method returns at once.
      leading_gone_ = false;
      if (auto* w = dynamic_cast<cellui::tWindow*>(Owner); w != nullptr && w->Owner != nullptr) {
        cellui::DestroyView(w);
        return;
      }
    }
    FollowStep();
    return;
  }
  const bool modal = Owner != nullptr && Owner->GetState(cellui::sfModal);
  if (e.What == cellui::evKeyDown) {
    if (modal && e.KeyCode == cellui::kbEsc) {
      // Turned into a command in place, so the code below and the base class treat Esc like a
      // close request.
      e.What = cellui::evCommand;
      e.Command = cellui::cmClose;
      e.Info = 0;
    } else if (FieldMode() && FieldKey(e)) {
      ClearEvent(e);
      return;
    } else if (!FieldMode() && (e.KeyCode == cellui::kbLeft || e.KeyCode == cellui::kbRight) &&
               !(e.ShiftState & cellui::kbShift)) {
      // One column a step, held between 0 and the last position that still fills the view; a form
      // narrower than the view stays at 0.
      const int32_t left = std::clamp<int32_t>(Delta.X + (e.KeyCode == cellui::kbLeft ? -1 : 1), 0,
                                               std::max<int32_t>(Limit.X - Width, 0));
      if (HScrollBar != nullptr) HScrollBar->SetValue(left);
      ClearEvent(e);
      return;
    }
  }
  if (modal && e.What == cellui::evCommand && (e.Command == cellui::cmOK || e.Command == cellui::cmCancel)) {
    const bool record = Leading != nullptr && Leading->GetData() != nullptr && Leading->GetData()->tItemNum() > 0;
    // OK needs a record to answer with: if the leading browser is gone or empty, the modal window
    // ends with cmCancel.
    const uint16_t end = e.Command == cellui::cmOK && record ? cellui::cmOK : cellui::cmCancel;
    ClearEvent(e);
    Owner->EndModal(end);
    return;
  }
  tBrowser::HandleEvent(e);
  // The base class may have handled and cleared the event, so it is looked at again.
  if (e.What != cellui::evCommand || CommandDisabled(e.Command)) return;
  switch (e.Command) {
    case cmFFCursorType:
      SetTypeCursor(!FieldMode());
      break;
    case cmFFMerge:
      Merge();
      break;
    case cmFFCopyBlock:
      CopyBlock();
      break;
    default:
      return;
  }
  ClearEvent(e);
}

// ---- Editing --------------------------------------------------------------------------------

void tFullFormBr::EditRec(uint16_t operation, uint16_t flags) {
  // The title is changed the same way under either cursor, so this comes before the choice between
  // line and element.
  if (operation == eoChange && flags == efFullForm) {
    ChangeTitle();
    return;
  }
  if (FieldMode())
    EditElement(operation);
  else
    EditLine(operation);
}

void tFullFormBr::ChangeTitle() {
  auto* w = dynamic_cast<cellui::tWindow*>(Owner);
  if (w == nullptr || !Dialogs().Title) return;
  // The dialog works on a copy, and the result is cut again because the dialog may return a longer
  // text.
  std::string title = w->Title.substr(0, kMaxFullFormTitle);
  if (!Dialogs().Title(title)) return;
  w->Title = title.substr(0, kMaxFullFormTitle);
  w->DrawView();
}

void tFullFormBr::EditLine(uint16_t operation) {
  const int32_t line = CurrentLine();
  const int32_t last = int32_t(Form.size());  // the closing line
  dblayer::tIARecord* rec = Own != nullptr ? Own->Rec() : nullptr;
  if (line < 1 || line > last) return;
  // The closing line can be the place for an insertion, but it is neither changed, copied nor
  // deleted.
  const bool real = line < last;
  switch (operation) {
    case eoAdd: {
      tFFStr added = ClosingLine();
      if (!Dialogs().Line || !Dialogs().Line(added, rec)) return;
      // The dialog may hand back a line without its closing element, which the element operations
      // and StoreFullForm count on.
      if (added.Els.empty() || added.Els.back() != ClosingElement()) added.Els.push_back(ClosingElement());
      LineInsertAt(Form, line, std::move(added));
      break;
    }
    case eoChange: {
      if (!real) return;
      tFFStr copy = Form[size_t(line) - 1];
      if (!Dialogs().Line || !Dialogs().Line(copy, rec)) return;
      if (copy.Els.empty() || copy.Els.back() != ClosingElement()) copy.Els.push_back(ClosingElement());
      // The comparison leaves the type out, so for equal elements the type alone is taken over.
      if (EqualFFStr(copy, Form[size_t(line) - 1]))
        Form[size_t(line) - 1].Type = copy.Type;
      else
        Form[size_t(line) - 1] = std::move(copy);
      break;
    }
    case eoAddCopy:
      if (!real) return;
      // The copy is a temporary made before the insertion and takes the current line's place; the
      // original moves down by one.
      LineInsertAt(Form, line, tFFStr(Form[size_t(line) - 1]));
      break;
    case eoDelete:
      if (!real) return;
      if (Dialogs().Confirm && !Dialogs().Confirm(kAskDeleteLine)) return;
      LineDeleteAt(Form, line);
      break;
    default:
      return;
  }
  AfterEdit(line, 0);
}

void tFullFormBr::EditElement(uint16_t operation) {
  const int32_t line = CurrentLine();
  if (line < 1 || size_t(line) >= Form.size()) return;  // never the closing line
  tFFStr& str = Form[size_t(line) - 1];
  dblayer::tIARecord* rec = Own != nullptr ? Own->Rec() : nullptr;
  const int cur = CurrentElement;
  // Without a field dialog the edit counts as refused.
  auto edit = [rec](tFFDlgRec& r) { return Dialogs().Field && Dialogs().Field(r, rec); };
  bool done = false;
  switch (operation) {
    case eoAdd:
      // The cursor may stand on the closing element, and the new one then goes just before it.
      done = AddFFEl(str, std::min<int>(cur, int(str.Els.size())), edit);
      break;
    case eoChange:
      done = EditFFEl(str, cur, edit);
      break;
    case eoAddCopy:
      done = DubleFFEl(str, cur, cur);
      break;
    case eoDelete:
      done = DelFFEl(str, cur, [] { return !Dialogs().Confirm || Dialogs().Confirm(kAskDeleteField); });
      break;
    default:
      break;
  }
  if (done) AfterEdit(line, cur);
}

void tFullFormBr::AfterEdit(int32_t moved_to_line, int moved_to_element) {
  ClearData();
  // The limits must fit the new form before the cursor is moved, since the moves are held to them.
  // An element of 0 leaves the cursor's element alone.
  SetFormLimit();
  GoToLine(moved_to_line);
  if (FieldMode() && moved_to_element > 0) ScrollToF(moved_to_element - CurrentElement, 0);
  State |= fsRebuild;
  RedrawAll = 1;
  DrawView();
}

void tFullFormBr::CopyBlock() {
  if (!BlockShown) return;
  const int32_t last_real = int32_t(Form.size()) - 1;
  const int32_t first = std::max(BlockStartLine, 1);
  // The block is clipped to the real lines, so the closing line is not duplicated.
  const int32_t end = std::min(BlockEndLine, last_real);
  if (first > end) return;
  // Copied out first, because a vector must not insert a range of its own elements.
  std::vector<tFFStr> copies(Form.begin() + (first - 1), Form.begin() + end);
  const int32_t at = CurrentLine();
  Form.insert(Form.begin() + (at - 1), copies.begin(), copies.end());
  BlockStartLine = at;
  BlockEndLine = at + int32_t(copies.size()) - 1;
  AfterEdit(at, 0);
}

void tFullFormBr::Merge() {
  auto* own = dynamic_cast<dblayer::TZnTable*>(Own);
  auto* handler = dynamic_cast<dblayer::TZnHandler*>(own != nullptr ? own->Handler() : nullptr);
  // All three must hold: an own table of this kind, its matching handler and the right to merge
  // again.
  if (handler == nullptr || !project::CurrentItemRights()[project::kRtMergeAgain]) {
    if (Dialogs().Inform) Dialogs().Inform(kMsgMergeDenied);
    return;
  }
  tMergeChoice choice;
  if (!Dialogs().Merge || !Dialogs().Merge(Leading, choice)) return;
  dblayer::tIARecord* rec = Own->Rec();
  dblayer::tASubd* db = dblayer::GetOwnDataBase(Own);
  if (choice.Table.empty() || choice.KeyField == 0 || choice.KeyField > rec->FieldNum() || db == nullptr) return;
  dblayer::TSubSchema* other = db->Schema()->FindSubSchemaAddr(choice.Table);
  const std::string key = rec->FieldName(choice.KeyField);
  // With no field chosen in the other table, the one named like the key is used.
  const std::string link = choice.Field.empty() ? key : choice.Field;
  if (other == nullptr || other->FindField(link) <= 0) return;
  handler->fnZnMergePrimitive(Own, key, choice.Table, link);
  ClearData();
  SetFormLimit();
  // The record is read again so that it is loaded with the new merge in place; the rebuild follows
  // from a successful load.
  State |= fsReload;
}

// ---- The local menu -------------------------------------------------------------------------

cellui::TMenuItem* tFullFormBr::BuildMenuStep(cellui::TMenuItem* next) {
  using cellui::NewItem;
  using cellui::NewLine;
  using cellui::NewMenu;
  using cellui::NewSubMenu;
  // Items are linked from the last to the first, each taking its successor. The menu therefore
  // reads in reverse of the code: printing, changing, blocks, search, merging, then the items
  // passed in as `next`.
  const bool field = FieldMode();
  // Ours in place of the line browser's own search and block items.
  cellui::TMenuItem* merge = NewLine(NewItem("С~л~ить ...", "ALT+F8", 0, cmFFMerge, 576, next));
  cellui::TMenuItem* search = NewSubMenu(
      "Поиск", 577,
      NewMenu(NewItem("Начать поиск... ...", "CTRL+Q+F", 0, cmBrwSearch, 508,
                      NewItem("Продолжить поиск", "CTRL+L  ", 0, cmBrwSearchAgain, 509,
                              NewItem("Перейти на строку номер ...", "CTRL+Q+G", 0, cmBrwGoToLine, 510,
                                      nullptr)))),
      merge);
  cellui::TMenuItem* blocks = NewSubMenu(
      "Работа с блоками", 511,
      NewMenu(NewItem("Начать выделение", "CTRL+K+B", 0, cmBrwBlockBegin, 512,
                      NewItem("Закончить выделение", "CTRL+K+K", 0, cmBrwBlockEnd, 513,
                              NewItem("Погасить блок", "CTRL+K+H", 0, cmBrwBlockHide, 514,
                                      NewItem("Копирование блока", "CTRL+K+C", 0, cmFFCopyBlock, 515,
                                              nullptr))))),
      search);
  cellui::TMenuItem* edit = NewSubMenu(
      "Изменить", 578,
      NewMenu(NewItem(field ? "~Д~обавить поле ..." : "~Д~обавить строку ...", "INS", 0, cmBrwAdd, 579,
                      NewItem(field ? "~И~зменить поле ..." : "~И~зменить строку ...", "CTRL+ENTER", 0,
                              cmBrwChange, 580,
                              NewItem(field ? "~У~далить поле  ..." : "~У~далить строку  ...", "CTRL+DEL", 0,
                                      cmBrwDelete, 581,
                                      NewItem(field ? "Дублировать поле " : "Дублировать строку ", "ALT+D",
                                              0, cmBrwDuplicate, 582,
                                              NewItem("Заголовок окна  ...", "ALT+F", 0, cmBrwFullEdit, 583,
                                                      nullptr)))))),
      blocks);
  return NewItem("Печать ...", "CTRL+INS", 0, cmBrwImport, 575, NewLine(edit));
}

// ---- Printing -------------------------------------------------------------------------------

bool tFullFormBr::PrintLines(grTAbsDoc& doc, uint8_t type, int8_t other_type) {
  for (int32_t l = 1; l < int32_t(Form.size()); ++l) {
    const tFFStr& str = Form[size_t(l) - 1];
    // An other_type of -1 matches no line, as types start at 0.
    if (str.Type != type && str.Type != other_type) continue;
    const std::string text = LineText(l, false);
    if (str.Type == flConditional && !(State & fsNotBlank)) continue;
    doc.PutLine(TrimRight(text));
    if (doc.ErrorCode != 0) return false;
  }
  return true;
}

bool tFullFormBr::InSideImport(uint16_t part, grTAbsDoc& doc, cellui::tExport* target,
                               cellui::tAbsExportProtocoler* protocol) {
  // With a block marked in the form itself, the base class exports that block in place of the
  // records.
  if (BlockShown) return tBrowser::InSideImport(part, doc, target, protocol);
  const int32_t lines = int32_t(Form.size()) - 1;
  // A page has to hold all the form's real lines, heads and feet included. A page length of 0 or
  // less sets no limit.
  const bool short_page = doc.PageLength > 0 && doc.PageLength < lines;
  if (part == kDocPageHead) {
    if (short_page) return false;
    // Left over from the end of an earlier printing, so this head begins a new one and the page
    // count starts again.
    if (State & fsPrintDone) {
      State &= uint16_t(~fsPrintDone);
      print_page_ = 0;
    }
    ++print_page_;
    if (print_page_ > 1) {
      std::string head = "Страница " + std::to_string(print_page_);
      // Blanks are put in front so that the text ends 10 columns before the form's width, or
      // starts at the left edge when there is no room.
      head.insert(0, size_t(std::max<int>(FormWidth() - 10 - int(head.size()), 0)), ' ');
      doc.PutLine(head);
    } else if (LoadLeadingRecord(1)) {
      // The first head comes before the body has loaded anything, so the first record supplies the
      // values its lines may show.
      SetToData();
    }
    return PrintLines(doc, flPageHead, print_page_ == 1 ? int8_t(flFormHead) : int8_t(-1));
  }
  // The form's foot joins the page foot only once the body has set fsPrintDone, which means on the
  // last page.
  if (part == kDocPageFoot) return PrintLines(doc, flPageFoot, State & fsPrintDone ? int8_t(flFormFoot) : int8_t(-1));
  if (part != kDocBody) return true;
  if (short_page) {
    if (Dialogs().Inform) Dialogs().Inform(kMsgPageTooShort);
    return false;
  }
  int32_t first = 1, last = 0;
  if (Leading != nullptr) {
    last = Leading->Limit.Y;
    if (Leading->BlockShown) {
      // A block marked in the leading browser limits the printing to its lines. Without a leading
      // browser, last stays 0 and no record is printed.
      first = std::max(Leading->BlockStartLine, 1);
      last = std::min(Leading->BlockEndLine, last);
    }
  }
  for (int32_t r = first; r <= last; ++r) {
    // A line whose record can't be loaded is passed over and the printing goes on.
    if (!LoadLeadingRecord(r)) continue;
    SetToData();
    doc.BeginUnbreakable();
    for (int32_t l = 1; l <= lines; ++l) {
      const tFFStr& str = Form[size_t(l) - 1];
      if (str.Type != flConstant && str.Type != flConditional) continue;
      // Must run before the test below, which reads the flag LineText has just set.
      const std::string text = LineText(l, false);
      if (str.Type == flConditional && !(State & fsNotBlank)) continue;
      doc.PutLine(TrimRight(text));
      if (doc.ErrorCode != 0) return false;
    }
    doc.EndUnbreakable();
    if (target != nullptr && !target->StepProgress(float(r - first + 1) / float(std::max(last - first + 1, 1))))
      return false;
  }
  // The own record now holds the last one printed, so a reload brings back the one the window was
  // showing.
  State |= fsPrintDone | fsReload;
  return true;
}

// ---- Stored form ----------------------------------------------------------------------------

void tFullFormBr::Store(core::tStream& s) {
  tBrowser::Store(s);
  s.WriteU8(kFullFormVersion);
  // Load reads these parts in the same order. The name is stored beside the table object, because
  // the form's fields of version 130 are looked up with it.
  s.WriteStr(Own != nullptr ? Own->DataFName() : std::string());
  s.Put(Own);
  StoreFullForm(s, Form, Own != nullptr ? Own->Rec() : nullptr);
}

void tFullFormBr::Load(core::tStream& s) {
  tBrowser::Load(s);
  const uint8_t version = s.ReadU8();
  Form.clear();
  // Versions with a stored form start at 128, so the top bit tells the two layouts apart.
  if (!(version & 0x80)) {
    // An old form without a form of its own.
    s.ReadU8();
    Form.push_back(ClosingLine());
  } else {
    std::string table;
    s.ReadShortStr(table);
    core::SetStatusText(std::string(kStatusFormRestoring + table).substr(0, kMaxStatus));
    struct Off {
      // The status text goes away on every exit, also when the stream raises an error further
      // down.
      ~Off() { core::HideStatusText(); }
    } off;
    core::tSObject* object = s.Get();
    Own = dynamic_cast<dblayer::tTable*>(object);
    // An object of another type is released before the error. A null object is accepted, and the
    // form's field elements then become gaps for want of a record.
    if (object != nullptr && Own == nullptr) {
      core::DisposeObject(object);
      s.RaiseException(core::stGetError, 0);
    }
    Form = LoadFullForm(s, version, Own != nullptr ? Own->Rec() : nullptr, table);
  }
  HelpCtx = kHelpFullForm;
  CurrentElement = 0;
  SetFormLimit();
  // The leading browser is not part of the stored data; values appear once one has been set again.
  State |= fsReload | fsRebuild;
}

// ---- The window -----------------------------------------------------------------------------

cellui::tWindow* GetStFullWindow(const cellui::tRect& bounds, const std::string& title, int16_t number,
                                 tZnBrowser* leading, dblayer::tTable* table, int32_t record) {
  auto* w = new tFullFormWindow(bounds, title, number);
  // Holds the window while it is being put together: the browser's constructor may raise, and the
  // window then goes with the views already inserted.
  core::Owned<cellui::tWindow> window(w);
  w->EventMask |= cellui::evIdle | dialogs::evInterWindow;
  cellui::tScrollBar* v = w->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  const int16_t width = int16_t(bounds.B.X - bounds.A.X);
  const int16_t bottom = int16_t(bounds.B.Y - bounds.A.Y - 1);
  auto* h = new cellui::tScrollBar(
      cellui::tRect{{18, bottom}, {int16_t(std::max<int>(width - 2, 19)), int16_t(bottom + 1)}});
  h->Hide();
  w->Insert(h);
  auto* ind = new tBrNumInd(cellui::tRect{{2, bottom}, {16, int16_t(bottom + 1)}}, 0, v);
  ind->Hide();
  w->Insert(ind);
  cellui::tRect r;
  w->GetExtent(r);
  // Leaves one cell on each side for the frame.
  core::tRect_Grow(r, -1, -1);
  auto* b = new tFullFormBr(r, h, v, leading, table, record);
  b->AfterConstruction();
  w->Insert(b);
  cellui::tRect size = bounds;
  // The window shrinks to the form plus its frame but not beyond the bounds given: 6 lines, the
  // closing one included, take 8 rows, and a form 26 wide takes 28 columns. The width is held to
  // at least 23 if the bounds allow it.
  size.B.Y = int16_t(size.A.Y + std::min<int>(int(b->Form.size()) + 2, bounds.B.Y - bounds.A.Y));
  size.B.X = int16_t(size.A.X + std::min<int>(std::max<int>(b->FormWidth() + 2, 23), width));
  w->Locate(size);
  b->Select();
  // From here on the window belongs to the caller.
  return window.release();
}

cellui::tView* OpenFullFormWindow(tZnBrowser* leading) {
  if (leading == nullptr || leading->GetData() == nullptr) return nullptr;
  // These bounds serve only when there is no desktop to ask.
  cellui::tRect r{{0, 0}, {80, 23}};
  if (cellui::Desktop() != nullptr) cellui::Desktop()->GetExtent(r);
  return GetStFullWindow(r, kFullInfoTitle, 0, leading, leading->GetData(), leading->CurrentLine());
}

}  // namespace browsers
