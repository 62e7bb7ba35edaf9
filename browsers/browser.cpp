// The line browser.
//
// Stored form, after the scroller's part, little-endian (49 bytes):
//   top line (4), cursor rectangle left, top, right, bottom (2 each), bookmarks 1..5 (4 each),
//   block start column, start line, end column, end line (4 each), block shown (1)
#include "browsers/browser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "browsers/br_views.h"
#include "core/case_tables.h"
#include "core/clock.h"
#include "core/owned.h"
#include "core/progress.h"
#include "core/object_graph.h"
#include "dialogs/editor.h"

namespace browsers {

VT_DEFINE_CLASS(tBrowser, cellui::tScroller, 0)

namespace {

constexpr uint16_t kHelpBrowser = 62000;
constexpr uint16_t kHelpSearching = 62001;
constexpr uint8_t kGotoHistory = 11;
constexpr uint16_t kKeyCtrlL = 0x000C;
// Selection state bits.
constexpr uint8_t ssExtending = 1, ssShiftKey = 2, ssUpwards = 8;
// ScrollToF modes.
constexpr uint16_t kScrollColumns = 4, kScrollColumnCursor = 16;

// The dialog record of the search: the short text, then the four words.
#pragma pack(push, 1)
struct tFindDialogData {
  // A length-prefixed string: byte 0 holds the length, and the characters follow from byte 1
  // without a terminator.
  uint8_t Text[kMaxSearchText + 1];
  uint16_t Options;
  uint16_t Direction;
  uint16_t Scope;
  uint16_t Origin;
};
#pragma pack(pop)

// Copies the record into the packed form, runs the dialog on it and copies the answer back. A
// cancelled dialog returns before the copying back, so rec keeps its old values.
bool DefaultFind(tBrwSearchRec& rec) {
  tFindDialogData d{};
  const size_t n = std::min(rec.Text.size(), kMaxSearchText);
  d.Text[0] = uint8_t(n);
  std::copy_n(rec.Text.begin(), n, d.Text + 1);
  d.Options = rec.Options;
  d.Direction = rec.Direction;
  d.Scope = rec.Scope;
  d.Origin = rec.Origin;
  if (dialogs::ExecDialog("FindDialog", &d) == cellui::cmCancel) return false;
  rec.Text.assign(reinterpret_cast<const char*>(d.Text + 1),
                  std::min<size_t>(d.Text[0], kMaxSearchText));
  rec.Options = d.Options;
  rec.Direction = d.Direction;
  rec.Scope = d.Scope;
  rec.Origin = d.Origin;
  return true;
}

bool DefaultGoToLine(int32_t& line) {
  return dialogs::ExecDialog("GoToNumDialog", &line) != cellui::cmCancel;
}

void DefaultSay(const std::string& text) {
  cellui::MessageBoxSt(text, cellui::mfWarning | cellui::mfOKButton);
}

// The one shared set of callbacks, built on first use. It is returned by reference because
// ScopedBrowserDialogs overwrites it in place, and DoSearch, SearchAgain and GotoLineNum read it
// again at the moment of each call.
tBrowserDialogs& Dialogs() {
  static tBrowserDialogs d{DefaultFind, DefaultGoToLine, DefaultSay};
  return d;
}

// Besides digits, Latin letters and the underscore, the bytes 128..175 and 224..241 count as parts
// of a word. A byte from 176..223 ends a word just as a space does.
bool IsWordChar(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '_' || (c >= 128 && c <= 175) || (c >= 224 && c <= 241);
}

// Does no bounds check: the caller must ensure that at + alt.size() does not pass the end of the
// line. FindAlternative does so by capping its window at the line's size.
bool SameAt(const std::string& line, size_t at, const std::string& alt, bool case_sensitive) {
  for (size_t i = 0; i < alt.size(); ++i) {
    const uint8_t a = uint8_t(line[at + i]), b = uint8_t(alt[i]);
    if (case_sensitive ? a != b : core::UpCase(a) != core::UpCase(b)) return false;
  }
  return true;
}

// Looks at the whole line and not at the search window, so a match at the window's edge is still
// refused when a word character touches it just outside. Either end of the line counts as a word
// boundary.
bool WholeWordAt(const std::string& line, size_t at, size_t len) {
  if (at > 0 && IsWordChar(uint8_t(line[at - 1]))) return false;
  return at + len >= line.size() || !IsWordChar(uint8_t(line[at + len]));
}

// Pairs Lock with Unlock on every way out of a scope, exceptions included. The scopes nest:
// ScrollDraw holds one while ScrollToStr takes another on the same view.
struct LockScope {
  cellui::tView* v;
  explicit LockScope(cellui::tView* view) : v(view) { v->Lock(); }
  ~LockScope() { v->Unlock(); }
};

}  // namespace

tBrowserDialogs& BrowserDialogs() { return Dialogs(); }

// Keeps the current callbacks and puts others in their place until the destructor restores them.
// Nested scopes must end in reverse order, or an outer set is restored too early.
ScopedBrowserDialogs::ScopedBrowserDialogs(tBrowserDialogs dialogs) : saved_(Dialogs()) {
  Dialogs() = std::move(dialogs);
}
ScopedBrowserDialogs::~ScopedBrowserDialogs() { Dialogs() = std::move(saved_); }

// Cuts the text to kMaxSearchText first and then splits it at each bar, so an alternative reaching
// over the cut is shortened. For example, "ab||c" gives "ab" and "c", and a text of bars alone
// gives an empty list.
std::vector<std::string> SearchAlternativesOf(const std::string& text) {
  std::vector<std::string> out;
  const std::string t = text.substr(0, kMaxSearchText);
  size_t start = 0;
  for (;;) {
    const size_t bar = t.find('|', start);
    std::string alt = t.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    // An empty alternative would match everywhere.
    if (!alt.empty()) out.push_back(std::move(alt));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

// Finds the match nearest to the starting end of the window [from, to): the leftmost going
// forwards, the rightmost going backwards. In "abcd" the alternatives "cd" and "bc" give 1
// forwards, with which set to 1, since "bc" starts before "cd". The result is a zero-based
// position, or -1 with which left untouched.
int FindAlternative(const std::string& line, const std::vector<std::string>& alternatives,
                    uint16_t options, int from, int to, size_t& which) {
  const bool backwards = (options & soBackwards) != 0;
  const bool case_sensitive = (options & soCaseSensitive) != 0;
  const bool whole = (options & soWholeWords) != 0;
  // Callers may pass an open window, such as a huge upper end for a backward search, so both ends
  // are brought inside the line here.
  from = std::max(from, 0);
  to = std::min(to, int(line.size()));
  int best = -1;
  for (size_t k = 0; k < alternatives.size(); ++k) {
    const std::string& alt = alternatives[k];
    const int len = int(alt.size());
    if (len == 0 || to - from < len) continue;
    int hit = -1;
    if (!backwards) {
      // The loop stops short of the best position so far, because a later match could not win. On
      // equal positions the alternative listed first is therefore kept.
      for (int at = from; at + len <= to && (best < 0 || at < best); ++at)
        if (SameAt(line, size_t(at), alt, case_sensitive) &&
            (!whole || WholeWordAt(line, size_t(at), size_t(len)))) {
          hit = at;
          break;
        }
      if (hit >= 0 && (best < 0 || hit < best)) best = hit, which = k;
    } else {
      // The last possible start is to - len, so that the match lies wholly inside the window.
      // Reaching best ends the scan, since only a match further right can replace it.
      for (int at = to - len; at >= from && at > best; --at)
        if (SameAt(line, size_t(at), alt, case_sensitive) &&
            (!whole || WholeWordAt(line, size_t(at), size_t(len)))) {
          hit = at;
          break;
        }
      if (hit >= 0 && hit > best) best = hit, which = k;
    }
  }
  return best;
}

// ---- Life -----------------------------------------------------------------------------------

tBrowser::tBrowser() = default;

tBrowser::tBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                   cellui::tScrollBar* v_bar)
    : tScroller(bounds, h_bar, v_bar) {
  GrowMode = cellui::gfGrowHiX | cellui::gfGrowHiY;
  // The cursor is a bar one row high, at least as wide as the window. Its right and bottom edges
  // are exclusive, as the painting and the block columns expect.
  CursorRect = cellui::tRect{{0, 0}, {int16_t(std::max<int32_t>(Limit.X, Width)), 1}};
  HelpCtx = kHelpBrowser;
}

void tBrowser::AfterConstruction() {
  tScroller::AfterConstruction();
  new cellui::tLocalMenuMaker(this);
  core::InstallEventHandler(this, cellui::kEvBuildLocalMenu,
                            core::tEventHandler::Of<&tBrowser::BuildMenu>(this));
  core::InstallEventHandler(this, cellui::kEvRunLocalMenu,
                            core::tEventHandler::Of<&tBrowser::BeforeMenu>(this));
  AddBrwHotKeys(this);
}

// Load reads the same fields in the same order and widths, so the two must change together, along
// with the layout given at the top.
void tBrowser::Store(core::tStream& s) {
  tScroller::Store(s);
  s.WriteI32(TopLine);
  s.WriteI16(CursorRect.A.X);
  s.WriteI16(CursorRect.A.Y);
  s.WriteI16(CursorRect.B.X);
  s.WriteI16(CursorRect.B.Y);
  for (int32_t b : Bookmarks) s.WriteI32(b);
  s.WriteI32(BlockStartCol);
  s.WriteI32(BlockStartLine);
  s.WriteI32(BlockEndCol);
  s.WriteI32(BlockEndLine);
  s.WriteU8(BlockShown);
}

void tBrowser::Load(core::tStream& s) {
  tScroller::Load(s);
  TopLine = s.ReadI32();
  CursorRect.A.X = s.ReadI16();
  CursorRect.A.Y = s.ReadI16();
  CursorRect.B.X = s.ReadI16();
  CursorRect.B.Y = s.ReadI16();
  for (int32_t& b : Bookmarks) b = s.ReadI32();
  BlockStartCol = s.ReadI32();
  BlockStartLine = s.ReadI32();
  BlockEndCol = s.ReadI32();
  BlockEndLine = s.ReadI32();
  BlockShown = s.ReadU8();
  // Drawing and moving index lines and cells by these.
  bool bad = TopLine < 1 || CursorRect.A.X < 0 || CursorRect.A.Y < 0 ||
             CursorRect.B.X < CursorRect.A.X || CursorRect.B.Y < CursorRect.A.Y ||
             BlockStartCol < 0 || BlockStartLine < 0 || BlockEndCol < 0 || BlockEndLine < 0 ||
             BlockShown > 1;
  // Zero is a valid stored value here, as it marks a bookmark that is not set; only negative ones
  // are refused.
  for (int32_t b : Bookmarks) bad = bad || b < 0;
  if (bad) s.RaiseException(core::stReadError, 0);
  // While Loading is set, DoSetState does not call Prepare. That step waits for GraphLoaded, when
  // the objects stored together with this one have been read too.
  Loading = 1;
  RedrawAll = 1;
  core::InstallEventHandler(&s, core::kEvGraphLoaded,
                            core::tEventHandler::Of<&tBrowser::GraphLoaded>(this));
}

// Lets the other handlers run first, then takes its own handler off the stream, since it serves a
// single load. Loading must be cleared and the preparation done before the browser draws itself.
void tBrowser::GraphLoaded(core::tEventCall& call) {
  core::PassEvent(call);
  if (auto* stream = dynamic_cast<core::tStream*>(core::EventObject(call)))
    core::RemoveEventHandler(stream, core::kEvGraphLoaded,
                             core::tEventHandler::Of<&tBrowser::GraphLoaded>(this));
  Loading = 0;
  if (!Prepared) Prepare();
  DrawView();
}

core::PString tBrowser::GetPalette() const { return BrowserPalette(this); }

void tBrowser::DoSetState(uint16_t flag, bool enable) {
  tScroller::DoSetState(flag, enable);
  if (flag & (cellui::sfDragging | cellui::sfActive | cellui::sfSelected)) DrawView();
  // Preparation is put off until the browser first becomes active. Prepared keeps later
  // activations from repeating it, and Loading leaves it to GraphLoaded.
  if ((flag & cellui::sfActive) && enable && !Prepared && !Loading) Prepare();
}

// Goes through an event so that a handler can prepare the browser in its own way. Prepared is set
// by DefaultPrepare, so a handler that keeps the event from reaching it must set the flag itself
// or be asked again at the next activation.
void tBrowser::Prepare() {
  core::SendEventEx(this, kEvBrwPrepare, nullptr,
                    core::tEventHandler::Of<&tBrowser::DefaultPrepare>(this));
}

void tBrowser::DefaultPrepare(core::tEventCall&) {
  Prepared = 1;
  core::SendEvent(core::GetAppEventList(), kEvBrowserPrepared, this);
}

// ---- Lines ----------------------------------------------------------------------------------

void tBrowser::FormFullStr(int32_t, std::string& text) { text.clear(); }
void tBrowser::FormEmptyStr(std::string& text) { text.clear(); }
void tBrowser::EditRec(uint16_t, uint16_t) {}
void tBrowser::ScrollToF(int32_t, uint16_t) {}
const tCmdCardRec* tBrowser::GetKeyMap() { return ProjectMap().Browser; }

bool tBrowser::IsMark(const std::string& text) {
  return (DisplayFlags & dfMarkColumn) && !text.empty() && text[0] == kMarkSign;
}

// Asks for a line as it is drawn. Handlers of the event may supply the text; the default one calls
// FormStr. The text comes back in the record and is moved out, so whatever the caller's string
// held is replaced.
void tBrowser::GetStr(int32_t line, std::string& text) {
  tEvent_BrwGetStr rec{line, {}};
  core::SendEventEx(this, kEvBrwGetStr, &rec,
                    core::tEventHandler::Of<&tBrowser::DefaultGetStr>(this));
  text = std::move(rec.Text);
}

// The counterpart of GetStr for the full text of a line, used by the export. MakeSearch sends the
// same event itself, so both see the text that the handlers give.
void tBrowser::GetFullStr(int32_t line, std::string& text) {
  tEvent_BrwGetStr rec{line, {}};
  core::SendEventEx(this, kEvBrwGetFullStr, &rec,
                    core::tEventHandler::Of<&tBrowser::DefaultGetFullStr>(this));
  text = std::move(rec.Text);
}

void tBrowser::DefaultGetStr(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_BrwGetStr*>(call.Data);
  FormStr(rec->Line, rec->Text);
}

void tBrowser::DefaultGetFullStr(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_BrwGetStr*>(call.Data);
  FormFullStr(rec->Line, rec->Text);
}

void tBrowser::DoEditRec(uint16_t operation, uint16_t flags) {
  tEvent_BrwEditRec rec{operation, flags};
  core::SendEventEx(this, kEvBrwEditRec, &rec,
                    core::tEventHandler::Of<&tBrowser::DefaultEditRec>(this));
}

void tBrowser::DefaultEditRec(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_BrwEditRec*>(call.Data);
  EditRec(rec->Operation, rec->Flags);
}

// last is the index of the last command and not a count: 0 switches one command and -1 none. The
// list never gets a command twice from here, so erasing one entry is enough to enable it again.
void tBrowser::TurnCommands(const uint16_t* commands, int last, bool enable) {
  for (int i = 0; i <= last; ++i) {
    auto at = std::find(DisabledCommands.begin(), DisabledCommands.end(), commands[i]);
    if (enable && at != DisabledCommands.end()) DisabledCommands.erase(at);
    if (!enable && at == DisabledCommands.end()) DisabledCommands.push_back(commands[i]);
  }
}

bool tBrowser::CommandDisabled(uint16_t command) const {
  return std::find(DisabledCommands.begin(), DisabledCommands.end(), command) !=
         DisabledCommands.end();
}

void tBrowser::SendIndParams(uint16_t command, int32_t value) {
  if (Owner == nullptr) return;
  // The record lives on the stack and travels as a pointer, so a receiver must take what it needs
  // before Message returns.
  tIndParams p{VScrollBar, value};
  cellui::Message(Owner, cellui::evBroadcast, command, reinterpret_cast<uintptr_t>(&p));
}

// ---- Moving ---------------------------------------------------------------------------------

void tBrowser::PreSelect() {
  // Each step of an extended selection calls this method, but only the first may set the anchor;
  // later steps leave the block alone.
  if (SelectState & ssExtending) return;
  SelectState = uint8_t((SelectState | ssExtending) & ~ssUpwards);
  BlockStartLine = BlockEndLine = CurrentLine();
  BlockStartCol = CursorRect.A.X;
  BlockEndCol = CursorRect.B.X;
  BlockShown = 1;
}

void tBrowser::PostSelect() {
  if (!(SelectState & ssExtending)) return;
  if (SelectState & ssUpwards)
    BlockStartLine = CurrentLine();
  else
    BlockEndLine = CurrentLine();
  if (BlockEndLine < BlockStartLine) {
    std::swap(BlockStartLine, BlockEndLine);
    SelectState ^= ssUpwards;
  }
}

void tBrowser::ScrollToStr(int32_t delta) {
  const bool extend = (SelectState & ssShiftKey) != 0;
  if (extend)
    PreSelect();
  else
    SelectState = 0;
  LockScope lock(this);
  const int32_t count = Limit.Y;
  const int32_t rows = std::max<int32_t>(Height, 1);
  // The sum is taken in 64 bits so that a huge delta is clamped and does not overflow. With no
  // lines at all the position stays 0.
  int64_t cur = int64_t(Delta.Y) + delta;
  cur = std::clamp<int64_t>(cur, 0, std::max<int32_t>(count - 1, 0));
  const int32_t line = int32_t(cur) + 1;
  if (line < TopLine) TopLine = line;
  if (line > TopLine + rows - 1) TopLine = line - rows + 1;
  // The last line not above the window's last row while there are lines enough.
  if (count >= rows) TopLine = std::min(TopLine, count - rows + 1);
  TopLine = std::max(TopLine, 1);
  Delta.Y = int32_t(cur);
  CursorRect.A.Y = int16_t(line - TopLine);
  CursorRect.B.Y = int16_t(CursorRect.A.Y + 1);
  // Delta.Y is already set here, so if the bar's change comes back through ScrollDraw, it finds
  // both values equal and does not move again.
  if (VScrollBar != nullptr && VScrollBar->Value != Delta.Y) VScrollBar->SetValue(Delta.Y);
  if (extend) PostSelect();
  DrawView();
}

// Brings the browser in line with its scroll bars. An absent bar yields the current Delta, so that
// direction shows no difference and nothing moves.
void tBrowser::ScrollDraw() {
  LockScope lock(this);
  const int32_t v = VScrollBar != nullptr ? VScrollBar->Value : Delta.Y;
  const int32_t h = HScrollBar != nullptr ? HScrollBar->Value : Delta.X;
  if (v != Delta.Y) ScrollToStr(v - Delta.Y);
  if (h != Delta.X) {
    const int32_t d = h - Delta.X;
    Delta.X = h;
    ScrollToF(d, kScrollColumns);
  }
  DrawView();
}

// Sets the size of the contents and brings everything that depends on it back into range: cursor
// width, both bars, current line and column. The vertical bar runs over 0..Limit.Y - 1, the same
// zero-based range as Delta.Y.
void tBrowser::SetLimit(int32_t width, int32_t lines) {
  LockScope lock(this);
  Limit = {std::max(width, 0), std::max(lines, 0)};
  CursorRect.A.X = 0;
  // The right edge is a 16-bit field, so a wider limit is cut at 0x7FFF to keep it from turning
  // negative.
  CursorRect.B.X = int16_t(std::clamp<int32_t>(std::max<int32_t>(Limit.X, Width), 0, 0x7FFF));
  if (HScrollBar != nullptr)
    HScrollBar->SetParams(std::min(HScrollBar->Value, std::max(0, Limit.X - Width)), 0,
                          std::max(0, Limit.X - Width), std::max(1, Width - 1), 1);
  if (VScrollBar != nullptr)
    VScrollBar->SetParams(std::min(VScrollBar->Value, std::max(0, Limit.Y - 1)), 0,
                          std::max(0, Limit.Y - 1), std::max<int>(1, Height), 1);
  SendIndParams(cmIndEmpty, Limit.Y == 0 ? 1 : 0);
  // A new limit usually means new contents, so the cached lines must not be used again. Setting
  // this before the scrolling below makes its drawing form them anew.
  RedrawAll = 1;
  ScrollToStr(0);
  ScrollToF(0, kScrollColumns);
  ScrollToF(0, kScrollColumnCursor);
}

void tBrowser::GoToLine(int32_t line) {
  // Lines count from 1 and Delta.Y from 0. A line past either end goes to the nearest one, and an
  // empty browser yields target 0.
  const int32_t target = std::max(std::min(line, Limit.Y), 1) - 1;
  ScrollToStr(target - Delta.Y);
}

// ---- Drawing --------------------------------------------------------------------------------

void tBrowser::ClampBlock() {
  // A block that starts past the last line is hidden, while one that only ends there is cut short.
  if (BlockShown && BlockStartLine > Limit.Y) BlockShown = 0;
  BlockEndLine = std::min(BlockEndLine, Limit.Y);
  // The height may have changed since the last move, so the window is placed around the current
  // line again before drawing.
  const int32_t rows = std::max<int32_t>(Height, 1);
  const int32_t line = CurrentLine();
  if (line < TopLine) TopLine = line;
  if (line > TopLine + rows - 1) TopLine = line - rows + 1;
  TopLine = std::max(TopLine, 1);
  CursorRect.A.Y = int16_t(line - TopLine);
  CursorRect.B.Y = int16_t(CursorRect.A.Y + 1);
}

void tBrowser::Draw() {
  // Must come first, since it can change TopLine, from which the rows and the cache positions
  // below are counted.
  ClampBlock();
  if (Delta.X != CacheLeft || Width != CacheWidth || Height != CacheHeight || RedrawAll)
    CacheLines.clear();
  const bool focused = GetState(cellui::sfActive | cellui::sfSelected);
  const uint8_t normal = uint8_t(GetColor(1)), block = uint8_t(GetColor(2));
  const uint8_t cursor = uint8_t(GetColor(focused ? 3 : 6));
  const uint8_t cursor_block = uint8_t(GetColor(focused ? 4 : 6));
  const uint8_t found = uint8_t(GetColor(5)), marked = uint8_t(GetColor(10));
  const int w = std::max<int>(Width, 0);
  const int32_t rows = std::clamp<int32_t>(Limit.Y - TopLine + 1, 0, Height);
  const int mark_shift = (DisplayFlags & dfMarkColumn) ? 1 : 0;
  std::vector<std::string> lines(size_t(std::max<int>(Height, 0)));
  std::vector<uint16_t> cells(size_t(std::max(w, 1)));
  // A cell holds the colour in its high byte and the character in its low one. This replaces the
  // colour alone and clips the range to the window, so callers may pass columns outside it.
  auto paint = [&](int from, int to, uint8_t attr) {
    for (int x = std::max(from, 0); x < std::min(to, w); ++x)
      cells[size_t(x)] = uint16_t((attr << 8) | (cells[size_t(x)] & 0xFF));
  };
  bool failed = false;
  std::exception_ptr error;
  for (int32_t row = 0; row < Height; ++row) {
    const int32_t line = TopLine + row;
    std::string& text = lines[size_t(row)];
    const bool in_cache = line >= CacheTop && line - CacheTop < int32_t(CacheLines.size());
    if (row < rows) {
      if (in_cache) {
        text = CacheLines[size_t(line - CacheTop)];
      } else if (!failed) {
        try {
          GetStr(line, text);
        } catch (...) {
          // After the first failure no more lines are asked for. The remaining rows are still
          // written, from the cache or blank, so that the window is complete before the exception
          // goes on.
          failed = true;
          error = std::current_exception();
          text.clear();
        }
      }
    }
    const uint8_t base = row < rows && IsMark(text) ? marked : normal;
    for (int x = 0; x < w; ++x) {
      const char c = row < rows && x < int(text.size()) ? text[size_t(x)] : ' ';
      cells[size_t(x)] = uint16_t((base << 8) | uint8_t(c));
    }
    if (row < rows) {
      ColourSeparators(this, cells.data(), w);
      const bool in_block = BlockShown && line >= BlockStartLine && line <= BlockEndLine;
      // Block columns are zero-based positions in the contents with an exclusive end, and the mark
      // column moves them right by one. With Delta.X 10 and a mark column, columns 12..20 cover
      // cells 3 to 10.
      const int block_from = BlockStartCol - Delta.X + mark_shift;
      const int block_to = BlockEndCol - Delta.X + mark_shift;
      if (in_block) paint(block_from, block_to, block);
      if (line == CurrentLine()) {
        const int from = CursorRect.A.X - Delta.X + mark_shift;
        const int to = CursorRect.B.X - Delta.X + mark_shift;
        // Later colours cover earlier ones: the block, then the cursor, then the part where both
        // meet, and the found text on top of them.
        paint(from, to, cursor);
        if (in_block) paint(std::max(from, block_from), std::min(to, block_to), cursor_block);
      }
      if (FoundShown && line >= FoundStartLine && line <= FoundEndLine)
        paint(FoundStartCol - 1 - Delta.X, FoundEndCol - Delta.X, found);
    }
    WriteLine(0, int16_t(row), int16_t(w), 1, cells.data());
  }
  if (failed) {
    // The lines not formed are not kept: the next drawing forms them again.
    CacheLines.clear();
    RedrawAll = 1;
    std::rethrow_exception(error);
  }
  CacheLines = std::move(lines);
  // Only rows that stand for real lines are kept. Otherwise a blank row below the last line would
  // pass for the text of a line added later.
  CacheLines.resize(size_t(rows));
  CacheTop = TopLine;
  CacheLeft = Delta.X;
  CacheWidth = Width;
  CacheHeight = Height;
  RedrawAll = 0;
}

// ---- Events ---------------------------------------------------------------------------------

bool tBrowser::ConvertKey(cellui::TEvent& e) {
  const uint8_t ch = uint8_t(e.KeyCode & 0xFF);
  // For the control characters 1..26 the shift key is ignored, so such a key does not extend the
  // selection.
  const bool control = ch >= 1 && ch <= 26;
  if ((e.ShiftState & cellui::kbShift) && !control)
    SelectState |= ssShiftKey;
  else
    SelectState &= uint8_t(~ssShiftKey);
  // The key is turned into a command event that is queued and handled later. That event is given
  // no shift state, which is why SelectState remembers it for ScrollToStr.
  const uint16_t command = KeyToCommand(GetKeyMap(), e.KeyCode);
  if (command == 0) return false;
  cellui::TEvent c;
  c.What = cellui::evCommand;
  c.Command = command;
  PutEvent(c);
  ClearEvent(e);
  return true;
}

bool tBrowser::MouseDown(cellui::TEvent& e) {
  auto put = [this, &e](uint16_t command) {
    PutCommand(command, e);
    return true;
  };
  if (e.Buttons & 4) return put(cmBrwBlockHide);
  if (!(e.Buttons & 1)) return false;
  cellui::tPoint at;
  MakeLocal(cellui::tPoint{int16_t(e.X), int16_t(e.Y)}, at);
  if (e.Double) {
    // In a modal owner that is not a dialog, a double click chooses the line and closes the owner
    // with cmOK. Elsewhere it opens the full edit, provided it hits the cursor's row.
    if (Owner != nullptr && Owner->GetState(cellui::sfModal) &&
        dynamic_cast<cellui::tDialog*>(Owner) == nullptr)
      return put(cellui::cmOK);
    if (at.Y == CursorRect.A.Y) return put(cmBrwFullEdit);
  }
  // The cursor follows the mouse while the button is held; beyond an edge it scrolls a line.
  cellui::TEvent m = e;
  SetCapture();
  try {
    do {
      LockScope lock(this);
      MakeLocal(cellui::tPoint{int16_t(m.X), int16_t(m.Y)}, at);
      const int32_t row = std::clamp<int32_t>(at.Y, -1, Height);
      GoToLine(TopLine + row);
    } while (MouseEvent(m, cellui::evMouseMove | cellui::evMouseAuto));
  } catch (...) {
    ReleaseCapture();
    throw;
  }
  ReleaseCapture();
  // The loop may end on the command that closes all modal windows. It is put back in the queue so
  // that the loops outside see it as well.
  if (m.What == cellui::evCommand && m.Command == cellui::cmEndAllModal) PutEvent(m);
  SelectState = 0;
  ClearEvent(e);
  return true;
}

// Keys and mouse presses are tried here before the scroller gets them, whereas commands go to the
// scroller first. A disabled or unknown command is left uncleared.
void tBrowser::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evKeyDown && ConvertKey(e)) return;
  if (e.What == cellui::evMouseDown && MouseDown(e)) return;
  tScroller::HandleEvent(e);
  if (e.What != cellui::evCommand || CommandDisabled(e.Command)) return;
  if (RunCommand(e.Command, e.Info)) ClearEvent(e);
}

