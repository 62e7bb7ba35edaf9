// The report writer's windows on an 80 x 25 headless screen: the screens kept at each rest of
// the program drawn through the glyph table, as the terminal shows them (codes 0-31 included).
#ifndef TESTS_REPORTWRITER_RW_UI_FIXTURE_H_
#define TESTS_REPORTWRITER_RW_UI_FIXTURE_H_

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/headless_screen.h"

namespace reportwriter::testing {

// The screen as the terminal shows it: UTF-8 lines without their trailing blanks.
inline std::string GlyphScreen() {
  // The console's cells painted on a device of their own, read back through its glyph table.
  cellui::tHeadlessDevice device(80, 25);
  std::vector<cellui::tPaintCell> cells;
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 80; ++x) cells.push_back({uint16_t(x), uint16_t(y), cellui::Console()->CellAt(x, y)});
  device.Paint(cells, 80, 25, true);
  std::string text;
  for (int y = 0; y < 25; ++y) {
    std::string shown = device.RowText(y);
    shown.erase(shown.find_last_not_of(' ') + 1);
    text += shown + "\n";
  }
  return text;
}

// The screen against the golden dump of that name (VT_UPDATE_GOLDEN=1 writes it anew).
inline void CheckGoldenScreen(const std::string& screen, const std::string& name) {
  const std::string path = std::string(VT_SOURCE_DIR) + "/tests/reportwriter/golden/" + name;
  if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) platform::WriteWholeFile(platform::GetEnv(), path, screen);
  EXPECT_EQ(screen, test_support::SourceFile("tests/reportwriter/golden/" + name));
}

inline std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  for (size_t at = 0, nl; (nl = screen.find('\n', at)) != std::string::npos; at = nl + 1)
    rows.push_back(screen.substr(at, nl - at));
  return rows;
}

// Runs `run` (which runs something modally) while the script puts each list of events at a
// rest, keeping the glyph screen of each rest.
class GlyphScript {
 public:
  explicit GlyphScript(cellui::TApplication* app) : script_(app, raw_) {}
  template <class F>
  void Run(std::vector<std::vector<cellui::TEvent>> steps, F run) {
    screens.clear();
    script_.Run(std::move(steps), [this] { screens.push_back(GlyphScreen()); });
    run();
    script_.Stop();
  }
  std::vector<std::string> screens;

 private:
  std::vector<std::string> raw_;
  test_support::ScreenScript script_;
};

}  // namespace reportwriter::testing

#endif  // TESTS_REPORTWRITER_RW_UI_FIXTURE_H_
