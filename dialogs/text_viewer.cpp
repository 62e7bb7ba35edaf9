// The text viewer. Stored form, after the scroller's, a versioned block of version 1:
//   block start, block end (4 each), state flags (1), search string (length byte and 80),
//   options, direction, scope, origin (2 each), folded (1), file name (length byte and text).
// The older unversioned layout holds the same fields; its file name follows a byte 254.
#include "dialogs/text_viewer.h"

#include <algorithm>
#include <cstring>

#include "core/app_hooks.h"
#include "core/case_tables.h"
#include "core/code_pages.h"
#include "core/file_open.h"
#include "core/file_streams.h"
#include "core/memory_stream.h"
#include "core/object_stream_format.h"
#include "dialogs/editor.h"
#include "dialogs/viewer_search.h"
#include "core/word_wrap.h"

namespace dialogs {

VT_DEFINE_CLASS(TTextBrowser, cellui::tScroller, 2370)

namespace {
constexpr int32_t kChunk = 258;
constexpr uint8_t kLF = 10, kCR = 13;
constexpr uint8_t kNoVersionName = 254;
constexpr uint16_t kHelpBrowser = 1300;
constexpr uint8_t kRightButton = 2, kMiddleButton = 4;

// The text with the first occurrence of the letter, whatever its case, between tildes.
std::string HotLetter(std::string_view text, char letter) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    if (core::UpCase(out[i]) != core::UpCase(letter)) continue;
    out.insert(i + 1, "~");
    out.insert(i, "~");
    break;
  }
  return out;
}

// An empty stream standing for the device that reads nothing.
core::tStream* NulStream() { return new core::tRamStream(1, 1, 2048); }

std::string ReadName(core::tStream& s) {
  std::string text(s.ReadU8(), '\0');
  if (!text.empty()) s.Read(text.data(), uint16_t(text.size()));
  return text;
}

struct LockScope {
  cellui::tView* v;
  explicit LockScope(cellui::tView* view) : v(view) { v->Lock(); }
  ~LockScope() { v->Unlock(); }
};
}  // namespace

TTextBrowser::TTextBrowser() { Init(); }

void TTextBrowser::Init() {
  new cellui::tLocalMenuMaker(this);
  core::InstallEventHandler(this, cellui::kEvBuildLocalMenu,
                            core::tEventHandler::Of<&TTextBrowser::BuildMenuHandler>(this));
}

TTextBrowser::TTextBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                           cellui::tScrollBar* v_bar, core::tStream* stream)
    : tScroller(bounds, h_bar, v_bar), stream_(stream) {
  if (stream == nullptr)
    throw core::EError("Ошибка инициализации листалки текста: некорректный поток", true);
  GrowMode = 12;
  HelpCtx = kHelpBrowser;
  Init();
  SetLimitBrowser();
}

TTextBrowser* TTextBrowser::OpenFile(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                                     cellui::tScrollBar* v_bar, std::string_view file_name) {
  auto* b = new TTextBrowser(bounds, h_bar, v_bar, NulStream());
  b->FileName = std::string(file_name);
  b->OpenNamed();
  return b;
}

TTextBrowser::~TTextBrowser() = default;

void TTextBrowser::OpenNamed() {
  stream_.reset();
  if (!FileName.empty()) {
    try {
      stream_ = std::make_unique<core::tDosStream>(FileName, core::kOpenReadShareAll);
    } catch (const std::exception&) {
      stream_.reset();
    }
  }
  if (!stream_) {
    FileName = "NUL";
    stream_.reset(NulStream());
  }
  Delta = {0, 0};
  SetLimitBrowser();
}

int32_t TTextBrowser::StreamSize() { return stream_ ? stream_->GetSize() : 0; }

// ---- Scanning -----------------------------------------------------------------------------