void tBrowser::BlockBegin() {
  const int32_t line = CurrentLine();
  if (BlockShown) {
    BlockEndLine = std::min(std::max(BlockEndLine, line), Limit.Y);
    BlockEndCol = std::min<int32_t>(std::max<int32_t>(BlockEndCol, CursorRect.B.X),
                                    std::max<int32_t>(Limit.X, CursorRect.B.X));
  } else {
    BlockEndLine = line;
    BlockEndCol = CursorRect.B.X;
  }
  BlockStartLine = line;
  BlockStartCol = CursorRect.A.X;
  BlockShown = 1;
}

void tBrowser::BlockEnd() {
  if (!BlockShown) return;
  const int32_t line = CurrentLine();
  BlockEndLine = line;
  BlockEndCol = CursorRect.B.X;
  BlockStartLine = std::min(BlockStartLine, line);
  BlockStartCol = std::min<int32_t>(BlockStartCol, CursorRect.A.X);
}

// Works as a toggle. The positions survive hiding, so a second call shows the same block again,
// provided its start is still among the lines. The highlight of the found text goes off either
// way.
void tBrowser::BlockHide() {
  FoundShown = 0;
  if (BlockShown) {
    BlockShown = 0;
  } else if (BlockStartLine >= 1 && BlockStartLine <= Limit.Y &&
             BlockStartLine <= BlockEndLine) {
    BlockShown = 1;
    BlockEndLine = std::min(BlockEndLine, Limit.Y);
  }
}

