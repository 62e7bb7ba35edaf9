// Incremental search in a table browser.
#include "browsers/brw_inc_search.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "browsers/edit_rec.h"
#include "core/clock.h"
#include "core/date_pictures.h"
#include "core/exceptions.h"
#include "dblayer/bound_record.h"
#include "dblayer/db_api.h"
#include "dblayer/field_types.h"
#include "dialogs/template_fields.h"
#include "dialogs/typed_inputs.h"
#include "engine/engine.h"

namespace browsers {

// Narrows a browser's rows to those matching text typed over the current cell. A printable key
// caught in the browser's event handler runs a modal input line; each text change updates the
// current column's request and sets Pending, and nothing reaches the table until the user pauses,
// changes column or ends the input. Pending decides the cost of that step: a narrowing runs one
// request on the rows already shown, while a rebuild first puts back the saved full set and then
// runs each column's request over it. Applying and clearing are sent as events with default
// handlers, so other objects can take part. Current and Fresh are plain pointers into Requests and
// must be reset before their request is erased.
VT_DEFINE_CLASS(tBrwIncSearch, cellui::tViewAttachment, 0)

namespace {

// Keys.
constexpr uint16_t kKeyGreyMinus = 0x4A2D, kKeyGreyPlus = 0x4E2B, kKeyGreyStar = 0x372A;
// The low byte of a key code is its character, so Ins has 0 there and never passes for printable
// text, while the grey keys above carry '-', '+' and '*' and need a test of their own.
constexpr uint16_t kKeyTab = 0x0F09, kKeyShiftTab = 0x0F00, kKeyIns = 0x5200;
constexpr uint16_t kScrollKeys[] = {0x4800, 0x4900, 0x5000, 0x5100, 0x7600, 0x8400};
constexpr size_t kTextLength = 254;

// The range test relies on the order of the type codes: each code from ftShortInt to ftExtended
// counts as a number.
bool IsNumericOrCode(uint8_t type) {
  return (type >= dblayer::ftShortInt && type <= dblayer::ftExtended) || type == dblayer::ftCode;
}

bool IsRegExpText(const std::string& text) { return !text.empty() && text[0] == '/'; }

// The mask a text searches by: every alternative a prefix ("*" after it); an expression
// between slashes as it is.
std::string MaskOf(const std::string& text) {
  // "ab|c" becomes "ab*|c*", and an empty text becomes "*", while "/ab/" is returned unchanged.
  if (IsRegExpText(text)) return text;
  std::string mask;
  for (char c : text) {
    if (c == '|') mask += '*';
    mask += c;
  }
  return mask + '*';
}

// The value of a number typed for a field of the type, in the field's bytes; false when the
// text is not a number the field holds.
bool NumberValue(uint8_t type, const std::string& text, std::vector<uint8_t>& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll and strtold report overflow through errno and never clear it, so a stale value would
  // make a good number look bad.
  errno = 0;
  auto put = [&](const void* p, size_t n) {
    value.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  if (type >= dblayer::ftShortInt && type <= dblayer::ftLongInt) {
    const long long v = std::strtoll(begin, &end, 10);
    // Blanks may follow the digits but nothing else may: "12 " gives 12, while "12a" is refused
    // and the caller searches it as a text mask.
    if (end == begin || errno != 0) return false;
    while (*end == ' ') ++end;
    if (*end != 0) return false;
    struct Range {
      long long lo, hi;
      size_t bytes;
    };
    // Indexed by the distance from ftShortInt, so the rows must stay in the order of the type
    // codes.
    const Range ranges[] = {{-128, 127, 1}, {0, 255, 1}, {-32768, 32767, 2}, {0, 65535, 2},
                            {-2147483648LL, 2147483647LL, 4}};
    const Range& r = ranges[type - dblayer::ftShortInt];
    if (v < r.lo || v > r.hi) return false;
    uint8_t bytes[4];
    // Low byte first, in two's complement: -2 in a two-byte field gives FE FF. The range check
    // above guarantees that the bytes cut off carry no value.
    for (size_t i = 0; i < 4; ++i) bytes[i] = uint8_t(uint64_t(v) >> (8 * i));
    put(bytes, r.bytes);
    return true;
  }
  const long double v = std::strtold(begin, &end);
  if (end == begin || errno != 0 || !std::isfinite(v)) return false;
  while (*end == ' ') ++end;
  if (*end != 0) return false;
  switch (type) {
    case dblayer::ftSingle: {
      const float f = float(v);
      put(&f, 4);
      return true;
    }
    case dblayer::ftDouble: {
      const double d = double(v);
      put(&d, 8);
      return true;
    }
    case dblayer::ftComp: {
      // llround takes halves away from zero, so 2.5 is searched as 3.
      const int64_t c = int64_t(std::llround(v));
      uint8_t bytes[8];
      for (size_t i = 0; i < 8; ++i) bytes[i] = uint8_t(uint64_t(c) >> (8 * i));
      put(bytes, 8);
      return true;
    }
    default:
      // Six-byte and ten-byte reals and codes are searched by their text.
      return false;
  }
}

}  // namespace

// Erasing a request from the list therefore frees its request tree too. The tree is handed over
// through a base class pointer.
tIncRequest::~tIncRequest() {
  requests::tRequest* root = Root;
  requests::FreeReqHandle(root);
}

// Returned by reference so that a program can assign its own function. It starts empty, which
// Recover takes as the sign to use the default.
tIncRecovery& IncSearchRecovery() {
  static tIncRecovery recovery;
  return recovery;
}

tBrwIncSearch::tBrwIncSearch(tZnBrowser* browser)
    : cellui::tViewAttachment(browser), Browser(browser), Builder(new tLiningBuilder) {
  // Both find events share one handler, so the search answers to either name.
  core::InstallEventHandler(browser, kEvFindIncSearch,
                            core::tEventHandler::Of<&tBrwIncSearch::hnd_BrwFindIncrSearch>(this));
  core::InstallEventHandler(browser, kEvFindIncSearchToo,
                            core::tEventHandler::Of<&tBrwIncSearch::hnd_BrwFindIncrSearch>(this));
  core::InstallEventHandler(browser, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tBrwIncSearch::hnd_BrwHandleEvent>(this));
  core::InstallEventHandler(browser, kEvBrwDataChange,
                            core::tEventHandler::Of<&tBrwIncSearch::hnd_BrwDataChange>(this));
  core::InstallEventHandler(browser, kEvBrwReflectLink,
                            core::tEventHandler::Of<&tBrwIncSearch::hnd_BrwReflectLink>(this));
  core::InstallEventHandler(Builder, kEvLiningTextChanged,
                            core::tEventHandler::Of<&tBrwIncSearch::hnd_LiningTextChanged>(this));
  core::InstallEventHandler(Builder, kEvLiningHandleEvent,
                            core::tEventHandler::Of<&tBrwIncSearch::hnd_LiningHandleEvent>(this));
  // Stays 0, which keeps the case significant, when no handler answers. The answer is read once
  // here, so a later change does not reach a search that already exists.
  uint8_t ignore_case = 0;
  core::SendEvent(core::GetAppEventList(), kEvIncSearchCase, &ignore_case);
  CaseOption = ignore_case;
  // Two bytes more than the longest text, so the input's buffer keeps a closing zero.
  text_.assign(kTextLength + 2, 0);
}

tBrwIncSearch::~tBrwIncSearch() {
  Current = Fresh = nullptr;
  Requests.clear();
  core::DisposeObject(Builder);
}

// The result stays null when no search is installed on the browser to answer the event.
tBrwIncSearch* tBrwIncSearch::Find(cellui::tView* browser) {
  tBrwIncSearch* found = nullptr;
  core::SendEvent(browser, kEvFindIncSearch, &found);
  return found;
}

void tBrwIncSearch::hnd_BrwFindIncrSearch(core::tEventCall& call) {
  if (call.Data != nullptr) *static_cast<tBrwIncSearch**>(call.Data) = this;
  call.Handled = true;
}

// The line may exist without being on screen, so it must also have an owner and be visible. The
// other methods use this as the sign that a search is being typed.
bool tBrwIncSearch::InputShown() const {
  return Builder != nullptr && Builder->Lining != nullptr && Builder->Lining->Owner != nullptr &&
         Builder->Lining->GetState(cellui::sfVisible);
}

// Columns whose number lies outside 1 to the record's field count show something other than a
// field, and cannot be searched.
bool tBrwIncSearch::FieldColumn(int column) const {
  dblayer::tTable* table = Browser->GetData();
  const uint16_t field = Browser->GetColNum(column);
  return table != nullptr && table->Rec() != nullptr && field >= 1 &&
         field <= table->Rec()->FieldNum();
}

tIncRequest* tBrwIncSearch::FindIncREQ(uint16_t field) {
  if (field == 0) return nullptr;
  for (auto& r : Requests)
    if (r->Field == field) return r.get();
  return nullptr;
}

// Returns the existing request if the field has one, so a field never gets a second one here. Null
// means there is no record or the number is out of range.
tIncRequest* tBrwIncSearch::AddIncREQ(uint16_t field) {
  if (tIncRequest* found = FindIncREQ(field)) return found;
  dblayer::tTable* table = Browser->GetData();
  if (table == nullptr || table->Rec() == nullptr || field < 1 || field > table->Rec()->FieldNum())
    return nullptr;
  auto request = std::make_unique<tIncRequest>();
  request->Field = field;
  request->Type = table->Rec()->FieldType(field) & 0x7F;
  // The list holds pointers, so a request keeps its address when the list grows, and Current and
  // Fresh stay valid.
  Requests.push_back(std::move(request));
  return Requests.back().get();
}

void tBrwIncSearch::DropIncREQ(uint16_t field) {
  tIncRequest* r = FindIncREQ(field);
  if (r == nullptr) return;
  // The pointers are reset before the erase, since both may point at the request about to be
  // freed.
  if (Current == r) Current = nullptr;
  if (Fresh == r) Fresh = nullptr;
  std::erase_if(Requests, [&](const auto& p) { return p.get() == r; });
}

// Makes Current the request of the cursor's column. A request still without text is dropped first,
// so tabbing over columns leaves no empty requests behind. A column without a request gets a new
// one, marked Fresh until text is typed; on a column that is no field Current stays null.
void tBrwIncSearch::MakeREQ() {
  if (Fresh != nullptr && Fresh == Current) {
    std::erase_if(Requests, [&](const auto& r) { return r.get() == Fresh; });
    Current = Fresh = nullptr;
  }
  const uint16_t field = Browser->GetColNum(Browser->ColCursor);
  Current = FindIncREQ(field);
  if (Current != nullptr || !FieldColumn(Browser->ColCursor)) return;
  auto request = std::make_unique<tIncRequest>();
  request->Field = field;
  request->Type = Browser->GetData()->Rec()->FieldType(field) & 0x7F;
  Current = Fresh = request.get();
  Requests.push_back(std::move(request));
}

cellui::tRect tBrwIncSearch::CellBounds() {
  // The cursor's cell, past the mark column, moved by the sideways scroll and cut to the
  // browser, in the host's coordinates.
  const int mark = (Browser->DisplayFlags & dfMarkColumn) ? 1 : 0;
  // With A.X = 10, Delta.X = 4 and a mark column the cell starts at 10 - 4 + 1 = 7. The right edge
  // is clamped from this value upwards, so the width cannot become negative.
  const int from = std::clamp<int>(Browser->CursorRect.A.X - Browser->Delta.X + mark, 0, Browser->Width);
  const int to = std::clamp<int>(Browser->CursorRect.B.X - Browser->Delta.X + mark, from, Browser->Width);
  cellui::tPoint a, b;
  Browser->MakeGlobal(cellui::tPoint{int16_t(from), Browser->CursorRect.A.Y}, a);
  Browser->MakeGlobal(cellui::tPoint{int16_t(to), int16_t(Browser->CursorRect.A.Y + 1)}, b);
  // host_ must be set by now; Combine chooses it before the input is built.
  host_->MakeLocal(a, a);
  host_->MakeLocal(b, b);
  return cellui::tRect{a, b};
}

// Needs both a current request and a built line, whose width it takes. The buffer is cleared first
// so that a shorter text is not followed by the tail of the previous column's.
bool tBrwIncSearch::MakeInput() {
  if (Current == nullptr || Builder->Lining == nullptr) return false;
  std::fill(text_.begin(), text_.end(), 0);
  std::copy_n(Current->Text.begin(), std::min(Current->Text.size(), kTextLength), text_.begin());
  const int16_t width = Builder->Lining->Width;
  auto* input = new dialogs::TInputASCIIZ(text_.data(), cellui::tRect{{0, 0}, {width, 1}},
                                          int(kTextLength));
  input->SetData(text_.data());
  Builder->SetInput(input);
  input->SelectAll(true);
  return true;
}

bool tBrwIncSearch::CreateIncremDlg() {
  // The request comes first because MakeInput shows its text, and the line comes before the input
  // that is placed in it.
  MakeREQ();
  tLining* line = Builder->BuildView(CellBounds());
  line->HelpCtx = kHelpIncSearch;
  return MakeInput();
}

bool tBrwIncSearch::Combine(int direction, const cellui::TEvent* key) {
  const int count = Browser->ColCount();
  const int from = Browser->ColCursor;
  if (from == 0 || count == 0) return false;
  int target = 0;
  // Direction 0 starts with the current column itself. Other directions start one step away and
  // reach the current column last, after a full circle.
  for (int k = direction == 0 ? 0 : 1; k <= count; ++k) {
    // The second remainder keeps the index positive when stepping left: from column 1 of 5, (0 -
    // 1) % 5 is -1, plus 5 is 4, which gives column 5.
    const int c = ((from - 1 + k * (direction < 0 ? -1 : 1)) % count + count) % count + 1;
    if (FieldColumn(c)) {
      target = c;
      break;
    }
  }
  if (target == 0) return false;
  if (!InputShown()) {
    // A hidden input opens just on the cursor's own column. If that one is no field, the loop
    // above has found another column, and the call fails instead of jumping there.
    if (direction != 0 || target != from) return false;
    host_ = cellui::Desktop();
    if (host_ == nullptr) {
      // Without a desktop the outermost owner of the browser takes the line.
      cellui::tView* top = Browser;
      while (top->Owner != nullptr) top = top->Owner;
      host_ = dynamic_cast<cellui::tGroup*>(top);
    }
    if (host_ == nullptr || !CreateIncremDlg()) return false;
    // The key that opened the input is queued again, so the modal loop below reads it as the first
    // character typed.
    if (key != nullptr) {
      cellui::TEvent first = *key;
      host_->PutEvent(first);
    }
    // Runs until the input closes. Typing, tabbing between columns and applying after a pause
    // happen inside this call, so the cursor's column may differ when it returns.
    const uint16_t result = host_->ExecView(Builder->Lining);
    // Whatever ended the input, what was typed is applied.
    if (Pending != isNothing) DoIncrement();
    Browser->RedrawAll = 1;
    Browser->DrawView();
    if (result == cellui::cmOK) {
      cellui::TEvent ok;
      ok.What = cellui::evCommand;
      ok.Command = cellui::cmOK;
      Browser->HandleEvent(ok);
    }
    return true;
  }
  // Must run before the cursor moves: a narrowing executes Current alone, and MakeREQ is about to
  // point Current at another column.
  if (Pending != isNothing) DoIncrement();
  // The search went full circle, so no other column can take the input.
  if (target == Browser->ColCursor) return true;
  tLining* line = Builder->Lining;
  line->Hide();
  Browser->SetColCursor(target);
  MakeREQ();
  // The bounds come before MakeInput, which sizes the new input by the line's width.
  Builder->ChangeBounds(CellBounds());
  MakeInput();
  line->Show();
  if (line->Current != nullptr) line->Current->Select();
  return true;
}

// Two texts with the same form find the same rows, so the caller can skip the search. "a" and "a*"
// both give "a*", while "a|" gives "a*|*" and so "*".
std::string tBrwIncSearch::OptimizedForm(const std::string& text) {
  // Runs of "*" stand for one; an alternative that is "*" alone matches everything and
  // makes the others needless.
  std::string mask;
  for (char c : MaskOf(text))
    if (c != '*' || mask.empty() || mask.back() != '*') mask += c;
  std::vector<std::string> alternatives;
  for (size_t start = 0;;) {
    const size_t bar = mask.find('|', start);
    alternatives.push_back(mask.substr(start, bar == std::string::npos ? bar : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (std::find(alternatives.begin(), alternatives.end(), "*") != alternatives.end()) return "*";
  return mask;
}

bool tBrwIncSearch::StepWithoutRecovery(uint8_t type, const std::string& old_text,
                                        const std::string& new_text) {
  // With no old text this column restricts nothing yet, so a first text can only remove rows.
  if (old_text.empty()) return true;
  if (type != dblayer::ftAsciz && type != dblayer::ftDate) return false;
  // "ab" to "abc" narrows; "ab" to "a" or to "ab|c" may bring rows back. Numbers are refused above
  // because they are matched by equality: the rows for 12 are not among those for 1.
  return new_text.size() >= old_text.size() && new_text.compare(0, old_text.size(), old_text) == 0 &&
         new_text.find('|', old_text.size()) == std::string::npos;
}

void tBrwIncSearch::hnd_LiningTextChanged(core::tEventCall& call) {
  core::PassEvent(call);
  auto* change = static_cast<tEvent_LiningTextChanged*>(call.Data);
  if (change == nullptr || Current == nullptr) return;
  const std::string& old_text = change->OldText;
  const std::string& new_text = change->NewText;
  if (!IsRegExpText(new_text)) {
    if (OptimizedForm(old_text) == OptimizedForm(new_text)) return;
  } else {
    // An expression counts once it is closed and has something between the slashes: "/", "/ab" and
    // "//" leave the previous search in force, "/ab/" replaces it.
    if (new_text.size() < 2 || new_text.back() != '/' || new_text == "//" || new_text == old_text)
      return;
    // An expression that does not compile is refused here, before it reaches a search.
    auto* z = dynamic_cast<dblayer::TAZnTable*>(Browser->GetData());
    if (z != nullptr) {
      // Prepared just to learn whether it compiles and dropped at the end of the block. The error
      // is raised before Current->Text changes, so the earlier text stays.
      std::unique_ptr<engine::tPreparedSearch> prepared;
      const int code = engine::znPrepareSearch(prepared, z->TableHandle(), new_text.c_str(), nullptr,
                                               Current->Field, CaseOption ? requests::kOpMatchNoCase
                                                                          : requests::kOpMatchCase);
      if (code < 0) dblayer::RaiseZNTableError(code, z->TableHandle());
    }
  }
  if (Builder->Lining != nullptr) {
    cellui::TEvent accept;
    accept.What = cellui::evBroadcast;
    accept.Command = cmLiningAccept;
    Builder->Lining->HandleEvent(accept);
  }
  const std::string previous = Current->Text;
  Current->Text = new_text;
  if (!new_text.empty()) {
    if (Fresh == Current) Fresh = nullptr;
    // Typing "a" sets isFirstText, and "ab" before the pause leaves it so, since no row has been
    // removed yet. Once applied, "abc" sets isNarrow and going back to "ab" sets isRebuild. A
    // waiting rebuild is never lowered to a narrowing, because the rows shown still reflect an
    // older text.
    if (old_text.empty() && Pending == isNothing)
      Pending = isFirstText;
    else if (Pending == isNothing || Pending == isNarrow)
      Pending = !IsRegExpText(new_text) && StepWithoutRecovery(Current->Type, previous, new_text)
                    ? isNarrow
                    : isRebuild;
  } else {
    // An emptied request counts as fresh again, so ExecuteAll passes over it. If its first text
    // was never applied there is nothing to undo; otherwise the removed rows must come back.
    Fresh = Current;
    Pending = Pending == isFirstText ? isNothing : isRebuild;
  }
}

void tBrwIncSearch::hnd_LiningHandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e == nullptr || Builder->Lining == nullptr) {
    core::PassEvent(call);
    return;
  }
  tLining* line = Builder->Lining;
  if (e->What == cellui::evIdle) {
    IdleCheck();
    core::PassEvent(call);
    return;
  }
  if (e->What == cellui::evKeyDown) {
    // IdleCheck measures the pause from here, so further typing postpones the search.
    last_key_tick_ = core::GetTickCount();
    if (e->KeyCode == kKeyIns) {
      // The input stays open while the browser adds the record, which lets hnd_BrwDataChange fill
      // in the typed texts.
      cellui::Message(Browser, cellui::evCommand, cmBrwAddRecord, 0);
      e->What = cellui::evNothing;
      call.Handled = true;
      return;
    }
    if (e->KeyCode == kKeyTab || e->KeyCode == kKeyShiftTab) {
      Combine(e->KeyCode == kKeyTab ? 1 : -1, nullptr);
      e->What = cellui::evNothing;
      call.Handled = true;
      return;
    }
    if (std::find(std::begin(kScrollKeys), std::end(kScrollKeys), e->KeyCode) !=
        std::end(kScrollKeys)) {
      if (Browser->VScrollBar != nullptr) {
        // The scroll bar gets a copy, so the rows scroll under the open input. The key is used up
        // even when there is no scroll bar.
        cellui::TEvent moved = *e;
        Browser->VScrollBar->HandleEvent(moved);
      }
      e->What = cellui::evNothing;
      call.Handled = true;
      return;
    }
    // Kept because handling changes the event itself: What is still evKeyDown afterwards if nobody
    // used the key.
    const cellui::TEvent key = *e;
    core::PassEvent(call);
    // A key the input did not use: the search is applied, the input closes and the browser
    // takes the key.
    if (e->What == cellui::evKeyDown && key.KeyCode != cellui::kbEsc && key.KeyCode != cellui::kbEnter) {
      e->What = cellui::evNothing;
      // Applied before the line closes, so the browser takes the key with the rows already
      // narrowed.
      if (Pending != isNothing) DoIncrement();
      line->EndModal(cellui::cmOK);
      cellui::TEvent again = key;
      if (host_ != nullptr) host_->PutEvent(again);
    }
    return;
  }
  core::PassEvent(call);
}

void tBrwIncSearch::hnd_BrwHandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e == nullptr) {
    PassOn(call);
    return;
  }
  if (e->What == cellui::evIdle) {
    IdleCheck();
    PassOn(call);
    return;
  }
  if (e->What == cellui::evKeyDown) {
    // An unsigned byte, so letters with codes above 127 pass the test for printable characters
    // below.
    const uint8_t ch = uint8_t(e->KeyCode & 0xFF);
    const bool records = Browser->Limit.Y > 0;
    if (ch == ' ' && (Browser->DisplayFlags & dfMarkColumn) && records) {
      // Marking takes a blank first.
      if (!PassOn(call) || e->What != cellui::evKeyDown) return;
    }
    // These keys carry printable characters but belong to the browser, so they must not open the
    // input.
    const bool grey = e->KeyCode == kKeyGreyMinus || e->KeyCode == kKeyGreyPlus ||
                      e->KeyCode == kKeyGreyStar;
    if (ch >= 32 && ch != 127 && !grey && Browser->ColCursor > 0 && records && !InputShown() &&
        (e->ShiftState & (cellui::kbCtrl | cellui::kbAlt)) == 0) {
      const cellui::TEvent key = *e;
      // The event is marked as used before Combine, which does not return until the input closes;
      // the copy is what gets typed.
      e->What = cellui::evNothing;
      call.Handled = true;
      last_key_tick_ = core::GetTickCount();
      Combine(0, &key);
      return;
    }
  }
  PassOn(call);
}

void tBrwIncSearch::IdleCheck() {
  // Applying the search can redraw or run other handlers; the guard keeps an idle event arriving
  // meanwhile from starting a second one. The Reset object lowers it even when an exception leaves
  // the method.
  if (IdleGuard || Pending == isNothing) return;
  IdleGuard = 1;
  struct Reset {
    uint8_t& b;
    ~Reset() { b = 0; }
  } reset{IdleGuard};
  core::tDateTimeRec span;
  cellui::UserInactivityTime(span);
  // The unsigned difference stays right when the tick counter wraps round: from FFFFFFF0 to 10
  // hexadecimal is 32 ticks.
  const uint32_t since_key = core::GetTickCount() - last_key_tick_;
  // The shorter of the two spans counts: 120 ms since any activity and 500 ms since the last key
  // gives 120, and the search waits. An inactivity with whole days in it is not compared, as its
  // time part alone would look too short.
  const uint32_t quiet = span.date != 0 ? since_key : std::min<uint32_t>(uint32_t(span.time), since_key);
  if (quiet > kIncSearchQuietMillis) DoIncrement();
}

void tBrwIncSearch::SaveFullSet() {
  // A browser given other data starts its full set anew.
  if (full_set_ != nullptr && full_set_table_ == Browser->GetData()) return;
  // Taken before the first narrowing and then kept, so later rebuilds start from the same rows.
  // Data that is not a TAZnTable leaves no set, and the default recovery then does nothing.
  full_set_.reset();
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Browser->GetData());
  full_set_table_ = z;
  if (z == nullptr) return;
  full_set_ = std::unique_ptr<dblayer::tSAB, void (*)(dblayer::tSAB*)>(
      dblayer::DBTableToRel(z), [](dblayer::tSAB* s) { core::DisposeObject(s); });
}