int32_t TTextBrowser::SeekToForwardLine(int32_t pos) {
  const int32_t size = StreamSize();
  char buf[kChunk];
  while (pos < size) {
    const int32_t n = std::min(kChunk, size - pos);
    stream_->Seek(pos);
    stream_->Read(buf, uint16_t(n));
    if (const void* lf = std::memchr(buf, kLF, size_t(n)))
      return pos + int32_t(static_cast<const char*>(lf) - buf) + 1;
    pos += n;
  }
  return size;
}

// The position after the last LF found below `limit`, or 0.
static int32_t AfterLastLF(core::tStream& s, int32_t limit) {
  char buf[kChunk];
  while (limit > 0) {
    const int32_t from = std::max(0, limit - kChunk);
    const int32_t n = limit - from;
    s.Seek(from);
    s.Read(buf, uint16_t(n));
    for (int32_t i = n - 1; i >= 0; --i)
      if (uint8_t(buf[i]) == kLF) return from + i + 1;
    limit = from;
  }
  return 0;
}

int32_t TTextBrowser::SeekToBackwardLine(int32_t pos) {
  pos = std::min(pos, StreamSize());
  // The LF just before a line start belongs to the line it ends.
  return pos <= 1 ? 0 : AfterLastLF(*stream_, pos - 1);
}

int32_t TTextBrowser::SeekToLineBegining(int32_t pos) {
  pos = std::min(pos, StreamSize());
  return pos <= 0 ? 0 : AfterLastLF(*stream_, pos);
}

bool TTextBrowser::ReadNotFilteredLine(std::string& text) {
  text.clear();
  const int32_t start = stream_->GetPos();
  const int32_t next = SeekToForwardLine(start);
  const bool ended = next > start && next <= StreamSize() &&
                     [&] {
                       char c = 0;
                       stream_->Seek(next - 1);
                       stream_->Read(&c, 1);
                       return uint8_t(c) == kLF;
                     }();
  int32_t len = next - start - (ended ? 1 : 0);
  text.resize(size_t(len));
  if (len > 0) {
    stream_->Seek(start);
    for (int32_t done = 0; done < len;) {
      const int32_t n = std::min<int32_t>(len - done, 0xFFF0);
      stream_->Read(text.data() + done, uint16_t(n));
      done += n;
    }
  }
  if (ended && !text.empty() && uint8_t(text.back()) == kCR) text.pop_back();
  stream_->Seek(next);
  return ended;
}

std::string TTextBrowser::DeTab(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t') out.append(8, ' ');
    else out.push_back(c);
  }
  return out;
}

bool TTextBrowser::ReadLine(std::string& text) {
  std::string raw, filtered;
  const bool ended = ReadNotFilteredLine(raw);
  Filter(raw, filtered);
  text = DeTab(filtered);
  return ended;
}

int TTextBrowser::ReadFixLine(std::string& text, int width) {
  width = std::max(width, 1);
  const int32_t start = stream_->GetPos();
  const int32_t size = StreamSize();
  // Only the part of the line the piece can need is read, so that a piece costs its own
  // width whatever the line's length: the window grows until the word around the fold is
  // whole (a word running on more than kWordSlack columns is divided as if it ended there).
  constexpr int kWordSlack = 256;
  std::string raw, filtered, shown;
  int32_t next = start;
  bool whole = false;
  for (int64_t budget = std::max(kChunk, 2 * width + 64);; budget *= 2) {
    const int32_t n = int32_t(std::max<int64_t>(0, std::min<int64_t>(budget, size - start)));
    raw.resize(size_t(n));
    stream_->Seek(start);
    for (int32_t done = 0; done < n;) {
      const int32_t part = std::min<int32_t>(n - done, 0xFFF0);
      stream_->Read(raw.data() + done, uint16_t(part));
      done += part;
    }
    if (const void* lf = std::memchr(raw.data(), kLF, raw.size())) {
      raw.resize(size_t(static_cast<const char*>(lf) - raw.data()));
      next = start + int32_t(raw.size()) + 1;
      if (!raw.empty() && uint8_t(raw.back()) == kCR) raw.pop_back();
      whole = true;
    } else {
      next = start + n;
      whole = start + n >= size;
    }
    Filter(raw, filtered);
    shown = DeTab(filtered);
    if (whole || shown.size() >= size_t(width) + kWordSlack ||
        (shown.size() > size_t(width) && shown.find(' ', size_t(width)) != std::string::npos))
      break;
  }
  if (int(shown.size()) <= width && whole) {
    text = shown;
    stream_->Seek(next);
    return int(text.size());
  }
  const int cut = std::clamp(core::DivString(shown, width), 1, width);
  text = shown.substr(0, size_t(cut));
  if (core::NeedDivStr(shown, cut, width)) text += '-';
  // The raw bytes whose shown form covers the piece; the blank the line broke at goes too.
  size_t wanted = size_t(cut);
  if (wanted < shown.size() && shown[wanted] == ' ') ++wanted;
  size_t used = 0;
  if (filtered == raw) {
    for (size_t w = 0; used < raw.size() && w < wanted; ++used) w += raw[used] == '\t' ? 8 : 1;
  } else {
    // Through the filter: the shortest raw prefix whose shown form reaches the break.
    size_t lo = 1, hi = raw.size();
    std::string part;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      Filter(std::string_view(raw).substr(0, mid), part);
      if (DeTab(part).size() >= wanted) hi = mid;
      else lo = mid + 1;
    }
    used = lo;
  }
  used = std::max<size_t>(used, 1);
  stream_->Seek(std::min(start + int32_t(used), next));
  return int(text.size());
}