// Returns true for each command it knows, even when there was nothing to do, and HandleEvent then
// clears the event. For the marker commands the low byte of info is the bookmark's number, 1..5.
bool tBrowser::RunCommand(uint16_t command, uintptr_t info) {
  const int mark = int(info & 0xFF);
  switch (command) {
    case cmBrwDelete:
      DoEditRec(eoDelete, 0);
      return true;
    case cmBrwBlockBegin:
    case cmBrwBlockEnd:
    case cmBrwBlockHide:
      if (command == cmBrwBlockBegin) BlockBegin();
      else if (command == cmBrwBlockEnd) BlockEnd();
      else BlockHide();
      // Ends a selection in progress, so the next move with shift sets a new anchor and does not
      // stretch the block just changed by command.
      SelectState &= uint8_t(~ssExtending);
      DrawView();
      return true;
    case cellui::cmSetMarker:
      if (mark >= 1 && mark <= 5) Bookmarks[mark - 1] = Delta.Y;
      return true;
    case cellui::cmGoToMarker:
      if (mark >= 1 && mark <= 5 && Bookmarks[mark - 1] > 0) GoToLine(Bookmarks[mark - 1] + 1);
      return true;
    case cmBrwChange:
      DoEditRec(eoChange, 0);
      return true;
    case cmBrwDuplicate:
      DoEditRec(eoAddCopy, efFullForm);
      return true;
    case cmBrwView:
      DoEditRec(eoChange, efFullForm | efViewOnly);
      return true;
    case cmBrwFullEdit:
      DoEditRec(eoChange, efFullForm);
      return true;
    case cmBrwAdd:
      DoEditRec(eoAdd, efFullForm);
      return true;
    case cmBrwSearch:
      DoSearch();
      return true;
    case cmBrwSearchAgain:
      SearchAgain();
      return true;
    case cmBrwGoToLine:
      GotoLineNum();
      return true;
    case cmBrwImport:
      BrImport();
      return true;
    case cmBrwCopy:
      if (cellui::WinClipboardAllowed()) DoExport(dialogs::kWinClipboardTargetName);
      return true;
    default:
      return false;
  }
}

