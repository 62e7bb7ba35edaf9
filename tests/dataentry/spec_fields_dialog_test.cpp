// A record dialog's pick field on a table with hidden and blocked records, with the browsers'
// handler of such tables (CARDDB with more tables):
//   COLORS  КодЦв (main), Назв (sense), НеПоказыв., НеВыбирать; 1 "Красный" blocked,
//           2 "Синий" hidden, 3 "Белый"
//   ITEMS   НомВещи (main), КодЦв (refers to COLORS)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "browsers/browsers.h"
#include "core/strings.h"
#include "dataentry/dataentry.h"
#include "tests/dataentry/entry_fixture.h"

namespace dataentry {
namespace {

using project::testing::Boxes;
using testing::EntryTest;

class SpecFieldsDialogTest : public EntryTest {
 protected:
  dblayer::TSchemaDef* MakeSchema() override {
    using namespace dblayer;
    TSchemaDef* def = testing::CardSchema();
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return CreateSchemaField(def, name, name, type, size, 0, "");
    };
    tpSchemaField* code = field("КодЦв", ftLongInt, 10);
    tpSchemaField* title = field("Назв", ftAsciz, 20);
    tpSchemaField* hidden = field(browsers::kHiddenField, ftBoolean, 1);
    tpSchemaField* blocked = field(browsers::kBlockedField, ftBoolean, 1);
    tpSchemaField* number = field("НомВещи", ftLongInt, 10);
    auto table = [&](const char* name, const char* title_text) {
      TSubSchema* t = CreateSubSchema(def, name, title_text, "");
      t->PutSubSchemaAccessLevel(5);
      t->PutModeOpen(3);
      t->PutSubFlag(7);
      return t;
    };
    TSubSchema* colors = table("COLORS", "Цвета");
    CreateSubSchemaField(colors, code, kFieldMain | kFieldUnique | kFieldKey | 0x03, "", "");
    CreateSubSchemaField(colors, title, kFlagSense | 0x03, "", "");
    CreateSubSchemaField(colors, hidden, 0x03, "", "");
    CreateSubSchemaField(colors, blocked, 0x03, "", "");
    TSubSchema* items = table("ITEMS", "Вещи");
    CreateSubSchemaField(items, number, kFieldMain | kFieldUnique | kFieldKey | 0x03, "", "");
    CreateSubSchemaField(items, code, kFieldKey | kFlagSense | 0x03, "", "");
    return def;
  }
  void SetUp() override {
    EntryTest::SetUp();
    browsers::InitBrowsers();
    // Select fields are made through the creation events, as in the programs.
    dialogs::InitViewOps();
    Session().Level = 3;
    const struct {
      int code;
      const char* title;
      uint8_t hidden, blocked;
    } colors[] = {{1, "Красный", 0, 1}, {2, "Синий", 1, 0}, {3, "Белый", 0, 0}};
    for (const auto& c : colors) {
      dblayer::tTable* t = OpenTable("COLORS");
      dblayer::tSimTable* change = t->CreateChangeTab(0);
      change->Rec()->SetAsInteger("КодЦв", c.code);
      change->Rec()->SetAsString("Назв", c.title);
      change->Rec()->SetField(3, &c.hidden);
      change->Rec()->SetField(4, &c.blocked);
      t->AddSimDomain(change);
      core::DisposeObject(change);
    }
  }
  void TearDown() override {
    dialog_.reset();
    dialogs::DoneViewOps();
    browsers::DoneBrowsers();
    EntryTest::TearDown();
  }
  // The dialog of an ITEMS record whose colour is `code`, built for `kind`, and its pick field.
  tSense* Dialog(int kind, int code, uint16_t flags = 0) {
    dblayer::tIARecord* record = OpenTable("ITEMS")->Rec();
    record->SetAsInteger("НомВещи", 1);
    record->SetAsInteger("КодЦв", code);
    dialog_.reset(CreateIntInptDialog(record, kind, "Вещь", flags));
    if (!dialog_) return nullptr;
    for (cellui::tView* v : dialog_->PageViews)
      if (auto* sense = dynamic_cast<tSense*>(v)) return sense;
    return nullptr;
  }
  static bool Take(tSense* sense, int32_t code) {
    std::memcpy(sense->KeyLink->FieldData, &code, sizeof code);
    return sense->GetSense(sense->KeyLink->FieldData);
  }
  static std::string Shown(tSense* sense) { return core::TrimSp(sense->SenseInput->Data); }

  core::Owned<dialogs::tMultiDialog> dialog_;
};

TEST_F(SpecFieldsDialogTest, AHiddenColourIsKeptUntilAnotherIsTakenThenRefused) {
  tSense* sense = Dialog(kKindEdit, 2);
  ASSERT_NE(sense, nullptr);
  // The colour the record has is shown though hidden.
  EXPECT_TRUE(Take(sense, 2));
  EXPECT_EQ(Shown(sense), "Синий");
  // Another one: from now on hidden colours are not found.
  EXPECT_TRUE(Take(sense, 3));
  EXPECT_EQ(Shown(sense), "Белый");
  EXPECT_FALSE(Take(sense, 2));
  EXPECT_EQ(Shown(sense), "");
}

TEST_F(SpecFieldsDialogTest, ABlockedColourIsRefusedWithItsMessage) {
  tSense* sense = Dialog(kKindInput, 3);
  ASSERT_NE(sense, nullptr);
  EXPECT_TRUE(Take(sense, 3));
  Boxes().clear();
  EXPECT_TRUE(sense->MayChoose()) << "a colour that is not blocked";
  EXPECT_TRUE(Take(sense, 1));
  EXPECT_FALSE(sense->MayChoose());
  EXPECT_EQ(Boxes(), std::vector<std::string>{browsers::kMsgNotChoosable});
}

TEST_F(SpecFieldsDialogTest, AViewingDialogLeavesTheFlagsAlone) {
  // Built for viewing: no handler; a hidden colour is still found after another was taken.
  tSense* sense = Dialog(kKindEdit, 2, kIdViewMode);
  ASSERT_NE(sense, nullptr);
  EXPECT_TRUE(Take(sense, 3));
  EXPECT_TRUE(Take(sense, 2));
  EXPECT_EQ(Shown(sense), "Синий");
}

}  // namespace
}  // namespace dataentry
