// Cutting memo texts and texts held in streams into lines of a column width.
#include <algorithm>

#include "core/word_wrap.h"
#include "dblayer/field_text.h"

namespace dblayer {

namespace {

// Takes one line at a time off a text and leaves the reading position where the next line begins.
// Memory and streams are hidden behind one small reader that can look ahead, advance and give
// characters back, and a single routine does the cutting, word moving, hyphenation and padding for
// both. The four public functions differ in their source and in whether a line is held to this
// limit or only to the width.
constexpr size_t kShortLimit = 255;

// Callers rule out -1 first and pass bytes unsigned, so that character 255 is not taken for the
// end of the text.
bool IsBreak(int c) {
  return c == 0 || c == 8 || c == '\n' || c == '\r' || c == ' ' || c == 255;
}

// A text read one character at a time; -1 at its end.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual int Peek() = 0;
  virtual void Next() = 0;
  // Gives back the last n characters taken.
  virtual void Back(size_t n) = 0;
};

class MemoSource : public LineSource {
 public:
  // Holds a reference to the caller's own pointer, so reading moves the caller's position and the
  // next call continues from there.
  explicit MemoSource(const char*& p) : p_(p) {}
  int Peek() override { return *p_ == 0 ? -1 : static_cast<uint8_t>(*p_); }
  void Next() override { ++p_; }
  void Back(size_t n) override { p_ -= n; }

 private:
  const char*& p_;
};

class StreamSource : public LineSource {
 public:
  explicit StreamSource(core::tStream& s) : s_(s) {}
  int Peek() override {
    if (s_.GetPos() >= s_.GetSize()) return -1;
    const uint8_t c = s_.ReadU8();
    // The byte is given back at once, so that peeking leaves the stream's position unchanged.
    s_.Seek(s_.GetPos() - 1);
    return c;
  }
  void Next() override { s_.Seek(s_.GetPos() + 1); }
  void Back(size_t n) override { s_.Seek(s_.GetPos() - static_cast<int32_t>(n)); }

 private:
  core::tStream& s_;
};

// Takes CR, LF or CR LF as one line end; LF CR counts as two.
void TakeLineEnd(LineSource& src) {
  const int c = src.Peek();
  if (c == '\r') {
    src.Next();
    if (src.Peek() == '\n') src.Next();
  } else if (c == '\n') {
    src.Next();
  }
}

std::string Extract(LineSource& src, uint32_t width, uint32_t flags, size_t hard_limit) {
  // With kConvNoCut the width no longer limits the line, only the hard limit does.
  const size_t limit = (flags & kConvNoCut) ? hard_limit : std::min<size_t>(width, hard_limit);
  if (!(flags & kConvKeepBlanks))
    while (src.Peek() == ' ') src.Next();
  std::string line;
  if (limit == 0) {
    // No room at all: the source line is passed over, so that a caller's loop still ends.
    while (src.Peek() >= 0 && src.Peek() != '\r' && src.Peek() != '\n') src.Next();
    TakeLineEnd(src);
    return line;
  }
  bool line_end = false;
  while (line.size() < limit) {
    const int c = src.Peek();
    if (c < 0) break;
    if (c == '\r' || c == '\n') {
      // A whole run of line ends becomes one blank: "a", CR LF CR LF, "b" reads as "a b".
      if (flags & kConvJoinLines) {
        while (src.Peek() == '\r' || src.Peek() == '\n') src.Next();
        line += ' ';
        continue;
      }
      TakeLineEnd(src);
      line_end = true;
      break;
    }
    line += static_cast<char>(c);
    src.Next();
  }
  if (!line_end && line.size() >= limit && limit > 0) {
    const int next = src.Peek();
    // The limit fell inside a word. With width 8, "hello world" stops at "hello wo" with "r" next,
    // and start becomes 6.
    if (next >= 0 && !IsBreak(next)) {
      size_t start = line.size();
      while (start > 0 && !IsBreak(static_cast<uint8_t>(line[start - 1]))) --start;
      bool divided = false;
      if (flags & kConvHyphen) {
        // The whole word, read ahead and given back.
        std::string word = line.substr(start);
        size_t ahead = 0;
        while (src.Peek() >= 0 && !IsBreak(src.Peek())) {
          word += static_cast<char>(src.Peek());
          src.Next();
          ++ahead;
        }
        // The look-ahead is undone first, because the next Back counts from the end of the line
        // taken so far.
        src.Back(ahead);
        // The columns left for the word's first part: 8 - 6 = 2 in the example.
        const int room = static_cast<int>(limit - start);
        const int k = core::DivWord(word, room);
        if (k > 0 && static_cast<size_t>(k) < word.size()) {
          const std::string whole = line.substr(0, start) + word;
          const int at = static_cast<int>(start) + k;
          const bool dash = core::NeedDivStr(whole, at, static_cast<int>(limit));
          // Characters after the division point return to the source and open the next line.
          src.Back(line.size() - static_cast<size_t>(at));
          line.resize(static_cast<size_t>(at));
          if (dash) line += '-';
          divided = true;
        }
      }
      // The begun word moves to the next line whole: two characters go back and "hello" remains. A
      // word that starts the line has nowhere to move and is cut at the limit. The characters
      // given back hold no joined line end, so they match the source one for one.
      if (!divided && start > 0) {
        src.Back(line.size() - start);
        line.resize(start);
        while (!line.empty() && IsBreak(static_cast<uint8_t>(line.back()))) line.pop_back();
      }
    }
    // Joined source lines have no rest of their own to drop, so kConvJoinLines turns this off.
    if ((flags & kConvSkipRest) && !(flags & kConvJoinLines)) {
      while (src.Peek() >= 0 && src.Peek() != '\r' && src.Peek() != '\n') src.Next();
      TakeLineEnd(src);
    }
  }
  if (!(flags & kConvKeepBlanks)) {
    size_t b = 0, e = line.size();
    while (b < e && line[b] == ' ') ++b;
    while (e > b && line[e - 1] == ' ') --e;
    line = line.substr(b, e - b);
  }
  // Padded by the alignment bits, never cut: the line already fits.
  return CoolFormat(line, static_cast<uint16_t>(std::min<uint32_t>(width, 0xFFFF)), flags | kConvNoCut);
}

}  // namespace

// A null position on return tells the caller that the text had already ended; the blank line
// returned with it holds no text.
std::string me2st(const char*& position, uint16_t width, uint32_t flags) {
  if (position == nullptr || *position == 0) {
    position = nullptr;
    return std::string(width, ' ');
  }
  MemoSource src(position);
  return Extract(src, width, flags, kShortLimit);
}

std::string MemoToStr(const char*& position, uint32_t width, uint32_t flags) {
  if (position == nullptr || *position == 0) {
    position = nullptr;
    return std::string(width, ' ');
  }
  MemoSource src(position);
  return Extract(src, width, flags, SIZE_MAX);
}

// At the end of the stream a blank line is returned and the position stays, so the caller must
// test for the end itself.
std::string Stream2st(core::tStream& stream, uint16_t width, uint32_t flags) {
  if (stream.GetPos() >= stream.GetSize()) return std::string(width, ' ');
  StreamSource src(stream);
  return Extract(src, width, flags, kShortLimit);
}

std::string StreamToStr(core::tStream& stream, uint32_t width, uint32_t flags) {
  if (stream.GetPos() >= stream.GetSize()) return std::string(width, ' ');
  StreamSource src(stream);
  return Extract(src, width, flags, SIZE_MAX);
}

}  // namespace dblayer