void tBrowser::DispatchById(core::tMessage& message) {
  if (message.MessageId == kMsgIndicatorWidth) {
    AnswerIndicatorWidth(message, this, VScrollBar, HScrollBar);
    // A message id of zero means the request has been answered; otherwise it goes on to the
    // scroller below.
    if (message.MessageId == 0) return;
  }
  if (message.MessageId == cmBrwGetImportName) {
    // The asker's buffer is a short string of 256 bytes (core::GetImportName).
    if (message.Extra != nullptr) {
      const std::string_view name = kBrowserImportName;
      auto* out = static_cast<uint8_t*>(message.Extra);
      // The answer is length-prefixed: the length goes into byte 0 and the characters follow
      // without a terminator.
      out[0] = uint8_t(name.size());
      std::memcpy(out + 1, name.data(), name.size());
    }
    ClearMessage(message);
    return;
  }
  tScroller::DispatchById(message);
}

// ---- Export ---------------------------------------------------------------------------------

void tBrowser::BrImport() { DoExport(std::string()); }

// Once Setup has succeeded, FinishExport must run whatever happens. After an exception Success is
// cleared first, so that the finish knows the export failed, and the exception then goes on to the
// caller.
void tBrowser::DoExport(const std::string& target_name) {
  tBrwExpCtx ctx(this, target_name);
  if (!ctx.Setup()) return;
  try {
    ctx.DoExport();
  } catch (...) {
    ctx.Success = 0;
    ctx.FinishExport();
    throw;
  }
  ctx.FinishExport();
}

