// The viewer's search and go to line; viewer windows for files, streams and reports.
#include "dialogs/viewer_search.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/case_tables.h"
#include "core/embedded_resources.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/memory_stream.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "dialogs/editor.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/file_editor.h"
#include "platform/env.h"

namespace dialogs {

using cellui::tRect;

namespace {
// Also stands for "the end of any line" in a backward search: BackFindPos cuts it down to the
// length of the line it reads.
constexpr int32_t kMaxCol = 32767;
constexpr uint16_t kFindHistory = 10;

void Say(const char* text) { cellui::MessageBoxSt(text, cellui::mfWarning | cellui::mfOKButton); }

// The flag alone is not enough: a shown block whose two ends meet counts as no block.
bool BlockShown(const TTextBrowser& b) {
  return (b.Flags & bfBlockShown) != 0 && b.BlockStart != b.BlockEnd;
}

// The shown line at a line start, and the next line's start.
std::string LineAt(TTextBrowser& b, int64_t start, int64_t* next = nullptr) {
  std::string text;
  b.SeekText(start);
  b.ReadLine(text);
  // Taken after ReadLine, when the stream stands behind the line. The stream is left there, so a
  // caller cannot count on its former place.
  if (next != nullptr) *next = b.TextPos();
  return text;
}

// The search text and the lines must pass through the same folding, and it must keep the length: a
// position found in the folded line is used on the unfolded one.
std::string Fold(const std::string& s, bool match_case) {
  return match_case ? s : core::UpperCase(s);
}

// The start position the shown text gives, as for a search from the cursor.
tViewPos FromShown(TTextBrowser& b, bool backward) {
  // With Delta.X 10 and Width 78 a forward search starts at column 11; a backward one gets column
  // 89, the furthest at which a match may end.
  tViewPos p{b.Top(), 1 + b.Delta.X};
  if (backward) p.Col = std::min(kMaxCol, p.Col + b.Width);
  return p;
}

tViewPos AtOffset(TTextBrowser& b, int64_t offset) {
  const int64_t line = b.SeekToLineBegining(offset);
  // The column is the byte distance from the line's start, from 1: offset 105 in a line that
  // starts at 100 gives column 6.
  return {line, int32_t(std::min<int64_t>(offset - line + 1, kMaxCol))};
}

struct Search {
  TTextBrowser& b;
  std::string text;  // folded as the lines are
  bool match_case, whole_word, backward;
  int64_t lo, hi;  // the range
};

// The first occurrence from `p` on that ends inside the range; false when none.
bool FindPos(Search& s, tViewPos p, tViewPos& found) {
  int64_t line = p.Line;
  int32_t from = std::max(p.Col, 1);
  while (line < s.hi || (line == s.hi && line < s.b.StreamSize())) {
    int64_t next = 0;
    const std::string shown = Fold(LineAt(s.b, line, &next), s.match_case);
    // A start column past the line's end finds nothing here, and the search goes on with the next
    // line.
    if (size_t(from - 1) <= shown.size()) {
      const size_t at = shown.find(s.text, size_t(from - 1));
      if (at != std::string::npos) {
        // The first match already ends past the range, so a later one would too. With the line at
        // 100, `at` 5 and a text of 3 bytes the match ends at 108; with `hi` 107 there is none.
        if (line + int64_t(at + s.text.size()) > s.hi) return false;
        found = {line, int32_t(at) + 1};
        return true;
      }
    }
    // The stream did not move on, so there is no further line; without this test the loop would
    // not end.
    if (next <= line) return false;
    line = next;
    // The start column holds for the first line only.
    from = 1;
  }
  return false;
}

// The last occurrence ending at or before `p` from the range's start on; false when none.
bool BackFindPos(Search& s, tViewPos p, tViewPos& found) {
  // Only the lower bound is tested in this function; the upper one is the start position the
  // caller gives.
  int64_t line = p.Line;
  int32_t upto = p.Col;
  for (;;) {
    const std::string shown = Fold(LineAt(s.b, line), s.match_case);
    const size_t end = size_t(std::clamp<int32_t>(upto, 0, int32_t(shown.size())));
    // Keeps the unsigned subtraction below from wrapping when the text is longer than the part of
    // the line searched.
    if (end >= s.text.size()) {
      // rfind limits where a match starts, so the length is taken off to limit where it ends: with
      // `end` 10 and a text of 3 the match starts at index 7 at most and covers columns 8 to 10.
      const size_t at = shown.rfind(s.text, end - s.text.size());
      // A match can lie before `lo` only in the line that holds `lo`; the test below then ends the
      // search.
      if (at != std::string::npos && line + int64_t(at) >= s.lo) {
        found = {line, int32_t(at) + 1};
        return true;
      }
    }
    if (line <= s.lo || line <= 0) return false;
    line = s.b.SeekToBackwardLine(line);
    upto = kMaxCol;
  }
}

// Reads the line afresh, unfolded. Both ends of the line count as blanks, so a word that fills the
// whole line is a whole word.
bool WholeWordAt(TTextBrowser& b, const tViewPos& p, size_t len) {
  const std::string shown = LineAt(b, p.Line);
  const size_t at = size_t(p.Col - 1);
  const uint8_t before = at == 0 ? ' ' : uint8_t(shown[at - 1]);
  const uint8_t after = at + len >= shown.size() ? ' ' : uint8_t(shown[at + len]);
  return !IsWordChar(before) && !IsWordChar(after);
}

// The search loop from `start`.
void Run(TTextBrowser& b, tViewPos start) {
  Search s{b, "", (b.SearchOptions & sfCaseSensitive) != 0, (b.SearchOptions & sfWholeWord) != 0,
           b.SearchDirection == sdBackward, 0, b.StreamSize()};
  // Filled in after the aggregate, because the folding depends on its match_case.
  s.text = Fold(b.SearchText, s.match_case);
  if (b.SearchScope == ssBlock) {
    s.lo = std::min(b.BlockStart, b.BlockEnd);
    s.hi = std::max(b.BlockStart, b.BlockEnd);
  }
  // A backward start before `lo` is still good when `lo` lies in the same line. With a block from
  // 105 in a line starting at 100, a start line of 100 is searched; a start line of 60 is refused.
  if (s.text.empty() || (!s.backward && start.Line >= s.hi) || (s.backward && start.Line < s.lo &&
                                                                AtOffset(b, s.lo).Line > start.Line)) {
    Say(kMsgNotFound);
    return;
  }
  tViewPos p = start, found;
  for (;;) {
    const bool hit = s.backward ? BackFindPos(s, p, found) : FindPos(s, p, found);
    if (!hit) {
      Say(kMsgNotFound);
      return;
    }
    if (!s.whole_word || WholeWordAt(b, found, s.text.size())) break;
    // A match that is no whole word is passed by one column, so overlapping ones are still tried.
    // Backward, the limit is the match's last column less one: found at column 5 with length 3 it
    // ends at 7, and the next must end at 6 or before.
    p = s.backward ? PrevPosInData(b, {found.Line, found.Col + int32_t(s.text.size()) - 1})
                   : NextPosInData(b, found);
  }
  const int32_t len = int32_t(s.text.size());
  b.FoundLine = found.Line;
  b.FoundColumn = int16_t(std::min(found.Col, int32_t(0x7FFF)));
  // Cut from the unfolded line, so it keeps the letter case of the text and not that of the
  // request.
  b.FoundText = LineAt(b, found.Line).substr(size_t(found.Col - 1), size_t(len));
  b.Highlight = true;
  int32_t dx = b.Delta.X;
  if (!b.Folded) {
    // Moves sideways only as far as the match needs. With Width 80 and `dx` 0, a match of 5 at
    // column 100 ends at 104, so `dx` becomes 24 and the match touches the right edge.
    if (found.Col - 1 < dx) dx = found.Col - 1;
    if (found.Col - 1 + len > dx + b.Width) dx = found.Col - 1 + len - b.Width;
  }
  b.ScrollToTop(dx, found.Line);
}
}  // namespace

tViewPos NextPosInData(TTextBrowser& b, tViewPos p) {
  int64_t next = 0;
  const std::string shown = LineAt(b, p.Line, &next);
  if (p.Col <= int32_t(shown.size()) && next > p.Line) return {p.Line, p.Col + 1};
  // No line follows: the column still grows, so a search that goes on from here finds nothing and
  // ends instead of trying the same place again.
  if (next <= p.Line) return {p.Line, p.Col + 1};
  return {next, 1};
}

tViewPos PrevPosInData(TTextBrowser& b, tViewPos p) {
  if (p.Col > 1) return {p.Line, p.Col - 1};
  if (p.Line <= 0) return {0, 0};
  const int64_t prev = b.SeekToBackwardLine(p.Line);
  return {prev, int32_t(LineAt(b, prev).size()) + 1};
}

void DoSearch(TTextBrowser& b) {
  tViewerFindRec rec{};
  // The record holds a length byte and up to 80 bytes of text; a longer search text is cut for the
  // dialog.
  const size_t len = std::min<size_t>(b.SearchText.size(), 80);
  rec.Text[0] = uint8_t(len);
  std::memcpy(rec.Text + 1, b.SearchText.data(), len);
  rec.Options = b.SearchOptions;
  rec.Direction = b.SearchDirection;
  rec.Scope = b.SearchScope;
  rec.Origin = b.SearchOrigin;
  // Cancel leaves the former search and its match as they were, so SearchAgain can still go on
  // from them. The resource must have been registered by RegisterViewerDialogs before this call.
  if (ExecDialog("FindDialog", &rec) == cellui::cmCancel) return;
  b.SearchText.assign(reinterpret_cast<const char*>(rec.Text + 1), rec.Text[0]);
  b.SearchOptions = rec.Options;
  b.SearchDirection = rec.Direction;
  b.SearchScope = rec.Scope;
  b.SearchOrigin = rec.Origin;
  const bool backward = b.SearchDirection == sdBackward;
  const int64_t lo = std::min(b.BlockStart, b.BlockEnd), hi = std::max(b.BlockStart, b.BlockEnd);
  tViewPos start;
  if (b.SearchScope == ssBlock) {
    if (!BlockShown(b)) {
      Say(kMsgNoBlock);
      return;
    }
    if (b.SearchOrigin == soFromStart) start = backward ? AtOffset(b, hi) : tViewPos{lo, 1};
    else start = backward ? AtOffset(b, std::min(b.Top(), hi)) : AtOffset(b, std::max(b.Top(), lo));
  } else if (b.SearchOrigin == soFromCursor) {
    start = FromShown(b, backward);
  } else {
    start = backward ? tViewPos{b.SeekToLineBegining(b.StreamSize()), kMaxCol} : tViewPos{0, 1};
  }
  // The old match is dropped before the search, so a failed one leaves no highlight and
  // SearchAgain then starts from the shown text.
  b.FoundText.clear();
  b.Highlight = false;
  Run(b, start);
}

void SearchAgain(TTextBrowser& b) {
  const bool backward = b.SearchDirection == sdBackward;
  if (b.SearchScope == ssBlock && !BlockShown(b)) {
    Say(kMsgNoBlock);
    return;
  }
  tViewPos start = FromShown(b, backward);
  if (b.SearchScope == ssBlock) {
    const int64_t lo = std::min(b.BlockStart, b.BlockEnd), hi = std::max(b.BlockStart, b.BlockEnd);
    if (backward && hi < b.Top()) start = AtOffset(b, hi);
    if (!backward && lo > b.Top()) start = {lo, 1};
  }
  // After a match the search goes on from it and not from the shown text. Forward, one column on:
  // "aa" in "aaa" is found at column 1, then at 2. If the view was scrolled below the match, a
  // forward search starts from the shown text.
  if (!b.FoundText.empty()) {
    const int32_t col = b.FoundColumn, len = int32_t(b.FoundText.size());
    if (!backward && start.Line <= b.FoundLine) start = {b.FoundLine, col + 1};
    if (backward && start.Line <= b.FoundLine) start = {b.FoundLine, col - 1 + len - 1};
  }
  Run(b, start);
}

void GotoLineNum(TTextBrowser& b) {
  int32_t n = 1;
  if (GoToLineDialog()(n) == cellui::cmCancel) return;
  n = std::max(n, 1);
  int64_t pos = 0;
  if (n > b.LastGotoLine / 2) pos = b.SeekOnly(b.LastGotoPos, n - b.LastGotoLine);
  else pos = b.SeekOnly(0, n - 1);
  // These two are a pair: the next call counts its lines from this offset.
  b.LastGotoLine = n;
  b.LastGotoPos = pos;
  b.ScrollToTop(b.Delta.X, pos >= b.StreamSize() ? b.LimitTop() : pos);
}

// ---- Windows --------------------------------------------------------------------------------

void default_CreateStreamViewWin(core::tEventCall& call) {
  auto* p = static_cast<tEvent_CreateStreamViewWin*>(call.Data);
  tRect r;
  if (cellui::Desktop() != nullptr) cellui::Desktop()->GetExtent(r);
  else r = tRect{{0, 0}, {80, 23}};
  // A dialog, so that Esc and Cancel end a modal run; it looks like a window.
  auto* w = new cellui::tDialog(r, "");
  w->Palette = 0;
  w->Flags |= cellui::wfMove | cellui::wfGrow | cellui::wfClose | cellui::wfZoom;
  cellui::tScrollBar* h = w->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
  cellui::tScrollBar* v = w->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  w->GetExtent(r);
  // Leaves the frame and the scroll bars on it free: the viewer gets the inside, one cell in on
  // each side.
  r.A.X += 1;
  r.A.Y += 1;
  r.B.X -= 1;
  r.B.Y -= 1;
  core::tStream* stream = p->Stream;
  // Nil in the event tells CreateTextWindowStm that the stream was taken over and must not be
  // freed there.
  p->Stream = nullptr;
  w->Insert(new TTextBrowser(r, h, v, stream));
  p->Window = w;
}

cellui::tWindow* CreateTextWindowStm(core::tStream* stream) {
  tEvent_CreateStreamViewWin rec{nullptr, stream};
  core::SendEventEx(core::GetAppEventList(), kEvCreateStreamViewWin, &rec,
                    core::Proc2EventHandler(&default_CreateStreamViewWin));
  // Frees the stream only if no handler took it and no window was made. In either case the caller
  // has given it up and must not use it after the call.
  if (rec.Stream != nullptr && rec.Window == nullptr) delete rec.Stream;
  return rec.Window;
}

void default_CreateFileViewWin(core::tEventCall& call) {
  auto* p = static_cast<tEvent_CreateFileViewWin*>(call.Data);
  if (p->FileName.empty()) return;
  const std::string full = p->FileName[0] == '/' ? p->FileName
                                                 : ExpandFileName(p->FileName, CurrentSysDirectory());
  bool exists = false;
  // The message is for a file known to be missing. When the check itself fails, the code goes on
  // and leaves it to ViewFile to meet the error.
  if (core::SFileExists(p->FileName, exists) && !exists) {
    cellui::MessageBoxSt(kMsgNoSuchFile + full, cellui::mfWarning | cellui::mfOKButton);
    return;
  }
  // The window is made over an empty stream; its viewer then reads the file itself, a page
  // at a time and with 64-bit offsets, so that a file of any size shows whole.
  cellui::tWindow* w = CreateTextWindowStm(new core::tRamStream(1, 1, 2048));
  if (w == nullptr) return;
  // Another handler of the stream event may have made a window whose current view is no text
  // viewer; that window is destroyed and none is returned.
  auto* b = dynamic_cast<TTextBrowser*>(w->Current);
  if (b == nullptr) {
    cellui::DestroyView(w);
    return;
  }
  // A file that is there but cannot be read: no window, and the error says why.
  core::Owned<cellui::tWindow> made(w);
  b->ViewFile(p->FileName);
  // Only after ViewFile has returned: if it throws, `made` still owns the window and frees it.
  made.release();
  w->SetTitle(full);
  p->Window = w;
}

cellui::tWindow* CreateTextWindow(const std::string& name) {
  tEvent_CreateFileViewWin rec{nullptr, name};
  core::SendEventEx(core::GetAppEventList(), kEvCreateFileViewWin, &rec,
                    core::Proc2EventHandler(&default_CreateFileViewWin));
  return rec.Window;
}

bool IsModalWindow() {
  cellui::tView* v = cellui::Desktop();
  bool modal = v != nullptr && v->GetState(cellui::sfModal);
  while (auto* g = dynamic_cast<cellui::tGroup*>(v)) {
    // Each group met overrides the one above it, so a plain group that is current inside a modal
    // dialog gives false. A missing desktop gives false as well.
    modal = g->GetState(cellui::sfModal);
    v = g->Current;
  }
  return modal;
}

void ShowWindow(cellui::tWindow* w, bool modal) {
  if (w == nullptr || cellui::Desktop() == nullptr) return;
  if (modal) {
    cellui::Desktop()->ExecView(w);
    // The window is gone after a modal run; callers must not touch it once ShowWindow returns.
    cellui::DestroyView(w);
  } else {
    cellui::Desktop()->Insert(w);
  }
}

using core::FileExists;

void ViewReportEx(const std::string& name, const tViewReportCallback& callback, void* context) {
  if (!FileExists(name)) return;
  cellui::tWindow* w = CreateTextWindow(name);
  if (w == nullptr) return;
  // Either slash ends the folder part; a name without one is shown whole, as npos turns into 0.
  const size_t slash = name.find_last_of("/\\");
  w->SetTitle("Просмотр отчета \"" + name.substr(slash == std::string::npos ? 0 : slash + 1) +
              "\"");
  // Must come before ShowWindow, which in a modal run returns only after the window has been
  // freed. For a missing file or without a window the callback is not called, and
  // ViewTemporaryReport relies on that.
  if (callback) callback(name, w, context);
  ShowWindow(w, IsModalWindow());
}

void ViewReport(const std::string& name) { ViewReportEx(name, nullptr, nullptr); }

namespace {

void DropFile(const std::string& name) {
  if (!name.empty()) platform::GetEnv().DeleteFile(core::OsFileName(name));
}

// Deletes the file when the window it watches closes.
class tDropOnClose : public core::tSObject {
 public:
  tDropOnClose(core::tSObject* window, std::string file) : file_(std::move(file)) {
    // Nothing else keeps a pointer to this object: the window's close event makes it close itself,
    // and its destructor then deletes the file.
    core::InstallEventHandler(window, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  }
  ~tDropOnClose() override { DropFile(file_); }

 private:
  std::string file_;
};

}  // namespace

void ViewTemporaryReport(const std::string& name) {
  bool shown = false;
  ViewReportEx(name, [&](const std::string&, cellui::tWindow* w, void*) {
    new tDropOnClose(w, name);
    shown = true;
  }, nullptr);
  // The callback never ran, so no object watches a window and the file has to be deleted here.
  if (!shown) DropFile(name);
}

cellui::tWindow* FileBrowseEx(const std::string& name, bool to_end, bool modal) {
  CheckPathInDBDir(name);
  if (!FileExists(name)) return nullptr;
  cellui::tWindow* w = CreateTextWindow(name);
  if (w == nullptr) return nullptr;
  if (to_end) {
    // Sent before the window is shown, since a modal run would not return until it is closed. The
    // order matters: to the end first, then a page back from there.
    cellui::Message(w, cellui::evCommand, cmTextEnd, 0);
    cellui::Message(w, cellui::evCommand, cmPageUp, 0);
  }
  ShowWindow(w, modal);
  return modal ? nullptr : w;
}

cellui::tWindow* FileBrowse(const std::string& name, bool to_end) {
  return FileBrowseEx(name, to_end, IsModalWindow());
}

cellui::tWindow* FileBrowseAutoEx(const std::string& name, bool modal) {
  return FileBrowseEx(name, false, modal);
}

cellui::tWindow* FileBrowseAuto(const std::string& name) { return FileBrowse(name, false); }

// ---- The search dialog ----------------------------------------------------------------------

void RegisterViewerDialogs() {
  auto* d = new cellui::tDialog(tRect{{0, 0}, {56, 17}}, "Поиск");
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  // The limit of 80 matches the text field of tViewerFindRec, whose fields follow the order in
  // which the data controls are inserted: text, options, direction, scope, origin.
  auto* in = new cellui::tInputLine(tRect{{3, 3}, {50, 4}}, 80);
  d->Insert(in);
  d->Insert(new cellui::tLabel(tRect{{2, 2}, {22, 3}}, "~Т~екст для поиска", in));
  d->Insert(new cellui::tHistory(tRect{{50, 3}, {53, 4}}, kFindHistory, in));
  // The boxes' order gives the option bits: the first is sfCaseSensitive (1), the second
  // sfWholeWord (2), both together 3.
  auto* options = new cellui::tCheckBoxes(
      tRect{{3, 6}, {40, 8}}, cellui::NewSItem("прописные-строчные ~р~азличать",
                                               cellui::NewSItem("искать как отдельное ~с~лово", nullptr)));
  d->Insert(options);
  d->Insert(new cellui::tLabel(tRect{{2, 5}, {16, 6}}, "Опции поиска", options));
  // In each group the first choice is 0 and the second 1, as in the sd, ss and so constants. The
  // order of the groups is that of the record's words and must change only together with it.
  struct Group {
    int16_t x, y;
    const char* label;
    const char* a;
    const char* b;
  } groups[] = {{41, 6, "Направление", "~в~перед", "~н~азад"},
                {3, 10, "Область поиска", "весь ~т~екст", "выделенный ~б~лок"},
                {28, 10, "Откуда искать", "от ~к~урсора", "от начала ~о~бласти"}};
  for (const Group& g : groups) {
    // The group at column 41 has 15 columns left in a dialog 56 wide, so it gets 12; the other two
    // take 24 each, 3 to 27 and 28 to 52.
    const int16_t w = g.x == 41 ? 12 : 24;
    auto* r = new cellui::tRadioButtons(tRect{{g.x, g.y}, {int16_t(g.x + w), int16_t(g.y + 2)}},
                                        cellui::NewSItem(g.a, cellui::NewSItem(g.b, nullptr)));
    d->Insert(r);
    // As wide as its text, so that no label reaches the frame.
    const int16_t label_end = int16_t(g.x + int(std::string_view(g.label).size()) + 1);
    d->Insert(new cellui::tLabel(tRect{{int16_t(g.x - 1), int16_t(g.y - 1)}, {label_end, g.y}},
                                 g.label, r));
  }
  d->Insert(new cellui::tButton(tRect{{8, 14}, {20, 16}}, "Принять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(tRect{{22, 14}, {34, 16}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  d->Insert(new cellui::tButton(tRect{{36, 14}, {48, 16}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  d->SelectNext(false);
  // The dialog serves only as the model for the resource: it is destroyed on return, also when the
  // registration throws.
  std::unique_ptr<cellui::tView, void (*)(cellui::tView*)> keep(d, cellui::DestroyView);
  core::RegisterObjectResource("FindDialog", d);
}

}  // namespace dialogs
