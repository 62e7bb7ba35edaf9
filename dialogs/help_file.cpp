// Help files: topics, the index and the file; the source compiler of tools/hlpc.
#include "dialogs/help_file.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/code_pages.h"
#include "core/file_streams.h"
#include "core/format.h"
#include "core/stream_registry.h"

namespace dialogs {

// Stores help topics as objects in one stream, finds them by number and lays their text out for a
// given width. The stream holds a 12-byte header, the topics, and behind them an index object that
// maps numbers to positions. Adding a topic overwrites the place of the index, so the index and
// header are written back when the file is closed. A topic keeps paragraphs and references by text
// offset; line access, line counting and reference placement share one forward cursor, which a
// change of text or width must reset. The source compiler builds topics from marked-up text and
// appends them to an empty stream.
VT_DEFINE_CLASS(THelpTopic, core::tSObject, 200)
VT_DEFINE_CLASS(tHelpIndex, core::tSObject, 201)
VT_DEFINE_CLASS(THelpFile, core::tSObject, 0)

namespace {
constexpr char kSignature[4] = {'F', 'B', 'H', 'F'};
constexpr int32_t kHeaderSize = 12;
// Marks a cursor that has read no line yet; it also caps the row of a reference that lies past the
// text.
constexpr int kNoLine = 32767;
// The most bytes one laid-out line may hold, its CR included.
constexpr int kMaxLine = 255;

bool IsBlank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// Uses the read-error status because GetTopic turns exactly that status into the invalid topic.
[[noreturn]] void Damaged(core::tStream& s) {
  s.RaiseException(core::stReadError, 0);
  __builtin_unreachable();
}
}  // namespace

// While this is null, Store writes the topic number itself. A handler takes over that write and
// must put out two bytes, because Load reads a 16-bit number there.
tCrossRefHandler& CrossRefHandler() {
  static tCrossRefHandler handler = nullptr;
  return handler;
}

// ---- Topic ----------------------------------------------------------------------------------

THelpTopic::THelpTopic() = default;

void THelpTopic::ResetCache() {
  cache_para_ = 0;
  cache_pos_ = 0;
  cache_line_ = kNoLine;
}

// EndOffset is the running total of text bytes and must fit 16 bits, so the text is cut to the
// room left: with 65,530 bytes before it, a 10-byte paragraph keeps 5.
void THelpTopic::AddParagraph(std::string text, bool wrap) {
  Paragraph p;
  p.Wrap = wrap;
  const uint16_t before = paragraphs_.empty() ? 0 : paragraphs_.back().EndOffset;
  text.resize(std::min<size_t>(text.size(), size_t(0xFFFF - before)));
  p.EndOffset = uint16_t(before + text.size());
  p.Text = std::move(text);
  paragraphs_.push_back(std::move(p));
  ResetCache();
}

// The offset counts from 1 over the text of the whole topic, not of one paragraph. The screen
// entry grows alongside but gets its place only in MakeKeyRefAtrArray.
void THelpTopic::AddCrossRef(uint16_t topic, uint16_t offset, uint8_t length) {
  refs_.push_back({topic, offset, length});
  screen_.resize(refs_.size());
}

void THelpTopic::Store(core::tStream& s) {
  s.WriteU16(uint16_t(paragraphs_.size()));
  for (const Paragraph& p : paragraphs_) {
    s.WriteU16(uint16_t(p.Text.size()));
    s.WriteU8(p.Wrap ? 1 : 0);
    s.WriteRaw(p.Text.data(), p.Text.size());
  }
  s.WriteU16(uint16_t(refs_.size()));
  for (const CrossRef& r : refs_) {
    if (CrossRefHandler() == nullptr) s.WriteU16(r.Ref);
    else CrossRefHandler()(s, r.Ref);
    s.WriteU16(r.Offset);
    s.WriteU8(r.Length);
  }
}

void THelpTopic::Load(core::tStream& s) {
  paragraphs_.clear();
  refs_.clear();
  const uint16_t count = s.ReadU16();
  // Each paragraph takes at least its 3-byte head.
  s.CheckRemaining(int64_t(count) * 3);
  // 32 bits wide, so that a sum past 0xFFFF is seen here; AddParagraph would cut the text
  // silently.
  uint32_t total = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t size = s.ReadU16();
    const bool wrap = s.ReadU8() != 0;
    s.CheckRemaining(size);
    total += size;
    if (total > 0xFFFF) Damaged(s);
    std::string text(size, '\0');
    if (size != 0) s.ReadRaw(text.data(), size);
    AddParagraph(std::move(text), wrap);
  }
  const uint16_t nrefs = s.ReadU16();
  // A stored reference takes 5 bytes: number, offset and a one-byte length.
  s.CheckRemaining(int64_t(nrefs) * 5);
  for (uint16_t i = 0; i < nrefs; ++i) {
    CrossRef r;
    r.Ref = s.ReadU16();
    r.Offset = s.ReadU16();
    r.Length = s.ReadU8();
    // A reference lies inside the text: offsets count from 1.
    if (r.Offset < 1 || uint32_t(r.Offset) - 1 + r.Length > total) Damaged(s);
    refs_.push_back(r);
  }
  screen_.assign(refs_.size(), ScreenRef{});
  // With no width set, the next SetWidth to a real width is not taken as unchanged and places the
  // references just read.
  width_ = 0;
  ResetCache();
}

