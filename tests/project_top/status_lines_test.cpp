// The standard status lines: which line a help context shows, the stored key lists the program
// carries as resources, and their load by identifier through the status line's event.
#include <string>
#include <vector>

#include "project_top/project_top.h"
#include "tests/project/project_fixture.h"

namespace project_top {
namespace {

class StatusLinesTest : public project::testing::ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    InitStatusLines();
  }
  void TearDown() override {
    DoneStatusLines();
    ProjectTest::TearDown();
  }
};

TEST_F(StatusLinesTest, TheFirstDefinitionHoldingTheContextWins) {
  cellui::TStatusDef* defs = cellui::NewStatusDef(0, 0xFFFF, "OWN", nullptr);
  core::SendEvent(core::GetAppEventList(), dialogs::kEvStatusLineDef, &defs);
  const struct {
    uint16_t context;
    const char* id;
  } cases[] = {{1408, "I92VKYZMO"}, {1407, "GF8I0VYS6"}, {1409, "JBD23IIG0"}, {1406, "IYLNXC068"},
               {0, "OWN"},          {1, "F28C1CF6O"},    {449, "FEZQ7IXGG"},  {909, "GU1AW8YJK"},
               {933, "H6SP2FGTC"},  {1004, "H6SP2FGTC"}, {1005, "GH9WQ2G9S"}, {1201, "HWBHESHCW"},
               {1203, "HJK38LZ34"}, {1599, "KDN8M219C"}, {3000, "GH9WQ2G9S"}, {65535, "HJK38LZ34"}};
  for (const auto& c : cases) EXPECT_EQ(cellui::StatusLineIDFromHelpCtx(defs, c.context), c.id) << c.context;
  cellui::DisposeStatusDefs(defs);
}

TEST_F(StatusLinesTest, AStoredKeyListHasItsFixedBytes) {
  // A 16-bit count, then per key its text as a short string, its key and its command.
  const std::string help = "~F1~ Помощь";
  const std::string expected = std::string("\x02\x00", 2) + char(help.size()) + help + std::string("\x00\x3B\x09\x00", 4) +
                               std::string("\x00\x00\x83\x05\x01", 5);
  EXPECT_EQ(StandardStatusKeysBytes("FRR4DPFQ8"), expected);
  EXPECT_EQ(StandardStatusKeysBytes("NOSUCH"), "");
}

TEST_F(StatusLinesTest, TheSearchLineComesByItsIdentifier) {
  cellui::tEvent_StatusKeys rec;
  rec.ID = "I92VKYZMO";
  core::SendEvent(core::GetAppEventList(), cellui::kEvCreateStatusKeys, &rec);
  std::vector<std::string> shown;
  for (cellui::TStatusItem* i = rec.Items; i != nullptr; i = i->Next)
    if (i->Shown) shown.push_back(i->Text);
  EXPECT_EQ(shown, (std::vector<std::string>{"~F1~ Помощь", "TAB вправо", "Shift+TAB влево", "~Esc~ Прекратить поиск"}));
  cellui::DisposeStatusKeys(rec.Items);
  // An identifier of no resource, and none: nothing.
  for (const char* id : {"NOSUCH", ""}) {
    cellui::tEvent_StatusKeys other;
    other.ID = id;
    core::SendEvent(core::GetAppEventList(), cellui::kEvCreateStatusKeys, &other);
    EXPECT_EQ(other.Items, nullptr) << id;
  }
}

}  // namespace
}  // namespace project_top