// Writes the lines of the document body: those of the shown block, or all of them. Other parts
// need nothing from here and report success. False, from a line that could not be put or from the
// progress step, ends the export early.
bool tBrowser::InSideImport(uint16_t part, grTAbsDoc& doc, cellui::tExport* target,
                            cellui::tAbsExportProtocoler* protocol) {
  if (part != kDocBody) return true;
  int32_t first = 1, last = Limit.Y;
  if (BlockShown) {
    first = std::max(BlockStartLine, 1);
    last = std::min(BlockEndLine, Limit.Y);
  }
  for (int32_t line = first; line <= last; ++line) {
    if (!InsideImportLine(line, doc, target, protocol)) return false;
    if (target != nullptr && !target->StepProgress(float(line) / float(std::max(last, 1))))
      return false;
  }
  return true;
}

bool tBrowser::InsideImportLine(int32_t line, grTAbsDoc& doc, cellui::tExport*,
                                cellui::tAbsExportProtocoler*) {
  std::string text;
  GetFullStr(line, text);
  if (BlockShown) {
    // The block cuts columns as well as lines, with an exclusive end: columns 2..5 of "abcdefg"
    // give "cde". A line too short to reach the block still goes out, as an empty one.
    const size_t from = size_t(std::max(BlockStartCol, 0));
    const size_t to = size_t(std::max(BlockEndCol, BlockStartCol));
    text = from < text.size() ? text.substr(from, to - from) : std::string();
  }
  // The separator is put in front after the cut, so it does not shift the block's columns.
  if (DisplayFlags & dfSeparated) text = std::string(" ") + kColumnSeparator + text;
  doc.PutLine(text);
  return doc.ErrorCode == 0;
}

