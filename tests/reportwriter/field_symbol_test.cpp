// The printer command put into a string field's text: the command table of a database made
// by the test (PCMDS with its special-symbol mark), browsed in a window on a headless screen.
#include <gtest/gtest.h>

#include "browsers/browsers.h"
#include "reportwriter/reportwriter.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/requests_fixture.h"
#include "tests/support/headless_screen.h"

namespace reportwriter::testing {
namespace {

using cellui::testing_support::KeyEv;

// CMDS: PCMDS with КодКоманды, Спецсимвол (when `marked`) and СимвКоманд: 1 DHG and 3 CDH marked,
// 2 ALI not.
dblayer::TSchemaDef* CommandSchema(bool marked) {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("CMDS");
  def->PutDataBaseTitle("Команды");
  // The name is passed twice, so each field carries the same text in both arguments.
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def, name, name, type, size, 0, "");
  };
  tpSchemaField* code = field("КодКоманды", ftWord, 5);
  tpSchemaField* mark = field("Спецсимвол", ftBoolean, 1);
  tpSchemaField* symbol = field("СимвКоманд", ftAsciz, 3);
  TSubSchema* t = CreateSubSchema(def, "PCMDS", "Команды принтера", "");
  t->PutModeOpen(7);
  t->PutSubFlag(7);
  CreateSubSchemaField(t, code, 0xD000, "", "");
  // Without the mark the field stays defined in the schema but PCMDS does not hold it, which is
  // the state the refusal test needs. СимвКоманд then becomes the table's second field instead of
  // its third.
  if (marked) CreateSubSchemaField(t, mark, 0x1000, "", "");
  CreateSubSchemaField(t, symbol, 0x1000, "", "");
  return def;
}

class FieldSymbolTest : public requests::testing::RequestsTest {
 protected:
  // Builds the whole chain in the order it depends on: the engine runs first, the schema goes to a
  // file, the database is opened from that file, and the table is created and filled before the
  // screen and browsers start. An ASSERT that fails here leaves the later members null, which
  // TearDown allows for.
  void Open(bool marked) {
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    started_ = true;
    core::Owned<dblayer::TSchemaDef> def(CommandSchema(marked));
    const std::string file = dir_ / "CMDS.ZST";
    dblayer::SchemaDefWrite(file, *def);
    db_ = dblayer::DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaIndex(0)), 0);
    const char* symbols[] = {"DHG", "ALI", "CDH"};
    for (int i = 1; i <= 3; ++i) {
      core::Owned<dblayer::tTable> t(db_->GetSubTable("PCMDS"));
      dblayer::tSimTable* change = t->CreateChangeTab(0);
      change->Rec()->SetAsInteger("КодКоманды", i);
      if (marked) {
        // Rows 1, 2 and 3 get 1, 0 and 1, so ALI is the only command left unmarked.
        const uint8_t on = i != 2 ? 1 : 0;
        // The field is set by its number, and 2 is the mark only when the schema was built with
        // it; otherwise that number would be СимвКоманд.
        change->Rec()->SetField(2, &on);
      }
      change->Rec()->SetAsString("СимвКоманд", symbols[i - 1]);
      t->AddSimDomain(change);
      // The change record stays the test's own after AddSimDomain and has to be disposed of in
      // each pass.
      core::DisposeObject(change);
    }
    app_ = std::make_unique<test_support::HeadlessApp>();
    browsers::InitBrowsers();
    InitReportWriter();
  }
  void TearDown() override {
    // Undoes Open in reverse. The app exists only if Open got past its assertions, and the report
    // writer and browsers were set up right after it, so this one check covers all three.
    if (app_ != nullptr) {
      DoneReportWriter();
      browsers::DoneBrowsers();
    }
    app_.reset();
    core::DisposeObject(db_);
    if (started_) engine_.Stop();
    RequestsTest::TearDown();
  }
  // Runs SelectSpecSymb on a line holding "ab" with the caret after "a"; each list of keys at
  // a rest. The error shown, if any.
  std::string Choose(cellui::tInputLine& line, std::vector<std::vector<cellui::TEvent>> steps) {
    line.Data = "ab";
    line.CursorPos = 1;
    std::vector<std::string> raw;
    test_support::ScreenScript script(app_->app(), raw);
    // The screens pile up over the calls of Choose within one test, so screens[0] belongs to the
    // first call.
    script.Run(std::move(steps), [&] { screens.push_back(test_support::ScreenText()); });
    std::string error;
    // The exception is turned into text here so that the script is stopped on both paths and the
    // caller can compare the message.
    try {
      SelectSpecSymb(&line);
    } catch (const core::Exception& e) {
      error = e.Message();
    }
    script.Stop();
    return error;
  }

  dblayer::testing::EngineRun engine_;
  bool started_ = false;
  dblayer::TSubd* db_ = nullptr;
  std::unique_ptr<test_support::HeadlessApp> app_;
  std::vector<std::string> screens;
};

TEST_F(FieldSymbolTest, TheChosenCommandGoesBetweenTwoHashes) {
  Open(true);
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
    std::string data;
    // The caret lands behind the closing hash: from 1, the five characters of #DHG# bring it to 6,
    // just before "b". With Esc it stays at 1.
    uint16_t caret;
  };
  // Only the marked commands are shown: DHG, then CDH.
  const Case cases[] = {
      {"the first", {cellui::kbEnter}, "a#DHG#b", 6},
      {"the second", {cellui::kbDown, cellui::kbEnter}, "a#CDH#b", 6},
      {"none", {cellui::kbEsc}, "ab", 1},
  };
  for (const Case& c : cases) {
    cellui::tInputLine line(cellui::tRect{{0, 0}, {20, 1}}, 255);
    std::vector<cellui::TEvent> keys;
    for (uint16_t k : c.keys) keys.push_back(KeyEv(k));
    EXPECT_EQ(Choose(line, {keys}), "") << c.what;
    EXPECT_EQ(line.Data, c.data) << c.what;
    EXPECT_EQ(line.CursorPos, c.caret) << c.what;
  }
  ASSERT_FALSE(screens.empty());
  // Only the beginning of the title "Команды принтера" is looked for, so a title cut off after it
  // still matches.
  EXPECT_NE(screens[0].find(core::OemToUtf8("Команды принт")), std::string::npos) << screens[0];
  EXPECT_EQ(screens[0].find("ALI"), std::string::npos) << screens[0];
}

TEST_F(FieldSymbolTest, ATableWithoutTheMarkCannotGiveCommands) {
  Open(false);
  cellui::tInputLine line(cellui::tRect{{0, 0}, {20, 1}}, 255);
  // One step with no keys is enough, as the refusal arrives as an exception whose text names the
  // table and the field.
  EXPECT_EQ(Choose(line, {{}}),
            "Ввод спец. символа невозможен: В таблице \"PCMDS\" не найдено поле \"Спецсимвол\".");
  EXPECT_EQ(line.Data, "ab");
}

}  // namespace
}  // namespace reportwriter::testing
