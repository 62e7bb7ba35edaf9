// The in-place ini editor.
#include "project/ini_file.h"

#include <algorithm>

#include "core/case_tables.h"
#include "core/exceptions.h"

namespace project {

VT_DEFINE_CLASS(tFile, core::tSObject, 0)

namespace {

bool IsHeader(const std::string& trimmed) {
  return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

std::string CutComment(std::string line) {
  const size_t at = line.find(tFile::kComment);
  if (at != std::string::npos) line.resize(at);
  return line;
}

bool Continues(const std::string& line) {
  const std::string t = TrimIni(CutComment(line));
  return !t.empty() && t.back() == '\\';
}

// Trims twice: the first pass brings the backslash to the end, the second drops the blanks that
// stood before it, so "one \" becomes "one".
std::string WithoutBackslash(std::string text) {
  text = TrimIni(text);
  if (!text.empty() && text.back() == '\\') text.pop_back();
  return TrimIni(text);
}

}  // namespace

std::string TrimIni(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return std::string(text.substr(b, e - b));
}

tFile::tFile(core::tStream* stream) : stream_(stream) { Reset(); }

tFile::~tFile() {
  if (stream_ != nullptr) core::DisposeObject(stream_);
}

// Reads at most kMaxLine bytes and looks for CR LF in them. A longer line comes back in pieces:
// 300 characters give 255 on the first call and 45 on the next. It seeks for itself, so callers
// need to keep nothing but their own pos.
bool tFile::RawLine(int32_t& pos, int32_t limit, std::string& line) {
  line.clear();
  if (pos >= limit) return false;
  const int32_t count = std::min(kMaxLine, limit - pos);
  std::string bytes(size_t(count), '\0');
  stream_->Seek(pos);
  stream_->ReadRaw(bytes.data(), bytes.size());
  const size_t crlf = bytes.find("\r\n");
  if (crlf != std::string::npos) {
    line = bytes.substr(0, crlf);
    pos += int32_t(crlf) + 2;
    return true;
  }
  // A CR at the end of the piece may have its LF just after.
  if (!bytes.empty() && bytes.back() == '\r' && pos + count < stream_->GetSize()) {
    char next = 0;
    stream_->ReadRaw(&next, 1);
    if (next == '\n') {
      line = bytes.substr(0, bytes.size() - 1);
      pos += count + 1;
      return true;
    }
  }
  // A short piece without CR LF is accepted only at the end of the file; elsewhere the limit would
  // have cut a line in two, so this raises.
  if (count < kMaxLine && pos + count < stream_->GetSize())
    core::Raise(core::ELog(core::EError("Ошибка чтения строки из ini-файла"), 1));
  line = bytes;
  pos += count;
  return true;
}

void tFile::Reset() {
  sections_.clear();
  current_ = -1;
  pos_ = 0;
  const int32_t size = stream_->GetSize();
  int32_t pos = 0;
  std::string line;
  while (pos < size) {
    const int32_t start = pos;
    RawLine(pos, size, line);
    const std::string t = TrimIni(line);
    if (!IsHeader(t)) continue;
    if (!sections_.empty()) sections_.back().end = start;
    // The end is provisional: the file size stands until the next header is met and replaces it
    // with its own start.
    sections_.push_back(Section{start, size, t.substr(1, t.size() - 2)});
  }
}

int tFile::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < sections_.size(); ++i)
    if (core::SameText(sections_[i].name, name)) return int(i);
  return -1;
}

// With no current section this is the end of the text before the first header, so reading and
// inserting then work on that leading part.
int32_t tFile::SectionEnd() const {
  if (current_ >= 0) return sections_[size_t(current_)].end;
  return sections_.empty() ? stream_->GetSize() : sections_.front().start;
}

// On a miss the current section and the read position stay as they were.
bool tFile::GetSection(std::string_view name) {
  const int i = IndexOf(name);
  if (i < 0) return false;
  current_ = i;
  SectionReset();
  return true;
}