// Cuts one line from the paragraph at pos and moves pos behind it; start is the paragraph's offset
// in the topic. At width 10, "Hello brave world" gives "Hello ", "brave " and "world": from byte
// 10 the search steps back to the blank at 5 and the next line starts at 6.
std::string THelpTopic::WrapText(const Paragraph& p, int start, int& pos) const {
  const std::string& text = p.Text;
  const int size = int(text.size());
  // At least 1, since with width 0 a wrapped line would take no bytes and the callers' loops would
  // never end.
  const int width = std::max<int>(width_, 1);
  const int limit = std::min(size, pos + kMaxLine);
  int end = pos;
  while (end < limit && text[size_t(end)] != '\r') ++end;
  if (end < limit) ++end;  // the CR belongs to the line
  if (p.Wrap && end - pos >= width) {
    if (limit < pos + width) {
      end = limit;
    } else {
      int b = pos + width;
      // The break includes byte b, so b must stay below the limit; otherwise pos could pass a byte
      // that the line, cut to 255, does not hold.
      if (b == limit) --b;
      while (b > pos && !IsBlank(text[size_t(b)])) --b;
      // The blank stays on the line, which may thus be one byte longer than the width. A word with
      // no blank before the break is cut at the width.
      end = b > pos ? b + 1 : pos + width;
      // A reference the break falls into stays whole, with what follows it.
      for (const CrossRef& r : refs_) {
        // Turns the topic offset, counted from 1, into positions within this paragraph. A
        // reference over bytes 8 to 13 moves a break at 10 to 14, even if the line then exceeds
        // the width.
        const int r0 = int(r.Offset) - 1 - start, r1 = r0 + r.Length;
        if (r0 < end && end <= r1) {
          end = std::min(r1, limit);
          while (end < limit && (text[size_t(end)] == '\t' || text[size_t(end)] == ' ' ||
                                 text[size_t(end)] == ','))
            ++end;
          break;
        }
      }
    }
  }
  std::string line = text.substr(size_t(pos), size_t(std::min(end - pos, kMaxLine)));
  // The CR is not shown, but pos still passes it, so an empty line also moves the cursor on.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  pos = end;
  return line;
}

// Reads the line at the cursor and answers its range in topic offsets from 0, line_end excluded.
// Paragraphs used up or empty are skipped; at the end of the text it answers false and leaves the
// outputs alone.
bool THelpTopic::NextLine(std::string& line, int& line_start, int& line_end) {
  while (cache_para_ < paragraphs_.size()) {
    const Paragraph& p = paragraphs_[cache_para_];
    const int start = int(p.EndOffset) - int(p.Text.size());
    if (cache_pos_ < int(p.Text.size())) {
      line_start = start + cache_pos_;
      line = WrapText(p, start, cache_pos_);
      line_end = start + cache_pos_;
      cache_line_ = cache_line_ == kNoLine ? 1 : cache_line_ + 1;
      return true;
    }
    ++cache_para_;
    cache_pos_ = 0;
  }
  return false;
}

// Lines count from 1. The cursor only moves forward, so reading lines in order wraps each once,
// while asking for the current or an earlier line starts over from the top. Past the end the
// answer is a single space.
std::string THelpTopic::GetLine(int n) {
  if (cache_line_ == kNoLine || n <= cache_line_) ResetCache();
  std::string line;
  int from = 0, to = 0;
  while (cache_line_ == kNoLine || cache_line_ < n)
    if (!NextLine(line, from, to)) {
      ResetCache();
      return " ";
    }
  return line;
}