// ---- Search and going to a line -------------------------------------------------------------

void tBrowser::DoSearch() {
  // The dialog works on a copy, so cancelling leaves the last search as it was for SearchAgain.
  tBrwSearchRec rec = Search;
  if (!BrowserDialogs().Find || !BrowserDialogs().Find(rec)) return;
  rec.Text.resize(std::min(rec.Text.size(), kMaxSearchText));
  Search = rec;
  SearchAlternatives = SearchAlternativesOf(Search.Text);
  // Zero while this search runs, so that SearchAgain respects the chosen origin. Set back to 1
  // afterwards, it makes each repeat start from the current line.
  FirstSearch = 0;
  SearchAgain();
  FirstSearch = 1;
}

// Goes from line to limit, both included, in the direction given by options, and stops at the
// first line with a match. column narrows only the first line: it is the start of the window going
// forwards and its exclusive end going backwards.
bool tBrowser::MakeSearch(int32_t line, uint16_t options, int32_t limit, int32_t column) {
  const bool backwards = (options & soBackwards) != 0;
  std::string text;
  const uint32_t started = core::GetTickCount();
  core::Owned<core::tProgress> progress;
  bool progress_asked = false;  // asked once: a program without windows makes none
  // Counted in 64 bits and at least 1, as it divides the progress ratio below.
  const int64_t span = std::abs(int64_t(limit) - line) + 1;
  // The line event is looked up once for the whole search, not once a line.
  core::tEventInfo* line_event = core::GetEventInfo(this, kEvBrwGetFullStr);
  const auto full_line = core::tEventHandler::Of<&tBrowser::DefaultGetFullStr>(this);
  tEvent_BrwGetStr rec;
  for (int32_t l = line; backwards ? l >= limit : l <= limit; l += backwards ? -1 : 1) {
    // The window appears only when the search has lasted long enough, so a quick one shows none.
    if (!progress_asked && core::GetTickCount() - started >= kSearchProgressDelayMillis) {
      progress_asked = true;
      progress.reset(core::CreateProgressWindowDef(
          kSearchProgressTitle, kSearchProgressText + ("\"" + Search.Text + "\"")));
    }
    // A cancelled search has found nothing.
    if (progress != nullptr &&
        !progress->UpdateRatio(float(std::abs(int64_t(l) - line)) / float(span)))
      return false;
    rec.Line = l;
    rec.Text.clear();
    core::SendEventDirectlyEx(line_event, &rec, full_line);
    text.swap(rec.Text);
    const bool first = l == line;
    const int from = first && !backwards ? column : 0;
    const int to = first && backwards ? column : int(text.size());
    size_t which = 0;
    const int hit = FindAlternative(text, SearchAlternatives, options, from, to, which);
    if (hit < 0) continue;
    // The Found fields are written only on a hit. Columns count from 1 with an inclusive end: a
    // match of 3 characters at position 4 gives columns 5 and 7.
    FoundStartLine = FoundEndLine = l;
    FoundStartCol = hit + 1;
    FoundEndCol = hit + int(SearchAlternatives[which].size());
    return true;
  }
  return false;
}

