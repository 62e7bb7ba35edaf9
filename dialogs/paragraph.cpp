/*
 * Breaks text into lines of a set width, keeps those lines in a memory stream and shows them in a
 * modal dialog. Text runs from WriteBuf through WriteLine and WriteWord into Buffer; WriteOut
 * aligns and indents a full line and hands it to Output, which a tBlock points at its own stream.
 * Text that has not filled a line waits in Buffer, so a block has to be Reset, which flushes the
 * paragraph, before its lines are read with GetStr. MessageDlg copies the lines into a temporary
 * stream, sizes a viewer element from the counts and runs a schema whose buttons tfhMessageDlg
 * supplies.
 */
#include "dialogs/paragraph.h"

#include <algorithm>

#include "core/named_events.h"
#include "core/part_stream.h"

namespace dialogs {

VT_DEFINE_CLASS(tParagraph, core::tSObject, 0)
VT_DEFINE_CLASS(tBlock, core::tSObject, 0)
VT_DEFINE_CLASS(tMessageBlock, tBlock, 0)
VT_DEFINE_CLASS(tMessageText, core::tSObject, 0)
VT_DEFINE_CLASS(tDlgTextViewer, TTextBrowser, 0)
VT_DEFINE_CLASS(tSScrollBar, cellui::tScrollBar, 0)
VT_DEFINE_CLASS(tvtTextViewer, tVTemplate, 0)
VT_DEFINE_CLASS(tfhMessageDlg, core::tSObject, 0)

using cellui::tRect;
using cellui::tView;

namespace {

// Only the space character counts as a blank here; tabs stay. A text of blanks alone becomes
// empty.
std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) {
  size_t a = 0;
  while (a < s.size() && s[a] == ' ') ++a;
  return TrimRight(s.substr(a));
}

}  // namespace

// ---- Text operations ------------------------------------------------------------------------

std::string JustifyStr(std::string_view line, int width) {
  // Trailing blanks go before measuring; leading ones are kept as the line's own indent and are
  // not stretched.
  std::string text = TrimRight(line);
  size_t lead = 0;
  while (lead < text.size() && text[lead] == ' ') ++lead;
  std::vector<std::string> words;
  for (size_t i = lead; i < text.size();) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    words.push_back(text.substr(i, j - i));
    i = text.find_first_not_of(' ', j);
    if (i == std::string::npos) break;
  }
  std::string out(lead, ' ');
  // A single word has no gap to widen, so it comes back unstretched behind its leading blanks.
  if (words.size() < 2) {
    for (const auto& w : words) out += w;
    return out;
  }
  int used = int(lead);
  for (const auto& w : words) used += int(w.size());
  const int gaps = int(words.size()) - 1;
  // Example: "a bb c" to width 9 has 4 letters and 2 gaps, so 3 blanks are free; the gaps become 3
  // and 2 blanks wide and the result is exactly 9. A line already too long gets 0 here and keeps
  // single blanks.
  const int free_room = std::max(width - used - gaps, 0);
  for (size_t i = 0; i < words.size(); ++i) {
    out += words[i];
    if (int(i) < gaps)
      out.append(size_t(1 + free_room / gaps + (int(i) < free_room % gaps ? 1 : 0)), ' ');
  }
  return out;
}

// Looks forward from the edge to the end of the word standing there, and if that word crosses the
// edge goes back to the blank before it. Example: "hello world" at width 7 gives "hello" and
// "world", while "abcdefgh" at width 3 has no blank and is cut to "abc" and "defgh".
void WordWrap(std::string_view text, int width, std::string& head, std::string& tail) {
  const int len = int(text.size());
  // A width of zero or less, which large indents can produce, still takes one character, so
  // callers that loop over the tail always advance.
  width = std::max(width, 1);
  int cut = width;
  if (width < len) {
    int q = width;
    while (q < len && text[size_t(q)] != ' ') ++q;
    int r = q;
    while (r > 0 && text[size_t(r - 1)] == ' ') --r;
    if (r > width) {
      q = width;
      while (q > 0 && text[size_t(q)] != ' ') --q;
      r = q;
      while (r > 0 && text[size_t(r - 1)] == ' ') --r;
      // The backward search reached the start without meeting a blank: the first word alone is
      // wider than the line.
      if (text[size_t(q)] != ' ') r = width;
    }
    // Only blanks before the break: cut the word itself.
    cut = r > 0 ? r : width;
  } else {
    cut = len;
  }
  head = std::string(text.substr(0, size_t(cut)));
  size_t t = size_t(cut);
  while (t < text.size() && text[t] == ' ') ++t;
  tail = std::string(text.substr(t));
}