int32_t TTextBrowser::SeekOnly(int32_t pos, int32_t lines) {
  for (; lines > 0; --lines) pos = SeekToForwardLine(pos);
  for (; lines < 0 && pos > 0; ++lines) pos = SeekToBackwardLine(pos);
  return pos;
}

int32_t TTextBrowser::PieceHolding(int32_t byte, int width) {
  PieceCache& c = pieces_;
  const int32_t size = StreamSize();
  bool usable = c.width == width && c.stream == stream_.get() && c.size == size &&
                !c.starts.empty() && byte >= c.starts.front();
  if (usable && byte >= c.reach) {
    // Further on the same line only when no line end lies between.
    usable = !c.line_done && [&] {
      char buf[kChunk];
      for (int32_t p = c.reach; p < byte;) {
        const int32_t n = std::min(kChunk, byte - p);
        stream_->Seek(p);
        stream_->Read(buf, uint16_t(n));
        if (std::memchr(buf, kLF, size_t(n)) != nullptr) return false;
        p += n;
      }
      return true;
    }();
  }
  if (!usable) {
    c = PieceCache{};
    c.width = width;
    c.stream = stream_.get();
    c.size = size;
    c.reach = SeekToLineBegining(std::min(byte, size));
  }
  // Pieces are only found reading from the line's start; those read are kept, so moving to
  // and fro inside one long line reads each part of it about once.
  std::string piece;
  while (!c.line_done && (c.starts.empty() || c.reach <= byte)) {
    stream_->Seek(c.reach);
    ReadFixLine(piece, width);
    const int32_t next = stream_->GetPos();
    c.starts.push_back(c.reach);
    if (next <= c.reach) {
      c.line_done = true;
      break;
    }
    c.reach = next;
    c.line_done = next >= size || [&] {
      char last = 0;
      stream_->Seek(next - 1);
      stream_->Read(&last, 1);
      return uint8_t(last) == kLF;
    }();
  }
  auto it = std::upper_bound(c.starts.begin(), c.starts.end(), byte);
  return it == c.starts.begin() ? c.starts.front() : *(it - 1);
}

int32_t TTextBrowser::PieceBack(int32_t pos, int width) {
  return pos <= 1 ? 0 : PieceHolding(pos - 1, width);
}

int32_t TTextBrowser::SeekFixOnly(int32_t pos, int32_t lines, int width) {
  const int32_t size = StreamSize();
  std::string piece;
  for (; lines > 0 && pos < size; --lines) {
    stream_->Seek(pos);
    ReadFixLine(piece, width);
    pos = stream_->GetPos();
  }
  for (; lines < 0 && pos > 0; ++lines) pos = PieceBack(pos, width);
  return pos;
}