// Repeats the last search: it works out the range of lines, the starting line and the column, runs
// MakeSearch and then shows the hit or reports that there is none. The report comes after the
// redraw that removes the old highlight.
void tBrowser::SearchAgain() {
  if (Search.Text.empty()) return;
  if (SearchAlternatives.empty()) SearchAlternatives = SearchAlternativesOf(Search.Text);
  const uint16_t saved_help = HelpCtx;
  HelpCtx = kHelpSearching;
  int32_t lo = 1, hi = Limit.Y;
  bool searchable = true;
  // A nonzero scope limits the search to the block, which must be shown; a hidden one makes the
  // search fail at once.
  if (Search.Scope != 0) {
    searchable = BlockShown != 0;
    lo = BlockStartLine;
    hi = std::min(BlockEndLine, Limit.Y);
  }
  uint16_t options = Search.Options & uint16_t(soCaseSensitive | soWholeWords);
  const bool backwards = Search.Direction != 0;
  if (backwards) options |= soBackwards;
  int32_t start = backwards ? hi : lo;
  if (FirstSearch || Search.Origin == 0) start = CurrentLine();
  const int32_t wanted = start;
  // A start before the range, seen in the search direction, moves to its near end. One already
  // past the far end stays, and the check before MakeSearch then finds nothing to do.
  start = backwards ? std::min(start, hi) : std::max(start, lo);
  // On the line of the text found last, the search goes on past it.
  int32_t column = backwards ? 0x7FFFFFFF : 0;
  if (FoundShown && start == wanted && start == FoundStartLine)
    column = backwards ? FoundStartCol - 1 : FoundEndCol;
  bool found = false;
  if (searchable && lo <= hi && (backwards ? start >= lo : start <= hi))
    found = MakeSearch(start, options, backwards ? lo : hi, column);
  HelpCtx = saved_help;
  if (!found) {
    FoundShown = 0;
    DrawView();
    if (BrowserDialogs().Say) BrowserDialogs().Say(kMsgRecordNotFound);
    return;
  }
  ShowFound();
}

