/*
 * Tests how Message2Event turns Windows messages into TEvent records, then the helpers for Latin
 * and Cyrillic hot keys and for filling cell buffers. The key tests go through KeyOf, which
 * reduces an event to its key code, so a table row is a key and the numbers it has to give.
 * Message2Event remembers the held button, its position and the double-click flag between calls,
 * so the mouse tests feed records in a fixed order, move a fake clock by hand and start with the
 * button released.
 */
#include <gtest/gtest.h>

#include <string>

#include "cellui/cellui.h"
#include "core/clock.h"
#include "platform/testing/fake_clock.h"

namespace cellui {
namespace {

constexpr uint32_t kNone = 0;
constexpr uint32_t kS = kKeyShift;
constexpr uint32_t kC = kKeyCtrl;
constexpr uint32_t kA = kKeyAlt;

// Gives 0 when the record makes no key-down event, and that is what a 0 in the tables below means.
// A scan of 0 asks for the scan code that belongs to vk; the WM_CHAR tests pass their own, because
// there vk holds a character and not a key.
uint16_t KeyOf(uint32_t message, uint32_t vk, uint32_t shift, uint8_t scan = 0) {
  TEvent e;
  Message2Event(KeyRecord(message, vk, scan != 0 ? scan : ScanCodeOf(vk), shift), e);
  return e.What == evKeyDown ? e.KeyCode : 0;
}

// The key-down rows: Ctrl, no modifier, Shift (0 where no event comes).
struct KeyRow {
  uint32_t vk;
  uint16_t ctrl;
  uint16_t plain;
  uint16_t shift;
};

// A code holds the scan code above the character: Ctrl with key 67 is 0x2E03, scan 0x2E and
// character 3. The plain and Shift columns of that key are 0 because a letter without Ctrl arrives
// through WM_CHAR instead.
TEST(Message2Event, KeyDownRowsWithEachModifier) {
  const KeyRow rows[] = {
      {3, 0x3921, 0, 0},           {8, 0, 0, 0},
      {13, 0, 0, 0},               {27, 0, 0x011B, 0x011B},
      {32, 0, 0, 0},               {33, 0x8400, 0x4900, 0x4900},
      {34, 0x7600, 0x5100, 0x5100}, {35, 0x7500, 0x4F00, 0x4F00},
      {36, 0x7700, 0x4700, 0x4700}, {37, 0x7300, 0x4B00, 0x4B00},
      {38, 0x8D00, 0x4800, 0x4800}, {39, 0x7400, 0x4D00, 0x4D00},
      {40, 0x9100, 0x5000, 0x5000}, {45, 0x0400, 0x5200, 0x0500},
      {46, 0x0600, 0x5300, 0x0700}, {50, 0x0300, 0, 0},
      {54, 0x071E, 0, 0},          {67, 0x2E03, 0, 0},
      {80, 0x1910, 0, 0},          {81, 0x1011, 0, 0},
      {110, 0, 0x002E, 0},         {112, 0x5E00, 0x3B00, 0x5400},
      {121, 0x6700, 0x4400, 0x5D00}, {122, 0x8900, 0x8500, 0x8700},
      {123, 0x8A00, 0x8600, 0x8800}, {189, 0x0C1F, 0, 0},
      {219, 0, 0, 0},              {65, 0, 0, 0},
  };
  for (const KeyRow& row : rows) {
    SCOPED_TRACE(row.vk);
    EXPECT_EQ(KeyOf(WM_KEYDOWN, row.vk, kC), row.ctrl);
    EXPECT_EQ(KeyOf(WM_KEYDOWN, row.vk, kNone), row.plain);
    EXPECT_EQ(KeyOf(WM_KEYDOWN, row.vk, kS), row.shift);
  }
}

// Ctrl with Shift has rows of its own. Keys 54 and 189 give a code with Ctrl alone but none here,
// while 8, 13, 32 and 219, all zeros in the table above, give one here.
TEST(Message2Event, CtrlShiftRows) {
  const struct {
    uint32_t vk;
    uint16_t code;
  } rows[] = {{8, 0x0E7F}, {13, 0x1C0A}, {32, 0x3920}, {54, 0}, {189, 0},
              {219, 0x1A1B}, {220, 0x2B1C}, {221, 0x1B1D}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.vk);
    EXPECT_EQ(KeyOf(WM_KEYDOWN, row.vk, kC | kS), row.code);
  }
}

// Letters and digits leave the low byte 0, so Alt+A is 0x1E00 where a typed a is 0x1E61. Key 200
// has no Alt code and has to give 0.
TEST(Message2Event, AltTable) {
  const struct {
    uint32_t vk;
    uint16_t code;
  } rows[] = {{'A', 0x1E00}, {'B', 0x3000}, {'M', 0x3200}, {'Q', 0x1000}, {'X', 0x2D00},
              {'Z', 0x2C00}, {'1', 0x7800}, {'9', 0x8000}, {'0', 0x8100}, {112, 0x6800},
              {120, 0x7000}, {122, 0x8B00}, {123, 0x8C00}, {8, 0x0800},  {9, 0xA500},
              {13, 0x1C0D},  {27, 0x011B}, {32, 0x0200},  {33, 0x9900}, {34, 0xA100},
              {35, 0x9F00},  {36, 0x9700}, {37, 0x9B00},  {38, 0x9800}, {39, 0x9D00},
              {40, 0xA000},  {45, 0xA200}, {46, 0xA300},  {106, 0x372A}, {107, 0x4E2B},
              {109, 0x4A2D}, {111, 0x352F}, {0xBA, 0x2700}, {0xBB, 0x8300}, {0xBC, 0x3300},
              {0xBD, 0x8200}, {0xBE, 0x3400}, {0xBF, 0x3500}, {0xC0, 0x2900}, {0xDB, 0x1A00},
              {0xDC, 0x2B00}, {0xDD, 0x1B00}, {0xDE, 0x2800}, {200, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.vk);
    EXPECT_EQ(KeyOf(WM_SYSKEYDOWN, row.vk, kA), row.code);
    // A key-down with Alt held is a system key.
    EXPECT_EQ(KeyOf(WM_KEYDOWN, row.vk, kA), row.code);
  }
  // F10 as a system key, by its modifiers in order.
  EXPECT_EQ(KeyOf(WM_SYSKEYDOWN, 121, kNone), 0x4400);
  // Shift wins over Alt, giving the 0x5D00 that Shift alone gives, and Alt wins over Ctrl, giving
  // 0x7100 and not 0x6700.
  EXPECT_EQ(KeyOf(WM_SYSKEYDOWN, 121, kS | kA), 0x5D00);
  EXPECT_EQ(KeyOf(WM_SYSKEYDOWN, 121, kA | kC), 0x7100);
  EXPECT_EQ(KeyOf(WM_SYSKEYDOWN, 121, kC), 0x6700);
}

// The record carries kKey flags and the event kb flags, so the modifiers have to be converted one
// by one, also when two are held.
TEST(Message2Event, ShiftStateOfAKey) {
  TEvent e;
  Message2Event(KeyRecord(WM_KEYDOWN, 37, 0x4B, kC | kS), e);
  EXPECT_EQ(e.ShiftState, kbCtrl | kbShift);
  Message2Event(KeyRecord(WM_SYSKEYDOWN, 'A', 0x1E, kA), e);
  EXPECT_EQ(e.ShiftState, kbAlt);
}

TEST(Message2Event, DroppedRecords) {
  // Several of these characters were already reported at key-down and would otherwise come twice:
  // character 3 as 0x2E03, 27 as 0x011B. The point is dropped by its scan code: 0x53 gives
  // nothing, while 0x34 gives 0x342E in the next test.
  const tMsgRecord dropped[] = {
      KeyRecord(WM_KEYDOWN, 16, 0x2A, kS),   KeyRecord(WM_KEYDOWN, 17, 0x1D, kC),
      KeyRecord(WM_SYSKEYDOWN, 18, 0x38, kA), KeyRecord(WM_CHAR, 3, 0x2E, kC),
      KeyRecord(WM_CHAR, 16, 0x19, kC),      KeyRecord(WM_CHAR, 17, 0x10, kC),
      KeyRecord(WM_CHAR, 27, 0x01, 0),       KeyRecord(WM_CHAR, ',', 0x53, 0),
      KeyRecord(WM_CHAR, '.', 0x53, 0),      KeyRecord(WM_SYSCHAR, 'a', 0x1E, kA),
      MouseRecord(WM_MOUSEWHEEL, 0, 1, 1),   tMsgRecord{999, 0, 0, 0},
  };
  for (const tMsgRecord& r : dropped) {
    SCOPED_TRACE(r.Msg);
    TEvent e;
    // A value that is no expected result, so the check passes only if the call itself writes
    // evNothing.
    e.What = 77;
    Message2Event(r, e);
    EXPECT_EQ(e.What, evNothing);
  }
}

TEST(Message2Event, TypedCharacters) {
  EXPECT_EQ(KeyOf(WM_CHAR, 'a', 0, 0x1E), 0x1E61);
  // Without the cast a signed char would widen to 0xFFFFFFE4 instead of 0xE4.
  EXPECT_EQ(KeyOf(WM_CHAR, static_cast<uint8_t>('\xE4'), 0, 0x1E), 0x1EE4);  // ф
  // Shift takes the character out of the Tab code, 0x0F00 against 0x0F09, so the two can be told
  // apart.
  EXPECT_EQ(KeyOf(WM_CHAR, 9, kS, 15), 0x0F00);
  EXPECT_EQ(KeyOf(WM_CHAR, 9, 0, 15), 0x0F09);
  EXPECT_EQ(KeyOf(WM_CHAR, 13, 0, 0x1C), 0x1C0D);
  EXPECT_EQ(KeyOf(WM_CHAR, '.', 0, 0x34), 0x342E);
}

// Info tells the causes of cmQuit apart: the two session messages pass their own message number,
// 17 and 22, and WM_CLOSE passes 0.
TEST(Message2Event, CloseWakeUpAndIdle) {
  const struct {
    uint32_t msg;
    uint16_t what;
    uint16_t command;
    uintptr_t info;
  } rows[] = {{WM_CLOSE, evCommand, cmQuit, 0},
              {WM_QUERYENDSESSION, evCommand, cmQuit, 17},
              {WM_ENDSESSION, evCommand, cmQuit, 22},
              {kMsgWakeUp, evCommand, cmWakeUp, 0},
              {WM_TIMER, evIdle, 0, 0}};
  // The held button outlives a test, and with one held the WM_TIMER row could come out as
  // evMouseAuto.
  TEvent up;
  Message2Event(MouseRecord(WM_LBUTTONUP, 0, 0, 0), up);  // no button held from before
  for (const auto& row : rows) {
    SCOPED_TRACE(row.msg);
    TEvent e;
    Message2Event(tMsgRecord{row.msg, 0, 0, 0}, e);
    EXPECT_EQ(e.What, row.what);
    EXPECT_EQ(e.Command, row.command);
    EXPECT_EQ(e.Info, row.info);
  }
}

// Puts the repeat timing under the test's control. clock_ has to be declared before scoped_, which
// holds its address: members are built in that order and destroyed in reverse.
class MouseTest : public ::testing::Test {
 protected:
  MouseTest() : clock_(core::CivilTime{}), scoped_(&clock_) {
    // No button held from an earlier test.
    TEvent e;
    Message2Event(MouseRecord(WM_LBUTTONUP, 0, 0, 0), e);
  }
  // Translates an empty record, which gives evMouseAuto when a repeat is due and evNothing
  // otherwise.
  uint16_t Check() {
    TEvent e;
    Message2Event(tMsgRecord{}, e);
    return e.What;
  }
  platform::FakeClock clock_;
  platform::ScopedEnv scoped_;
};

// With the press at time 0, repeats are due at 440, 495 and 550; the checks at 439 and 494 pin the
// limits from below.
TEST_F(MouseTest, HeldButtonRepeatsAfter440ThenEvery55) {
  TEvent e;
  Message2Event(MouseRecord(WM_LBUTTONDOWN, MK_LBUTTON, 5, 7), e);
  EXPECT_EQ(e.What, evMouseDown);
  EXPECT_EQ(e.Buttons, 1);
  EXPECT_EQ(e.X, 5);
  EXPECT_EQ(e.Y, 7);
  clock_.Advance(439);
  EXPECT_EQ(Check(), evNothing);
  clock_.Advance(1);
  Message2Event(tMsgRecord{}, e);
  EXPECT_EQ(e.What, evMouseAuto);
  // The empty record has no position, so 5 comes from the remembered press.
  EXPECT_EQ(e.X, 5);
  clock_.Advance(54);
  EXPECT_EQ(Check(), evNothing);
  clock_.Advance(1);
  EXPECT_EQ(Check(), evMouseAuto);
  // The idle tick repeats too, and is an idle event otherwise.
  clock_.Advance(55);
  Message2Event(tMsgRecord{WM_TIMER, 0, 0, 0}, e);
  EXPECT_EQ(e.What, evMouseAuto);
  Message2Event(MouseRecord(WM_LBUTTONUP, 0, 5, 7), e);
  EXPECT_EQ(e.What, evMouseUp);
  clock_.Advance(1000);
  EXPECT_EQ(Check(), evNothing);
  Message2Event(tMsgRecord{WM_TIMER, 0, 0, 0}, e);
  EXPECT_EQ(e.What, evIdle);
}

TEST_F(MouseTest, MoveRepeatsOnlyWithAButtonHeld) {
  TEvent e;
  Message2Event(MouseRecord(WM_MOUSEMOVE, 0, 1, 1), e);
  EXPECT_EQ(e.What, evMouseMove);
  clock_.Advance(5000);
  EXPECT_EQ(Check(), evNothing);
  Message2Event(MouseRecord(WM_RBUTTONDOWN, MK_RBUTTON, 1, 1), e);
  // The repeat has to report the latest position, so X is 2 from this move and not 1 from the
  // press.
  Message2Event(MouseRecord(WM_MOUSEMOVE, MK_RBUTTON, 2, 1), e);
  EXPECT_EQ(e.Buttons, 2);
  clock_.Advance(440);
  Message2Event(tMsgRecord{}, e);
  EXPECT_EQ(e.What, evMouseAuto);
  EXPECT_EQ(e.X, 2);
}

// The release record says nothing of a double click, so the flag is kept from the press until the
// next press sets it anew.
TEST_F(MouseTest, DoubleClickFlagCarriesToTheUp) {
  TEvent e;
  Message2Event(MouseRecord(WM_LBUTTONDBLCLK, MK_LBUTTON, 3, 4), e);
  EXPECT_EQ(e.What, evMouseDown);
  EXPECT_EQ(e.Double, 1);
  Message2Event(MouseRecord(WM_LBUTTONUP, 0, 3, 4), e);
  EXPECT_EQ(e.What, evMouseUp);
  EXPECT_EQ(e.Double, 1);
  Message2Event(MouseRecord(WM_MBUTTONDOWN, MK_MBUTTON, 3, 4), e);
  EXPECT_EQ(e.Double, 0);
  EXPECT_EQ(e.Buttons, 4);
}

TEST(Layouts, LatinAndCyrillicKeys) {
  const std::string latin = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Paired with latin by key: A and Ф share one. The loop indexes bytes, so each letter has to
  // take a single byte in the compiled string, or cyr[1] would be half of Ф.
  const std::string cyr = "ФИСВУАПРШОЛДЬТЩЗЙКЫЕГМЦЧНЯ";
  for (size_t i = 0; i < latin.size(); ++i) {
    EXPECT_EQ(C_Lat(latin[i]), cyr[i]);
    EXPECT_EQ(L_Rus(cyr[i]), latin[i]);
  }
  EXPECT_EQ(L_Rus('\x81'), ',');  // Б
  EXPECT_EQ(L_Rus('\x9D'), '"');  // Э
  EXPECT_EQ(C_Lat('a'), 'a');
  EXPECT_EQ(L_Rus('\xA0'), '\xA0');  // lower-case а is not a key
}

// An Alt code maps back to the Cyrillic letter of its key, while the other direction takes either
// alphabet and either case: f, Ф and ф all find their key.
TEST(Layouts, AltAndCtrlCodes) {
  EXPECT_EQ(GetAltChar(0x1E00), 'Ф');
  EXPECT_EQ(GetAltChar(0x0200), '\xF0');
  EXPECT_EQ(GetAltChar(0x7800), '1');
  EXPECT_EQ(GetAltChar(0x8300), '=');
  // A low byte other than 0 marks a typed character, so this is no Alt code.
  EXPECT_EQ(GetAltChar(0x1E61), 0);
  EXPECT_EQ(GetAltChar(0x1B00), 0);
  EXPECT_EQ(GetAltCode('f'), 0x2100);
  EXPECT_EQ(GetAltCode('Ф'), 0x1E00);
  EXPECT_EQ(GetAltCode('ф'), 0x1E00);
  EXPECT_EQ(GetAltCode('A'), 0x1E00);
  EXPECT_EQ(GetAltCode('\xF0'), 0x0200);
  EXPECT_EQ(GetAltCode('-'), 0x8200);
  EXPECT_EQ(GetAltCode('!'), 0);
  EXPECT_EQ(GetCtrlChar(0x1E01), 'A');
  EXPECT_EQ(GetCtrlChar(0x1E61), 0);
  EXPECT_EQ(GetCtrlCode('a'), 0x1E01);
  EXPECT_EQ(GetCtrlCode('Ф'), 0x1E01);
  // The hot key is the character after the first tilde, in upper case; with no tilde, or nothing
  // after it, there is none.
  EXPECT_EQ(HotKey("~f~ile"), 'F');
  EXPECT_EQ(HotKey("file~"), 0);
  EXPECT_EQ(HotKey("file"), 0);
}

// The low attribute byte applies first and each tilde swaps the two bytes without taking a cell: F
// gets 0x1F, ile gets 0x70, and cells[4] stays untouched.
TEST(CellBuffers, MoveCStrSwapsAttributes) {
  uint16_t cells[8] = {};
  MoveCStr(cells, "~F~ile", 0x1F70);
  EXPECT_EQ(cells[0], 0x1F00 | 'F');
  EXPECT_EQ(cells[1], 0x7000 | 'i');
  EXPECT_EQ(cells[3], 0x7000 | 'e');
  EXPECT_EQ(cells[4], 0);
  EXPECT_EQ(CStrLen("~F~ile"), 4);
  EXPECT_EQ(ConvertCStr("~F~ile"), "File");
}

TEST(CellBuffers, RoutinesStopAt132Cells) {
  uint16_t cells[200];
  // Marks each cell, so a write past the limit shows up in cells[132].
  std::fill(std::begin(cells), std::end(cells), 0xFFFF);
  MoveChar(cells, 'x', 0x07, 200);
  EXPECT_EQ(cells[131], 0x0700 | 'x');
  EXPECT_EQ(cells[132], 0xFFFF);
  // Character 0 keeps the characters and sets the attribute, even attribute 0.
  MoveChar(cells, 0, 0, 2);
  EXPECT_EQ(cells[0], 'x');
  // Attribute 0 keeps the attribute.
  MoveChar(cells, 'y', 0, 1);
  EXPECT_EQ(cells[0], 'y');
  std::string text(150, 'a');
  // Attribute 0 keeps what is there, so cells[131] still has the 0x07 of the first MoveChar. The
  // steps of this test build on each other's cells.
  MoveStr(cells, text, 0);
  EXPECT_EQ(cells[131], 0x0700 | 'a');
  EXPECT_EQ(cells[132], 0xFFFF);
  MoveBufAttr(cells, cells, 0x4E, 1);
  EXPECT_EQ(cells[0], 0x4E00 | 'a');
}

}  // namespace
}  // namespace cellui