// Wraps the whole text to count it and drops the cursor, so the next GetLine starts from the top.
int THelpTopic::NumLines() {
  ResetCache();
  std::string line;
  int from = 0, to = 0, count = 0;
  while (NextLine(line, from, to)) ++count;
  ResetCache();
  return count;
}

void THelpTopic::SetWidth(int16_t width) {
  if (width == width_) return;
  width_ = width;
  ResetCache();
  MakeKeyRefAtrArray();
}

void THelpTopic::MakeKeyRefAtrArray() {
  screen_.assign(refs_.size(), ScreenRef{});
  ResetCache();
  std::string line;
  int from = 0, to = 0;
  bool have = false;
  for (size_t i = 0; i < refs_.size(); ++i) {
    const int at = int(refs_[i].Offset) - 1;
    // References out of text order start the walk again.
    if (have && at < from) {
      ResetCache();
      have = false;
    }
    // The current line is kept while it still covers the offset, so several references can share
    // it.
    while (!have || at >= to) {
      if (!NextLine(line, from, to)) break;
      have = true;
    }
    ScreenRef& s = screen_[i];
    s.Length = refs_[i].Length;
    s.Ref = refs_[i].Ref;
    if (have && at >= from && at < to) {
      s.X = int16_t(at - from);
      s.Y = int16_t(cache_line_);
    } else {
      s.X = 0;
      // A reference past the text goes one row below the last line. NumLines moves the shared
      // cursor, so the walk must start again for the next reference.
      s.Y = int16_t(std::min(kNoLine, NumLines() + 1));
      have = false;
      ResetCache();
    }
  }
  ResetCache();
}

// References count from 1; a number out of range answers zeros. The column counts from 0, the row
// from 1.
void THelpTopic::GetCrossRef(int i, core::tPoint& loc, uint16_t& topic, uint8_t& length) const {
  if (i < 1 || size_t(i) > screen_.size()) {
    loc = {0, 0};
    topic = 0;
    length = 0;
    return;
  }
  const ScreenRef& s = screen_[size_t(i) - 1];
  loc = {s.X, s.Y};
  topic = s.Ref;
  length = s.Length;
}

// The caller owns the new topic. The leading CR makes its first line empty.
THelpTopic* InvalidTopic() {
  auto* t = new THelpTopic();
  t->AddParagraph(std::string("\r ") + kNoHelpTopicText, false);
  return t;
}

// ---- Index ----------------------------------------------------------------------------------

void tHelpIndex::Store(core::tStream& s) {
  s.WriteU16(uint16_t(index_.size()));
  for (int32_t p : index_) s.WriteI32(p);
}

void tHelpIndex::Load(core::tStream& s) {
  const uint16_t count = s.ReadU16();
  s.CheckRemaining(int64_t(count) * 4);
  index_.assign(count, 0);
  for (int32_t& p : index_) p = s.ReadI32();
}

// Answers -1 outside the index and 0 for a gap that Add filled; GetTopic takes both as missing,
// since the header lies at 0.
int32_t tHelpIndex::Position(int n) const {
  return n >= 0 && size_t(n) < index_.size() ? index_[size_t(n)] : -1;
}

void tHelpIndex::Add(uint16_t n, int32_t position) {
  if (index_.size() <= n) index_.resize(size_t(n) + 1, 0);
  index_[n] = position;
}

// ---- File -----------------------------------------------------------------------------------

namespace {
// An object read where the index or a topic belongs may be of any stored class: one of
// another class is freed as its class frees itself (a collection with its items).
struct DisposeRead {
  void operator()(core::tSObject* object) const noexcept {
    // A deleter runs during cleanup, where an escaping exception would end the program.
    try {
      core::DisposeObject(object);
    } catch (...) {
    }
  }
};
using Read = std::unique_ptr<core::tSObject, DisposeRead>;
}  // namespace

THelpFile::THelpFile() : index_(std::make_unique<tHelpIndex>()) {}

// Takes over the stream. The constructor with a reference only borrows it, so that stream must
// outlive this object, whose destructor may still write to it.
THelpFile::THelpFile(core::tStream* stream) : owned_(stream), stream_(stream) {
  if (stream == nullptr)
    core::Raise(core::EError("Ошибка инициализации файла помощи: некорректный поток", true));
  Open();
}

