// What dialogs do past their limits: palette entries beyond the application's, and check
// boxes beyond the sixteen bits of their value.
#include "app_fixture.h"
#include "core/log_hook.h"
#include "core/scoped_hook.h"

namespace cellui {
namespace {

using testing_support::AppTest;

TEST_F(AppTest, DialogPalettesPastTheApplicationsShowTheErrorColour) {
  auto* d = new tDialog(tRect{{0, 0}, {20, 8}}, "D");
  app->Insert(d);
  const uint8_t* colours = app->GetPalette();
  struct Case {
    uint8_t palette, index, want;
  } cases[] = {
      {0, 1, colours[8]},    // the frame's first entry
      {0, 31, colours[94]},  // the last the application has
      {0, 32, 0xCF},         // entry 95: past it
      {1, 1, 0xCF},          // all of palette 1 lies past it
      {1, 32, 0xCF},
      {2, 1, colours[32]},
      {2, 39, colours[94]},
  };
  for (const Case& c : cases) {
    d->Palette = c.palette;
    EXPECT_EQ(d->MapColor(c.index), c.want) << int(c.palette) << "/" << int(c.index);
  }
  DestroyView(d);
}

std::vector<std::string>* g_logged = nullptr;
void Keep(void*, std::string_view text) { g_logged->emplace_back(text); }

TEST_F(AppTest, SeventeenCheckBoxesAreWarnedAboutAndTheSeventeenthNeverMarks) {
  std::vector<std::string> logged;
  g_logged = &logged;
  auto items = [](int n) {
    TSItem* list = nullptr;
    for (int i = n; i >= 1; --i) list = NewSItem("~" + std::to_string(i % 10) + "~", list);
    return list;
  };
  tCheckBoxes* sixteen = nullptr;
  tCheckBoxes* seventeen = nullptr;
  {
    core::ScopedHook<&core::SetLogHook> log(core::LogHook{&Keep, nullptr});
    sixteen = new tCheckBoxes(tRect{{0, 0}, {20, 16}}, items(16));
    EXPECT_TRUE(logged.empty());
    seventeen = new tCheckBoxes(tRect{{0, 0}, {20, 17}}, items(17));
  }
  g_logged = nullptr;
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("16"), std::string::npos);
  // The value stays 16 bits: the seventeenth box toggles nothing.
  seventeen->Press(15);
  EXPECT_EQ(seventeen->Value, 0x8000);
  seventeen->Press(16);
  EXPECT_EQ(seventeen->Value, 0x8000);
  EXPECT_FALSE(seventeen->Mark(16));
  EXPECT_EQ(seventeen->DataSize(), 2);
  DestroyView(sixteen);
  DestroyView(seventeen);
}

}  // namespace
}  // namespace cellui
