// The character table opened by Ctrl+K on an input line, on a headless screen.
#include "reportwriter/char_table.h"

#include <gtest/gtest.h>

#include "core/named_events.h"
#include "core/stream_registry.h"
#include "tests/reportwriter/rw_ui_fixture.h"

namespace reportwriter::testing {
namespace {

using cellui::TEvent;
using cellui::testing_support::KeyEv;
using cellui::testing_support::MouseEv;

// A UTF-8 text as the screen shows it (the glyphs of codes below 32 have no CP866 form).
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Home, then Right `n` times.
std::vector<TEvent> Home(int n) {
  std::vector<TEvent> keys(size_t(n) + 1, KeyEv(cellui::kbRight));
  keys[0] = KeyEv(cellui::kbHome);
  return keys;
}

class CharTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::InitNamedEvents();
    core::InitObjectStreams();
    headless_ = std::make_unique<test_support::HeadlessApp>();
    script_ = std::make_unique<GlyphScript>(headless_->app());
  }
  void TearDown() override {
    script_.reset();
    headless_.reset();
    core::DoneObjectStreams();
    core::DoneNamedEvents();
  }
  // A dialog with one equipped input line on screen row `row` (from column 13); Ctrl+K, then
  // the steps in the table; the line's text afterwards. The screens are kept at each rest.
  std::string TypeThroughTable(int row, std::vector<std::vector<TEvent>> steps) {
    auto* dialog = new cellui::tDialog(cellui::tRect{{10, int16_t(row - 3)}, {60, int16_t(row + 1)}}, "Строка");
    auto* line = new cellui::tInputLine(cellui::tRect{{2, 2}, {40, 3}}, 255);
    dialog->Insert(line);
    line->Select();
    InstallAsciiTab(line);
    steps.insert(steps.begin(), {KeyEv(cellui::kbCtrlK)});
    steps.push_back({});
    script_->Run(steps, [&] { cellui::Desktop()->ExecView(dialog); });
    std::string text = line->Data;
    cellui::DestroyView(dialog);
    return text;
  }
  const std::vector<std::string>& screens() const { return script_->screens; }
  // The screen row on which the table's title stands; -1 when none.
  static int TitleRow(const std::string& screen) {
    const std::vector<std::string> rows = Rows(screen);
    for (size_t y = 0; y < rows.size(); ++y)
      if (rows[y].find(core::OemToUtf8(kCharTableTitle)) != std::string::npos) return int(y);
    return -1;
  }

 private:
  std::unique_ptr<test_support::HeadlessApp> headless_;
  std::unique_ptr<GlyphScript> script_;
};

TEST_F(CharTableTest, TheTableOpensOnItsStartCodeBelowOrAboveTheLine) {
  struct Case {
    int line_row;
    int title_row;
  };
  // Below the line's lower-left corner; near the bottom 14 rows higher.
  for (const Case c : {Case{5, 6}, Case{21, 8}}) {
    EXPECT_EQ(TypeThroughTable(c.line_row, {{KeyEv(cellui::kbEsc)}}), "");
    ASSERT_EQ(screens().size(), 3u);
    const std::string& open = screens()[1];
    EXPECT_EQ(TitleRow(open), c.title_row) << open;
    EXPECT_NE(open.find(U8(u8"Символ: ░   Код символа: 176")), std::string::npos) << open;
  }
  // Every code is drawn with its glyph: the first row of the grid holds 0-31.
  const std::vector<std::string> rows = Rows(screens()[1]);
  const std::string low_codes = U8(u8" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  EXPECT_NE(rows.at(9).find(low_codes), std::string::npos) << rows.at(9);
}

TEST_F(CharTableTest, TheChosenCharacterIsTypedAtTheCaret) {
  struct Case {
    const char* what;
    std::vector<TEvent> keys;
    TEvent last;
    std::string typed;
    std::string shown;
  };
  const Case cases[] = {
      {"a letter", {KeyEv('A')}, KeyEv(cellui::kbEnter), "A", U8(u8"Код символа:  65")},
      {"space", {KeyEv(cellui::kbSpace)}, KeyEv(cellui::kbEnter), " ", U8(u8"Код символа:  32")},
      {"code 0", {KeyEv(cellui::kbHome)}, KeyEv(cellui::kbEnter), "", U8(u8"Код символа:   0")},
      {"the last cell wraps", {KeyEv(cellui::kbEnd), KeyEv(cellui::kbRight)}, KeyEv(cellui::kbEnter), "",
       U8(u8"Код символа:   0")},
      {"the first cell wraps back", {KeyEv(cellui::kbHome), KeyEv(cellui::kbLeft), KeyEv(cellui::kbUp)},
       KeyEv(cellui::kbEnter), "\xDF", U8(u8"Код символа: 223")},
      {"a box character", {KeyEv(cellui::kbDown)}, KeyEv(cellui::kbEnter), "\xD0", U8(u8"Код символа: 208")},
      {"a code below 32", Home(1), KeyEv(cellui::kbEnter), "\x01",
       U8(u8"Символ: ☺   Код символа:   1")},
      {"code 25, no clearing key", Home(25),
       KeyEv(cellui::kbEnter), "\x19", U8(u8"Символ: ↓   Код символа:  25")},
      {"cancelled", {KeyEv('A')}, KeyEv(cellui::kbEsc), "", U8(u8"Код символа:  65")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypeThroughTable(5, {c.keys, {c.last}}), c.typed) << c.what;
    ASSERT_EQ(screens().size(), 4u) << c.what;
    EXPECT_NE(screens()[2].find(c.shown), std::string::npos) << c.what << "\n" << screens()[2];
  }
}

TEST_F(CharTableTest, AMouseDoubleClickChoosesTheCellUnderIt) {
  // The table's frame is on row 6 from column 12: code 65 ('A') is in grid row 2, column 1.
  TEvent dbl = MouseEv(cellui::evMouseDown, 12 + 1 + 1, 6 + 1 + 2);
  dbl.Double = 1;
  const TEvent up = MouseEv(cellui::evMouseUp, 12 + 1 + 1, 6 + 1 + 2);
  EXPECT_EQ(TypeThroughTable(5, {{dbl, up}}), "A");
}

}  // namespace
}  // namespace reportwriter::testing
