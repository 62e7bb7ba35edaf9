// The card of a registry element in the table's record dialog, through the record changer the
// data entry makes for the table: a card that cannot be built is refused with its reason and
// leaves nothing behind; the stored value goes into a new file through the save dialog, never
// through a symbolic link; an element without data says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include "core/strings.h"
#include "dataentry/dataentry.h"
#include "platform/whole_files.h"
#include "tests/project_top/registry_fixture.h"

namespace project_top {
namespace {

using project::testing::BoxAnswer;
using project::testing::Boxes;
using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;

class RegistryCardTest : public testing::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    Put("\\", "A", project::kRegNode);
    Put("\\A", "X", project::kRegInteger, "17");
  }
  void TearDown() override {
    changer_.reset();
    table_.reset();
    RegistryTest::TearDown();
  }
  // The physical record of the element at the path.
  int32_t Phys(const char* parent_path, const char* name) {
    project::tDBRegStorage* storage = project::GetDBRegStorage(db_, "REG");
    int32_t parent = 0;
    if (std::string(parent_path) != "\\") {
      project::tDBRegRec node;
      EXPECT_TRUE(storage->FindRec(0, std::string(parent_path).substr(1), node));
      parent = node.Id;
    }
    project::tDBRegRec rec;
    EXPECT_TRUE(storage->FindRec(parent, name, rec)) << name;
    return rec.Phys;
  }
  // The record dialog of REG as a browser makes it, on the physical record.
  dataentry::tDialog_Changer* Changer(int32_t phys, uint16_t flags = 0) {
    changer_.reset();
    table_.reset(db_->GetSubTable("REG"));
    changer_.reset(dataentry::CreateIntChanger(table_.get()));
    auto* c = dynamic_cast<dataentry::tDialog_Changer*>(changer_.get());
    if (c != nullptr) c->SetParams(phys, 0, flags);
    return c;
  }
  // Edits the record under the script's events; whether the card was shown and agreed.
  bool Edit(dataentry::tDialog_Changer* c, std::vector<std::vector<cellui::TEvent>> events) {
    screens_.clear();
    test_support::ScreenScript script(app_->app(), screens_);
    script.Run(std::move(events));
    if (!c->pred_Change_Rec(2)) return false;
    const bool agreed = c->Change_Rec(2);
    script.Stop();
    if (agreed) c->post_Change_Rec(2);
    c->Close();
    return agreed;
  }
  static std::vector<cellui::TEvent> Named(const std::string& file) {
    std::vector<cellui::TEvent> keys = test_support::Typed(file);
    keys.push_back(KeyEv(cellui::kbEnter));
    return keys;
  }
  std::string File(const char* name) { return dir_ / name; }

  core::Owned<dblayer::tTable> table_;
  core::Owned<dialogs::tRecordChanger> changer_;
  std::vector<std::string> screens_;
};