void tBrwIncSearch::Recover() {
  if (IncSearchRecovery()) {
    IncSearchRecovery()(Browser);
    return;
  }
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Browser->GetData());
  if (z == nullptr || z != full_set_table_ || full_set_ == nullptr || full_set_->Result() == nullptr)
    return;
  // The table takes over the result it is given, so it gets a copy and the saved set remains for
  // the next rebuild. The copy is made before access is closed, so a failure leaves the table as
  // it was.
  dblayer::ResultPtr copy;
  const int code = engine::znCopyResults(copy, full_set_->Result());
  if (code < 0) dblayer::RaiseSabError(code, full_set_->Result());
  z->AccessClose();
  z->ChangeResetClearBCB(std::move(copy));
}

void tBrwIncSearch::BuildRoot(tIncRequest& request) {
  requests::tRequest* old = request.Root;
  // Reset before the old tree is freed, so the early returns below leave no pointer to freed
  // memory. A null Root afterwards tells Execute that there is nothing to search.
  request.Root = nullptr;
  requests::FreeReqHandle(old);
  if (request.Text.empty()) return;
  dblayer::tIARecord* rec = Browser->GetData()->Rec();
  // A field shown through a link belongs to another table's record. The condition is built on that
  // table, so the number is looked up again there by the field's own name.
  auto* own = dynamic_cast<dblayer::tSRecord*>(rec->GetOwnRecFromNum(request.Field));
  if (own == nullptr) return;
  // The field's number in the record of the table that owns it.
  const int field = own == rec ? request.Field : own->FieldFromName(rec->FieldSelfName(request.Field));
  if (field <= 0) return;
  // Owned until the release at the end, so an exception on the way frees the half-built tree.
  core::Owned<requests::tRootReq> root(requests::NewRootReq(own->Table(), requests::kCodeAnd));
  std::vector<uint8_t> number;
  // "12" in an integer field asks for equality; "12a" is not a number and falls to the mask
  // "12a*".
  if (IsNumericOrCode(request.Type) && NumberValue(request.Type, request.Text, number)) {
    requests::NewRequest(root.get(), requests::kOpEqual, nullptr, nullptr,
                         requests::NewVLimit(0, request.Type, 0, number.data()), field);
  } else {
    std::vector<char> mask(256, 0);
    const std::string m = MaskOf(request.Text);
    // At most 255 bytes are copied into 256 zeroed ones, so the mask stays closed by a zero.
    std::copy_n(m.begin(), std::min<size_t>(m.size(), 255), mask.begin());
    requests::NewRequest(root.get(),
                         CaseOption ? requests::kOpMatchNoCase : requests::kOpMatchCase, nullptr,
                         nullptr, requests::NewVLimit(0, dblayer::ftAsciz, 255, mask.data()),
                         field);
  }
  root->Setup();
  request.Root = root.release();
}