// ---- tParagraph -----------------------------------------------------------------------------

tParagraph::tParagraph(tOutput output) : Output(std::move(output)) {}

// Depends on ParaStart, so the width can change after a paragraph's first line. With LeftIndent 4,
// FirstIndent 2 and imHanging, the first line starts at column 4 and the following ones at 6.
int tParagraph::CurrIndent() const {
  const bool first = (IndentMode == imFirstLine && ParaStart) ||
                     (IndentMode == imHanging && !ParaStart);
  return LeftIndent + (first ? FirstIndent : 0);
}

void tParagraph::SetLineEnd(std::string_view text) {
  if (text == "\r\n") LineEnd.reset();
  else LineEnd = std::string(text);
}

// Hands the text on in pieces that end at a CR or after 255 characters. Only a CR ends the
// paragraph; text after the last one stays in Buffer, and the next call continues the same line.
void tParagraph::WriteBuf(std::string_view text) {
  const size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != '\r' && j - i < 255) ++j;
    const bool seen = j < text.size() && text[j] == '\r';
    WriteLine(text.substr(i, j - i), seen);
    i = seen ? j + 1 : j;
  }
}

void tParagraph::WriteLine(std::string_view raw, bool line_end_seen) {
  std::string line;
  // Line feeds are dropped here, so the LF of a CR LF pair, which arrives at the head of the next
  // piece, leaves no trace.
  for (char c : raw)
    if (c != '\r' && c != '\n') line += c;
  LineEndSeen = line_end_seen;
  size_t pos = 0;
  while (pos < line.size()) {
    // Blanks at a wrapped line's start are only the gap where the break fell. At a paragraph's
    // start they are dropped only in the two indent modes, where FirstIndent sets the indent;
    // otherwise they are kept as typed.
    if (Buffer.empty() && (!ParaStart || IndentMode == imFirstLine || IndentMode == imHanging))
      while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) break;
    pos = WriteWord(line, pos, line_end_seen);
  }
  if (line_end_seen) Flush();
}

// A word is taken together with the blanks before it, so that the gap and the word move to the
// next line as one.
size_t tParagraph::WriteWord(std::string_view line, size_t pos, bool line_end) {
  size_t end = pos;
  while (end < line.size() && line[end] == ' ') ++end;
  const size_t blanks = end - pos;
  while (end < line.size() && line[end] != ' ') ++end;
  std::string word(line.substr(pos, end - pos));
  if (Collapse && (!Buffer.empty() || !ParaStart) && blanks > 0) {
    const bool ends_blank = !Buffer.empty() && Buffer.back() == ' ';
    // Leaves one blank of the run, or none when Buffer already ends with one: three blanks after
    // "ab" lose two, after "ab " all three.
    word.erase(0, blanks - (ends_blank ? 0 : 1));
    // A lone blank closing a line that ended.
    if (word == " " && end >= line.size() && line_end) word.clear();
  }
  const int width = GetWidth();
  if (int(Buffer.size() + word.size()) > width) {
    // The word does not fit even on an empty line, so a part of it is written out. Returning the
    // position of the tail makes WriteLine come back for the rest.
    if (Buffer.empty()) {
      std::string head, tail;
      WordWrap(word, width, head, tail);
      Buffer = head;
      WriteOut();
      // The rest of the word is taken next.
      return end - tail.size();
    }
    // The word is not consumed: the same position is returned, and the next round meets an empty
    // Buffer, so the loop cannot stall here.
    WriteOut();
    return pos;
  }
  Buffer += word;
  return end;
}

void tParagraph::WriteOut() {
  std::string text = Buffer;
  const int width = GetWidth();
  switch (Align) {
    case paRight:
      if (int(text.size()) < width) text.insert(0, size_t(width - int(text.size())), ' ');
      break;
    case paCentre:
      // The first line of a paragraph keeps its own blanks, and they count towards the centring.
      // An odd remainder puts the smaller half on the left.
      if (!ParaStart) text = Trim(text);
      if (int(text.size()) < width) text.insert(0, size_t((width - int(text.size())) / 2), ' ');
      break;
    case paJustify:
      // The last line of a paragraph, written by Flush, is left unstretched.
      if (!Flushing) text = JustifyStr(text, width);
      break;
    default:
      break;
  }
  // The indent must be computed before ParaStart is cleared below. Output is called last, when the
  // writer's state is already that of the next line.
  std::string out(size_t(CurrIndent()), ' ');
  out += text;
  out += GetLineEnd();
  Buffer.clear();
  ParaStart = false;
  if (Output) Output(out);
}

