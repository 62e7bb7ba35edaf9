// The formula calculator's scanners: text into tokens. `TTSA` is the table-driven scanner (sets
// of identifier and blank characters, comments in braces), `tTLSA` adds the two-character
// operators and constants, `tStrSA` scans one formula held in its buffer. A scanner over a
// stream reads it line by line (CR LF ends a line, 128 bytes at most).
#ifndef FORMS_CALC_SCANNERS_H_
#define FORMS_CALC_SCANNERS_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/object_stream.h"

namespace forms {

// Token codes: low byte, then the kind byte.
enum : uint16_t {
  tkEnd = 0x0000,
  tkNot = 0x2001,
  tkAnd = 0x2002,
  tkOr = 0x2003,
  tkXor = 0x2004,
  tkMod = 0x2005,
  tkNotEqual = 0x2101,
  tkGreaterEqual = 0x2102,
  tkLessEqual = 0x2103,
  tkIdentifier = 0x2000,  // as scanned, before the dictionary
  tkInteger = 0x2302,
  tkReal = 0x2304,
  tkString = 0x2305,
  tkUnknownName = 0x2500,
  tkField = 0x2501,
  tkFunction = 0x2502,
  tkOperator = 0x2500,  // with the character as the low byte
};

// Scanner errors (not result codes of a formula).
enum : uint16_t { seNone = 0, seLineTooLong = 2, seBadString = 11 };

// One token: its code and a 256-byte value area (a short string, a 32-bit integer, a 10-byte
// real, or a field or function number on 16 bits).
struct tCalcToken {
  uint16_t code = 0;
  std::array<uint8_t, 256> value{};

  void Clear() {
    code = 0;
    value.fill(0);
  }
  uint8_t Low() const { return static_cast<uint8_t>(code & 0xFF); }
  uint8_t Kind() const { return static_cast<uint8_t>(code >> 8); }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(&value[1]), value[0]); }
  void SetText(std::string_view text);
  int32_t Long() const;
  void SetLong(int32_t v);
  long double Extended() const;
  void SetExtended(long double v);
  uint16_t Number() const { return static_cast<uint16_t>(value[0] | value[1] << 8); }
  void SetNumber(uint16_t n);
};

class TASA {
 public:
  // Owns `source` (may be null for a scanner over its buffer alone).
  explicit TASA(std::unique_ptr<core::tStream> source) : source_(std::move(source)) {}
  virtual ~TASA() = default;
  TASA(const TASA&) = delete;
  TASA& operator=(const TASA&) = delete;

  virtual void FillBuffer() = 0;
  virtual void GetNextToken(tCalcToken& token) = 0;

  uint16_t ErrorCode() const { return error_; }
  bool EndOfInput() const { return eof_; }

 protected:
  std::unique_ptr<core::tStream> source_;
  uint16_t error_ = seNone;
  std::string buffer_;  // one line, at most 255 characters
  bool eof_ = false;
};

class TTSA : public TASA {
 public:
  using TASA::TASA;

  // Reads the next line of the source stream into the buffer.
  void FillBuffer() override;
  void GetNextToken(tCalcToken& token) override;
  // Skips a comment: past the next "}", reading further lines as needed.
  virtual void ParseOptions();
  // A token that is not an identifier: single-character operators and the comment opener.
  virtual void OtherToken(tCalcToken& token);

  std::bitset<256> ident_start, blanks, ident_chars;
  uint16_t Position() const { return pos_; }
  uint16_t LineCount() const { return lines_; }
  int32_t LineOffset() const { return line_offset_; }

 protected:
  int32_t line_offset_ = 0;
  uint16_t lines_ = 0;
  uint16_t token_start_ = 0;
  uint16_t pos_ = 0;
  bool comment_ = false;
};

class tTLSA : public TTSA {
 public:
  using TTSA::TTSA;
  // "<=", ">=", "<>", then the single-character operators, then constants.
  void OtherToken(tCalcToken& token) override;

 protected:
  void GetConsts(tCalcToken& token);
};

// The scanner over one formula: the text put into the buffer is the whole input.
class tStrSA : public tTLSA {
 public:
  tStrSA() : tTLSA(nullptr) {}
  void FillBuffer() override { eof_ = true; }
  // Starts over on `text` (cut to 255 characters); the error code stays.
  void SetText(std::string_view text);
};

}  // namespace forms

#endif  // FORMS_CALC_SCANNERS_H_