void tBrwIncSearch::Execute(tIncRequest& request) {
  BuildRoot(request);
  if (request.Root == nullptr) return;
  dblayer::tTable* table = Browser->GetData();
  auto* z = dynamic_cast<dblayer::TAZnTable*>(table);
  std::vector<uint8_t> number;
  const bool text = !(IsNumericOrCode(request.Type) && NumberValue(request.Type, request.Text, number));
  // The direct selection below fits just a text search on an unmerged table's own record. Numbers,
  // linked fields and merged tables go through the request tree.
  if (z == nullptr || !text || z->Rec() != z->OwnPIRec() || !z->MergedTables().empty()) {
    requests::ExecRequest(request.Root, table);
    return;
  }
  // A text of the table's own field: one mask selection within the rows shown, by a mask
  // prepared once (the request's condition, without setting its tree up over the whole table).
  const int condition = CaseOption ? requests::kOpMatchNoCase : requests::kOpMatchCase;
  const std::string mask = MaskOf(request.Text);
  // A rebuild runs each column again though just one text changed; the unchanged columns keep
  // their prepared masks.
  if (request.Mask == nullptr || !request.Mask->Same(condition, request.Field, mask))
    request.Mask = std::make_unique<dblayer::tSABMask>(condition, request.Field, mask);
  core::Owned<dblayer::tSAB> shown(dblayer::DBTableToRel(z));
  dblayer::tSAB* kept = shown->Select(requests::kOpAnd, *request.Mask);
  // Select may return the set it was called on or a new one. Only a different set gets a second
  // owner, or the same object would be freed twice.
  core::Owned<dblayer::tSAB> other(kept != shown.get() ? kept : nullptr);
  dblayer::FilterTable(kept, z);
}

