// The reports-and-export handler of a project card: the record handlers give data entry's card
// the handler its button asks for; pressing the button shows the section of the record's
// reports; a changer that builds no project card is refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/code_pages.h"
#include "project_top/project_top.h"
#include "tests/print_top/print_top_fixture.h"
#include "tests/support/headless_screen.h"

namespace project_top {
namespace {

using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;

// The project's form of CARDS: one field, so the card is a laid-out one.
void CardsForm(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<dataentry::tEvent_CreateForm*>(call.Data);
  if (e == nullptr || e->Schema == nullptr || e->Changer == nullptr ||
      dblayer::GetSubName(e->Changer->DataChanger()->Table()) != "CARDS")
    return;
  auto* field = new dialogs::tDBField("CARDS", "Имя");
  field->SetBox(cellui::tRect{{0, 0}, {40, 1}});
  e->Schema->Insert(field);
  // CARDS here has no technical fields, whose block carries the button and asks for the handler
  // (tested with data entry's card): the form asks as the block does.
  if (const dataentry::tRptExpAttacher& attach = dataentry::RptExpHandlerHook())
    attach(dynamic_cast<dataentry::ticProject*>(e->Changer));
}

class RptExpTest : public print_top::testing::PrintTopTest {
 protected:
  void SetUp() override {
    PrintTopTest::SetUp();
    // CARDS has an export code, and the main database keeps the log.
    Add("S_TABLES", {{"КодТаблицы", "5"}, {"Таблица", "CARDS"}});
    ASSERT_TRUE(print::BinDataExportPrepare(db_));
    InitRecordHandlers();
    core::InstallAppEventHandler(dataentry::kEvAppCreateForm, core::Proc2EventHandler(&CardsForm));
  }
  void TearDown() override {
    core::RemoveAppEventHandler(dataentry::kEvAppCreateForm, core::Proc2EventHandler(&CardsForm));
    DoneRecordHandlers();
    PrintTopTest::TearDown();
  }
  static bool Shows(const std::vector<std::string>& screens, size_t at, const char* text) {
    return at < screens.size() && screens[at].find(core::OemToUtf8(text)) != std::string::npos;
  }
};

TEST_F(RptExpTest, ALaidOutCardOfATableWithAnExportCodeShowsItsReportsSection) {
  const struct {
    const char* table;
    bool button;
  } cases[] = {{"CARDS", true}, {"PCMDS", false}};
  for (const auto& c : cases) EXPECT_EQ(dataentry::NeedRrpExpButton(c.table), c.button) << c.table;
  core::Owned<dblayer::tTable> cards(db_->GetSubTable("CARDS"));
  core::Owned<dialogs::tRecordChanger> changer(dataentry::CreateIntChanger(cards.get()));
  auto* card = dynamic_cast<dataentry::tDialog_Changer*>(changer.get());
  ASSERT_NE(card, nullptr);
  card->SetParams(1, 0, 0);
  ASSERT_TRUE(card->pred_Change_Rec(2));
  std::vector<std::string> screens;
  test_support::ScreenScript script(app_->app(), screens);
  script.Run({{CommandEv(cmRptExp)}, {KeyEv(cellui::kbEsc)}, {KeyEv(cellui::kbEsc)}});
  card->Change_Rec(2);
  script.Stop();
  card->Close();
  ASSERT_GE(screens.size(), 2u);
  EXPECT_TRUE(Shows(screens, 1, "Э~к~спорт информации") || Shows(screens, 1, "Экспорт информации")) << screens[1];
}

TEST_F(RptExpTest, AChangerThatBuildsNoProjectCardIsRefused) {
  core::Owned<dblayer::tTable> cards(db_->GetSubTable("CARDS"));
  core::Owned<dataentry::tDialog_Changer> plain(new dataentry::tDialog_Changer(dblayer::CreateData_Ch(cards.get())));
  try {
    new tichRptExp(plain.get());
    ADD_FAILURE() << "made on a plain changer";
  } catch (const core::EError& e) {
    EXPECT_EQ(e.Message(), kMsgRptExpNoTemplate);
  }
}

}  // namespace
}  // namespace project_top