TEST_F(RegistryCardTest, ACardThatCannotBeBuiltIsRefusedWithItsReasonAndLeavesNothing) {
  // The public routine without a changer.
  {
    core::Owned<dialogs::tVTSchema> schema(new dialogs::tVTSchema());
    Boxes().clear();
    EXPECT_FALSE(formRegEdit(nullptr, 2, 0, schema.get()));
    EXPECT_EQ(schema->Count(), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find(kMsgCardNoChanger), std::string::npos) << core::OemToUtf8(Boxes()[0]);
  }
  // X's stored value is damaged: its card cannot load it, the form handler sets the failure
  // byte and the dialog is refused; the leak checker sees that nothing it made stays.
  // The table's volumes are closed first, as another program would find them.
  dblayer::GetBinDataDef(db_->Schema()->FindSubSchemaAddr("REG"))->FreeStorage();
  std::string data;
  ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), File("REG.ZVL"), &data), 0u);
  ASSERT_GT(data.size(), 4u);
  for (size_t i = data.size() - 4; i < data.size(); ++i) data[i] = char(data[i] ^ 0x5A);
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), File("REG.ZVL"), data), 0u);
  dataentry::tDialog_Changer* c = Changer(Phys("\\A", "X"));
  ASSERT_NE(c, nullptr);
  auto* card = dynamic_cast<dataentry::ticProject*>(c);
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(c->pred_Change_Rec(2));
  core::Owned<dialogs::tVTSchema> schema(new dialogs::tVTSchema());
  dataentry::tEvent_CreateForm e{card, 2, schema.get(), 0};
  Boxes().clear();
  core::SendEvent(core::GetAppEventList(), dataentry::kEvAppCreateForm, &e);
  EXPECT_EQ(e.Refused, 1);
  EXPECT_EQ(schema->Count(), 0);
  EXPECT_EQ(Boxes().size(), 1u);
  // Through the whole dialog: refused, nothing shown.
  Boxes().clear();
  EXPECT_FALSE(Edit(c, {}));
  EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(RegistryCardTest, TheStoredValueGoesIntoANewFileNeverThroughALink) {
  const std::string target = File("TARGET.BIN");
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), target, "keep"), 0u);
  ASSERT_EQ(::symlink(target.c_str(), File("LINK.BIN").c_str()), 0);
  const struct {
    const char* name;
    bool exists;   // the save dialog asks before replacing it (answered yes)
    bool written;  // the file holds X's value afterwards
  } cases[] = {{"VALUE.BIN", false, true}, {"LINK.BIN", true, false}};
  for (const auto& c : cases) {
    Boxes().clear();
    dataentry::tDialog_Changer* ch = Changer(Phys("\\A", "X"));
    ASSERT_NE(ch, nullptr);
    std::vector<std::vector<cellui::TEvent>> events = {{CommandEv(cmRegSaveToFile)}, Named(core::Utf8ToOem(File(c.name)))};
    if (c.exists) events.push_back({KeyEv(cellui::kbEnter)});
    events.push_back({KeyEv(cellui::kbEsc)});
    Edit(ch, events);
    const bool asked = std::any_of(screens_.begin(), screens_.end(),
                                   [](const std::string& s) { return s.find(core::OemToUtf8("Заменить?")) != std::string::npos; });
    EXPECT_EQ(asked, c.exists) << c.name;
    std::string written;
    platform::ReadWholeFile(platform::GetEnv(), File(c.name), &written);
    if (c.written) {
      EXPECT_EQ(written, std::string("\x11\0\0\0", 4)) << c.name;
      EXPECT_TRUE(Boxes().empty()) << c.name;
    } else {
      // Refused with the file's error: what the link names is as it was.
      EXPECT_EQ(Boxes().size(), 1u) << c.name;
      EXPECT_EQ(written, "keep");
    }
  }
}

TEST_F(RegistryCardTest, AnElementWithoutDataSaysSoAndWritesNothing) {
  dataentry::tDialog_Changer* ch = Changer(Phys("\\", "A"));
  ASSERT_NE(ch, nullptr);
  Boxes().clear();
  Edit(ch, {{CommandEv(cmRegSaveToFile)}, {KeyEv(cellui::kbEsc)}});
  EXPECT_EQ(Boxes(), std::vector<std::string>{kMsgNoNodeData});
}

TEST_F(RegistryCardTest, ANewElementIsANodeAndTheTypeChosenGivesItsValueArea) {
  // The list shows the types from Integer on, the node last; the cursor starts on the node.
  const struct {
    int ups;
    uint8_t type;
    const char* control;  // none, button, input, file (an input and its pick)
  } cases[] = {{0, project::kRegNode, "none"},   {1, project::kRegBinary, "file"},
               {2, project::kRegText, "button"}, {3, project::kRegAscii, "input"},
               {6, project::kRegInteger, "input"}};
  for (const auto& c : cases) {
    dataentry::tDialog_Changer* ch = Changer(0);
    ASSERT_NE(ch, nullptr);
    auto* card = dynamic_cast<dataentry::ticProject*>(ch);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(ch->pred_Change_Rec(1));
    std::vector<cellui::TEvent> choose(size_t(c.ups), KeyEv(cellui::kbUp));
    choose.push_back(KeyEv(cellui::kbEnter));
    uint8_t type = 0;
    std::string control;
    screens_.clear();
    test_support::ScreenScript script(app_->app(), screens_);
    script.Run({{KeyEv(cellui::kbTab), KeyEv(cellui::kbDown)}, choose, {}, {KeyEv(cellui::kbEsc)}}, [&] {
      tRegTemplate* area = SearchRegTemplate(card->Schema(), "REG");
      if (area == nullptr) return;
      type = area->Type();
      cellui::tView* v = area->Control();
      control = v == nullptr                                        ? "none"
                : dynamic_cast<cellui::tButton*>(v) != nullptr      ? "button"
                : area->Type() == project::kRegBinary               ? "file"
                                                                    : "input";
    });
    ch->Change_Rec(1);
    script.Stop();
    ch->Close();
    EXPECT_EQ(type, c.type) << c.ups;
    EXPECT_EQ(control, c.control) << c.ups;
  }
}

}  // namespace
}  // namespace project_top