// Each Execute works on the rows the one before it left, so a row must match every searched column
// to stay.
void tBrwIncSearch::ExecuteAll() {
  for (auto& r : Requests)
    if (r.get() != Fresh) Execute(*r);
}

void tBrwIncSearch::DoIncrement() {
  if (IncrementGuard) return;
  IncrementGuard = 1;
  struct Reset {
    uint8_t& b;
    ~Reset() { b = 0; }
  } reset{IncrementGuard};
  // The event carries the list and the fresh request, so a handler can tell which entry has no
  // text to search by.
  tEvent_IncrementSearch data{&Requests, Fresh};
  core::SendEventEx(Browser, kEvIncrementSearch, &data,
                    core::tEventHandler::Of<&tBrwIncSearch::hnd_IncrementSearch>(this));
}

void tBrwIncSearch::hnd_IncrementSearch(core::tEventCall&) {
  // The order matters: the full set must be saved before any row is removed, and put back before
  // the requests run over it.
  SaveFullSet();
  if (Pending == isRebuild) Recover();
  if (!Requests.empty()) {
    // The other columns are already reflected in the rows shown, so the current request alone is
    // enough.
    if ((Pending == isNarrow || Pending == isFirstText) && Current != nullptr && Current != Fresh) {
      Execute(*Current);
    } else if (Pending == isRebuild) {
      ExecuteAll();
    }
  }
  Pending = isNothing;
  Browser->UpdateLimitedData();
  Browser->RedrawAll = 1;
  Browser->DrawView();
}