void tParagraph::Flush() {
  Flushing = true;
  // LineEndSeen lets an empty input line come out as an empty line, while a Flush with nothing
  // pending writes nothing.
  if (!Buffer.empty() || LineEndSeen) WriteOut();
  Flushing = false;
  LineEndSeen = false;
  ParaStart = true;
}

// ---- tBlock ---------------------------------------------------------------------------------

tBlock::tBlock(tParagraph* paragraph) : stream_(std::make_unique<core::tRamStream>(1, 1024)) {
  SetParagraph(paragraph);
}

tBlock::~tBlock() { core::DisposeObject(paragraph_); }

// The block owns the paragraph and disposes of the one it replaces; null is allowed and leaves the
// block without a writer. Output captures this block, so the paragraph must not write after the
// block is gone.
void tBlock::SetParagraph(tParagraph* paragraph) {
  if (paragraph_ != nullptr && paragraph_ != paragraph) core::DisposeObject(paragraph_);
  paragraph_ = paragraph;
  if (paragraph_ == nullptr) return;
  // The explicit length matters: a plain "\0" literal would convert to an empty view and the lines
  // would lose their terminator.
  paragraph_->SetLineEnd(std::string_view("\0", 1));
  paragraph_->Output = [this](const std::string& line) { WriteContents(line); };
}

void tBlock::WriteContents(const std::string& line) {
  // Reading with GetStr moves the same stream position, so each write goes to the end first.
  stream_->Seek(stream_->GetSize());
  stream_->WriteRaw(line.data(), line.size());
  ++LineCount;
}

void tBlock::Reset() {
  // Flushing must precede the rewind, because a pending line is written at the end of the stream
  // and would leave the position there.
  if (paragraph_ != nullptr) paragraph_->Flush();
  stream_->Seek(0);
}

// Removes the stored lines only; text still waiting in the paragraph's Buffer stays and comes out
// with a later line.
void tBlock::Clear() {
  stream_->Seek(0);
  stream_->Truncate();
  LineCount = 0;
}

bool tBlock::GetStr(std::string& line) {
  const int width = paragraph_ != nullptr ? paragraph_->RightEdge : 0;
  const int32_t pos = stream_->GetPos();
  const int32_t left = stream_->GetSize() - pos;
  if (left <= 0) {
    line.assign(size_t(width), ' ');
    return false;
  }
  // Reads ahead up to 255 characters plus their zero byte, then seeks back to just after the line.
  // With "ab", zero, "cd", zero stored, the first call returns "ab" and leaves the position at 3.
  // A line without a zero in reach is returned in pieces of 255.
  std::string bytes(size_t(std::min<int32_t>(left, 256)), '\0');
  stream_->ReadRaw(bytes.data(), bytes.size());
  size_t end = bytes.find('\0');
  const bool ended = end != std::string::npos;
  if (!ended) end = bytes.size();
  end = std::min<size_t>(end, 255);
  line = bytes.substr(0, end);
  if (PadLines && int(line.size()) < width) line.append(size_t(width) - line.size(), ' ');
  stream_->Seek(pos + int32_t(end) + (ended ? 1 : 0));
  return true;
}

void tMessageBlock::Attach(tBlock& other) {
  // Puts this block's pending text ahead of the attached lines. The other block is flushed and
  // read through but keeps its lines.
  if (Paragraph() != nullptr) Paragraph()->Flush();
  other.Reset();
  std::string line;
  while (other.GetStr(line)) {
    std::string text = TrimRight(line);
    Stream().Seek(Stream().GetSize());
    Stream().WriteRaw(text.data(), text.size());
    const std::string end = Paragraph() != nullptr ? Paragraph()->GetLineEnd() : std::string(1, '\0');
    Stream().WriteRaw(end.data(), end.size());
    ++LineCount;
  }
}

// ---- tMessageText ---------------------------------------------------------------------------

