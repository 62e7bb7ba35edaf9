// The character table: all 256 codes of the program's code page as a 32 x 8 grid in a small
// dialog, whose chosen character is typed into an input line at its caret (Ctrl+K on a line
// equipped with InstallAsciiTab).
#ifndef REPORTWRITER_CHAR_TABLE_H_
#define REPORTWRITER_CHAR_TABLE_H_

#include <bitset>
#include <cstdint>
#include <string_view>

#include "cellui/cellui.h"

namespace reportwriter {

// The broadcast of the focused code (its information).
inline constexpr uint16_t cmCharFocused = 55314;
// The command Ctrl+K gives an equipped line.
inline constexpr uint16_t cmAsciiTable = 38672;
inline constexpr const char* kCharTableTitle = "Таблица символов";
inline constexpr const char* kCharTableStatusLine = "KCQWB4PFN";
inline constexpr uint8_t kCharTableStart = 176;

using tCharMarks = std::bitset<256>;

class TASCIITable : public cellui::tView {
  VT_CLASS(TASCIITable)
 public:
  TASCIITable() = default;
  TASCIITable(const cellui::tRect& bounds, tCharMarks* marks);
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;
  static cellui::tPoint GetCharCoord(uint8_t code) { return {int16_t(code % 32), int16_t(code / 32)}; }
  uint8_t Code() const { return uint8_t(Cursor.Y * 32 + Cursor.X); }
  // Tells the owner the code under the cursor.
  void CharFocused();

  tCharMarks* Marks = nullptr;  // not owned

 private:
  void Move(int dx, int dy);
};

// One line: the focused character and its code.
class TReport : public cellui::tView {
  VT_CLASS(TReport)
 public:
  TReport() = default;
  explicit TReport(const cellui::tRect& bounds);
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;
  uint8_t Code = 0;
};

// The table with a set of its own that is emptied before every drawing.
class tCharTable : public TASCIITable {
  VT_CLASS(tCharTable)
 public:
  tCharTable() = default;
  explicit tCharTable(const cellui::tRect& bounds);
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;
  void SetToChar(uint8_t code);

 private:
  tCharMarks own_;
};

class tInputCharDlg : public cellui::tDialog {
  VT_CLASS(tInputCharDlg)
 public:
  tInputCharDlg() = default;
  explicit tInputCharDlg(std::string_view title);
  // The code its report line shows; 0 without one.
  uint8_t GetChar() const { return Report != nullptr ? Report->Code : 0; }
  void SetToChar(uint8_t code);

  tCharTable* Table = nullptr;
  TReport* Report = nullptr;
};

// Runs the table at (column, row) with the cursor on `start`; true when it ends with OK on a
// code other than 0.
bool InputAsciiChar(uint8_t& code, uint8_t start, std::string_view title, int row, int column);

// Serves an input line: its command opens the table below (or above) the line and types the
// chosen character at the caret. Dies with the line.
class tvhAsciiCharTab : public cellui::tViewAttachment {
  VT_CLASS(tvhAsciiCharTab)
 public:
  tvhAsciiCharTab() = default;
  tvhAsciiCharTab(cellui::tInputLine* line, uint16_t command);
  uint16_t Command = cmAsciiTable;

 private:
  void hnd_LineEvent(core::tEventCall& call);
};

// Ctrl+K, the status line and the table on the line.
void InstallAsciiTab(cellui::tInputLine* line);

}  // namespace reportwriter

#endif  // REPORTWRITER_CHAR_TABLE_H_
