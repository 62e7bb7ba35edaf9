// The calculator's scanners.
#include "forms/calc_scanners.h"

#include <algorithm>

#include "core/coding.h"
#include "forms/number_val.h"
#include "forms/reals.h"

namespace forms {

// One array stores every kind of value: here a length byte and up to 255 characters, elsewhere a
// number in its first bytes. The token's code tells which getter fits.
void tCalcToken::SetText(std::string_view text) {
  const size_t n = std::min<size_t>(text.size(), 255);
  value[0] = static_cast<uint8_t>(n);
  std::copy_n(text.begin(), n, value.begin() + 1);
}

int32_t tCalcToken::Long() const { return static_cast<int32_t>(core::GetU32(value.data())); }
void tCalcToken::SetLong(int32_t v) { core::PutU32(value.data(), static_cast<uint32_t>(v)); }
long double tCalcToken::Extended() const { return GetExtended(value.data()); }
void tCalcToken::SetExtended(long double v) { PutExtended(value.data(), v); }
void tCalcToken::SetNumber(uint16_t n) { core::PutU16(value.data(), n); }

void TTSA::FillBuffer() {
  pos_ = 0;
  buffer_.clear();
  // With no source there is only the text already placed in the buffer, so running out of it is
  // the end.
  if (!source_) {
    eof_ = true;
    return;
  }
  for (;;) {
    line_offset_ = source_->GetPos();
    const int32_t left = source_->GetSize() - line_offset_;
    if (left <= 0) {
      eof_ = true;
      return;
    }
    const uint16_t n = static_cast<uint16_t>(std::min<int32_t>(left, 128));
    char bytes[128];
    source_->Read(bytes, n);
    const std::string_view read(bytes, n);
    const size_t end = read.find("\r\n");
    size_t advance = n;
    std::string_view line = read;
    // A line and its CR LF must fit in 128 bytes, so 126 characters pass. A piece without a line
    // end is accepted only as the rest of the source.
    if (end == std::string_view::npos) {
      if (left > n) {
        eof_ = true;
        error_ = seLineTooLong;
        return;
      }
    } else {
      line = read.substr(0, end);
      advance = end + 2;
    }
    // The read may overshoot, so the position is set just behind the line: "AB" and its line end
    // at offset 100 continue at 104.
    source_->Seek(line_offset_ + static_cast<int32_t>(advance));
    // Counted before the empty-line test, so skipped lines count too.
    ++lines_;
    if (!line.empty()) {
      buffer_.assign(line);
      return;
    }
  }
}

void TTSA::GetNextToken(tCalcToken& token) {
  for (;;) {
    token.Clear();
    if (eof_ || error_ != seNone) return;
    for (;;) {
      if (pos_ >= buffer_.size()) {
        FillBuffer();
        if (eof_ || error_ != seNone) return;
        continue;
      }
      if (!blanks[static_cast<uint8_t>(buffer_[pos_])]) break;
      ++pos_;
    }
    token_start_ = pos_;
    std::string name;
    while (pos_ < buffer_.size()) {
      const uint8_t c = static_cast<uint8_t>(buffer_[pos_]);
      if (!(name.empty() ? ident_start[c] : ident_chars[c])) break;
      name += static_cast<char>(c);
      ++pos_;
    }
    if (!name.empty()) {
      token.code = tkIdentifier;
      token.SetText(name);
      return;
    }
    OtherToken(token);
    if (!comment_) return;
    comment_ = false;  // a comment was skipped: the token is the next one
  }
}

void TTSA::ParseOptions() {
  for (;;) {
    // The first closing brace ends the comment, so comments do not nest, but they may span lines.
    const size_t close = buffer_.find('}', pos_);
    if (close != std::string::npos) {
      pos_ = static_cast<uint16_t>(close + 1);
      return;
    }
    pos_ = static_cast<uint16_t>(buffer_.size());
    FillBuffer();
    if (eof_ || error_ != seNone) return;
  }
}

void TTSA::OtherToken(tCalcToken& token) {
  if (pos_ >= buffer_.size()) return;
  const char c = buffer_[pos_];
  if (std::string_view("()*+,-/;<=>").find(c) != std::string_view::npos) {
    // The code carries only the operator class in its high byte; the character itself is in the
    // text.
    token.code = tkOperator & 0xFF00;
    token.SetText(std::string_view(&c, 1));
    ++pos_;
  } else if (c == '{') {
    comment_ = true;
    ++pos_;
    ParseOptions();
  }
}

void tTLSA::OtherToken(tCalcToken& token) {
  // Pairs are tried first, or the base class would split "<=" into "<" and "=".
  if (pos_ + 2u <= buffer_.size()) {
    const std::string_view two(buffer_.data() + pos_, 2);
    const uint16_t code = two == "<=" ? tkLessEqual : two == ">=" ? tkGreaterEqual : two == "<>" ? tkNotEqual : 0;
    if (code != 0) {
      token.code = code;
      token.SetText(two);
      pos_ += 2;
      return;
    }
  }
  TTSA::OtherToken(token);
  // After a comment the token is empty too, but a constant read now would be lost: for "{x}5",
  // GetNextToken clears the token and scans again.
  if (!comment_ && token.code == 0) GetConsts(token);
}

void tTLSA::GetConsts(tCalcToken& token) {
  if (pos_ >= buffer_.size()) return;
  const std::string_view rest = std::string_view(buffer_).substr(pos_);
  int32_t as_long = 0;
  long double as_real = 0;
  // Both conversions give the 1-based position of the first character that does not fit, or 0 if
  // all fit. For "1.5+2" they give 2 and 4, so the real reaches further and wins; "12+3" gives 3
  // twice and is an integer. A number that ends the line gives 0 and is taken as real.
  const size_t ei = ValLong(rest, as_long);
  const size_t er = ValExtended(rest, as_real);
  if (er > ei || er == 0) {
    token.code = tkReal;
    if (er > 0) {
      // Converted again from the fitting part alone, to get a value without the stop at a foreign
      // character.
      ValExtended(rest.substr(0, er - 1), as_real);
      pos_ += static_cast<uint16_t>(er - 1);
    } else {
      pos_ = static_cast<uint16_t>(buffer_.size());
    }
    token.SetExtended(as_real);
  } else if (er == 1 && ei == 1) {
    std::string text;
    if (rest[0] == '\'') {
      // The search covers the current line only, so a literal cannot continue on the next one.
      const size_t close = rest.find('\'', 1);
      if (close == std::string_view::npos) {
        error_ = seBadString;
        return;
      }
      text.assign(rest.substr(1, close - 1));
      pos_ += static_cast<uint16_t>(close + 1);
    } else if (rest[0] == '#') {
      // Up to four digits are taken and the low 8 bits kept: #321 gives 321 - 256 = 65, the letter
      // A.
      size_t n = 1;
      unsigned code = 0;
      while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9' && n < 5) code = code * 10 + static_cast<unsigned>(rest[n++] - '0');
      if (n == 1) {
        error_ = seBadString;
        return;
      }
      text.assign(1, static_cast<char>(code & 0xFF));
      pos_ += static_cast<uint16_t>(n);
    } else {
      return;
    }
    if (!text.empty()) {
      token.code = tkString;
      token.SetText(text);
    }
  } else {
    ValLong(rest.substr(0, ei - 1), as_long);
    token.code = tkInteger;
    token.SetLong(as_long);
    pos_ += static_cast<uint16_t>(ei - 1);
  }
}

void tStrSA::SetText(std::string_view text) {
  buffer_.assign(text.substr(0, 255));
  pos_ = 0;
  token_start_ = 0;
  // The previous text may have ended the scan, and GetNextToken returns at once while this is set.
  eof_ = false;
  comment_ = false;
}

}  // namespace forms