tMessageText::tMessageText() {
  // The block takes ownership of this paragraph, so it is not deleted here.
  auto* paragraph = new tParagraph();
  paragraph->RightEdge = 64;
  block_ = std::make_unique<tMessageBlock>(paragraph);
}

void tMessageText::AddTextStr(std::string_view text) { GetParagraph()->WriteBuf(text); }

void tMessageText::AddDelimiter() { AddTextStr("-----\r"); }

void tMessageText::Attach(tMessageText& other, bool with_delimiter) {
  // Pending text counts as content too, so a delimiter is left out only when nothing at all has
  // been added before.
  const bool empty = GetBlockLength() == 0 && GetParagraph()->Buffer.empty();
  if (!empty && with_delimiter) AddDelimiter();
  block_->Attach(other.Block());
}

uint32_t Write2Stream(tMessageText& message, core::tStream& stream) {
  tBlock& block = message.Block();
  block.Reset();
  std::string line;
  uint32_t longest = 0, count = 0;
  while (block.GetStr(line)) {
    const std::string text = TrimRight(line);
    stream.WriteLine(text);
    longest = std::max<uint32_t>(longest, uint32_t(text.size()));
    ++count;
  }
  // Three lines with a longest of 40 give 3 * 65536 + 40 = 196648; MessageDlg splits the value
  // again.
  return (longest & 0xFFFF) | (count << 16);
}

// ---- Message dialog -------------------------------------------------------------------------

namespace {

constexpr int kShownLines = 14;
constexpr int kShownColumns = 70;

const char* KindTitle(uint16_t flags) {
  switch (flags & 0x0F) {
    case 1: return "Внимание";
    case 2: return "Ошибка";
    case 3: return "Информация";
    case 4: return "Подтверждение";
    default: return "";
  }
}

}  // namespace

uint16_t tMessageText::MessageDlg(uint16_t flags) {
  // The viewer reads this stream without owning it, so it has to live until Exec returns. Being
  // declared before the schema, it is also destroyed after it.
  core::tRamStream text(4, 1024);
  const uint32_t info = Write2Stream(*this, text);
  const int columns = int(info & 0xFFFF);
  const int lines = int(info >> 16);
  tVTSchema schema;
  schema.SetTitle(KindTitle(flags));
  // No pointer is kept: the handler object attaches itself to the schema and is freed by the
  // schema's close event.
  new tfhMessageDlg(&schema, flags);
  const bool tall = lines > kShownLines, wide = columns > kShownColumns;
  auto* viewer = new tvtTextViewer(&text, tall, wide);
  // At least one cell is kept even for an empty message. A text of 100 lines by 60 columns is
  // shown as 60 by 14, and the frame for the scroll bars makes the box 62 by 16.
  int width = std::max(std::min(columns, kShownColumns), 1);
  int height = std::max(std::min(lines, kShownLines), 1);
  if (tall || wide) {
    viewer->Opt |= toFramed;
    width += 2;
    height += 2;
  }
  tRect box;
  boxWH(box, 0, 0, width, height);
  viewer->SetBox(box);
  schema.Insert(viewer);
  return schema.Exec();
}

// ---- Views ----------------------------------------------------------------------------------

tDlgTextViewer::tDlgTextViewer(const tRect& bounds, cellui::tScrollBar* h_bar,
                               cellui::tScrollBar* v_bar, core::tStream* stream)
    : TTextBrowser(bounds, h_bar, v_bar, new core::tPartStream(stream, stream->GetSize(), 0)) {}

core::PString tDlgTextViewer::GetPalette() const {
  // Static because the caller receives a pointer to the table.
  static const uint8_t palette[] = {6, 1, 16, 9, 10, 17, 12};
  return palette;
}

tSScrollBar::tSScrollBar(const tRect& bounds, bool framed) : cellui::tScrollBar(bounds) {
  if (!framed) {
    if (Width < 2) MoveTo(int16_t(Left - 1), Top);
    else MoveTo(Left, int16_t(Top - 1));
  }
  // tvtTextViewer::MakeViews shows the vertical bar itself when the text is tall.
  State &= uint16_t(~cellui::sfVisible);
  EventMask |= cellui::evBroadcast;
}