// Drops the requests and whatever was pending; the default handler does not bring back rows
// already removed.
void tBrwIncSearch::ClearSearch() {
  if (ClearGuard) return;
  ClearGuard = 1;
  struct Reset {
    uint8_t& b;
    ~Reset() { b = 0; }
  } reset{ClearGuard};
  core::SendEventEx(Browser, kEvIncSearchClear, this,
                    core::tEventHandler::Of<&tBrwIncSearch::hnd_ClearSearch>(this));
}

void tBrwIncSearch::hnd_ClearSearch(core::tEventCall&) {
  Current = Fresh = nullptr;
  Requests.clear();
  Pending = isNothing;
}

void tBrwIncSearch::hnd_ReExecute(core::tEventCall& call) {
  // The other handlers of the recovery go first, so the searches run over the rows they have put
  // back.
  core::PassEvent(call);
  ExecuteAll();
}

void tBrwIncSearch::hnd_BrwDataChange(core::tEventCall& call) {
  auto* e = static_cast<tEvent_BrwChanger*>(call.Data);
  // The texts are written before the event is passed on, so the handlers after this one see the
  // filled record.
  if (e != nullptr && e->Operation == eoAdd && e->Changer != nullptr && e->Changer->WorkRecord() != nullptr &&
      InputShown())
    REQ2Record(e->Changer->WorkRecord());
  core::PassEvent(call);
}

