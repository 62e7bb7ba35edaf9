// The project's data changer over CARDDB: the compound key of (Имя, Номер), the project's
// control switch, and the change date of an open card whose lines change.
#include <gtest/gtest.h>

#include "core/scoped_hook.h"
#include "core/system_hooks.h"

#include <string>
#include <vector>

#include "core/exceptions.h"
#include "dataentry/dataentry.h"
#include "platform/env.h"
#include "project/config_record.h"
#include "requests/requests.h"
#include "tests/dataentry/entry_fixture.h"

namespace dataentry {
namespace {

using testing::EntryTest;

// Counts the rules' answers: how often the compound key was asked for.
class CountingRule : public core::tSObject {
 public:
  // Listening lasts as long as the object does: the destructor takes the handler off again, since
  // it is bound to this object and must not be called once it is gone.
  CountingRule() { core::InstallAppEventHandler(kEvAppGetCompaund, Handler()); }
  ~CountingRule() override { core::RemoveAppEventHandler(kEvAppGetCompaund, Handler()); }
  // Counting supplies no request of its own. PassEvent hands the question on, so a
  // tCompoundKeyRule installed beside it still gives the answer and the check runs as it would
  // without the counter.
  void Count(core::tEventCall& call) {
    ++asked;
    core::PassEvent(call);
  }
  core::tEventHandler Handler() { return core::tEventHandler::Of<&CountingRule::Count>(this); }
  int asked = 0;
};

class ProjectChangerTest : public EntryTest {
 protected:
  // A card changer without a dialog: Код, Имя, Номер written as given.
  core::Owned<tdcProject> Changer() {
    dblayer::tData_Changer* c = dblayer::CreateDataChangerHook(OpenTable("CARDS"));
    // The hook returns the base type. The cast shows that the project's class was made and opens
    // its own calls, such as CompaundOk and ErrorCode; the owner returned then disposes of it.
    auto* p = dynamic_cast<tdcProject*>(c);
    EXPECT_NE(p, nullptr) << "the project's changer is made for every table";
    return core::Owned<tdcProject>(p);
  }
  // Belongs between start_Change_Rec and finish_Change_Rec or CompaundOk: SetParams names the
  // record (0 for a new one), start opens the change, and these values in the work record are what
  // the check and the write then see.
  void Fill(tdcProject* c, int code, const char* name, int number) {
    c->WorkRecord()->SetAsInteger("Код", code);
    c->WorkRecord()->SetAsString("Имя", name);
    c->WorkRecord()->SetAsInteger("Номер", number);
  }
  static void AddControlField(core::tEventCall& call) {
    auto* r = static_cast<dblayer::tRecord*>(call.Data);
    r->AddField(dblayer::ftByte, 1, "КонтрВвод", "Контроль ввода");
    r->SetSpecific(r->FieldNum(), r->FieldSpecific(r->FieldNum()) | 3);
  }
};

// The cases share one database and run in order. The two refused ones must leave no trace, the
// second adds a third card (Альфа, 11), and the third rewrites record 2 under its own key.
TEST_F(ProjectChangerTest, ARecordWithTheKeyOfAnotherIsRefusedAndItsOwnKeyPasses) {
  tCompoundKeyRule rule("CARDS", {"Имя", "Номер"}, 0, "Такая карточка уже есть.");
  struct Case {
    int op;
    int32_t number;  // the record changed, 0 a new one
    const char* name;
    int value;
    bool refused;
  } cases[] = {
      {1, 0, "Альфа", 10, true},   // the key of record 1
      {1, 0, "Альфа", 11, false},  // a new key
      {2, 2, "Бета", 20, false},   // record 2 keeps its own key
      {2, 2, "Альфа", 10, true},   // record 2 takes record 1's
  };
  int code = 10;
  for (const Case& k : cases) {
    core::Owned<tdcProject> c = Changer();
    c->SetParams(k.number);
    c->start_Change_Rec(k.op);
    // New cards take codes 11 and 12, and record 2 keeps code 2, so no code is repeated between
    // cards and the compound key alone decides the outcome.
    Fill(c.get(), k.op == 1 ? ++code : 2, k.name, k.value);
    if (k.refused) {
      try {
        c->finish_Change_Rec(k.op);
        ADD_FAILURE() << k.name << " " << k.value << " written";
      } catch (const core::EError& e) {
        EXPECT_STREQ(e.what(), "Такая карточка уже есть.");
      }
    } else {
      EXPECT_NO_THROW(c->finish_Change_Rec(k.op)) << k.name << " " << k.value;
    }
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета", "Альфа"}));
}

TEST_F(ProjectChangerTest, AClashBlocksTheNextCheckUntilCleared) {
  CountingRule counting;
  tCompoundKeyRule rule("CARDS", {"Имя", "Номер"}, kCmpList);
  // A change with a dialog keeps the clash for the card.
  core::Owned<tDialog_Changer> owner(new tDialog_Changer(dblayer::CreateDataChangerHook(OpenTable("CARDS"))));
  auto* c = dynamic_cast<tdcProject*>(owner->DataChanger());
  ASSERT_NE(c, nullptr);
  c->SetParams(0);
  c->start_Change_Rec(1);
  Fill(c, 5, "Бета", 20);
  // (Бета, 20) is the key of record 2, so the check fails. It raises nothing here; the outcome is
  // read from the error code, the state bits and the set of clashing records.
  EXPECT_FALSE(c->CompaundOk());
  EXPECT_EQ(c->ErrorCode(), 1);
  EXPECT_EQ(c->StateByte(), kPsError | kPsInCard | kPsList);
  ASSERT_NE(c->Compaund(), nullptr);
  EXPECT_EQ(c->Compaund()->Count, 1) << "record 2 clashes";
  EXPECT_EQ(counting.asked, 1);
  // With the error code still 1 the answer comes back without asking the rules, which the
  // unchanged counter proves.
  EXPECT_FALSE(c->CompaundOk()) << "the error code answers";
  EXPECT_EQ(counting.asked, 1) << "no second request";
  // Clear drops the recorded clash, so the next call asks the rules again. With number 21 in place
  // of 20 the key is free, and the counter goes from 1 to 2.
  c->Clear();
  Fill(c, 5, "Бета", 21);
  EXPECT_TRUE(c->CompaundOk());
  EXPECT_EQ(counting.asked, 2);
}

// What the status line was told: each text shown, "+" for each time it was given back.
std::vector<std::string>& StatusTexts() {
  static std::vector<std::string> texts;
  return texts;
}

TEST_F(ProjectChangerTest, TheStatusLineTellsOfTheCheckWhileItRuns) {
  StatusTexts().clear();
  core::ScopedHook<&core::SetStatusMessageHook> shown([](void* object, const std::string& text, int) -> void* {
    StatusTexts().push_back(text);
    return object;
  });
  core::ScopedHook<&core::SetEnableStatusHook> back([](void*, int32_t, int32_t) -> int32_t {
    StatusTexts().push_back("+");
    return 0;
  });
  {
    // No rule for the table: the status line is not touched.
    core::Owned<tdcProject> c = Changer();
    c->SetParams(0);
    c->start_Change_Rec(1);
    Fill(c.get(), 5, "Гамма", 30);
    EXPECT_TRUE(c->CompaundOk());
  }
  EXPECT_TRUE(StatusTexts().empty());
  tCompoundKeyRule rule("CARDS", {"Имя", "Номер"}, 0);
  struct Case {
    const char* name;
    int number;
    bool passes;
  } cases[] = {{"Гамма", 30, true}, {"Альфа", 10, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.number);
    StatusTexts().clear();
    core::Owned<tDialog_Changer> owner(new tDialog_Changer(dblayer::CreateDataChangerHook(OpenTable("CARDS"))));
    auto* c = dynamic_cast<tdcProject*>(owner->DataChanger());
    ASSERT_NE(c, nullptr);
    c->SetParams(0);
    c->start_Change_Rec(1);
    Fill(c, 5, k.name, k.number);
    EXPECT_EQ(c->CompaundOk(), k.passes);
    // Exactly one text and one "+" are expected, in that order, for a passing check as for a
    // clash: the line must be given back whichever way the check ends.
    EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Контроль записи на дублирование", "+"}));
  }
}

TEST_F(ProjectChangerTest, WithoutARuleOrWithTheControlOffNoCheckRuns) {
  {
    // Stores a third card with record 1's key (Альфа, 10), which shows that the table itself does
    // not refuse the pair; the refusal comes from the rule.
    core::Owned<tdcProject> c = Changer();
    c->SetParams(0);
    c->start_Change_Rec(1);
    Fill(c.get(), 5, "Альфа", 10);
    EXPECT_NO_THROW(c->finish_Change_Rec(1)) << "no rule for the table: passes";
  }
  tCompoundKeyRule rule("CARDS", {"Имя", "Номер"}, 0);
  // The handler has to be in place before InitConfigure, which has the configuration record
  // defined; SetDefaults then finds КонтрВвод by name. The value goes in by address, one byte to
  // match the ftByte field.
  core::InstallAppEventHandler(project::kEvConfigDefine, core::Proc2EventHandler(AddControlField));
  project::InitConfigure();
  const uint8_t off = 0;
  project::SetDefaults("КонтрВвод", &off);
  {
    core::Owned<tdcProject> c = Changer();
    c->SetParams(0);
    c->start_Change_Rec(1);
    Fill(c.get(), 6, "Альфа", 10);
    EXPECT_NO_THROW(c->finish_Change_Rec(1)) << "the project's control switched off";
  }
  const uint8_t on = 1;
  project::SetDefaults("КонтрВвод", &on);
  {
    core::Owned<tdcProject> c = Changer();
    c->SetParams(0);
    c->start_Change_Rec(1);
    Fill(c.get(), 7, "Альфа", 10);
    EXPECT_THROW(c->finish_Change_Rec(1), core::EError);
  }
  core::RemoveAppEventHandler(project::kEvConfigDefine, core::Proc2EventHandler(AddControlField));
  // Two cards from the start, one written without a rule and one with the control off make four;
  // the refused one adds nothing.
  EXPECT_EQ(Names().size(), 4u);
}

TEST_F(ProjectChangerTest, AnOpenCardGetsItsChangeDateWhenItsLinesChangeAndItIsClosed) {
  struct Case {
    bool lines_changed;
    bool date_written;
  } cases[] = {{false, false}, {true, true}};
  // The unchanged case comes first because both use record 1: its date must still be 0 there, and
  // the second case leaves a date behind.
  for (const Case& k : cases) {
    core::Owned<tdcProject> card = Changer();
    card->SetParams(1);
    card->start_Change_Rec(2);
    EXPECT_NE(card->MarkByte() & kMkIsMark, 0) << "the card is a mark";
    if (k.lines_changed) {
      // The line goes in through a changer of its own on LINES; nothing is called on the open
      // card, which is expected to notice the change by itself.
      core::Owned<dblayer::tData_Changer> line(dblayer::CreateDataChangerHook(OpenTable("LINES")));
      line->SetParams(0);
      line->start_Change_Rec(1);
      line->WorkRecord()->SetAsInteger("Код", 1);
      line->WorkRecord()->SetAsString("Строка", "первая");
      line->finish_Change_Rec(1);
    }
    // Asked before Close, which is what writes the date; finish_Change_Rec is not called for the
    // card at all.
    EXPECT_EQ(card->IsDateTimeChangeNeed(), k.date_written);
    card->Close();
    EXPECT_EQ(FieldOf(1, "ДатаИзмен.") != 0, k.date_written);
  }
}

// A changer that narrows the records found for its key to those named "Бета", or leaves
// nothing to judge by.
class NarrowingChanger : public tdcProject {
 public:
  NarrowingChanger(dblayer::tTable* table, bool drop) : tdcProject(table), drop_(drop) {}
  void DefaultHandler(core::tMessage& m) override {
    if (m.MessageId != kMsgCompaundFound || m.Extra == nullptr) return tdcProject::DefaultHandler(m);
    auto* found = static_cast<tCompaundFound*>(m.Extra);
    if (drop_) {
      // With the set gone nothing tells whether there is a clash, and the post is then refused
      // with kCompaundBroken rather than let through.
      found->Result = nullptr;
      return;
    }
    dblayer::TSubSchema* cards = dblayer::GetMainSUBD()->Schema()->FindSubSchemaAddr("CARDS");
    requests::tRequest* only = requests::NewRootReq(cards, 0);
    requests::nNewRequest(static_cast<requests::tRootReq*>(only), requests::kOpEqual, "CARDS",
                          {requests::tReqValue::OfText("Бета")}, "Имя");
    // Runs Имя = "Бета" over the set already found and leaves the outcome in it. For the key
    // (Альфа, 10) the set holds record 1, whose name differs, so it ends empty and the post
    // passes.
    requests::ExecRequest(only, found->Result);
    requests::FreeReqHandle(only);
  }

 private:
  bool drop_;
};

TEST_F(ProjectChangerTest, AChangerMayNarrowTheRecordsThatClash) {
  tCompoundKeyRule rule("CARDS", {"Имя", "Номер"}, 0);
  struct Case {
    bool drop;
    bool written;
  } cases[] = {{false, true}, {true, false}};
  int code = 20;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.drop);
    core::Owned<tdcProject> c(new NarrowingChanger(OpenTable("CARDS"), k.drop));
    c->SetParams(0);
    c->start_Change_Rec(1);
    Fill(c.get(), ++code, "Альфа", 10);
    if (k.written) {
      EXPECT_NO_THROW(c->finish_Change_Rec(1)) << "record 1 narrowed away";
    } else {
      try {
        c->finish_Change_Rec(1);
        ADD_FAILURE() << "written";
      } catch (const EChangerError& e) {
        EXPECT_STREQ(e.what(), kCompaundBroken);
      }
    }
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета", "Альфа"}));
}

// A rule whose request fails when it runs, as one over a table gone from the database does.
struct FailingRequest : requests::tRootReq {
  // The error comes when the request is run, not when it is handed over, so asking for the rule
  // succeeds and the check itself breaks down.
  bool Apply(requests::SetPtr&) override { core::Raise(core::EError("таблица запроса недоступна")); }
};
void UnrunnableRule(core::tEventCall& call) {
  static_cast<tEvent_Compaund*>(call.Data)->Request = new FailingRequest();
}

TEST_F(ProjectChangerTest, ARuleThatCannotBeCheckedRefusesThePostForWhatItIs) {
  core::InstallAppEventHandler(kEvAppGetCompaund, core::Proc2EventHandler(UnrunnableRule));
  {
    core::Owned<tdcProject> c = Changer();
    c->SetParams(0);
    c->start_Change_Rec(1);
    Fill(c.get(), 5, "Гамма", 30);
    try {
      // Three endings are told apart: a write, a clash reported as EChangerError, and the plain
      // EError expected here, whose text must begin with the project's wording and still carry the
      // cause.
      c->finish_Change_Rec(1);
      ADD_FAILURE() << "written";
    } catch (const EChangerError& e) {
      ADD_FAILURE() << "told as a clash: " << e.what();
    } catch (const core::EError& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind("Контроль составного ключа не выполнен: ", 0), 0u) << text;
      EXPECT_NE(text.find("таблица запроса недоступна"), std::string::npos) << text;
    }
    EXPECT_EQ(c->ErrorCode(), 0) << "no clash recorded";
  }
  core::RemoveAppEventHandler(kEvAppGetCompaund, core::Proc2EventHandler(UnrunnableRule));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета"}));
}

TEST_F(ProjectChangerTest, ACardLeftWithoutClosingKeepsItsDateAndTheLogSaysSo) {
  testing::LogCapture log;
  {
    // The block ends with no Close, so the card is destroyed while its date is still due; the
    // line's changer, declared later, goes first. The log capture has begun before the block and
    // is read after it.
    core::Owned<tdcProject> card = Changer();
    card->SetParams(1);
    card->start_Change_Rec(2);
    core::Owned<dblayer::tData_Changer> line(dblayer::CreateDataChangerHook(OpenTable("LINES")));
    line->SetParams(0);
    line->start_Change_Rec(1);
    line->WorkRecord()->SetAsInteger("Код", 1);
    line->WorkRecord()->SetAsString("Строка", "первая");
    line->finish_Change_Rec(1);
    ASSERT_TRUE(card->IsDateTimeChangeNeed());
  }
  EXPECT_EQ(FieldOf(1, "ДатаИзмен."), 0) << "nothing written on the way out";
  EXPECT_NE(log.text.find("Дата и время изменения карточки \"CARDS\" не записаны"), std::string::npos) << log.text;
}

TEST_F(ProjectChangerTest, ADatabaseThatKeepsChangeTimesItselfMarksNoCard) {
  // A second database of the same tables, opened with the new date-time model (option bit 0x01).
  const std::string folder = dir_ / "NEWER";
  ASSERT_EQ(platform::GetEnv().CreateDirectory(folder), 0u);
  {
    // The definition gets a name of its own, is written to the new folder and is freed before the
    // database is opened from that file.
    core::Owned<dblayer::TSchemaDef> def(testing::CardSchema());
    def->PutDataBaseName("CARDNEW");
    dblayer::SchemaDefWrite(folder + "/CARDNEW.ZST", *def);
  }
  dblayer::TSubd* newer = dblayer::ProjectOpenEx(folder + "/CARDNEW.ZST", false, "", 0x01);
  ASSERT_NE(newer, nullptr);
  for (int i = 0; i < newer->Schema()->GetSubSchemasNumber(); ++i)
    ASSERT_EQ(dblayer::CreateTable(true, *newer->Schema()->FindSubSchemaIndex(i)), 0);
  dblayer::tTable* newer_cards = newer->GetSubTable("CARDS");
  dblayer::tTable* newer_lines = newer->GetSubTable("LINES");
  {
    core::Owned<tdcProject> there(dynamic_cast<tdcProject*>(dblayer::CreateDataChangerHook(newer_cards)));
    ASSERT_NE(there, nullptr);
    EXPECT_EQ(there->MarkByte() & kMkIsMark, 0) << "a card there is no mark";
    // A line added there leaves the open card of the other database as it was.
    core::Owned<tdcProject> card = Changer();
    card->SetParams(1);
    card->start_Change_Rec(2);
    ASSERT_NE(card->MarkByte() & kMkIsMark, 0);
    core::Owned<dblayer::tData_Changer> line(dblayer::CreateDataChangerHook(newer_lines));
    line->SetParams(0);
    line->start_Change_Rec(1);
    line->WorkRecord()->SetAsInteger("Код", 1);
    line->WorkRecord()->SetAsString("Строка", "первая");
    line->finish_Change_Rec(1);
    EXPECT_FALSE(card->IsDateTimeChangeNeed());
    card->Close();
  }
  // The changers above have ended with their block, so they no longer use the tables; these are
  // disposed of before the database they came from.
  core::DisposeObject(newer_lines);
  core::DisposeObject(newer_cards);
  core::DisposeObject(newer);
  EXPECT_EQ(FieldOf(1, "ДатаИзмен."), 0);
}

}  // namespace
}  // namespace dataentry