int32_t TTextBrowser::GetAbsCoord(int32_t pos, int32_t lines, bool folded) {
  return folded ? SeekFixOnly(pos, lines, Width) : SeekOnly(pos, lines);
}

int32_t TTextBrowser::TopOfLine(int32_t pos) {
  if (!Folded) return SeekToLineBegining(pos);
  const int32_t size = StreamSize();
  if (pos <= 0 || size == 0) return 0;
  if (pos >= size) {
    // At the end: after a final line end nothing follows, else the last piece.
    char last = 0;
    stream_->Seek(size - 1);
    stream_->Read(&last, 1);
    if (uint8_t(last) == kLF) return size;
    pos = size - 1;
  }
  return PieceHolding(pos, Width);
}

// ---- Limits and movement --------------------------------------------------------------------

void TTextBrowser::SetLimitBrowser() {
  const int32_t size = StreamSize();
  BlockStart = std::clamp(BlockStart, 0, size);
  BlockEnd = std::clamp(BlockEnd, 0, size);
  if (BlockStart == BlockEnd) Flags &= uint8_t(~(bfBlockShown | bfAnchor | bfExtending));
  const int32_t width = Folded ? Width : std::max<int32_t>(Limit.X, 1);
  const int32_t y = GetAbsCoord(size, -std::max<int32_t>(Height, 1), Folded);
  SetLimit(width, y);
}

void TTextBrowser::SetLimit(int32_t x, int32_t y) {
  Limit = {x, y};
  Delta.X = std::clamp(Delta.X, 0, std::max(0, x - Width));
  Delta.Y = std::clamp(Delta.Y, 0, std::max(0, y));
  LockScope lock(this);
  if (HScrollBar) HScrollBar->SetParams(Delta.X, 0, std::max(0, x - Width), Width - 1, 1);
  if (VScrollBar) VScrollBar->SetParams(Delta.Y, 0, y, Height, 1);
}

void TTextBrowser::ScrollTo(int32_t x, int32_t y) {
  Delta.X = std::clamp(x, 0, std::max(0, Limit.X - Width));
  Delta.Y = std::clamp(y, 0, std::max(0, Limit.Y));
  Refresh();
}

void TTextBrowser::Refresh() {
  LockScope lock(this);
  if (HScrollBar) HScrollBar->SetParams(Delta.X, 0, std::max(0, Limit.X - Width), Width - 1, 1);
  if (VScrollBar) VScrollBar->SetParams(Delta.Y, 0, Limit.Y, Height, 1);
  DrawView();
}

void TTextBrowser::SetSelect(int32_t from, int32_t to) {
  if (Flags & bfMarking) Flags |= bfExtending | bfAnchor;
  if ((Flags & bfExtending) == 0) {
    Flags &= uint8_t(~bfAnchor);
    return;
  }
  if ((Flags & bfBlockShown) == 0 || (Flags & bfAnchor) == 0) {
    Flags |= bfBlockShown | bfAnchor;
    BlockStart = from;
  }
  BlockEnd = to;
}

void TTextBrowser::ScrollToLine(int32_t count) {
  const int32_t old = Delta.Y;
  const int32_t to = GetAbsCoord(old, count, Folded);
  SetSelect(old, to);
  Delta.Y = std::min(to, Limit.Y);
}

void TTextBrowser::ScrollToPos(int32_t offset) {
  offset = std::clamp(offset, 0, StreamSize());
  SetSelect(Delta.Y, offset);
  Delta.Y = std::min(TopOfLine(offset), Limit.Y);
}

void TTextBrowser::ChangeBounds(const cellui::tRect& bounds) {
  SetBounds(bounds);
  SetLimitBrowser();
  Delta.Y = std::min(TopOfLine(Delta.Y), Limit.Y);
  Refresh();
}

// ---- Drawing and events ---------------------------------------------------------------------

