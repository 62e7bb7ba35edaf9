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
#include "core/exception_show.h"
#include "core/file_open.h"
#include "core/file_streams.h"
#include "core/memory_stream.h"
#include "core/object_stream_format.h"
#include "dialogs/editor.h"
#include "dialogs/viewer_export.h"
#include "dialogs/viewer_search.h"
#include "core/word_wrap.h"
#include "platform/env.h"
#include "platform/last_error.h"

namespace dialogs {

VT_DEFINE_CLASS(TTextBrowser, cellui::tScroller, 2370)

namespace {
constexpr int64_t kChunk = 258;
// How much of a file tells whether it is UTF-8 text.
constexpr int64_t kUtf8Probe = 65536;
// Bytes looked at per read while scanning for line ends.
constexpr size_t kScan = 8192;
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

// ---- Sources -------------------------------------------------------------------------------

class TTextBrowser::Source {
 public:
  virtual ~Source() = default;
  virtual int64_t Size() = 0;
  // Reads `count` bytes at `pos` into `out`, fewer only at the end of the text.
  virtual size_t ReadAt(int64_t pos, char* out, size_t count) = 0;
  virtual core::tStream* Stream() { return nullptr; }
};

namespace {

// A stream handed in (32-bit positions), measured each time: it may grow while shown.
class StreamSource : public TTextBrowser::Source {
 public:
  explicit StreamSource(core::tStream* s) : s_(s) {}
  int64_t Size() override { return s_->GetSize(); }
  size_t ReadAt(int64_t pos, char* out, size_t count) override {
    const int64_t size = Size();
    if (pos >= size) return 0;
    const size_t n = size_t(std::min<int64_t>(int64_t(count), size - pos));
    s_->Seek(int32_t(pos));
    for (size_t done = 0; done < n;) {
      const size_t part = std::min<size_t>(n - done, 0xFFF0);
      s_->Read(out + done, uint16_t(part));
      done += part;
    }
    return n;
  }
  core::tStream* Stream() override { return s_.get(); }

 private:
  std::unique_ptr<core::tStream> s_;
};

// A file read through two pages kept in memory, with 64-bit offsets. Others may write the file
// meanwhile (it is opened sharing everything): its size is measured once a page is read anew.
class FileSource : public TTextBrowser::Source {
 public:
  static constexpr size_t kPage = 64 * 1024;

  // 0, or the error of opening the file (by the system's rules: shared, the name's case).
  uint32_t Open(const std::string& name) {
    name_ = name;
    // Only a regular file: the open of a FIFO would wait for a writer.
    platform::OpenMode mode = core::OpenModeOfFlags(core::kOpenReadShareAll);
    mode.regular_only = true;
    if (uint32_t rc = Env().OpenFile(core::OsFileName(name), mode, &handle_)) {
      handle_ = platform::kInvalidHandle;
      return rc;
    }
    Measure();
    return 0;
  }
  ~FileSource() override {
    if (handle_ != platform::kInvalidHandle) core::FileClose(handle_);
  }
  int64_t Size() override { return size_; }
  size_t ReadAt(int64_t pos, char* out, size_t count) override {
    size_t done = 0;
    while (done < count && pos < size_) {
      const Page& page = PageAt(pos / int64_t(kPage) * int64_t(kPage));
      const int64_t at = pos - page.start;
      if (at >= int64_t(page.bytes.size())) break;
      const size_t n = std::min(count - done, page.bytes.size() - size_t(at));
      std::memcpy(out + done, page.bytes.data() + at, n);
      done += n;
      pos += int64_t(n);
    }
    return done;
  }

