// The dispatcher of the special kinds' editors and the editors of the record comparison, the
// day-of-week and the technical-information kinds.
#include "requests/kind_editors.h"

#include <algorithm>
#include <cstring>

#include "core/owned.h"
#include "core/res_strings.h"
#include "core/short_strings.h"
#include "project/request_params.h"
#include "requests/field_pickers.h"
#include "requests/kind_dlg_support.h"
#include "requests/kind_support.h"
#include "requests/rec_dialogs.h"
#include "requests/rel_limit_dialog.h"
#include "requests/req_api.h"
#include "requests/req_inspector.h"
#include "requests/texts.h"

namespace requests {

using cellui::tRect;

namespace kinds {

// Turns the texts into a collection that a list box can show. Inserting at Count() appends, so an
// item's position equals its index in the vector; PopList depends on this when it returns the
// focused position as an index.
core::tStringCollection* Strings(const std::vector<std::string>& texts) {
  auto* list = new core::tStringCollection(16, 16);
  for (const std::string& t : texts)
    list->AtInsert(list->Count(), const_cast<uint8_t*>(core::NewShortStr(t)));
  return list;
}

// Runs a modal pop-up list beside an element and returns the zero-based index of the accepted
// text. An empty list, no desktop, a window that could not be made and a cancel give -1, so
// callers need a single "chosen < 0" test to leave their data alone.
int PopList(const tRect& at, const std::vector<std::string>& texts, int current) {
  cellui::tGroup* desk = cellui::Desktop();
  if (texts.empty() || desk == nullptr) return -1;
  size_t longest = 0;
  for (const std::string& t : texts) longest = std::max(longest, t.size());
  // The list is as wide as its longest text and as high as its texts, under the element.
  tRect element = at;
  // The width never drops below the element's own. With the left edge at 10 and a longest text of
  // 12, the right edge is at least 10 + 12 + 4 = 26.
  element.B.X = int16_t(std::max<int>(element.B.X, element.A.X + int(longest) + 4));
  cellui::tListWindow* w = MakeSelWin(element);
  if (w == nullptr) return -1;
  // Destroys the window on each way out, an exception included. The result of the final return is
  // computed before this destructor runs, so FocusedItem is still read from a live list.
  struct Drop {
    cellui::tView* v;
    ~Drop() { cellui::DestroyView(v); }
  } drop{w};
  // A short list keeps to its texts, on the side of the element it opened.
  tRect bounds;
  w->GetBounds(bounds);
  // The two extra rows are the top and bottom frame lines, which the Grow by -1 below takes off
  // again: 3 texts need 5 rows.
  const int rows = int(texts.size()) + 2;
  if (bounds.B.Y - bounds.A.Y > rows) {
    // A window whose top lies below the element's top was opened downwards, so its bottom edge
    // moves up; otherwise its top edge moves down. Either way the edge next to the element stays
    // put. With bounds 5 to 15, an element at 4 and 3 texts, the bottom becomes 10.
    if (bounds.A.Y > at.A.Y)
      bounds.B.Y = int16_t(bounds.A.Y + rows);
    else
      bounds.A.Y = int16_t(bounds.B.Y - rows);
    w->ChangeBounds(bounds);
  }
  tRect inner;
  // The extent is taken after the bounds were changed; taken earlier, the list would be sized for
  // the window's first height.
  w->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  auto* list = new cellui::tListBox(
      inner, 1, w->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard));
  w->tInsert(list);
  w->Viewer = list;
  list->NewList(Strings(texts));
  // An unknown or stale position falls to the nearest end. The upper bound cannot be negative
  // here, because an empty list has returned already.
  list->FocusItem(int16_t(std::clamp<int>(current, 0, int(texts.size()) - 1)));
  list->Select();
  return desk->ExecView(w) == cellui::cmOK ? list->FocusedItem : -1;
}

void Warn(const std::string& text) {
  core::MessageBox(text, cellui::mfWarning | cellui::mfOKButton);
}

// Accepts a null request, so the helpers below have a single null test to make, on the root.
tRootReq* RootOf(tUserReq* request) {
  return request != nullptr ? request->GetRoot() : nullptr;
}

// Without a root this yields an empty callback. The functions that walk the global parameters test
// for that with !gp before asking anything.
project::tGParamProc GParamOf(tUserReq* request) {
  tRootReq* root = RootOf(request);
  return root != nullptr ? root->GParam() : project::tGParamProc{};
}

// Names the request parameters whose type is in the set, where bit t of the set stands for type
// code t. Fields are numbered from 1, and no root or no parameter record gives an empty list.
std::vector<std::string> ParamFields(tUserReq* request, uint32_t types) {
  std::vector<std::string> names;
  tRootReq* root = RootOf(request);
  dblayer::tMemRecord* rec = root != nullptr ? root->ParamRec() : nullptr;
  // The mask drops the high bit of the type byte, so 0x8A is tested as type 10. The limit of 32
  // must come before the shift, which is undefined for larger counts.
  for (int n = 1; rec != nullptr && n <= rec->FieldNum(); ++n)
    if (const uint8_t t = rec->FieldType(n) & 0x7F; t < 32 && ((types >> t) & 1u) != 0)
      names.push_back(rec->FieldName(n));
  return names;
}

// Finds the position a pop-up list should open on. A missing name gives 0, the same as a match on
// the first one, so the result must not be used to test whether the name exists.
int IndexOf(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (dblayer::NameCompare(names[i], name) == 0) return int(i);
  return 0;
}

}  // namespace kinds