void TTextBrowser::Draw() {
  const uint8_t normal = uint8_t(GetColor(1));
  const uint8_t block = uint8_t(GetColor(2));
  const uint8_t found = uint8_t(GetColor(5));
  const int32_t size = StreamSize();
  if (Highlight && !FoundText.empty()) Delta.Y = std::clamp(FoundLine, 0, std::max(Limit.Y, 0));
  const int32_t lo = std::min(BlockStart, BlockEnd), hi = std::max(BlockStart, BlockEnd);
  std::vector<uint16_t> cells(size_t(std::max<int16_t>(Width, 1)));
  int32_t pos = Delta.Y;
  // The shown column the row starts at, on the found line (folded pieces start further on).
  int32_t line_column = -1;
  std::string line;
  for (int y = 0; y < Height; ++y) {
    const bool has = pos < size;
    const bool in_block = has && (Flags & bfBlockShown) && pos >= lo && pos < hi;
    const uint8_t attr = in_block ? block : normal;
    cellui::MoveChar(cells.data(), ' ', attr, Width);
    int32_t first_column = Delta.X;
    if (has) {
      if (Highlight && !FoundText.empty()) {
        if (pos == FoundLine) line_column = 0;
        else if (Folded && line_column >= 0 && pos > FoundLine) line_column = ShownWidth(FoundLine, pos);
        else line_column = -1;
      }
      stream_->Seek(pos);
      if (Folded) {
        ReadFixLine(line, Width);
        cellui::MoveStr(cells.data(), std::string_view(line).substr(0, size_t(Width)), attr);
        first_column = line_column;
      } else {
        ReadLine(line);
        if (int32_t(line.size()) > Limit.X) Limit.X = int32_t(line.size());
        if (int32_t(line.size()) > Delta.X)
          cellui::MoveStr(cells.data(),
                          std::string_view(line).substr(size_t(Delta.X), size_t(Width)), attr);
        if (line_column != 0) line_column = -1;
      }
      const int32_t next = stream_->GetPos();
      if (line_column >= 0) {
        // The part of the match on this row.
        const int32_t from = FoundColumn - 1 - first_column;
        const int32_t shown = Folded ? int32_t(line.size()) - (!line.empty() && line.back() == '-' && next < size ? 1 : 0)
                                     : Width;
        for (int32_t i = 0; i < int32_t(FoundText.size()); ++i) {
          const int32_t x = from + i;
          if (x >= 0 && x < std::min<int32_t>(Width, shown))
            cells[size_t(x)] = uint16_t(uint8_t(cells[size_t(x)] & 0xFF) | found << 8);
        }
        // An unfolded line ends the match's rows.
        if (!Folded) line_column = -1;
      }
      pos = next;
    }
    WriteLine(0, y, Width, 1, cells.data());
  }
  Bottom = pos;
}

int32_t TTextBrowser::ShownWidth(int32_t from, int32_t to) {
  std::string raw(size_t(std::max(0, to - from)), '\0');
  stream_->Seek(from);
  for (int32_t done = 0; done < int32_t(raw.size());) {
    const int32_t n = std::min<int32_t>(int32_t(raw.size()) - done, 0xFFF0);
    stream_->Read(raw.data() + done, uint16_t(n));
    done += n;
  }
  std::string filtered;
  Filter(raw, filtered);
  return int32_t(DeTab(filtered).size());
}

int32_t TTextBrowser::ShowLineNumber(int32_t number) {
  number = std::max(number, 1);
  const int32_t size = StreamSize();
  int32_t line = 1, pos = 0;
  if (number > LastGotoLine / 2 && LastGotoPos < size) {
    line = LastGotoLine;
    pos = LastGotoPos;
  }
  for (; line < number && pos < size; ++line) pos = SeekToForwardLine(pos);
  for (; line > number && pos > 0; --line) pos = SeekToBackwardLine(pos);
  if (pos >= size && size > 0) {
    // Past the last line: the last screen shows, and the last line really reached is
    // remembered so that the next count from here stays true.
    pos = SeekToBackwardLine(size);
    LastGotoLine = std::max(1, line - 1);
    LastGotoPos = pos;
    Delta.Y = Limit.Y;
  } else {
    LastGotoLine = line;
    LastGotoPos = pos;
    Delta.Y = std::min(Folded ? TopOfLine(pos) : pos, Limit.Y);
  }
  Refresh();
  return pos;
}