 private:
  struct Page {
    int64_t start = -1;
    std::vector<char> bytes;
    uint64_t used = 0;
  };
  static platform::Env& Env() { return platform::GetEnv(); }
  void Measure() {
    if (uint32_t rc = Env().GetFileSize(handle_, &size_)) core::RaiseFileStreamError(name_, core::stError, int(rc));
  }
  const Page& PageAt(int64_t start) {
    ++clock_;
    for (Page& p : pages_)
      if (p.start == start) {
        p.used = clock_;
        return p;
      }
    Page& p = pages_[0].used <= pages_[1].used ? pages_[0] : pages_[1];
    p.start = -1;
    p.bytes.resize(kPage);
    size_t got = 0;
    while (got < kPage) {
      size_t n = 0;
      if (uint32_t rc = Env().ReadFileAt(handle_, start + int64_t(got), p.bytes.data() + got, kPage - got, &n))
        core::RaiseFileStreamError(name_, core::stReadError, int(rc));
      if (n == 0) break;
      got += n;
    }
    p.bytes.resize(got);
    p.start = start;
    p.used = clock_;
    Measure();
    return p;
  }

  std::string name_;
  platform::FileHandle handle_ = platform::kInvalidHandle;
  int64_t size_ = 0;
  Page pages_[2];
  uint64_t clock_ = 0;
};

}  // namespace

TTextBrowser::TTextBrowser() { Init(); }

void TTextBrowser::Init() {
  new cellui::tLocalMenuMaker(this);
  core::InstallEventHandler(this, cellui::kEvBuildLocalMenu,
                            core::tEventHandler::Of<&TTextBrowser::BuildMenuHandler>(this));
  // The editor's two-key keys (Ctrl+Q F, Ctrl+K B, ...) and with them the bookmark keys.
  cellui::AddEditorHotKeys(this);
}

TTextBrowser::TTextBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                           cellui::tScrollBar* v_bar, core::tStream* stream)
    : tScroller(bounds, h_bar, v_bar) {
  if (stream == nullptr)
    core::RaiseLogged("Ошибка инициализации листалки текста: некорректный поток");
  source_ = std::make_unique<StreamSource>(stream);
  GrowMode = 12;
  HelpCtx = kHelpBrowser;
  Init();
  SetLimitBrowser();
}

TTextBrowser* TTextBrowser::OpenFile(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                                     cellui::tScrollBar* v_bar, std::string_view file_name) {
  std::unique_ptr<TTextBrowser, void (*)(cellui::tView*)> b(
      new TTextBrowser(bounds, h_bar, v_bar, NulStream()), cellui::DestroyView);
  b->ViewFile(file_name);
  return b.release();
}

void TTextBrowser::ViewFile(std::string_view file_name) {
  const std::string before = FileName;
  FileName = std::string(file_name);
  try {
    OpenNamed(true);
  } catch (...) {
    FileName = before;
    throw;
  }
}

TTextBrowser::~TTextBrowser() = default;

core::tStream* TTextBrowser::Stream() const { return source_ ? source_->Stream() : nullptr; }

void TTextBrowser::SetSource(std::unique_ptr<Source> source) {
  source_ = std::move(source);
  pieces_ = PieceCache{};
  pos_ = 0;
}

void TTextBrowser::OpenNamed(bool raise) {
  std::unique_ptr<FileSource> file;
  if (!FileName.empty()) {
    bool exists = false;
    if (core::SFileExists(FileName, exists) && exists) {
      file = std::make_unique<FileSource>();
      if (uint32_t rc = file->Open(FileName)) {
        file.reset();
        // A file that is there but cannot be read is said so, never shown as empty unasked.
        try {
          core::RaiseFileStreamError(FileName, core::stInitError, int(rc));
        } catch (const std::exception& x) {
          if (raise) throw;
          core::ShowException(x, nullptr);
        }
      }
    }
  }
  if (file) {
    SetSource(std::move(file));
  } else {
    FileName = "NUL";
    SetSource(std::make_unique<StreamSource>(NulStream()));
  }
  // A Linux user's text files are UTF-8: told by their first page, shown converted.
  utf8_ = core::IsUtf8Text(Bytes(0, std::min<int64_t>(StreamSize(), kUtf8Probe)));
  Delta = {0, 0};
  top_ = 0;
  SetLimitBrowser();
}

void TTextBrowser::Filter(std::string_view raw, std::string& text) {
  if (!utf8_) {
    text.assign(raw);
    return;
  }
  // A piece read may end inside a character: its start is left for the next piece.
  text = core::Utf8ToOem(raw.substr(0, raw.size() - core::Utf8PartialTail(raw)));
}

int64_t TTextBrowser::StreamSize() { return source_ ? source_->Size() : 0; }

// ---- Scanning -----------------------------------------------------------------------------

std::string TTextBrowser::Bytes(int64_t pos, int64_t count) {
  std::string out(size_t(std::max<int64_t>(count, 0)), '\0');
  if (!out.empty()) out.resize(source_->ReadAt(pos, out.data(), out.size()));
  return out;
}

bool TTextBrowser::IsLF(int64_t pos) {
  char c = 0;
  return pos >= 0 && source_->ReadAt(pos, &c, 1) == 1 && uint8_t(c) == kLF;
}

int64_t TTextBrowser::LastLF(int64_t from, int64_t to) {
  char buf[kScan];
  from = std::max<int64_t>(from, 0);
  while (to > from) {
    const int64_t start = std::max(from, to - int64_t(kScan));
    const size_t n = source_->ReadAt(start, buf, size_t(to - start));
    for (size_t i = n; i-- > 0;)
      if (uint8_t(buf[i]) == kLF) return start + int64_t(i);
    to = start;
  }
  return -1;
}

int64_t TTextBrowser::FirstLF(int64_t from, int64_t to) {
  char buf[kScan];
  to = std::min(to, StreamSize());
  while (from < to) {
    const size_t n = source_->ReadAt(from, buf, size_t(std::min<int64_t>(kScan, to - from)));
    if (n == 0) break;
    if (const void* lf = std::memchr(buf, kLF, n)) return from + (static_cast<const char*>(lf) - buf);
    from += int64_t(n);
  }
  return -1;
}

int64_t TTextBrowser::SeekToLineBegining(int64_t pos) {
  pos = std::clamp<int64_t>(pos, 0, StreamSize());
  if (pos == 0) return 0;
  // The last line start at or before pos: after the last LF before it, or the multiple of
  // kLongLine at or before it when no LF lies in the kLongLine bytes before that.
  const int64_t mark = pos / kLongLine * kLongLine;
  const int64_t lf = LastLF(mark - kLongLine, pos);
  if (lf >= 0) return lf + 1;
  return mark;
}

int64_t TTextBrowser::SeekToBackwardLine(int64_t pos) {
  pos = std::min(pos, StreamSize());
  // The LF just before a line start belongs to the line it ends.
  return pos <= 1 ? 0 : SeekToLineBegining(pos - 1);
}

int64_t TTextBrowser::SeekToForwardLine(int64_t pos) {
  const int64_t size = StreamSize();
  pos = std::max<int64_t>(pos, 0);
  for (int64_t mark = (pos / kLongLine + 1) * kLongLine; pos < size; mark += kLongLine) {
    const int64_t lf = FirstLF(pos, mark);
    if (lf >= 0) return lf + 1;
    if (mark >= size) return size;
    // The mark starts a line unless an LF lies in the kLongLine bytes before it.
    if (mark - kLongLine >= pos || FirstLF(mark - kLongLine, pos) < 0) return mark;
    pos = mark;
  }
  return size;
}

bool TTextBrowser::ReadNotFilteredLine(std::string& text) {
  const int64_t start = pos_;
  const int64_t next = SeekToForwardLine(start);
  const bool ended = next > start && IsLF(next - 1);
  text = Bytes(start, next - start - (ended ? 1 : 0));
  if (ended && !text.empty() && uint8_t(text.back()) == kCR) text.pop_back();
  pos_ = next;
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

void TTextBrowser::ShownPrefix(int64_t start, int64_t content_end, size_t columns,
                               std::string& shown, bool& whole) {
  std::string raw, filtered;
  for (int64_t budget = std::max<int64_t>(kChunk, int64_t(columns) + 64);; budget *= 2) {
    const int64_t n = std::min(budget, content_end - start);
    raw = Bytes(start, n);
    whole = start + n >= content_end;
    if (whole && !raw.empty() && uint8_t(raw.back()) == kCR && IsLF(content_end)) raw.pop_back();
    Filter(raw, filtered);
    shown = DeTab(filtered);
    if (whole || shown.size() >= columns) return;
  }
}

int TTextBrowser::ReadFixLine(std::string& text, int width) {
  width = std::max(width, 1);
  const int64_t start = pos_;
  const int64_t line_next = SeekToForwardLine(start);
  const bool has_lf = line_next > start && IsLF(line_next - 1);
  const int64_t content_end = line_next - (has_lf ? 1 : 0);
  // Only the part of the line the piece can need is read, so that a piece costs its own
  // width whatever the line's length: the window grows until the word around the fold is
  // whole (a word running on more than kWordSlack columns is divided as if it ended there).
  constexpr int kWordSlack = 256;
  std::string raw, filtered, shown;
  int64_t next = start;
  bool whole = false;
  for (int64_t budget = std::max<int64_t>(kChunk, 2 * width + 64);; budget *= 2) {
    const int64_t n = std::max<int64_t>(0, std::min(budget, content_end - start));
    raw = Bytes(start, n);
    whole = start + n >= content_end;
    if (whole) {
      next = line_next;
      if (has_lf && !raw.empty() && uint8_t(raw.back()) == kCR) raw.pop_back();
    } else {
      next = start + n;
    }
    Filter(raw, filtered);
    shown = DeTab(filtered);
    if (whole || shown.size() >= size_t(width) + kWordSlack ||
        (shown.size() > size_t(width) && shown.find(' ', size_t(width)) != std::string::npos))
      break;
  }
  if (int(shown.size()) <= width && whole) {
    text = shown;
    pos_ = next;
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
  pos_ = std::min(start + int64_t(used), next);
  return int(text.size());
}

int64_t TTextBrowser::SeekOnly(int64_t pos, int32_t lines) {
  for (; lines > 0; --lines) pos = SeekToForwardLine(pos);
  for (; lines < 0 && pos > 0; ++lines) pos = SeekToBackwardLine(pos);
  return pos;
}

int64_t TTextBrowser::PieceHolding(int64_t byte, int width) {
  PieceCache& c = pieces_;
  const int64_t size = StreamSize();
  byte = std::clamp<int64_t>(byte, 0, size);
  const int64_t line = SeekToLineBegining(byte);
  const bool usable = c.width == width && c.source == source_.get() && c.size == size &&
                      !c.starts.empty() && c.starts.front() == line;
  if (!usable) {
    c = PieceCache{};
    c.width = width;
    c.source = source_.get();
    c.size = size;
    c.reach = line;
    c.line_end = SeekToForwardLine(line);
  }
  // Pieces are only found reading from the line's start; those read are kept, so moving to
  // and fro inside one long line reads each part of it about once.
  std::string piece;
  while (!c.line_done && (c.starts.empty() || c.reach <= byte)) {
    pos_ = c.reach;
    ReadFixLine(piece, width);
    const int64_t next = pos_;
    c.starts.push_back(c.reach);
    if (next <= c.reach) {
      c.line_done = true;
      break;
    }
    c.reach = next;
    c.line_done = next >= c.line_end || next >= size;
  }
  auto it = std::upper_bound(c.starts.begin(), c.starts.end(), byte);
  return it == c.starts.begin() ? c.starts.front() : *(it - 1);
}

int64_t TTextBrowser::PieceBack(int64_t pos, int width) {
  return pos <= 1 ? 0 : PieceHolding(pos - 1, width);
}

int64_t TTextBrowser::SeekFixOnly(int64_t pos, int32_t lines, int width) {
  const int64_t size = StreamSize();
  std::string piece;
  for (; lines > 0 && pos < size; --lines) {
    pos_ = pos;
    ReadFixLine(piece, width);
    pos = pos_;
  }
  for (; lines < 0 && pos > 0; ++lines) pos = PieceBack(pos, width);
  return pos;
}

int64_t TTextBrowser::GetAbsCoord(int64_t pos, int32_t lines, bool folded) {
  return folded ? SeekFixOnly(pos, lines, Width) : SeekOnly(pos, lines);
}

int64_t TTextBrowser::TopOfLine(int64_t pos) {
  if (!Folded) return SeekToLineBegining(pos);
  const int64_t size = StreamSize();
  if (pos <= 0 || size == 0) return 0;
  if (pos >= size) {
    // At the end: after a final line end nothing follows, else the last piece.
    if (IsLF(size - 1)) return size;
    pos = size - 1;
  }
  return PieceHolding(pos, Width);
}

// ---- Limits and movement --------------------------------------------------------------------

void TTextBrowser::SetLimitBrowser() {
  const int64_t size = StreamSize();
  BlockStart = std::clamp<int64_t>(BlockStart, 0, size);
  BlockEnd = std::clamp<int64_t>(BlockEnd, 0, size);
  if (BlockStart == BlockEnd) Flags &= uint8_t(~(bfBlockShown | bfAnchor | bfExtending));
  const int32_t width = Folded ? Width : std::max<int32_t>(Limit.X, 1);
  limit_y_ = GetAbsCoord(size, -std::max<int32_t>(Height, 1), Folded);
  bar_shift_ = 0;
  while ((limit_y_ >> bar_shift_) > INT32_MAX) ++bar_shift_;
  SetLimit(width, int32_t(limit_y_ >> bar_shift_));
}

void TTextBrowser::SetTop(int64_t top) {
  top_ = std::clamp<int64_t>(top, 0, std::max<int64_t>(limit_y_, 0));
  // The scroller's own field keeps what a stored view can hold.
  Delta.Y = int32_t(std::min<int64_t>(top_, INT32_MAX));
}

void TTextBrowser::SetBars() {
  if (HScrollBar) HScrollBar->SetParams(Delta.X, 0, std::max(0, Limit.X - Width), Width - 1, 1);
  if (VScrollBar)
    VScrollBar->SetParams(int32_t(top_ >> bar_shift_), 0, int32_t(limit_y_ >> bar_shift_), Height, 1);
}

void TTextBrowser::SetLimit(int32_t x, int32_t y) {
  Limit = {x, y};
  Delta.X = std::clamp(Delta.X, 0, std::max(0, x - Width));
  SetTop(top_);
  LockScope lock(this);
  SetBars();
}

void TTextBrowser::ScrollTo(int32_t x, int32_t y) { ScrollToTop(x, y); }

void TTextBrowser::ScrollToTop(int32_t x, int64_t top) {
  Delta.X = std::clamp(x, 0, std::max(0, Limit.X - Width));
  SetTop(top);
  Refresh();
}

void TTextBrowser::Refresh() {
  LockScope lock(this);
  SetBars();
  DrawView();
}

void TTextBrowser::SetSelect(int64_t from, int64_t to) {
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
  const int64_t old = top_;
  const int64_t to = GetAbsCoord(old, count, Folded);
  SetSelect(old, to);
  SetTop(std::min(to, limit_y_));
}

void TTextBrowser::ScrollToPos(int64_t offset) {
  offset = std::clamp<int64_t>(offset, 0, StreamSize());
  SetSelect(top_, offset);
  SetTop(std::min(TopOfLine(offset), limit_y_));
}

void TTextBrowser::ChangeBounds(const cellui::tRect& bounds) {
  SetBounds(bounds);
  SetLimitBrowser();
  SetTop(std::min(TopOfLine(top_), limit_y_));
  Refresh();
}

// ---- Drawing and events ---------------------------------------------------------------------

void TTextBrowser::Draw() {
  const uint8_t normal = uint8_t(GetColor(1));
  const uint8_t block = uint8_t(GetColor(2));
  const uint8_t found = uint8_t(GetColor(5));
  const int64_t size = StreamSize();
  if (Highlight && !FoundText.empty()) SetTop(FoundLine);
  const int64_t lo = std::min(BlockStart, BlockEnd), hi = std::max(BlockStart, BlockEnd);
  std::vector<uint16_t> cells(size_t(std::max<int16_t>(Width, 1)));
  int64_t pos = top_;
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
      int64_t next = pos;
      if (Folded) {
        pos_ = pos;
        ReadFixLine(line, Width);
        next = pos_;
        cellui::MoveStr(cells.data(), std::string_view(line).substr(0, size_t(Width)), attr);
        first_column = line_column;
      } else {
        // Only the columns up to the window's right edge are read, whatever the line's length.
        next = SeekToForwardLine(pos);
        const bool ended = next > pos && IsLF(next - 1);
        const int64_t content_end = next - (ended ? 1 : 0);
        bool whole = false;
        ShownPrefix(pos, content_end, size_t(Delta.X) + size_t(std::max<int16_t>(Width, 0)), line, whole);
        // A line read in part is at least as long as its bytes.
        const int64_t length = whole ? int64_t(line.size()) : std::max(int64_t(line.size()), content_end - pos);
        if (length > Limit.X) Limit.X = int32_t(std::min<int64_t>(length, INT32_MAX));
        if (int32_t(line.size()) > Delta.X)
          cellui::MoveStr(cells.data(),
                          std::string_view(line).substr(size_t(Delta.X), size_t(Width)), attr);
        if (line_column != 0) line_column = -1;
      }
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

int32_t TTextBrowser::ShownWidth(int64_t from, int64_t to) {
  const std::string raw = Bytes(from, to - from);
  std::string filtered;
  Filter(raw, filtered);
  return int32_t(DeTab(filtered).size());
}

int64_t TTextBrowser::ShowLineNumber(int32_t number) {
  number = std::max(number, 1);
  const int64_t size = StreamSize();
  int32_t line = 1;
  int64_t pos = 0;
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
    SetTop(limit_y_);
  } else {
    LastGotoLine = line;
    LastGotoPos = pos;
    SetTop(std::min(Folded ? TopOfLine(pos) : pos, limit_y_));
  }
  Refresh();
  return pos;
}

int64_t TTextBrowser::LineAtRow(int row) { return GetAbsCoord(top_, std::max(row, 0), Folded); }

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
    const int64_t at = LineAtRow(p.Y);
    Flags |= bfBlockShown | bfExtending | bfAnchor;
    BlockStart = BlockEnd = at;
  } else {
    Flags &= uint8_t(~bfExtending);
  }
  Refresh();
  while (MouseEvent(e, cellui::evMouseMove | cellui::evMouseAuto)) {
    if ((Flags & bfExtending) == 0) continue;
    MakeLocal(cellui::tPoint{int16_t(e.X), int16_t(e.Y)}, p);
    if (p.X < 0) ScrollToTop(Delta.X - 1, top_);
    else if (p.X >= Width) ScrollToTop(Delta.X + 1, top_);
    int row = p.Y;
    if (p.Y < 0) {
      ScrollToLine(-1);
      row = 0;
    } else if (p.Y >= Height) {
      ScrollToLine(1);
      row = Height - 1;
    }
    // The pointed line stays inside the block: past it when the block runs forward.
    const int64_t at = LineAtRow(row);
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

void TTextBrowser::ConvertEvent(cellui::TEvent& e) {
  if (e.What != cellui::evKeyDown) return;
  uint16_t key = e.KeyCode;
  if ((key & 0xFF) != 0) key = uint16_t((key & 0xFF00) | core::UpCase(uint8_t(key & 0xFF)));
  const uint16_t command = cellui::ScanKeyMap(EditorKeyMap(), key);
  // Only what the viewer acts on: Enter, Tab and the rest stay keys for the dialog around it.
  const bool acted_on = command == cmSearchAgain || (command >= cmLineUp && command <= cmTextEnd) ||
                        command == cellui::cmLocalMenu || command == cmExportText ||
                        command == cellui::cmWinCopy;
  if (!acted_on) return;
  e.What = cellui::evCommand;
  e.Command = command;
  e.Info = 0;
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
    switch (e.KeyCode) {
      // Not in the editor's map: Ctrl+Home and Ctrl+End go to the text's start and end.
      case cellui::kbCtrlHome: e.KeyCode = 0x8400; break;
      case cellui::kbCtrlEnd: e.KeyCode = 0x7600; break;
      // Left and right scroll the columns.
      case cellui::kbLeft:
        ScrollToTop(Delta.X - 1, top_);
        ClearEvent(e);
        return;
      case cellui::kbRight:
        ScrollToTop(Delta.X + 1, top_);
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
    ConvertEvent(e);
  }
  if (e.What == cellui::evBroadcast && e.Command == cellui::cmScrollBarChanged &&
      VScrollBar != nullptr && e.Info == uintptr_t(VScrollBar)) {
    const int64_t v = int64_t(VScrollBar->Value) << bar_shift_;
    if ((v >> bar_shift_) != (top_ >> bar_shift_)) {
      const bool at_end = VScrollBar->Value == VScrollBar->Max;
      SetTop(std::min(v > top_ ? SeekToForwardLine(v) : SeekToLineBegining(v), limit_y_));
      if (at_end) SetTop(limit_y_);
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
    case cmTextEnd: ScrollToPos(StreamSize()); SetTop(limit_y_); break;
    case cmStartSelect:
      Flags |= bfMarking | bfBlockShown | bfAnchor;
      BlockStart = BlockEnd = top_;
      break;
    case cmHideSelect: Flags ^= bfBlockShown; break;
    case cmBrowserEndBlock: Flags &= uint8_t(~(bfMarking | bfExtending)); break;
    case cmBrowserSetBookmark:
      if (n >= 1 && n <= 5) Bookmarks[n - 1] = top_;
      break;
    case cmBrowserGoBookmark:
      if (n >= 1 && n <= 5 && Bookmarks[n - 1] > 0) SetTop(std::min(Bookmarks[n - 1], limit_y_));
      break;
    case cmBrowserFold:
      Folded = !Folded;
      Delta.X = 0;
      top_ = TopOfLine(top_);
      SetLimitBrowser();
      break;
    case cmExportText:
    case cmPreview:
    case cellui::cmWinCopy: {
      const uint16_t command = e.Command;
      ClearEvent(e);
      if (command == cellui::cmWinCopy && !cellui::WinClipboardAllowed()) return;
      ViewerExport(*this, command == cmExportText ? std::string_view()
                          : command == cmPreview  ? std::string_view(kPreviewTargetName)
                                                  : std::string_view(kWinClipboardTargetName));
      return;
    }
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
  // The stored block is 32-bit: past 4 GB it keeps the largest offset it can.
  s.WriteU32(uint32_t(std::min<int64_t>(BlockStart, UINT32_MAX)));
  s.WriteU32(uint32_t(std::min<int64_t>(BlockEnd, UINT32_MAX)));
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
    BlockStart = s.ReadU32();
    BlockEnd = s.ReadU32();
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
  OpenNamed(false);
  Delta.X = std::clamp(top.X, 0, std::max(0, Limit.X - Width));
  SetTop(std::min(TopOfLine(std::max(0, top.Y)), limit_y_));
}

}  // namespace dialogs