void tFile::SectionReset() {
  pos_ = 0;
  if (current_ < 0) return;
  // Past the header line.
  int32_t pos = sections_[size_t(current_)].start;
  std::string line;
  RawLine(pos, SectionEnd(), line);
  pos_ = pos;
}

bool tFile::NextLine(std::string& line) {
  if (!RawLine(pos_, SectionEnd(), line)) return false;
  line = CutComment(line);
  return true;
}

// Splits at the first '=', so "a = b=c" gives the name "a" and the value "b=c". Lines without '='
// are passed over, continuation lines among them.
bool tFile::NextItem(std::string& name, std::string& value) {
  std::string line;
  while (NextLine(line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    name = TrimIni(std::string_view(line).substr(0, eq));
    value = TrimIni(std::string_view(line).substr(eq + 1));
    return true;
  }
  return false;
}

// Searches from the section's first line and returns the bytes from the item's line through its
// last continuation line. pos_ ends after the item, or at the section's end when it is absent, and
// PutItem relies on the latter to append.
std::optional<tFile::ItemPlace> tFile::FindItem(std::string_view name) {
  SectionReset();
  const int32_t end = SectionEnd();
  std::string line;
  for (;;) {
    const int32_t start = pos_;
    if (!RawLine(pos_, end, line)) return std::nullopt;
    const std::string code = CutComment(line);
    const size_t eq = code.find('=');
    if (eq == std::string::npos || !core::SameText(TrimIni(code.substr(0, eq)), name)) continue;
    bool more = Continues(line);
    while (more && RawLine(pos_, end, line)) more = Continues(line);
    return ItemPlace{start, pos_};
  }
}

// The first of several equal names wins. For a value over several lines this gives the first line
// with its backslash; GetMemo joins them.
bool tFile::GetItem(std::string_view name, std::string& value) {
  value.clear();
  SectionReset();
  std::string item;
  std::string found;
  while (NextItem(item, found))
    if (core::SameText(item, name)) {
      value = found;
      return true;
    }
  return false;
}

bool tFile::GetString(std::string_view section, std::string_view name, std::string& value) {
  value.clear();
  return GetSection(section) && GetItem(name, value);
}

void tFile::Move(int32_t pos, int32_t diff) {
  const int32_t size = stream_->GetSize();
  std::string block;
  if (diff > 0) {
    // Opening room copies from the tail backwards, so that a block is read before its bytes are
    // overwritten: with size 6000, pos 100 and diff 10 the blocks start at 3450, 900 and 100.
    for (int32_t end = size; end > pos;) {
      const int32_t n = std::min(kMoveBlock, end - pos);
      block.resize(size_t(n));
      stream_->Seek(end - n);
      stream_->ReadRaw(block.data(), block.size());
      stream_->Seek(end - n + diff);
      stream_->WriteRaw(block.data(), block.size());
      end -= n;
    }
  } else if (diff < 0) {
    // Closing room copies forwards for the same reason; the bytes from pos up to pos - diff are
    // the ones that go.
    for (int32_t from = pos - diff; from < size;) {
      const int32_t n = std::min(kMoveBlock, size - from);
      block.resize(size_t(n));
      stream_->Seek(from);
      stream_->ReadRaw(block.data(), block.size());
      stream_->Seek(from + diff);
      stream_->WriteRaw(block.data(), block.size());
      from += n;
    }
    stream_->Seek(size + diff);
    stream_->Truncate();
  }
  for (Section& s : sections_) {
    // A section that ends exactly at pos grows with an insertion and one that starts there moves,
    // so the new bytes belong to the earlier section. On removal a position inside the gap falls
    // back to pos: with pos 100 and diff -30, 120 becomes 100 and 150 becomes 120.
    for (int32_t* p : {&s.start, &s.end}) {
      if (diff > 0 && *p >= pos) *p += diff;
      if (diff < 0 && *p > pos) *p = std::max(pos, *p + diff);
    }
  }
}

void tFile::Insert(int32_t pos, std::string_view bytes) {
  const int32_t size = stream_->GetSize();
  // The current section keeps what is inserted at its end.
  if (pos < size) {
    Move(pos, int32_t(bytes.size()));
  } else {
    for (Section& s : sections_)
      if (s.end >= pos) s.end += int32_t(bytes.size());
  }
  stream_->Seek(pos);
  stream_->WriteRaw(bytes.data(), bytes.size());
}

void tFile::Remove(int32_t pos, int32_t count) {
  if (count > 0) Move(pos, -count);
}

void tFile::PutLine(std::string_view text) {
  const std::string bytes = std::string(text) + "\r\n";
  const int32_t at = pos_;
  Insert(at, bytes);
  pos_ = at + int32_t(bytes.size());
}

// Replacing takes out the old lines, continuations included, and writes at the same place. For a
// new name FindItem has left pos_ at the section's end, so the item is appended there.
void tFile::PutItem(std::string_view name, std::string_view value) {
  const std::string line = std::string(name) + " = " + std::string(value);
  if (auto place = FindItem(name)) {
    Remove(place->start, place->end - place->start);
    pos_ = place->start;
  }
  PutLine(line);
}

void tFile::DelItem(std::string_view name) {
  if (auto place = FindItem(name)) {
    Remove(place->start, place->end - place->start);
    pos_ = place->start;
  }
}

bool tFile::NewSection(std::string_view name) {
  if (GetSection(name)) return true;
  const int32_t size = stream_->GetSize();
  const std::string bytes = "[" + std::string(name) + "]\r\n";
  stream_->Seek(size);
  stream_->WriteRaw(bytes.data(), bytes.size());
  // A header of 7 bytes appended at 500 gives start 500 and end 507; SectionReset then puts pos_
  // at 507, ready for PutLine.
  sections_.push_back(Section{size, size + int32_t(bytes.size()), std::string(name)});
  current_ = int(sections_.size()) - 1;
  SectionReset();
  return true;
}

bool tFile::DelSection(std::string_view name) {
  const int i = IndexOf(name);
  if (i < 0) return false;
  const Section s = sections_[size_t(i)];
  // Erased before its bytes are removed, so Move adjusts just the sections that stay.
  sections_.erase(sections_.begin() + i);
  current_ = -1;
  Remove(s.start, s.end - s.start);
  pos_ = 0;
  return true;
}

std::optional<std::string> tFile::GetMemo(std::string_view name) {
  auto place = FindItem(name);
  if (!place) return std::nullopt;
  int32_t pos = place->start;
  std::string line;
  std::string text;
  bool first = true;
  while (RawLine(pos, place->end, line)) {
    std::string code = CutComment(line);
    // FindItem matched this line by an '=' outside the comment, so the search here finds it.
    if (first) code = code.substr(code.find('=') + 1);
    if (!first) text += "\r\n";
    text += WithoutBackslash(code);
    first = false;
  }
  return text;
}

bool tFile::PutMemo(std::string_view name, std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t crlf; (crlf = text.find("\r\n", at)) != std::string_view::npos; at = crlf + 2)
    lines.emplace_back(text.substr(at, crlf - at));
  // After the loop, at stands just past the last CR LF. Two lines that both end in CR LF are
  // complete; if the second lacks it, the first is stored and the second is lost.
  const bool complete = at == text.size();
  // Without one full line the stored item is left untouched; an empty text still answers true.
  if (lines.empty()) return complete;
  std::string bytes;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 0) bytes += std::string(name) + "=";
    bytes += lines[i];
    if (i + 1 < lines.size()) bytes += "\\";
    bytes += "\r\n";
  }
  int32_t where = SectionEnd();
  if (auto place = FindItem(name)) {
    Remove(place->start, place->end - place->start);
    where = place->start;
  }
  Insert(where, bytes);
  pos_ = where + int32_t(bytes.size());
  return complete;
}

}  // namespace project