int32_t TTextBrowser::LineAtRow(int row) { return GetAbsCoord(Delta.Y, std::max(row, 0), Folded); }

void TTextBrowser::ConvertMouse(cellui::TEvent& e) {
  if (e.Buttons & kRightButton) return;  // the local menu's
  SetCapture();
  struct Release {
    cellui::tView* v;
    ~Release() { v->ReleaseCapture(); }
  } release{this};
  if (e.Buttons & kMiddleButton) {
    while (MouseEvent(e, cellui::evMouseMove | cellui::evMouseAuto)) {
    }
    Flags ^= bfBlockShown;
    Refresh();
    ClearEvent(e);
    return;
  }
  cellui::tPoint p;
  MakeLocal(cellui::tPoint{int16_t(e.X), int16_t(e.Y)}, p);
  if (e.Double) {
    const int32_t at = LineAtRow(p.Y);
    Flags |= bfBlockShown | bfExtending | bfAnchor;
    BlockStart = BlockEnd = at;
  } else {
    Flags &= uint8_t(~bfExtending);
  }
  Refresh();
  while (MouseEvent(e, cellui::evMouseMove | cellui::evMouseAuto)) {
    if ((Flags & bfExtending) == 0) continue;
    MakeLocal(cellui::tPoint{int16_t(e.X), int16_t(e.Y)}, p);
    if (p.X < 0) ScrollTo(Delta.X - 1, Delta.Y);
    else if (p.X >= Width) ScrollTo(Delta.X + 1, Delta.Y);
    int row = p.Y;
    if (p.Y < 0) {
      ScrollToLine(-1);
      row = 0;
    } else if (p.Y >= Height) {
      ScrollToLine(1);
      row = Height - 1;
    }
    // The pointed line stays inside the block: past it when the block runs forward.
    const int32_t at = LineAtRow(row);
    BlockEnd = at >= BlockStart ? GetAbsCoord(at, 1, Folded) : at;
    Refresh();
  }
  ClearEvent(e);
}

cellui::TMenuItem* TTextBrowser::BuildMenuStep(cellui::TMenuItem* menu) {
  using cellui::NewItem;
  using cellui::NewLine;
  using cellui::NewMenu;
  using cellui::NewSubMenu;
  cellui::TMenuItem* tail = NewItem("Перенос", Folded ? "есть" : " нет", 0, cmBrowserFold, 542, menu);
  tail = NewLine(tail);
  tail = NewItem("Предварительный просмотр", "", 0, cmPreview, 0, tail);
  if (ExportTargetChooser()) tail = NewItem("Печать", "Ctrl+Ins", 0, cmExportText, 603, tail);
  tail = NewLine(tail);
  cellui::TMenuItem* block = NewItem(
      "Начать выделение", "Ctrl+K+B", 0, cmStartSelect, 512,
      NewItem("Закончить выделение", "Ctrl+K+K", 0, cmBrowserEndBlock, 513,
              NewItem("Погасить блок", "Ctrl+K+H", 0, cmHideSelect, 514,
                      NewItem("Копирование блока", "Ctrl+Ins", 0, cmExportText, 515,
                              NewItem("Копировать в буфер обмена Windows", "Ctrl+C", 0,
                                      cellui::cmWinCopy, 0, nullptr)))));
  tail = NewSubMenu(HotLetter("Работа с блоками", core::OemChar(u8"б")), 553, NewMenu(block),
                    tail);
  cellui::TMenuItem* search =
      NewItem(HotLetter("Начать поиск...", core::OemChar(u8"Н")), "Ctrl+Q+F", 0, cmFind, 508,
              NewItem(HotLetter("Продолжить поиск", core::OemChar(u8"и")), "Ctrl+L  ", 0x000C,
                      cmSearchAgain, 509,
                      NewItem("Перейти на строку номер ...", "Ctrl+Q+G", 0, cmGoToLine, 510, nullptr)));
  return NewSubMenu(HotLetter("Поиск", core::OemChar(u8"П")), 470, NewMenu(search), tail);
}