void tBrwIncSearch::REQ2Record(dblayer::tIARecord* record) {
  // Fields that take input and are neither technical nor filled by the program.
  constexpr uint32_t kSpecNotTyped = 0x20 | 0x2000000;
  for (const auto& request : Requests) {
    const int field = request->Field;
    if (request->Text.empty() || field < 1 || field > record->FieldNum()) continue;
    const uint32_t spec = record->FieldSpecific(field);
    if ((spec & kSpecInput) == 0 || (spec & kSpecNotTyped) != 0) continue;
    if ((record->FieldType(field) & 0x7F) == dblayer::ftDate) {
      std::string picture = record->GetFieldPicture(field);
      // A field without a picture of its own is read as the layer reads a date's text: the
      // typed date was otherwise always taken for blank.
      if (picture.empty()) picture = core::TrimSp(request->Text).size() < 9 ? "DD/MM/YY" : "DD/MM/YYYY";
      const std::string text = picture.size() == request->Text.size() ? request->Text : core::TrimSp(request->Text);
      const uint16_t date =
          core::DateStringIsBlank(picture, text) ? 0 : core::DateStringToDate(picture, text);
      // 65535 is not stored as a date; the field is written as 0, the same as for a blank text.
      record->SetAsIntegerByNumber(field, date == 65535 ? 0 : date);
    } else {
      record->SetAsStringByNumber(field, request->Text);
    }
  }
}

void tBrwIncSearch::hnd_BrwReflectLink(core::tEventCall& call) {
  if (!InputShown()) {
    // With no input open the typed texts do not outlive a change of the linked rows.
    ClearSearch();
    PassOn(call);
    return;
  }
  // The link's own restriction first, then every column's search again.
  const auto again = core::tEventHandler::Of<&tBrwIncSearch::hnd_ReExecute>(this);
  core::InstallEventHandler(Browser, dialogs::kEvBrwRecovery, again);
  // The extra handler must exist just while the link is being applied. The destructor removes it
  // even after an exception, and it needs the same handler value that was installed.
  struct Remove {
    tZnBrowser* b;
    core::tEventHandler h;
    ~Remove() { core::RemoveEventHandler(b, dialogs::kEvBrwRecovery, h); }
  } remove{Browser, again};
  PassOn(call);
}

}  // namespace browsers