namespace {

using kinds::PopList;
using kinds::Warn;

// The length that day-of-week limits cut parameter names to, both when global parameters are
// gathered and when a request parameter is picked.
constexpr size_t kNameChars = 10;
constexpr uint16_t kValueDlgHelpCtx = 1086;

// The request editor's items from 3 on, by what they edit.
enum class RecItem { kNone, kHead, kOperand, kOperation, kMode, kSource, kValue };

// Translates an editor item number into what it edits for the given kind. The date-time kind shows
// four operands in the order 1, 3, operation, 2, 4, which moves the later items by two: item 7 is
// operand 2 there but the interval's mode for the other kinds. The operand is 0 unless kOperand is
// returned.
RecItem RecordItem(uint8_t kind, int item, int& operand) {
  operand = 0;
  if (kind == tRecordRequestHnd::kKindDateTime) {
    switch (item) {
      case 3:
        return RecItem::kHead;
      case 4:
        operand = 1;
        return RecItem::kOperand;
      case 5:
        operand = 3;
        return RecItem::kOperand;
      case 6:
        return RecItem::kOperation;
      case 7:
        operand = 2;
        return RecItem::kOperand;
      case 8:
        operand = 4;
        return RecItem::kOperand;
      case 9:
        return RecItem::kMode;
      case 10:
        return RecItem::kSource;
      case 11:
        return RecItem::kValue;
      default:
        return RecItem::kNone;
    }
  }
  switch (item) {
    case 3:
      return RecItem::kHead;
    case 4:
      operand = 1;
      return RecItem::kOperand;
    case 5:
      return RecItem::kOperation;
    case 6:
      operand = 2;
      return RecItem::kOperand;
    case 7:
      return RecItem::kMode;
    case 8:
      return RecItem::kSource;
    case 9:
      return RecItem::kValue;
    default:
      return RecItem::kNone;
  }
}

// Makes the set member for a class or type code. The code must be below 32, or the shift is
// undefined.
constexpr uint32_t Bit(uint8_t c) {
  return 1u << c;
}
// What the first operand may be when the kind is not date-time. The choice is wide because that
// operand decides the kind of the comparison.
constexpr uint32_t kComparable = Bit(kClassInteger) | Bit(kClassReal) | Bit(kClassDate) |
                                 Bit(kClassTime) | Bit(kClassText) | Bit(kClassCode);

// The classes an interval value of the kind may have.
uint32_t IntervalClasses(uint8_t kind, int value) {
  // Values 2 to 4 have the same class whatever the kind; value 1 depends on it. Dates are offset
  // by an integer, a real accepts an integer too, and the default branch uses the kind's code
  // directly as a class code.
  if (value == 4) return Bit(kClassTime);
  if (value == 2 || value == 3) return Bit(kClassInteger);
  switch (kind) {
    case tRecordRequestHnd::kKindReal:
      return Bit(kClassInteger) | Bit(kClassReal);
    case tRecordRequestHnd::kKindDate:
    case tRecordRequestHnd::kKindDateTime:
      return Bit(kClassInteger);
    default:
      return Bit(kind);
  }
}

// The type code of a new parameter for an interval of the kind.
uint8_t NewParamType(uint8_t kind) {
  // Indexed by kind, with entry 0 as filler because kinds start at 1. The range test keeps the
  // index inside the seven entries, and a kind outside 1 to 6 gets 13.
  static constexpr uint8_t kTypes[] = {0, 13, 17, 4, 7, 1, 21};
  return kind >= 1 && kind <= 6 ? kTypes[kind] : 13;
}

// The classes an operand may have.
uint32_t OperandClasses(uint8_t kind, int operand) {
  // The order of the tests matters. Operands 3 and 4 are times; after that a date-time's 1 and 2
  // must be dates, before the wide choice for a first operand is reached. The second operand then
  // follows the kind, with integers and reals allowed to mix.
  if (operand >= 3) return Bit(kClassTime);
  if (kind == tRecordRequestHnd::kKindDateTime) return Bit(kClassDate);
  if (operand == 1) return kComparable;
  if (kind == tRecordRequestHnd::kKindInteger || kind == tRecordRequestHnd::kKindReal)
    return Bit(kClassInteger) | Bit(kClassReal);
  return Bit(kind);
}

// Gives kClassNone for a missing table or a field number outside 1 to the field count, so callers
// may pass the end of a path without checking it.
uint8_t FieldClass(dblayer::TSubSchema* table, int field) {
  if (table == nullptr || field < 1 || field > table->GetFieldsNumber()) return kClassNone;
  return GetTypeClass(dblayer::FieldType(table, field));
}

// The first field of the table of a class in the set; -1 when none.
int FirstFieldOf(dblayer::TSubSchema* table, uint32_t classes) {
  // Field numbers start at 1, so callers can test the result with "> 0". A null table ends the
  // loop at once and gives -1.
  for (int n = 1; table != nullptr && n <= table->GetFieldsNumber(); ++n)
    if (classes & Bit(FieldClass(table, n))) return n;
  return -1;
}

bool NumberClass(uint8_t c) {
  return c == kClassInteger || c == kClassReal;
}

// The interval's phrase: "меньше " or "больше " and how far.
std::string IntervalPhrase(uint8_t operation, uint8_t mode) {
  // Meant for operations 2 to 5: 2 and 3 are the "less" pair, 4 and 5 the "greater" pair.
  // Operation 4 with the at-most mode reads "больше не более чем на". The phrase becomes the title
  // of the interval dialogs.
  std::string text = operation <= 3 ? "меньше " : "больше ";
  text += mode == tRecordRequestHnd::kIntervalAtLeast  ? "не менее чем на"
          : mode == tRecordRequestHnd::kIntervalAtMost ? "не более чем на"
                                                       : "на";
  return text;
}

// A one-field dialog over a value of the kind: true when accepted, the value then written.
bool RunValueDialog(uint8_t kind, const std::string& title, tRecordRequestHnd* h) {
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  // A time interval is kept in the fourth constant and a whole one in the first. The write at the
  // end must use the same places.
  int32_t whole = kind == tRecordRequestHnd::kKindTime ? h->Constant(3) : h->Constant(0);
  long double real = 0;
  // The real lies in the first 10 bytes of the constants, the size of an extended number, so it
  // shares storage with the whole constants. Copying sizeof(long double) could read past the
  // number, as that type is often padded.
  std::memcpy(&real, h->Constants(), 10);
  for (;;) {
    const int width = std::max<int>(int(title.size()) + 6, 40);
    auto* dlg = new dialogs::tDialogCont(tRect{{0, 0}, {int16_t(width), 8}}, title);
    // Holds the half-built dialog, so that an exception while the inputs and buttons are made does
    // not leak it.
    core::Owned<cellui::tView> held(dlg);
    dlg->Options |= (cellui::ofCenterX | cellui::ofCenterY);
    dlg->HelpCtx = kValueDlgHelpCtx;
    dialogs::TAbstractInput* input = nullptr;
    if (kind == tRecordRequestHnd::kKindReal)
      input = new dialogs::TInputExtended(&real, tRect{{3, 2}, {35, 3}}, 30, 20, 3.6e-4900L,
                                          1.1e4932L);
    else if (kind == tRecordRequestHnd::kKindTime)
      input = new dialogs::tInputTime(&whole, tRect{{3, 2}, {14, 3}}, "");
    else
      input = new dialogs::TInputLongInt(&whole, tRect{{3, 2}, {20, 3}}, 15, 1, 2147483647);
    dlg->Insert(input);
    dlg->Insert(
        new cellui::tButton(tRect{{3, 4}, {16, 6}}, "Принять", cellui::cmOK, cellui::bfDefault));
    dlg->Insert(
        new cellui::tButton(tRect{{18, 4}, {31, 6}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
    dlg->SelectNext(false);
    input->Select();
    // The guard must let go before DestroyView frees the dialog; otherwise the dialog would be
    // destroyed a second time at the end of the scope.
    cellui::tView* view = held.release();
    const uint16_t answer = desk->ExecView(dlg);
    cellui::DestroyView(view);
    if (answer != cellui::cmOK) return false;
    // The time input is created without a lower limit, while the whole and real inputs are given
    // ranges that start above zero. A zero time is therefore refused here and a new dialog is
    // opened, until a value is accepted or the user cancels.
    if (kind == tRecordRequestHnd::kKindTime && whole == 0) {
      Warn(kMsgNeedNonZero);
      continue;
    }
    if (kind == tRecordRequestHnd::kKindReal)
      h->SetRealConstant(real);
    else
      h->SetConstant(kind == tRecordRequestHnd::kKindTime ? 3 : 0, whole);
    return true;
  }
}

// Clears the whole 16-byte area, which is either four 32-bit constants or a real. Callers use it
// when the comparison changes its nature, so bytes of the old kind are not read as a value of the
// new one.
void ZeroConstants(tRecordRequestHnd* h) {
  std::memset(h->Constants(), 0, 16);
}

// The head: a field or a date with a time.
bool EditRecHead(tRecordRequestHnd* h, tEditReqRecord& r) {
  const bool moment = h->Kind() == tRecordRequestHnd::kKindDateTime;
  const int chosen = PopList(r.Rect, {"поле", "дата-время"}, moment ? 1 : 0);
  // Choosing the form already in use changes nothing: for a date-time, chosen 1 makes both sides
  // true and the function returns; for any other kind, chosen 0 makes both sides false.
  if (chosen < 0 || (chosen == 1) == moment) return false;
  dblayer::TSubSchema* table = r.Request->GetTable();
  if (chosen == 0) {
    // The date-time kind is dropped before CheckCompareType runs, so the check does not start from
    // a stale kind. Operands 3 and 4 are left in the handler, and the branch for going back to
    // date-time can pick them up.
    h->SetKind(tRecordRequestHnd::kKindInvalid);
    h->CheckCompareType();
    return true;
  }
  const uint8_t kind = h->Kind();
  // In a comparison of times the operands already are the time parts, so they move to places 3 and
  // 4. The copies must be made before places 1 and 2 are cleared.
  if (kind == tRecordRequestHnd::kKindTime) {
    h->SetOperand(3, dblayer::CopyTransInfo(h->Operand(1)));
    h->SetOperand(4, dblayer::CopyTransInfo(h->Operand(2)));
    h->SetOperand(1, nullptr);
    h->SetOperand(2, nullptr);
  } else {
    // Time operands left from earlier are kept; a missing one, or one of another class, gets the
    // table's first time field, or nothing if the table has none.
    const int time = FirstFieldOf(table, Bit(kClassTime));
    for (int i = 3; i <= 4; ++i)
      if (h->Operand(i) == nullptr || GetTypeClass(h->OperandType(i)) != kClassTime) {
        if (time > 0)
          h->SetOperandField(i, time);
        else
          h->SetOperand(i, nullptr);
      }
    // A date comparison already has dates in operands 1 and 2, so they stay. For the other kinds
    // both get the table's first date field, or nothing.
    if (kind != tRecordRequestHnd::kKindDate) {
      const int date = FirstFieldOf(table, Bit(kClassDate));
      for (int i = 1; i <= 2; ++i)
        if (date > 0)
          h->SetOperandField(i, date);
        else
          h->SetOperand(i, nullptr);
    }
  }
  h->SetKind(tRecordRequestHnd::kKindDateTime);
  ZeroConstants(h);
  return true;
}

// Lets the user pick a field for an operand, offering the types that OperandClasses allows. A new
// first operand of a plain comparison can change the kind and so can replace the second operand as
// well; other operands are simply stored.
bool EditRecOperand(tRecordRequestHnd* h, tEditReqRecord& r, int operand) {
  dblayer::TSubSchema* table = r.Request->GetTable();
  const uint8_t kind = h->Kind();
  tFieldFilters filters;
  filters.Types = GetTypes(OperandClasses(kind, operand));
  dblayer::PTransInfo path =
      SelectFieldFrom(table, h->OperandField(operand), r.Rect, filters, h->Operand(operand));
  if (path == nullptr || path->steps.empty()) return false;
  if (operand == 1 && kind != tRecordRequestHnd::kKindDateTime) {
    const dblayer::TransStep& last = path->steps.back();
    // The class is taken from the last step because the path may lead through links to another
    // table. It must be read before the path is moved into the handler.
    const uint8_t now = FieldClass(last.table, last.outgoing);
    const uint8_t other = GetTypeClass(h->OperandType(2));
    // Two numbers of different classes can still be compared, so the second operand survives a
    // change from integer to real. If the first goes from a date to an integer while the second is
    // a date, the constants are cleared and the second becomes the first integer or real field of
    // the request's table.
    if (now != other && !(NumberClass(now) && NumberClass(other))) {
      ZeroConstants(h);
      const uint32_t classes = NumberClass(now) ? Bit(kClassInteger) | Bit(kClassReal) : Bit(now);
      const int second = FirstFieldOf(table, classes);
      if (second > 0)
        h->SetOperandField(2, second);
      else
        h->SetOperand(2, nullptr);
    }
    h->SetOperand(1, std::move(path));
    // Both operands are in place by now, so CheckCompareType works on the new pair and not on a
    // mix of old and new.
    h->SetKind(tRecordRequestHnd::kKindInvalid);
    h->CheckCompareType();
    return true;
  }
  h->SetOperand(operand, std::move(path));
  return true;
}

// The position is the operation's code, which EditRecOperation passes straight to SetOperation.
// Reordering the texts would also break the tests for 2 to 5 in EditRecMode and IntervalPhrase.
const char* const kRecOperations[] = {"равно",  "не равно",        "меньше", "меньше или равно",
                                      "больше", "больше или равно"};

bool EditRecOperation(tRecordRequestHnd* h, tEditReqRecord& r) {
  const std::vector<std::string> texts(std::begin(kRecOperations), std::end(kRecOperations));
  const int chosen = PopList(r.Rect, texts, h->Operation());
  if (chosen < 0 || chosen == h->Operation()) return false;
  h->SetOperation(uint8_t(chosen));
  // The "or equal" operations offer just two modes in EditRecMode, none and at most. An interval
  // set for a strict operation is fitted to that: going from 2 to 3, "exactly" becomes "at most"
  // and "at least" is dropped.
  if (chosen == 3 || chosen == 5) {
    if (h->Interval() == tRecordRequestHnd::kIntervalExactly)
      h->SetInterval(tRecordRequestHnd::kIntervalAtMost);
    else if (h->Interval() == tRecordRequestHnd::kIntervalAtLeast)
      h->SetInterval(tRecordRequestHnd::kIntervalNone);
  }
  return true;
}

// Chooses how the interval limits the difference. Equality and inequality have no interval, so
// operations outside 2 to 5 are refused.
bool EditRecMode(tRecordRequestHnd* h, tEditReqRecord& r) {
  const uint8_t op = h->Operation();
  if (op < 2 || op > 5) return false;
  std::vector<std::string> texts{"на произвольное значение"};
  // Runs parallel to the texts, because a position means different modes for different operations:
  // position 1 is "exactly" for operation 2 but "at most" for operation 3. Each added text needs
  // its mode added too.
  std::vector<uint8_t> modes{tRecordRequestHnd::kIntervalNone};
  if (op == 2 || op == 4) {
    const bool date =
        h->Kind() == tRecordRequestHnd::kKindDate || h->Kind() == tRecordRequestHnd::kKindDateTime;
    texts.push_back(date ? "на значение/параметры" : "на значение/параметр");
    modes.push_back(tRecordRequestHnd::kIntervalExactly);
    texts.push_back("не менее чем...");
    modes.push_back(tRecordRequestHnd::kIntervalAtLeast);
  }
  texts.push_back("не более чем...");
  modes.push_back(tRecordRequestHnd::kIntervalAtMost);
  const auto at = std::find(modes.begin(), modes.end(), h->Interval());
  const int chosen = PopList(r.Rect, texts, at == modes.end() ? 0 : int(at - modes.begin()));
  if (chosen < 0 || modes[size_t(chosen)] == h->Interval()) return false;
  h->SetInterval(modes[size_t(chosen)]);
  return true;
}

// Edits the interval of a date comparison in one dialog, where source and value are set together.
// It therefore serves both EditRecSource and EditRecValue. The dialog works on the handler itself,
// which is why leaving it without acceptance needs Restore.
bool RunDiffDialog(tRecordRequestHnd* h) {
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  auto* dlg = new tDiffDialog(h, IntervalPhrase(h->Operation(), h->Interval()));
  // Unless accepted (cancelled, or a raise on the way), the handler gets back what it had.
  struct Drop {
    tDiffDialog* d;
    bool accepted = false;
    ~Drop() {
      if (!accepted) d->Restore();
      cellui::DestroyView(d);
    }
  } drop{dlg};
  drop.accepted = desk->ExecView(dlg) == cellui::cmOK;
  return drop.accepted;
}

// For these kinds the source and value items open the difference dialog instead of a pop-up list.
bool IsDateKind(uint8_t kind) {
  return kind == tRecordRequestHnd::kKindDate || kind == tRecordRequestHnd::kKindDateTime;
}

// The decimals of the real operand (the first when it is real, else the second).
uint32_t RealSpecifics(tRecordRequestHnd* h) {
  const int i = GetTypeClass(h->OperandType(1)) == kClassReal ? 1 : 2;
  const dblayer::tTransInfo* path = h->Operand(i);
  if (path == nullptr || path->steps.empty()) return 0;
  const dblayer::TransStep& last = path->steps.back();
  if (last.table == nullptr || last.outgoing < 1) return 0;
  // Keeps the upper 16 bits, so that EditRecSource can put its own number in the lower half:
  // 0x00020014 gives 0x00020000, and with 8 added 0x00020008.
  return dblayer::FieldSpec(last.table, last.outgoing) & 0xFFFF0000u;
}

// Chooses where the interval comes from: a constant, a request parameter or a global parameter.
// The chosen position is compared with the source codes, so the order of the texts must match
// those codes.
bool EditRecSource(tRecordRequestHnd* h, tEditReqRecord& r) {
  const uint8_t kind = h->Kind();
  if (IsDateKind(kind)) return RunDiffDialog(h);
  const uint32_t classes = IntervalClasses(kind, 1);
  std::vector<std::string> texts{"значение", "параметр запроса"};
  const project::tGParamProc gp = kinds::GParamOf(r.Request);
  // The global choice appears just when a parameter of a fitting class exists, which lets the last
  // branch look it up again without testing for 0xFFFF.
  if (FindGParam(gp, classes) != 0xFFFF) texts.push_back("параметр");
  // If the handler uses a global parameter but the list has no such entry, the minimum opens the
  // list on its last text.
  const int chosen = PopList(r.Rect, texts, std::min<int>(h->Source(1), int(texts.size()) - 1));
  if (chosen < 0) return false;
  if (chosen == tRecordRequestHnd::kSourceConstant) {
    if (h->Source(1) == tRecordRequestHnd::kSourceConstant) return false;
    h->SetSource(1, tRecordRequestHnd::kSourceConstant, {});
    return true;
  }
  if (chosen == tRecordRequestHnd::kSourceParam) {
    // Matters when a parameter has to be created. A real passes its own specifics, built from the
    // operand's decimals; 0 leaves the width to FindReqParameter.
    const uint32_t spec = kind == tRecordRequestHnd::kKindReal ? (8u | RealSpecifics(h)) : 0;
    const int n = FindReqParameter(r.Request, classes, NewParamType(kind), spec);
    if (n == 0xFFFF) return false;
    // FindReqParameter may have installed a new parameter record, so the record is fetched after
    // that call. The root cannot be null here, since that case has already returned 0xFFFF.
    h->SetSource(1, tRecordRequestHnd::kSourceParam,
                 kinds::RootOf(r.Request)->ParamRec()->FieldName(n));
    return true;
  }
  const int n = FindGParam(gp, classes);
  const std::string name = gp.Ask(project::kGpName, {}, n).Name;
  if (name.empty()) return false;
  h->SetSource(1, tRecordRequestHnd::kSourceGParam, name);
  return true;
}

// Edits the value behind the source chosen in EditRecSource: a constant gets an input dialog, a
// parameter a list of names of the fitting classes. If no name fits, PopList returns -1 and
// nothing changes.
bool EditRecValue(tRecordRequestHnd* h, tEditReqRecord& r) {
  const uint8_t kind = h->Kind();
  if (IsDateKind(kind)) return RunDiffDialog(h);
  const uint32_t classes = IntervalClasses(kind, 1);
  std::vector<std::string> names;
  // ParamFields expects a set of type codes while GetGParams takes classes, so the conversion is
  // needed in the first case alone.
  if (h->Source(1) == tRecordRequestHnd::kSourceParam)
    names = kinds::ParamFields(r.Request, GetTypes(classes));
  else if (h->Source(1) == tRecordRequestHnd::kSourceGParam)
    names = GetGParams(r.Request, classes);
  else
    return RunValueDialog(kind, IntervalPhrase(h->Operation(), h->Interval()), h);
  const int chosen = PopList(r.Rect, names, kinds::IndexOf(names, h->ParamName(1)));
  if (chosen < 0 || names[size_t(chosen)] == h->ParamName(1)) return false;
  h->SetSource(1, h->Source(1), names[size_t(chosen)]);
  return true;
}

// ---- Day of week -----------------------------------------------------------------------------

const char* const kDayNames[] = {"понедельник", "вторник", "среда",      "четверг",
                                 "пятница",     "суббота", "воскресенье"};
// Type codes 9 to 13 as a bit set. It includes type 10, which EditDOWLimitKind gives to a
// parameter it creates, so the new parameter is offered the next time.
constexpr uint32_t kIntegerTypes = (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 13);
// The highest operation code offered for the day-of-week kind; the technical information kind has
// its own, higher bound.
constexpr uint8_t kLastDOWOperation = 12;

// The operations of the editor's list up to `last`, in its order.
std::vector<int> EditorOperations(int last) {
  std::vector<int> ops;
  for (int p = 1; p <= kEditorPositions; ++p) {
    // The editor's positions and the operation codes are numbered differently. A position whose
    // code is below 1 or above the bound is left out, which is why callers must translate through
    // this list and not use positions directly.
    const int op = st2op(p);
    if (op >= 1 && op <= last) ops.push_back(op);
  }
  return ops;
}

// Offers the operations up to the bound and writes chosen_op just when it returns true, which
// means a different operation was accepted. A current operation missing from the list opens it on
// the first entry.
bool EditOperationOf(uint8_t current, int last, const tRect& at, uint8_t& chosen_op) {
  const std::vector<int> ops = EditorOperations(last);
  std::vector<std::string> texts;
  // The texts are numbered by editor position, so each code is turned back with op2st.
  for (int op : ops) texts.push_back(RequestText(kStrEditorOperation + uint32_t(op2st(op))));
  const auto where = std::find(ops.begin(), ops.end(), int(current));
  const int chosen = PopList(at, texts, where == ops.end() ? 0 : int(where - ops.begin()));
  if (chosen < 0 || ops[size_t(chosen)] == current) return false;
  chosen_op = uint8_t(ops[size_t(chosen)]);
  return true;
}

// The name identifies the parameter in a limit; the title is what the user sees, and equals the
// name if there is no separate one.
struct GParamEntry {
  std::string name;
  std::string title;
};

// Collects the global parameters of an integer type, numbered from 1 by the callback. An empty
// callback gives an empty list, and entries without a name are skipped.
std::vector<GParamEntry> GIntegerParams(const project::tGParamProc& gp) {
  std::vector<GParamEntry> out;
  if (!gp) return out;
  const int count = gp.Ask(project::kGpCount).Number;
  for (int i = 1; i <= count; ++i) {
    const std::string name = gp.Ask(project::kGpName, {}, i).Name;
    if (name.empty()) continue;
    // The type is asked for by the full name; the cut to kNameChars comes later and applies to the
    // stored name alone.
    const int type = gp.Ask(project::kGpType, name).Number;
    // Negative and too large answers must be rejected before the shift, which is defined for 0 to
    // 31.
    if (type < 0 || type > 31 || ((kIntegerTypes >> type) & 1u) == 0) continue;
    std::string title = gp.Ask(project::kGpName2, {}, i).Name;
    out.push_back({name.substr(0, kNameChars), title.empty() ? name : title});
  }
  return out;
}

// Gives the limit another kind and fills it with a usable start: the first fitting parameter for
// the parameter kinds, the default day for a value. A slot without a limit is left alone.
bool EditDOWLimitKind(tDOWRequestHnd* h, tEditReqRecord& r, int slot) {
  tDOWLimit* limit = h->Limit(slot);
  if (limit == nullptr) return false;
  std::vector<uint8_t> kinds{kLimitValue, kLimitParam};
  const project::tGParamProc gp = kinds::GParamOf(r.Request);
  const std::vector<GParamEntry> globals = GIntegerParams(gp);
  if (!globals.empty()) kinds.push_back(kLimitGParam);
  std::vector<std::string> texts;
  for (uint8_t k : kinds) texts.push_back(RequestText(kStrLimitKind + k));
  const auto at = std::find(kinds.begin(), kinds.end(), limit->Kind);
  const int chosen = PopList(r.Rect, texts, at == kinds.end() ? 0 : int(at - kinds.begin()));
  if (chosen < 0) return false;
  // Starts from a fresh limit, so a day or name belonging to the old kind is not carried over.
  tDOWLimit next;
  next.Kind = kinds[size_t(chosen)];
  if (next.Kind == kLimitParam) {
    const std::vector<std::string> names = kinds::ParamFields(r.Request, kIntegerTypes);
    if (!names.empty()) {
      next.Name = names.front();
    } else {
      tRootReq* root = kinds::RootOf(r.Request);
      if (root == nullptr) return false;
      // With no integer parameter in the request, one is created. Getting the same record back
      // counts as nothing added; a different record must be given to the root before its parameter
      // is used, or the limit would name a field the request lacks.
      dblayer::tMemRecord* old = root->ParamRec();
      const uint8_t type = 10;
      dblayer::tIARecord* got = AddParam(old, "", "", "", type, dblayer::FixedTypeWidth(type),
                                         uint16_t(dblayer::DefaultDisplayWidth(type)));
      if (got == old) return false;
      root->SetParamRec(static_cast<dblayer::tMemRecord*>(got));
      // The added parameter is the last field, so the field count is its number.
      next.Name = got->FieldName(got->FieldNum());
    }
  } else if (next.Kind == kLimitGParam) {
    // The list cannot be empty here, because this kind was offered just when it was not.
    next.Name = globals.front().name;
    next.Title = globals.front().title;
  }
  h->SetLimit(slot, next);
  return true;
}

// Picks a global parameter by title. The limit is written after acceptance, so a cancel leaves it
// unchanged.
bool EditGParam(tDOWLimit& limit, const project::tGParamProc& gp, const tRect& at) {
  std::vector<GParamEntry> globals = GIntegerParams(gp);
  // Sorting comes before the titles are copied and the current position is found; both must follow
  // the sorted order for the chosen index to fit.
  std::stable_sort(globals.begin(), globals.end(), [](const GParamEntry& a, const GParamEntry& b) {
    return dblayer::NameCompare(a.title, b.title) < 0;
  });
  std::vector<std::string> titles;
  int current = 0;
  for (size_t i = 0; i < globals.size(); ++i) {
    titles.push_back(globals[i].title);
    if (dblayer::NameCompare(globals[i].name, limit.Name) == 0) current = int(i);
  }
  const int chosen = PopList(at, titles, current);
  if (chosen < 0) return false;
  limit.Name = globals[size_t(chosen)].name;
  limit.Title = globals[size_t(chosen)].title;
  return true;
}

// Edits a copy of the limit according to its kind and stores it at the end, so each early return
// keeps the old limit.
bool EditDOWLimitValue(tDOWRequestHnd* h, tEditReqRecord& r, int slot) {
  tDOWLimit* limit = h->Limit(slot);
  if (limit == nullptr) return false;
  tDOWLimit next = *limit;
  if (next.Kind == kLimitValue) {
    // Days run from 1 to 7 and list positions from 0 to 6: day 3 opens the list on "среда" at
    // position 2, and choosing position 4 stores day 5. A day outside the range opens on the
    // nearest end.
    const int chosen =
        PopList(r.Rect, std::vector<std::string>(std::begin(kDayNames), std::end(kDayNames)),
                std::clamp<int>(next.Day, 1, 7) - 1);
    if (chosen < 0) return false;
    next.Day = uint8_t(chosen + 1);
  } else if (next.Kind == kLimitParam) {
    const std::vector<std::string> names = kinds::ParamFields(r.Request, kIntegerTypes);
    const int chosen = PopList(r.Rect, names, kinds::IndexOf(names, next.Name));
    if (chosen < 0) return false;
    next.Name = names[size_t(chosen)].substr(0, kNameChars);
  } else if (next.Kind == kLimitGParam) {
    if (!EditGParam(next, kinds::GParamOf(r.Request), r.Rect)) return false;
  } else {
    return false;
  }
  h->SetLimit(slot, next);
  return true;
}

// Chooses the date field of the day-of-week request. The choice is split in two: the handler keeps
// the field number and the request keeps the link path that leads to its table.
bool EditDOWField(tDOWRequestHnd* h, tEditReqRecord& r) {
  tUserReq* request = r.Request;
  // The date field is looked for from the table the request's link path starts at.
  dblayer::TSubSchema* table = request->Path() != nullptr && !request->Path()->steps.empty()
                                   ? request->Path()->steps.front().table
                                   : request->GetTable();
  tFieldFilters filters;
  filters.Types = 1u << dblayer::ftDate;
  dblayer::PTransInfo current;
  if (request->Path() != nullptr) {
    // The picker needs a full path to show the current choice, so the handler's field is put into
    // the last step of a copy; the request's own path stays untouched.
    current = dblayer::CopyTransInfo(request->Path());
    current->steps.back().outgoing = int16_t(h->Field());
  }
  dblayer::PTransInfo path = SelectFieldFrom(table, h->Field(), r.Rect, filters, current.get());
  if (path == nullptr || path->steps.empty()) return false;
  // Must be read before the last step is reset to -1 below.
  const int field = path->steps.back().outgoing;
  // A single step means that the field is in the starting table, so a link path left from an
  // earlier choice is removed.
  if (path->steps.size() == 1) {
    request->SetUpTransfer(nullptr);
  } else {
    // The stored path leads just to the table, so its last step names no field. The other request
    // properties are read first and written back with the new path.
    path->steps.back().outgoing = -1;
    tReqProperty property;
    GetReqProperty(request, property);
    property.Path = path.release();
    SetReqProperty(request, property);
  }
  h->SetField(field);
  return true;
}

// ---- Technical information -------------------------------------------------------------------

const char* const kMomentTexts[] = {"изменения", "поступления", "приема", "изменения/приема"};
// Parallel to kMomentTexts. The last value, 5, is 1 and 4 together, just as its text joins the
// first and third ones.
constexpr uint8_t kMomentBits[] = {1, 2, 4, 5};
constexpr uint8_t kLastTechOperation = 14;

// The four slots are two date and time pairs: 0 and 2 are dates, 1 and 3 times.
uint8_t SlotType(int slot) {
  return slot % 2 == 0 ? dblayer::ftDate : dblayer::ftTime;
}

// The limit slots the items from 5 on edit, with the item each starts at.
struct SlotItem {
  // Stays at -1 when the item belongs to no limit, which EditTechInfoRequest treats as nothing to
  // edit.
  int slot = -1;
  bool kind = false;  // the item chooses the limit's kind; otherwise it edits its value
  int part = 0;       // the limit's own item: 0 its kind, 1 its value (a link's field), 2 a link's window
};

// Item numbers depend on which limits exist and on their kinds: a link takes three items, another
// limit two, an absent one none. With a link in slot 0, nothing in slot 1 and a value in slot 2,
// items 5 to 7 belong to slot 0 and 8 to 9 to slot 2, so item 9 gives slot 2, part 1.
SlotItem TechSlotItem(tTechInfoRequestHnd* h, int item) {
  int next = 5;
  for (int slot = 0; slot < 4; ++slot) {
    tLimit* limit = h->Limit(slot);
    if (limit == nullptr) continue;
    const int items = limit->Kind() == kLimitLink ? 3 : 2;
    if (item >= next && item < next + items) return {slot, item == next, item - next};
    next += items;
  }
  return {};
}

// A relative date as the dialog's record gives it: its base, anchor, direction, unit and
// offset (a count or a parameter).
tLimit* MakeRelLimit(uint16_t flags, const tRelLimitRecord& rel) {
  // The size and the direction of the offset are kept apart: -3 becomes 3 with the flag set. For a
  // parameter offset the sign of rel.Offset still gives the direction.
  const int16_t magnitude = int16_t(rel.Offset < 0 ? -rel.Offset : rel.Offset);
  tLimit* offset = rel.OffsetKind == kRelOffsetParam ? NewPLimit(0, rel.OffsetParam)
                   : rel.OffsetKind == kRelOffsetGParam
                       ? NewGPLimit(0, rel.OffsetParam)
                       : new tLimit(0, &magnitude, 2, dblayer::ftInteger);
  auto* limit = new tRelLimit(flags, offset, rel.Offset < 0, rel.Unit, rel.Anchor, rel.Start != 0,
                              dblayer::ftDate);
  // Frees the limit if setting a sublimit or the recalculation throws; on success it is released
  // to the caller.
  core::Owned<tLimit> held(limit);
  switch (rel.BaseKind) {
    case kRelBaseValue:
      limit->SetSublimit(0, new tLimit(0, &rel.BaseDate, 2, dblayer::ftDate));
      break;
    case kRelBaseParam:
      limit->SetSublimit(0, NewPLimit(0, rel.BaseParam));
      break;
    case kRelBaseGParam:
      limit->SetSublimit(0, NewGPLimit(0, rel.BaseParam));
      break;
    default:
      break;
  }
  // The recalculation must come after the base is in place, since the base is one of its
  // sublimits.
  limit->ReCalc();
  return held.release();
}

// The request editor's mode when the request is edited in one; links are offered otherwise.
uint16_t EditorMode(const tEditReqRecord& r) {
  // The cast also gives null when no editor is set, so a request edited outside the inspector gets
  // the default.
  if (auto* editor = dynamic_cast<tReqInspector*>(r.Editor)) return editor->Mode();
  return kRiLinks;
}

// Replaces the limit of a slot with a new one of the chosen kind. TechSlotItem skips empty slots,
// so the limit exists here.
bool EditTechLimitKind(tTechInfoRequestHnd* h, tEditReqRecord& r, int slot) {
  tLimit* limit = h->Limit(slot);
  const uint8_t type = SlotType(slot);
  // A kind is offered just when it can be filled: relative for date slots, the others when a
  // matching parameter or link exists. The creation code below relies on this when it takes the
  // first element without a test.
  std::vector<uint8_t> kinds{kLimitValue};
  if (type == dblayer::ftDate) kinds.push_back(kLimitRelative);
  if (!kinds::ParamFields(r.Request, 1u << type).empty()) kinds.push_back(kLimitParam);
  const std::vector<tLinkInfo*> links = inspector::MatchingLinks(kinds::RootOf(r.Request), type, EditorMode(r));
  if (!links.empty()) kinds.push_back(kLimitLink);
  const project::tGParamProc gp = kinds::GParamOf(r.Request);
  if (nSampleGParam(gp, 1u << type) != 0xFFFF) kinds.push_back(kLimitGParam);
  std::vector<std::string> texts;
  for (uint8_t k : kinds) texts.push_back(RequestText(kStrLimitKind + k));
  const auto at = std::find(kinds.begin(), kinds.end(), limit->Kind());
  const int chosen = PopList(r.Rect, texts, at == kinds.end() ? 0 : int(at - kinds.begin()));
  if (chosen < 0 || kinds[size_t(chosen)] == limit->Kind()) return false;
  // Carries the kLfSecond flag over to the new limit; the other flags of the old one are dropped.
  const uint16_t flags = limit->Flags() & kLfSecond;
  tLimit* made = nullptr;
  switch (kinds[size_t(chosen)]) {
    case kLimitValue: {
      const uint8_t zero[4] = {};
      made = new tLimit(flags, zero, 0, type);
      break;
    }
    case kLimitRelative:
      made = NewRLimit(flags, true, 2, 0, 2);
      break;
    case kLimitParam:
      made = NewPLimit(flags, kinds::ParamFields(r.Request, 1u << type).front());
      break;
    case kLimitLink:
      made = NewLFLimit(flags, links.front(), inspector::LinkField(links.front(), type));
      break;
    default: {
      const int n = nSampleGParam(gp, 1u << type);
      made = NewGPLimit(flags, gp.Ask(project::kGpName, {}, n).Name);
    }
  }
  // The new limit is set up in the request's context before the handler receives it.
  made->Setup(kinds::ContextOf(r.Request));
  h->SetLimit(slot, made);
  return true;
}

// Edits a limit's value according to its kind. Apart from links, which are copied, a new limit is
// built from the accepted input, so a cancel returns before the handler is touched.
bool EditTechLimitValue(tTechInfoRequestHnd* h, tEditReqRecord& r, int slot, int part) {
  tLimit* limit = h->Limit(slot);
  // Links come first because they have two items to edit, and part tells which one was chosen.
  if (auto* link = dynamic_cast<tLinkLimit*>(limit)) {
    // A copy is edited, so that a cancel leaves the handler's limit as it was.
    core::Owned<tLinkLimit> copy(static_cast<tLinkLimit*>(link->CopyInstance()));
    if (!inspector::EditLinkLimit(copy.get(), part == 2, kinds::RootOf(r.Request), EditorMode(r), r.Rect))
      return false;
    copy->Setup(kinds::ContextOf(r.Request));
    h->SetLimit(slot, copy.release());
    return true;
  }
  const uint8_t type = SlotType(slot);
  const uint16_t flags = limit->Flags() & kLfSecond;
  tLimProperty property;
  GetLimProperty(limit, property);
  tLimit* made = nullptr;
  if (limit->Kind() == kLimitValue) {
    cellui::tGroup* desk = cellui::Desktop();
    if (desk == nullptr) return false;
    // Starting from zero covers a limit without a value and one shorter than four bytes, whose
    // remaining bytes stay zero. A longer value is cut to four.
    uint32_t value = 0;
    if (const void* v = limit->GetValueAddr())
      std::memcpy(&value, v, std::min<size_t>(4, limit->ValueSize()));
    auto* dlg = new dialogs::tDialogCont(tRect{{0, 0}, {34, 8}},
                                         type == dblayer::ftDate ? "Дата" : "Время");
    struct Drop {
      cellui::tDialog* d;
      ~Drop() { cellui::DestroyView(d); }
    } drop{dlg};
    dlg->Options |= (cellui::ofCenterX | cellui::ofCenterY);
    dialogs::TAbstractInput* input =
        type == dblayer::ftDate ? static_cast<dialogs::TAbstractInput*>(new dialogs::TInputDate(
                                      &value, tRect{{3, 2}, {15, 3}}, "##/##/####"))
                                : new dialogs::tInputTime(&value, tRect{{3, 2}, {13, 3}}, "");
    dlg->Insert(input);
    dlg->Insert(
        new cellui::tButton(tRect{{3, 4}, {16, 6}}, "Принять", cellui::cmOK, cellui::bfDefault));
    dlg->Insert(
        new cellui::tButton(tRect{{18, 4}, {31, 6}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
    input->Select();
    if (desk->ExecView(dlg) != cellui::cmOK) return false;
    made = new tLimit(flags, &value, 0, type);
  } else if (limit->Kind() == kLimitRelative) {
    // The limit's properties are copied into the dialog's record, and MakeRelLimit builds a new
    // limit from it after acceptance.
    tRelLimitRecord rel;
    rel.BaseKind = property.BaseKind;
    rel.BaseDate = property.BaseDate;
    rel.BaseParam = property.BaseName;
    rel.Anchor = property.Anchor;
    rel.Start = property.Start;
    rel.Unit = property.Unit;
    rel.Offset = property.Offset;
    rel.OffsetKind = property.OffsetKind;
    if (!ExecRelLimitDialog(kinds::RootOf(r.Request), kRmRequestParams | kRmGlobalParams, rel))
      return false;
    made = MakeRelLimit(flags, rel);
  } else if (limit->Kind() == kLimitParam || limit->Kind() == kLimitGParam) {
    // The two sources are filtered differently: request parameters must have exactly the slot's
    // type, while global ones may have any type of the same class.
    std::vector<std::string> names = limit->Kind() == kLimitParam
                                         ? kinds::ParamFields(r.Request, 1u << type)
                                         : GetGParams(r.Request, 1u << GetTypeClass(type));
    const int chosen = PopList(r.Rect, names, kinds::IndexOf(names, property.Name));
    if (chosen < 0) return false;
    made = limit->Kind() == kLimitParam ? NewPLimit(flags, names[size_t(chosen)])
                                        : NewGPLimit(flags, names[size_t(chosen)]);
  } else {
    return false;
  }
  made->Setup(kinds::ContextOf(r.Request));
  h->SetLimit(slot, made);
  return true;
}

// ---- The dispatcher --------------------------------------------------------------------------

void HandleEditUserReq(core::tEventCall& call) {
  // Finds out which special kind the request is and passes the record to that kind's editor. A
  // missing record or request, or a request of none of these kinds, leaves the event unhandled.
  auto* r = static_cast<tEditReqRecord*>(call.Data);
  if (r == nullptr || r->Request == nullptr) return;
  bool changed = false;
  if (tDOWRequestHnd* dow = GetDOWRequestHnd(r->Request)) {
    changed = EditDOWRequest(dow, *r);
  } else if (tRecordRequestHnd* rec = GetRecRequest(r->Request)) {
    changed = EditRecRequest(rec, *r);
  } else if (tTechInfoRequestHnd* tech = GetTechInfoRequest(r->Request)) {
    changed = EditTechInfoRequest(tech, *r);
  } else {
    tDopReqHandler* dop = GetDopRequest(r->Request);
    // The additional handler is asked first, and just for its own item. For other items the
    // request may still be edited as a group projection.
    if (dop != nullptr && r->Item == dop->Item())
      changed = EditDopRequest(dop, *r);
    else if (tGrProjRequest* gr = GetGrProjRequest(r->Request))
      changed = EditGrProjRequest(gr, *r);
    else
      return;
  }
  // The flag is set here but not cleared, so EditUserRequest resets it before sending. The event
  // counts as handled even when the user cancels.
  if (changed) r->Changed = 1;
  call.Handled = true;
}

// The second stage of editing: it forwards the same record to the application's handlers, where
// InitKindEditors has installed HandleEditUserReq.
void DefaultUserReqEdit(core::tEventCall& call) {
  core::SendEvent(core::GetAppEventList(), kEvEditUserReq, call.Data);
}

}  // namespace

uint32_t ClassSet(std::initializer_list<uint8_t> classes) {
  uint32_t set = 0;
  for (uint8_t c : classes) set |= Bit(c);
  return set;
}

// Expands a set of classes into the set of type codes 0 to 22 that belong to them. Field filters
// and ParamFields work with types, while the kinds are described by classes.
uint32_t GetTypes(uint32_t classes) {
  uint32_t types = 0;
  for (uint8_t t = 0; t <= 22; ++t)
    if (GetTypeClass(t) != kClassNone && (classes & Bit(GetTypeClass(t)))) types |= 1u << t;
  return types;
}

// Names the global parameters whose type falls in one of the classes. No callback gives an empty
// list, and nameless entries are skipped.
std::vector<std::string> GetGParams(tUserReq* request, uint32_t classes) {
  std::vector<std::string> names;
  const project::tGParamProc gp = kinds::GParamOf(request);
  if (!gp) return names;
  const int count = gp.Ask(project::kGpCount).Number;
  for (int i = 1; i <= count; ++i) {
    const std::string name = gp.Ask(project::kGpName, {}, i).Name;
    if (name.empty()) continue;
    const int type = gp.Ask(project::kGpType, name).Number;
    if (classes & Bit(GetTypeClass(uint8_t(type)))) names.push_back(name);
  }
  return names;
}

int FindGParam(const project::tGParamProc& gp, uint32_t classes) {
  return nSampleGParam(gp, GetTypes(classes));
}

// Returns the number, from 1, of the first named global parameter with a type in the set. "None"
// is 0xFFFF, so callers must compare with that and not with 0 or -1.
int nSampleGParam(const project::tGParamProc& gp, uint32_t types) {
  if (!gp) return 0xFFFF;
  const int count = gp.Ask(project::kGpCount).Number;
  for (int i = 1; i <= count; ++i) {
    const std::string name = gp.Ask(project::kGpName, {}, i).Name;
    if (name.empty()) continue;
    const int type = gp.Ask(project::kGpType, name).Number;
    if (type >= 0 && type < 32 && ((types >> type) & 1u)) return i;
  }
  return 0xFFFF;
}

// Returns the number of the first request parameter of a fitting class, creating one if there is
// none. The type and specifics matter just for a new parameter; an existing one is taken as it is.
int FindReqParameter(tUserReq* request, uint32_t classes, uint8_t type, uint32_t specifics) {
  tRootReq* root = kinds::RootOf(request);
  if (root == nullptr) return 0xFFFF;
  dblayer::tMemRecord* rec = root->ParamRec();
  for (int n = 1; rec != nullptr && n <= rec->FieldNum(); ++n)
    if (classes & Bit(GetTypeClass(rec->FieldType(n)))) return n;
  // Later lines override earlier ones: the type's fixed width, then 21 for a text, then the
  // caller's specifics if not 0.
  uint32_t spec = dblayer::FixedTypeWidth(type);
  if (type == dblayer::ftAsciz) spec = 21;
  if (specifics != 0) spec = specifics;
  dblayer::tIARecord* got =
      AddParam(rec, "", "", "", type, spec, uint16_t(dblayer::DefaultDisplayWidth(type)));
  // The same record coming back means that nothing was added. A different one must replace the
  // root's record, and the new parameter is its last field.
  if (got == rec) return 0xFFFF;
  root->SetParamRec(static_cast<dblayer::tMemRecord*>(got));
  return got->FieldNum();
}

// Routes an item to its editor through RecordItem, so the numbering for each kind stays in one
// place. True means that the handler was changed.
bool EditRecRequest(tRecordRequestHnd* handler, tEditReqRecord& record) {
  if (handler == nullptr || record.Request == nullptr) return false;
  int operand = 0;
  switch (RecordItem(handler->Kind(), record.Item, operand)) {
    case RecItem::kHead:
      return EditRecHead(handler, record);
    case RecItem::kOperand:
      return EditRecOperand(handler, record, operand);
    case RecItem::kOperation:
      return EditRecOperation(handler, record);
    case RecItem::kMode:
      return EditRecMode(handler, record);
    case RecItem::kSource:
      return EditRecSource(handler, record);
    case RecItem::kValue:
      return EditRecValue(handler, record);
    default:
      return false;
  }
}

// Item 3 is the field and 4 the operation; items 5 and 6 are the kind and value of the first
// limit, 7 and 8 those of the second. An item for a limit that does not exist returns false.
bool EditDOWRequest(tDOWRequestHnd* handler, tEditReqRecord& record) {
  if (handler == nullptr || record.Request == nullptr) return false;
  switch (record.Item) {
    case 3:
      return EditDOWField(handler, record);
    case 4: {
      uint8_t op = 0;
      if (!EditOperationOf(handler->Operation(), kLastDOWOperation, record.Rect, op)) return false;
      handler->SetOperation(op);
      record.Request->Setup();
      return true;
    }
    case 5:
      return EditDOWLimitKind(handler, record, 0);
    case 6:
      return EditDOWLimitValue(handler, record, 0);
    case 7:
      return EditDOWLimitKind(handler, record, 1);
    case 8:
      return EditDOWLimitValue(handler, record, 1);
    default:
      return false;
  }
}

bool EditTechInfoRequest(tTechInfoRequestHnd* handler, tEditReqRecord& record) {
  if (handler == nullptr || record.Request == nullptr) return false;
  if (record.Item == 3) {
    // A combination of moments outside the table opens the list on its first text, and choosing
    // any text then counts as a change.
    const auto at = std::find(std::begin(kMomentBits), std::end(kMomentBits), handler->Moments());
    const int chosen = PopList(
        record.Rect, std::vector<std::string>(std::begin(kMomentTexts), std::end(kMomentTexts)),
        at == std::end(kMomentBits) ? 0 : int(at - std::begin(kMomentBits)));
    if (chosen < 0 || kMomentBits[chosen] == handler->Moments()) return false;
    handler->SetMoments(kMomentBits[chosen]);
    return true;
  }
  if (record.Item == 4) {
    uint8_t op = 0;
    if (!EditOperationOf(handler->Operation(), kLastTechOperation, record.Rect, op)) return false;
    handler->SetOperation(op);
    record.Request->Setup();
    return true;
  }
  const SlotItem at = TechSlotItem(handler, record.Item);
  if (at.slot < 0) return false;
  return at.kind ? EditTechLimitKind(handler, record, at.slot)
                 : EditTechLimitValue(handler, record, at.slot, at.part);
}

// The entry point for editing one item of a request. The event goes to the request first, with
// DefaultUserReqEdit as the default handler that passes it on to the application. The result comes
// back through record.Changed, which must be cleared beforehand so that an old value is not
// reported.
bool EditUserRequest(tEditReqRecord& record) {
  if (record.Request == nullptr) return false;
  record.Changed = 0;
  core::SendEventEx(record.Request, kEvUserReqEdit, &record,
                    core::Proc2EventHandler(DefaultUserReqEdit));
  return record.Changed != 0;
}

// Has to run before EditUserRequest can reach the editors here through the application's event
// list; DoneKindEditors undoes it.
void InitKindEditors() {
  core::InstallAppEventHandler(kEvEditUserReq, core::Proc2EventHandler(HandleEditUserReq));
}

// Must name the same event and procedure as the installation, as they identify the handler to
// remove.
void DoneKindEditors() {
  core::RemoveAppEventHandler(kEvEditUserReq, core::Proc2EventHandler(HandleEditUserReq));
}

}  // namespace requests