void TTextBrowser::BuildMenuHandler(core::tEventCall& call) {
  auto** items = static_cast<cellui::TMenuItem**>(call.Data);
  *items = BuildMenuStep(*items);
  core::PassEvent(call);
}

void TTextBrowser::DispatchById(core::tMessage& m) {
  if (m.MessageId != core::kMsgGetImportName || m.Extra == nullptr) {
    tScroller::DispatchById(m);
    return;
  }
  std::string name;
  if (auto* w = dynamic_cast<cellui::tWindow*>(Owner)) name = w->GetTitle(255);
  name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
  name = core::UpperCase(name).substr(0, 255);
  auto* out = static_cast<uint8_t*>(m.Extra);
  out[0] = uint8_t(name.size());
  std::memcpy(out + 1, name.data(), name.size());
  ClearMessage(m);
}

void TTextBrowser::HandleEvent(cellui::TEvent& e) {
  tView::HandleEvent(e);
  if (e.What == cellui::evMouseDown) {
    ConvertMouse(e);
    return;
  }
  if (e.What == cellui::evKeyDown) {
    Flags = (e.ShiftState & cellui::kbShift) ? uint8_t(Flags | bfExtending)
                                              : uint8_t(Flags & ~bfExtending);
    uint16_t cmd = 0;
    switch (e.KeyCode) {
      case 0x4800: cmd = cmLineUp; break;
      case 0x5000: cmd = cmLineDown; break;
      case 0x4900: cmd = cmPageUp; break;
      case 0x5100: cmd = cmPageDown; break;
      case 0x8400: case 0x7700: cmd = cmTextStart; break;
      case 0x7600: case 0x7500: cmd = cmTextEnd; break;
      case 0x4B00:
        ScrollTo(Delta.X - 1, Delta.Y);
        ClearEvent(e);
        return;
      case 0x4D00:
        ScrollTo(Delta.X + 1, Delta.Y);
        ClearEvent(e);
        return;
      default: {
        const uint8_t ch = uint8_t(e.KeyCode & 0xFF);
        if (ch >= '1' && ch <= '5' && (e.ShiftState & cellui::kbCtrl)) {
          e = cellui::TEvent{};
          e.What = cellui::evCommand;
          e.Command = cmBrowserSetBookmark;
          e.Info = uintptr_t(ch - '0');
        }
      }
    }
    if (cmd != 0) {
      e.What = cellui::evCommand;
      e.Command = cmd;
      e.Info = 0;
    }
  }
  if (e.What == cellui::evBroadcast && e.Command == cellui::cmScrollBarChanged &&
      VScrollBar != nullptr && e.Info == uintptr_t(VScrollBar)) {
    const int32_t v = VScrollBar->Value;
    if (v != Delta.Y) {
      Delta.Y = std::min(v > Delta.Y ? SeekToForwardLine(v) : SeekToLineBegining(v), Limit.Y);
      if (v == Limit.Y) Delta.Y = Limit.Y;
      Flags &= uint8_t(~bfExtending);
      Refresh();
    }
    return;
  }
  if (e.What == cellui::evBroadcast && e.Command == cellui::cmScrollBarChanged &&
      HScrollBar != nullptr && e.Info == uintptr_t(HScrollBar)) {
    if (HScrollBar->Value != Delta.X) {
      Delta.X = HScrollBar->Value;
      DrawView();
    }
    return;
  }
  if (e.What != cellui::evCommand) return;
  const int32_t n = int32_t(e.Info);
  switch (e.Command) {
    case cmLineUp: ScrollToLine(-1); break;
    case cmLineDown: ScrollToLine(1); break;
    case cmPageUp: ScrollToLine(-(Height - 1)); break;
    case cmPageDown: ScrollToLine(Height - 1); break;
    case cmTextStart: ScrollToPos(0); break;
    case cmTextEnd: ScrollToPos(StreamSize()); Delta.Y = Limit.Y; break;
    case cmStartSelect:
      Flags |= bfMarking | bfBlockShown | bfAnchor;
      BlockStart = BlockEnd = Delta.Y;
      break;
    case cmHideSelect: Flags ^= bfBlockShown; break;
    case cmBrowserEndBlock: Flags &= uint8_t(~(bfMarking | bfExtending)); break;
    case cmBrowserSetBookmark:
      if (n >= 1 && n <= 5) Bookmarks[n - 1] = Delta.Y;
      break;
    case cmBrowserGoBookmark:
      if (n >= 1 && n <= 5 && Bookmarks[n - 1] > 0) Delta.Y = std::min(Bookmarks[n - 1], Limit.Y);
      break;
    case cmBrowserFold:
      Folded = !Folded;
      Delta.X = 0;
      Delta.Y = TopOfLine(Delta.Y);
      SetLimitBrowser();
      break;
    case cmFind:
    case cmSearchAgain:
    case cmGoToLine: {
      const uint16_t command = e.Command;
      ClearEvent(e);
      if (command == cmFind) DoSearch(*this);
      else if (command == cmSearchAgain) SearchAgain(*this);
      else GotoLineNum(*this);
      return;
    }
    default: return;
  }
  Refresh();
  Highlight = false;
  ClearEvent(e);
}

