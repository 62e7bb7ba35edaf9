// The template data file's reader.
#include "print/template_data.h"

#include <charconv>

namespace print {

namespace {

constexpr std::string_view kHeadDos = "DOS";
constexpr std::string_view kHeadWin = "WIN";
constexpr std::string_view kHeadSheet = "SHEET";
constexpr std::string_view kLineEndMark = "|EOL:";
constexpr int32_t kReadChunk = 16384;

// The whole head must read as a decimal level, such as "2", "+2" or "-2". std::from_chars knows no
// leading "+", so it is stepped over here. Empty text, trailing characters as in "2a" and values
// outside int16_t answer false and leave `level` untouched.
bool ParseLevel(std::string_view head, int16_t* level) {
  int value = 0;
  const char* first = head.data();
  const char* last = head.data() + head.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return false;
  if (value < INT16_MIN || value > INT16_MAX) return false;
  *level = int16_t(value);
  return true;
}

}  // namespace

bool IsTemplateName(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  // An empty separator would be found at `start` again and again without moving it, so the text
  // comes back as one piece.
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t start = 0;
  // Empty pieces are kept: "a||b" cut at "|" gives "a", "" and "b".
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

tTXTParameterSearcher::tTXTParameterSearcher(core::Objects2::tStream& stream, core::tProgress* progress)
    : stream_(stream), progress_(progress) {}

std::string tTXTParameterSearcher::Convert(std::string_view text) const {
  // The file is Windows text unless it said "|DOS:": then it is already ours.
  return dos_ ? std::string(text) : core::sAnsiToOem(text);
}

void tTXTParameterSearcher::ReportRatio() {
  if (progress_ == nullptr) return;
  const int32_t size = stream_.GetSize();
  // An empty stream counts as read whole, which also keeps zero out of the division.
  progress_->UpdateRatio(size > 0 ? float(double(consumed_) / double(size)) : 1.0f);
}

// Gathers one line into `line_`, reading further chunks until a line feed turns up or the data
// ends. Bytes after the line feed stay in `buffer_` for the next call.
bool tTXTParameterSearcher::ReadLine() {
  line_.clear();
  bool any = false;
  while (true) {
    if (buffer_at_ >= buffer_.size()) {
      if (stream_end_) break;
      buffer_.resize(kReadChunk);
      const int32_t got = stream_.Read(buffer_.data(), kReadChunk);
      buffer_.resize(got > 0 ? size_t(got) : 0);
      buffer_at_ = 0;
      if (got <= 0) {
        stream_end_ = true;
        break;
      }
    }
    // Tells an empty line from the end of the data: a bare line feed, or a last line without one,
    // still counts as a line.
    any = true;
    const size_t lf = buffer_.find('\n', buffer_at_);
    if (lf == std::string::npos) {
      line_.append(buffer_, buffer_at_, std::string::npos);
      consumed_ += int64_t(buffer_.size() - buffer_at_);
      buffer_at_ = buffer_.size();
      continue;
    }
    line_.append(buffer_, buffer_at_, lf - buffer_at_);
    consumed_ += int64_t(lf + 1 - buffer_at_);
    buffer_at_ = lf + 1;
    break;
  }
  if (!any) return false;
  // Cut once the line is put together, so a CR and LF that fall into two chunks still come off as
  // a pair.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  return true;
}

// `position_` is 0 or stands on the "|" of the next item; text before that bar is skipped. A "#"
// at the very start of a line makes all of it a comment.
bool tTXTParameterSearcher::ParseLNV() {
  if (line_done_) return false;
  if (position_ == 0 && !line_.empty() && line_[0] == '#') return line_done_ = true, false;
  const size_t bar = line_.find('|', position_);
  if (bar == std::string::npos) return line_done_ = true, false;
  const size_t head_end = line_.find(':', bar + 1);
  const std::string head =
      line_.substr(bar + 1, head_end == std::string::npos ? std::string::npos : head_end - bar - 1);
  // The mode stays for the lines that follow; whatever else stands on this line is dropped.
  if (head == kHeadDos || head == kHeadWin) {
    dos_ = head == kHeadDos;
    return line_done_ = true, false;
  }
  sheet_ = false;
  // A sheet name runs to the end of the line, bars and colons included. Without its colon the word
  // falls through to the level check and raises there.
  if (head == kHeadSheet && head_end != std::string::npos) {
    sheet_ = true;
    level_ = 0;
    name_ = Convert(std::string_view(line_).substr(head_end + 1));
    value_.clear();
    end_of_line_ = true;
    line_done_ = true;
    return true;
  }
  if (!ParseLevel(head, &level_)) {
    core::Raise(ETXTParameterSearcher_WrongLevel(
        core::Format(kMsgDataWrongLevel, int(line_count_), Convert(head).c_str())));
  }
  // With no ":" after the level, as in "|2", the name is empty and the item still ends its line.
  const size_t name_start = head_end == std::string::npos ? line_.size() : head_end + 1;
  const size_t name_end = line_.find(':', name_start);
  if (name_end == std::string::npos) {
    // No second ":": the rest of the line is the name, taken as it stands.
    name_ = line_.substr(name_start);
    value_.clear();
    end_of_line_ = true;
    line_done_ = true;
    return true;
  }
  const std::string name = line_.substr(name_start, name_end - name_start);
  if (!IsTemplateName(name)) {
    core::Raise(ETXTParameterSearcher_WrongName(
        core::Format(kMsgDataWrongName, int(line_count_), Convert(name).c_str())));
  }
  name_ = Convert(name);
  // The value runs to the next "|" that does not mark a line end.
  std::string value;
  size_t at = name_end + 1;
  // For "|1:A:x|EOL:y|1:B:z" the first bar found adds "x" and a line feed, the second ends the
  // value after "y" and leaves `position_` on "|1:B:z" for the next call.
  while (true) {
    const size_t next = line_.find('|', at);
    if (next == std::string::npos) {
      value.append(line_, at, std::string::npos);
      position_ = line_.size();
      end_of_line_ = true;
      line_done_ = true;
      break;
    }
    if (std::string_view(line_).substr(next).starts_with(kLineEndMark)) {
      value.append(line_, at, next - at);
      value += '\n';
      at = next + kLineEndMark.size();
      continue;
    }
    value.append(line_, at, next - at);
    position_ = next;
    // Only another item ends this one early; a line whose rest holds none ends here.
    end_of_line_ = false;
    break;
  }
  value_ = Convert(value);
  return true;
}

// `line_done_` starts true, so the first call goes straight to ReadLine. After the end of the data
// it stays true, and further calls answer false again.
bool tTXTParameterSearcher::Next() {
  while (!ParseLNV()) {
    if (!ReadLine()) {
      ReportRatio();
      return false;
    }
    ++line_count_;
    position_ = 0;
    line_done_ = false;
    ReportRatio();
  }
  return true;
}

}  // namespace print