void tBrowser::ShowFound() {
  LockScope lock(this);
  int32_t left = Delta.X;
  // Scrolls sideways only as far as needed. With Width 80 and left column 0, a text at columns
  // 95..100 moves the left column to 20. The start is checked last, so it wins when the text is
  // wider than the window.
  if (FoundEndCol > left + Width) left = FoundEndCol - Width;
  if (FoundStartCol - 1 < left) left = FoundStartCol - 1;
  if (left != Delta.X) {
    if (HScrollBar != nullptr)
      HScrollBar->SetValue(left);
    else
      Delta.X = left;
  }
  GoToLine(FoundStartLine);
  FoundShown = 1;
  DrawView();
}

// Offers the newest history entry as the default line and goes where the dialog says. GoToLine
// clamps the answer, so a number past the end leads to the last line.
void tBrowser::GotoLineNum() {
  int32_t line = 1;
  if (cellui::HistoryCount(kGotoHistory) > 0) {
    const std::string newest = cellui::HistoryStr(kGotoHistory, 0);
    char* end = nullptr;
    const long n = std::strtol(newest.c_str(), &end, 10);
    // The entry counts only if it is a positive number to its very end and fits 32 bits; "12a" or
    // an empty entry leaves the default at 1.
    if (end != newest.c_str() && *end == '\0' && n > 0 && n <= 0x7FFFFFFF) line = int32_t(n);
  }
  if (!BrowserDialogs().GoToLine || !BrowserDialogs().GoToLine(line)) return;
  GoToLine(line);
}

// ---- The local menu -------------------------------------------------------------------------

cellui::TMenuItem* tBrowser::BuildMenuStep(cellui::TMenuItem* next) {
  using cellui::NewItem;
  using cellui::NewMenu;
  using cellui::NewSubMenu;
  // The items are built from the inside out, each taking its successor as the last argument. next
  // is attached behind the second submenu, so both submenus stand in front of the existing chain.
  return NewSubMenu(
      "Поиск", 0,
      NewMenu(NewItem("Начать поиск...", "Ctrl+Q+F", 0, cmBrwSearch, 508,
                      NewItem("Продолжить поиск", "Ctrl+L  ", kKeyCtrlL, cmBrwSearchAgain, 509,
                              NewItem("Перейти на строку номер ...", "Ctrl+Q+G", 0,
                                      cmBrwGoToLine, 510, nullptr)))),
      NewSubMenu(
          "Работа с блоками", 511,
          NewMenu(NewItem(
              "Начать выделение", "Ctrl+K+B", 0, cmBrwBlockBegin, 512,
              NewItem("Закончить выделение", "Ctrl+K+K", 0, cmBrwBlockEnd, 513,
                      NewItem("Погасить блок", "Ctrl+K+H", 0, cmBrwBlockHide, 514,
                              NewItem("Копирование блока", "Ctrl+Ins", cellui::kbCtrlIns,
                                      cmBrwImport, 515,
                                      cellui::NewItem_CopyToWindowsClipboard(nullptr)))))),
          next));
}

// call.Data points to the head of the chain, which is replaced before the event is passed on, so
// the handlers that follow see these items too.
void tBrowser::BuildMenu(core::tEventCall& call) {
  auto** chain = static_cast<cellui::TMenuItem**>(call.Data);
  *chain = BuildMenuStep(*chain);
  core::PassEvent(call);
}

// Takes the disabled commands out of a menu and its submenus. The chain is passed by reference
// because its first item may go; a submenu itself stays, even if all its items are removed.
void tBrowser::RemoveDisabledItems(cellui::TMenuItem*& chain) {
  cellui::TMenuItem* prev = nullptr;
  for (cellui::TMenuItem* item = chain; item != nullptr;) {
    // Read before the item can be disposed of. After a removal prev stays where it is, as it is
    // still the item before the next one.
    cellui::TMenuItem* next = item->Next;
    if (item->SubMenu != nullptr) RemoveDisabledItems(item->SubMenu->Items);
    if (cellui::MenuItemType(item) == cellui::mitCommand && CommandDisabled(item->Command)) {
      if (prev == nullptr) chain = next;
      cellui::DisposeMenuItem(prev, item);
    } else {
      prev = item;
    }
    item = next;
  }
}

// Prunes the menu just before it is shown, so it reflects the commands disabled at that moment,
// and passes the event on with the shortened chain.
void tBrowser::BeforeMenu(core::tEventCall& call) {
  auto** chain = static_cast<cellui::TMenuItem**>(call.Data);
  if (chain != nullptr) RemoveDisabledItems(*chain);
  core::PassEvent(call);
}

}  // namespace browsers