THelpFile::THelpFile(core::tStream& stream) : stream_(&stream) { Open(); }

void THelpFile::Open() {
  const int32_t size = stream_->GetSize();
  stream_->Seek(0);
  char sig[4] = {};
  if (size >= 5) stream_->Read(sig, 4);
  if (size >= 5 && std::memcmp(sig, kSignature, 4) == 0) {
    try {
      stream_->Seek(8);
      const int32_t at = stream_->ReadI32();
      // The index can start neither inside the header nor past the end.
      if (at < kHeaderSize || at >= size) Damaged(*stream_);
      stream_->Seek(at);
      Read got(stream_->Get());
      if (auto* index = dynamic_cast<tHelpIndex*>(got.get())) {
        got.release();
        index_.reset(index);
        // PutTopic will write its next topic here, over the old index.
        index_pos_ = at;
      }
    } catch (const core::EStreamException&) {
      // A damaged index reads as an empty one: every topic is the invalid topic.
    }
    if (!index_) index_ = std::make_unique<tHelpIndex>();
    return;
  }
  index_ = std::make_unique<tHelpIndex>();
  index_pos_ = kHeaderSize;
  // Only an empty file becomes a new help file; a read-only one stays as it is.
  const auto* file = dynamic_cast<const core::tDosStream*>(stream_);
  const bool read_only = file != nullptr && (file->Mode() & 0x3) == 0;
  // Set even before a topic is added, so that closing gives an empty file its header and index.
  modified_ = size == 0 && !read_only;
  if (modified_) stream_->Seek(kHeaderSize);
}

THelpFile::~THelpFile() {
  // Errors are swallowed here; a caller who needs to know of a failed write must call Close first.
  try {
    Close();
  } catch (...) {
  }
}

void THelpFile::Close() {
  if (!modified_ || stream_ == nullptr) return;
  // Cleared first, so that the destructor does not repeat a close that failed.
  modified_ = false;
  stream_->Seek(index_pos_);
  stream_->Put(index_.get());
  const int32_t size = stream_->GetSize();
  stream_->Seek(0);
  stream_->Write(kSignature, 4);
  // The bytes that follow the first 8: a file of 1,000 bytes stores 992.
  stream_->WriteI32(size - 8);
  stream_->WriteI32(index_pos_);
  stream_->Flush();
}

// The caller owns the result. The seek moves the shared stream, which is harmless to PutTopic and
// Close because both seek for themselves.
THelpTopic* THelpFile::GetTopic(int n) {
  const int32_t at = index_->Position(n);
  if (at <= 0 || stream_ == nullptr || at >= stream_->GetSize()) return InvalidTopic();
  try {
    stream_->Seek(at);
    Read got(stream_->Get());
    if (auto* topic = dynamic_cast<THelpTopic*>(got.get())) {
      got.release();
      return topic;
    }
  } catch (const core::EStreamException& e) {
    // Damage (a short read, a foreign object) shows as the invalid topic; a failing device
    // is the caller's to report.
    if (e.Status() != core::stReadError && e.Status() != core::stGetError) throw;
  }
  return InvalidTopic();
}

// Writes the topic where the index would go and moves that place behind it. The file has no
// current index until Close writes one.
void THelpFile::PutTopic(THelpTopic& topic, uint16_t n) {
  stream_->Seek(index_pos_);
  index_->Add(n, index_pos_);
  stream_->Put(&topic);
  index_pos_ = stream_->GetPos();
  modified_ = true;
}

// ---- Source compiler ------------------------------------------------------------------------

namespace {
[[noreturn]] void SourceError(int line, const std::string& what) {
  core::Raise(core::EError(core::Format("строка %d: %s", line, what.c_str())));
}

// Gathers one topic. offset covers only text already handed to Add, so the folded paragraph's
// length must be added to get a place inside it.
struct TopicBuilder {
  THelpTopic topic;
  std::string folded;  // the folded paragraph being gathered
  uint32_t offset = 0;  // text so far, bytes