void tSScrollBar::HandleEvent(cellui::TEvent& e) {
  // The event is left uncleared, so other bars in the dialog can see the same broadcast.
  if (e.What == cellui::evBroadcast && e.Command == cmSinglePage) {
    PageKeys = 1;
    return;
  }
  if (e.What == cellui::evKeyDown && !PageKeys &&
      (e.KeyCode == cellui::kbPgUp || e.KeyCode == cellui::kbPgDn))
    return;
  cellui::tScrollBar::HandleEvent(e);
}

tvtTextViewer::tvtTextViewer(core::tStream* stream, bool tall, bool wide)
    : Stream(stream), Tall(tall), Wide(wide) {
  // During construction this resolves to this class's Defaults, even when a derived class
  // overrides it.
  Defaults();
}

void tvtTextViewer::Defaults() {
  tVTemplate::Defaults();
  // The viewer fills its box: no label column.
  LabelPos = 3;
}

void tvtTextViewer::MakeViews() {
  tVTemplate::MakeViews();
  if (Stream == nullptr) return;
  tRect c;
  GetBox(1, c);
  const bool framed = (Opt & toFramed) != 0;
  tRect r;
  // The column just right of the content, where a frame would run. Without a frame, tSScrollBar
  // moves itself one column left, into the content.
  boxTB(r, c.B.X, c.A.Y, c.B.X + 1, c.B.Y);
  // Inside the box's last column when there is no frame to carry it.
  const bool inside = !framed && Tall && boxHeight(c) > 3;
  auto* v_bar = new tSScrollBar(r, !inside);
  Controls->MarkInsert(mkVBar, v_bar);
  // The usual start at column 19 needs room: at 21 columns the bar would run from 19 to 19 and be
  // empty, so narrow boxes get two cells near the right corner.
  if (c.B.X - c.A.X < 25) boxTB(r, c.B.X - 3, c.B.Y, c.B.X - 1, c.B.Y + 1);
  else boxTB(r, c.A.X + 19, c.B.Y, c.B.X - 2, c.B.Y + 1);
  auto* h_bar = new tSScrollBar(r, true);
  Controls->MarkInsert(mkBrowser, h_bar);
  v_bar->Options |= cellui::ofPostProcess;
  h_bar->Options |= cellui::ofPostProcess;
  // Both bars are inserted in any case, but the viewer is given only those it needs; sideways
  // scrolling also needs the frame, whose lower edge carries the bar.
  const bool v_active = Tall, h_active = Wide && framed;
  // Gives up the last column to the bar, so that the viewer does not overlap it.
  if (inside) c.B.X -= 1;
  auto* viewer = new tDlgTextViewer(c, h_active ? h_bar : nullptr, v_active ? v_bar : nullptr,
                                    Stream);
  if (v_active) v_bar->State |= cellui::sfVisible;
  Controls->MarkInsert(mkInput, viewer);
  // Must follow the viewer's insertion directly, as it takes the last index for the viewer.
  MainView = int16_t(Controls->Count() - 1);
}

tfhMessageDlg::tfhMessageDlg(tVTSchema* schema, uint16_t flags) : Flags(flags) {
  core::InstallEventHandler(schema, kEvFormButtons,
                            core::tEventHandler::Of<&tfhMessageDlg::hnd_FormButtons>(this));
  core::InstallEventHandler(schema, core::kEvClose,
                            core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
}

void tfhMessageDlg::hnd_FormButtons(core::tEventCall& call) {
  tMarkCollection* list = static_cast<tEvent_FormButtons*>(call.Data)->Buttons;
  // Each button leaves the list before it is destroyed, so the list holds no dangling pointer.
  while (list->Count() > 0) {
    tView* v = list->ViewAt(0);
    list->MarkDelete(v);
    cellui::DestroyView(v);
  }
  auto add = [&](const char* caption, uint16_t command) {
    // The first button added is the default one, so the order of the tests below decides it: flags
    // 0x0300 give Yes as default and No as normal. With none of the four bits set the dialog has
    // no buttons.
    const uint8_t flags = list->Count() == 0 ? cellui::bfDefault : cellui::bfNormal;
    auto* b = new cellui::tButton(tRect{{0, 0}, {10, 2}}, caption, command, flags);
    list->MarkInsert(uint32_t(command), b);
  };
  if (Flags & 0x0400) add("Принять", cellui::cmOK);
  if (Flags & 0x0100) add("~Д~а", 12);
  if (Flags & 0x0200) add("~Н~ет", 13);
  if (Flags & 0x0800) add("Отказ", cellui::cmCancel);
}

}  // namespace dialogs