// ---- Storage ------------------------------------------------------------------------------

void TTextBrowser::Store(core::tStream& s) {
  tScroller::Store(s);
  const int32_t start = core::PrepareDataWrite(s);
  s.WriteI32(BlockStart);
  s.WriteI32(BlockEnd);
  s.WriteU8(Flags);
  uint8_t search[81] = {};
  const size_t len = std::min<size_t>(SearchText.size(), 80);
  search[0] = uint8_t(len);
  std::memcpy(search + 1, SearchText.data(), len);
  s.Write(search, 81);
  s.WriteU16(SearchOptions);
  s.WriteU16(SearchDirection);
  s.WriteU16(SearchScope);
  s.WriteU16(SearchOrigin);
  s.WriteU8(Folded ? 1 : 0);
  s.WriteStr(std::string_view(FileName));
  core::CommitDataWrite(s, start, 1);
}

void TTextBrowser::Load(core::tStream& s) {
  tScroller::Load(s);
  core::tVersionRec v;
  core::ReadVersion(s, v);
  const bool old = v.Version == core::stream_format::kNoVersion;
  if (old || v.Version == 1) {
    BlockStart = s.ReadI32();
    BlockEnd = s.ReadI32();
    Flags = s.ReadU8();
    uint8_t search[81];
    s.Read(search, 81);
    if (search[0] > 80) s.RaiseException(core::stReadError, 0);
    SearchText.assign(reinterpret_cast<const char*>(search + 1), search[0]);
    SearchOptions = s.ReadU16();
    SearchDirection = s.ReadU16();
    SearchScope = s.ReadU16();
    SearchOrigin = s.ReadU16();
    Folded = s.ReadU8() != 0;
    FileName.clear();
    if (!old) {
      FileName = ReadName(s);
    } else if (s.GetPos() < s.GetSize()) {
      // The older layout has a name only behind its marker byte; anything else is left unread.
      const int32_t at = s.GetPos();
      if (s.ReadU8() == kNoVersionName) FileName = ReadName(s);
      else s.Seek(at);
    }
  }
  if (!old) s.Seek(v.End);
  LastGotoLine = 1;
  // The file may have changed since: the top goes back to a line start within the limit.
  const cellui::tLongPoint top = Delta;
  OpenNamed();
  Delta.X = std::clamp(top.X, 0, std::max(0, Limit.X - Width));
  Delta.Y = std::min(TopOfLine(std::max(0, top.Y)), Limit.Y);
}

}  // namespace dialogs