  // Takes {text:N} references out of one CP866 line, noting them at their offsets.
  std::string Refs(std::string_view line, uint32_t base, int line_no) {
    std::string out;
    for (size_t i = 0; i < line.size();) {
      if (line[i] != '{') {
        out += line[i++];
        continue;
      }
      const size_t close = line.find('}', i);
      // The last colon before the brace splits the reference, so "{a:b:12}" shows "a:b" and leads
      // to topic 12.
      const size_t colon = line.rfind(':', close);
      if (close == std::string_view::npos || colon == std::string_view::npos || colon < i)
        SourceError(line_no, "ссылка без \"}\" или номера");
      const std::string_view shown = line.substr(i + 1, colon - i - 1);
      const std::string_view number = line.substr(colon + 1, close - colon - 1);
      char* end = nullptr;
      const std::string num(number);
      const long target = std::strtol(num.c_str(), &end, 10);
      if (num.empty() || *end != '\0' || target < 0 || target > 0xFFFF || shown.empty() ||
          shown.size() > 255)
        SourceError(line_no, "неверная ссылка");
      // Offsets count from 1: at base 20 with 3 bytes already put out, the reference gets 24.
      const uint32_t at = base + uint32_t(out.size()) + 1;
      if (at > 0xFFFF) SourceError(line_no, "раздел слишком велик");
      topic.AddCrossRef(uint16_t(target), uint16_t(at), uint8_t(shown.size()));
      out += shown;
      i = close + 1;
    }
    return out;
  }
  void Add(std::string text, bool wrap) {
    offset += uint32_t(text.size());
    topic.AddParagraph(std::move(text), wrap);
  }
  void EndFolded() {
    if (folded.empty()) return;
    folded += '\r';
    Add(std::move(folded), true);
    folded.clear();
  }
};
}  // namespace

// Reads the source line by line: ".topic N" opens a topic, ";" starts a comment, a leading space
// keeps a line as it is, and other lines are joined into a wrapped paragraph until a blank line or
// an indented one.
void CompileHelpSource(std::string_view source, core::tStream& out) {
  if (out.GetSize() != 0) core::Raise(core::EError("файл подсказки должен быть пустым"));
  THelpFile file(out);
  std::unique_ptr<TopicBuilder> b;
  uint16_t number = 0;
  std::set<uint16_t> numbers;
  auto flush = [&] {
    if (!b) return;
    b->EndFolded();
    file.PutTopic(b->topic, number);
    b.reset();
  };
  int line_no = 0;
  {
    while (!source.empty() || line_no == 0) {
      ++line_no;
      const size_t nl = source.find('\n');
      std::string_view raw = source.substr(0, nl);
      source = nl == std::string_view::npos ? std::string_view() : source.substr(nl + 1);
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      if (raw.starts_with(';')) continue;
      if (raw.starts_with(".topic")) {
        flush();
        // Keeps the blank after the word, which the check below demands: ".topic 12" leaves " 12",
        // while ".topics 5" leaves "s 5" and is refused.
        const std::string num(raw.substr(6));
        char* end = nullptr;
        const long n = std::strtol(num.c_str(), &end, 10);
        // A number given twice would leave the earlier topic in the file out of reach.
        if (num.empty() || num[0] != ' ' || *end != '\0' || n < 0 || n > 0xFFFF ||
            !numbers.insert(uint16_t(n)).second)
          SourceError(line_no, "неверный номер раздела");
        number = uint16_t(n);
        b = std::make_unique<TopicBuilder>();
        continue;
      }
      if (raw.empty()) {
        if (b) {
          b->EndFolded();
          b->Add("\r", false);
        }
        if (source.empty()) break;
        continue;
      }
      if (!b) SourceError(line_no, "текст вне раздела");
      // Converted before the references are taken, so that their offsets and lengths count the
      // bytes of the stored text.
      const std::string text = core::Utf8ToOem(raw);
      if (text[0] == ' ') {
        // Must come before Refs, because it moves the offset on which the references of this line
        // are based.
        b->EndFolded();
        std::string shown = b->Refs(text, b->offset, line_no) + '\r';
        b->Add(std::move(shown), false);
      } else {
        // The joining blank goes in first so that it counts in the base: at offset 100 with "abc"
        // gathered, a reference opening the next line gets 105.
        if (!b->folded.empty()) b->folded += ' ';
        b->folded += b->Refs(text, b->offset + uint32_t(b->folded.size()), line_no);
      }
      if (b->offset + b->folded.size() > 0xFFFF) SourceError(line_no, "раздел слишком велик");
    }
    flush();
    // Closed here so that a write error reaches the caller; the destructor would hide it.
    file.Close();
  }
}

void InitHelpFile() {
  core::RegisterTypes({THelpTopic::StaticClass(), tHelpIndex::StaticClass()});
}

}  // namespace dialogs
