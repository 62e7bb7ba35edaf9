// The sub-schema box over MORVINA: its items' texts and layout, and the marks of the tables
// holding data for a person.
#include <gtest/gtest.h>

#include "browsers/schema_box.h"
#include "browsers/dyn_browser.h"
#include "core/scoped_hook.h"
#include "browsers/sel_browser.h"
#include "dialogs/dialogs.h"
#include "platform/testing/fake_clock.h"
#include "tests/cellui/app_fixture.h"
#include "tests/browsers/record_browser_fixture.h"

namespace browsers {
namespace {

using testing_support::DynBrowserTest;

std::vector<std::string> Texts(size_t n, size_t width) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < n; ++i) texts.push_back(std::string(width, char('a' + i % 26)));
  return texts;
}

TEST(SchemaBoxLayoutTest, OneColumnOrTwo) {
  struct Case {
    size_t items, width;
    int columns, rows, box_width;
  };
  const Case cases[] = {
      {5, 20, 1, 5, 27},   // fewer than 6: one column
      {6, 20, 2, 3, 52},   // 6 that fit: two columns of 3
      {7, 20, 2, 4, 52},   // the larger half first
      {6, 31, 1, 6, 38},   // two halves wider than 60: one column
      {40, 10, 2, 16, 32}, // only 32 are shown
  };
  for (const Case& c : cases) {
    const tSchemaBoxLayout l = SchemaBoxLayout(Texts(c.items, c.width));
    EXPECT_EQ(l.Columns, c.columns) << c.items << "x" << c.width;
    EXPECT_EQ(l.Rows, c.rows) << c.items << "x" << c.width;
    EXPECT_EQ(l.Width, c.box_width) << c.items << "x" << c.width;
  }
}

class SchemaBoxTest : public DynBrowserTest {
 protected:
  static std::string Key(int32_t code) { return std::string(reinterpret_cast<const char*>(&code), 4); }
  // Department 30 has one person, without a surname.
  void AddNamelessPerson() {
    Add("PERS", [](dblayer::tIARecord& r) {
      r.SetAsInteger("КодЛица", 7);
      r.SetAsInteger("КодОтдела", 30);
    });
  }
  static std::vector<tSchemaLink> ThreeLinks() {
    return {{"", "PERS", "КодОтдела", ""}, {"", "PERS", "КодОтдела", "Фамилия"}, {"", "PCMDS", "КодЛица", ""}};
  }
};

TEST_F(SchemaBoxTest, ItemsAreTheSubordinateTablesTitles) {
  dblayer::TSchemaDef* def = db_->Schema();
  EXPECT_EQ(SchemaItemText({"", "PCMDS", "КодЛица", ""}, def), "Команды принтеров");
  EXPECT_EQ(SchemaItemText({"", "PCMDS", "КодЛица", "Описание"}, def), "Команды принтеров (Описание)");
  EXPECT_EQ(SchemaItemText({"DEPT", "PCMDS", "КодЛица", "Описание"}, def), "Отделы");
  EXPECT_EQ(SchemaItemText({"NOSUCH", "PCMDS", "КодЛица", "Описание"}, def), "");
  EXPECT_EQ(SchemaItemText({"", "TXT", "TextId", ""}, def), "Тексты {как TextId}");
  EXPECT_LE(SchemaItemText({"", "PCMDS", "КодЛица", "ОченьДлинное"}, def).size(), kSchemaItemWidth);
}

TEST_F(SchemaBoxTest, TheBoxIsMadeOnlyWhenAskedAndShowsAtMost32) {
  const std::vector<tSchemaLink> one{{"", "PCMDS", "КодЛица", ""}};
  EXPECT_EQ(GetBrChoise(1, 1, one, 0), nullptr);
  EXPECT_EQ(GetBrChoise(1, 1, {}, 2), nullptr);
  std::vector<tSchemaLink> many(33, one[0]);
  core::Owned<tSchemaIP_Box> box(GetBrChoise(2, 3, many, 2));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Links.size(), 32u) << "a 33rd link is not shown";
  cellui::tRect r;
  box->GetBounds(r);
  EXPECT_EQ(r.A.X, 2);
  EXPECT_EQ(r.A.Y, 3);
}

TEST_F(SchemaBoxTest, MarksTellWhichTablesHaveDataForTheRecord) {
  AddNamelessPerson();
  core::Owned<tSchemaIP_Box> box(GetBrChoise(0, 0, ThreeLinks(), 2));
  ASSERT_NE(box, nullptr);
  // Without the idle sweep the marks are computed at once.
  box->Options &= uint16_t(~cellui::ofValidate);
  box->SetCollection(Key(10), 2, 2);
  EXPECT_TRUE(box->Mark(0)) << "persons of department 10";
  EXPECT_TRUE(box->Mark(1)) << "with their surnames";
  EXPECT_FALSE(box->Mark(2)) << "no command of person 10";
  box->SetKeyValue(Key(30));
  EXPECT_TRUE(box->Mark(0));
  EXPECT_FALSE(box->Mark(1)) << "a blank text leaves its item unmarked";
  box->SetKeyValue(Key(2));
  EXPECT_TRUE(box->Mark(2)) << "commands of person 2";
  EXPECT_FALSE(box->Mark(0)) << "no department 2";
  // Adding a record: nothing is marked.
  box->SetCollection(Key(10), 1, 2);
  EXPECT_FALSE(box->Mark(0));
}

TEST_F(SchemaBoxTest, AChangedRecordsItemsAreMarkedOnePerIdleTickOnTheClock) {
  AddNamelessPerson();
  platform::FakeClock clock;
  platform::ScopedEnv env{&clock};
  tSchemaIP_Box* box = GetBrChoise(0, 0, ThreeLinks(), 2);
  ASSERT_NE(box, nullptr);
  // In a dialog: its idle ticks reach the box through the group.
  auto* dialog = new cellui::tDialog(cellui::tRect{{0, 0}, {60, 10}}, "Карточка");
  dialog->Insert(box);
  root->Insert(dialog);
  auto idle = [&] {
    cellui::TEvent e;
    e.What = cellui::evIdle;
    dialog->HandleEvent(e);
  };
  box->SetCollection(Key(30), 2, 2);
  EXPECT_NE(dialog->EventMask & cellui::evIdle, 0) << "the owners take idle ticks";
  struct Step {
    uint32_t advance;
    uint32_t marks;
    int next;
  };
  // Items 0 (persons of department 30: yes), 1 (their surnames: blank) and 2 (no command of
  // person 30): the first 200 ms after the key, then 300 ms apart.
  const Step steps[] = {{0, 0, 0}, {199, 0, 0}, {1, 1, 1}, {299, 1, 1}, {1, 1, 2}, {300, 1, -1}, {300, 1, -1}};
  for (const Step& s : steps) {
    clock.Advance(s.advance);
    idle();
    EXPECT_EQ(box->Marks, s.marks) << "after " << clock.MonotonicMillis();
    EXPECT_EQ(box->SweepNext, s.next) << "after " << clock.MonotonicMillis();
  }
  // A busy box waits; a new key starts the sweep again from nothing.
  box->SetKeyValue(Key(10));
  EXPECT_EQ(box->Marks, 0u);
  box->Busy = true;
  clock.Advance(1000);
  idle();
  EXPECT_EQ(box->Marks, 0u);
  box->Busy = false;
  for (int i = 0; i < 3; ++i) {
    idle();
    clock.Advance(300);
  }
  EXPECT_EQ(box->Marks, 3u) << "department 10: persons, with surnames";
  // Adding a record: nothing to look for.
  box->SetCollection(Key(10), 1, 2);
  clock.Advance(1000);
  idle();
  EXPECT_EQ(box->Marks, 0u);
  EXPECT_EQ(box->SweepNext, -1);
  cellui::DestroyView(dialog);
}

TEST_F(SchemaBoxTest, TheDialogsParametersReachTheBoxAsTheirMessage) {
  core::Owned<tSchemaIP_Box> box(GetBrChoise(0, 0, {{"", "PCMDS", "КодЛица", ""}}, 2));
  ASSERT_NE(box, nullptr);
  box->Options &= uint16_t(~cellui::ofValidate);
  std::vector<dialogs::tLinkEntry> links{{"PCMDS", "КодЛица", ""}};
  const int32_t person = 2;
  dialogs::tJointParams params{&links, 2, 4, &person, 2};
  cellui::Message(box.get(), cellui::evCommand, dialogs::kMsgJointParams, reinterpret_cast<uintptr_t>(&params));
  ASSERT_EQ(box->Links.size(), 1u);
  EXPECT_EQ(box->Links[0].Table, "PCMDS");
  EXPECT_EQ(box->Links[0].LinkField, "КодЛица");
  EXPECT_EQ(box->Key, Key(2));
  EXPECT_EQ(box->Mode, 2);
  EXPECT_TRUE(box->Mark(0)) << "commands of person 2";
  // Without a key address the key is zeros of its length: no commands.
  dialogs::tJointParams none{nullptr, 2, 4, nullptr, 2};
  cellui::Message(box.get(), cellui::evCommand, dialogs::kMsgJointParams, reinterpret_cast<uintptr_t>(&none));
  EXPECT_EQ(box->Key, std::string(4, '\0'));
  EXPECT_EQ(box->Links.size(), 1u) << "no list given keeps the list";
  EXPECT_FALSE(box->Mark(0));
}

// A press in an add dialog: the main record is stored first (a refusal stops the press), then
// the persons of department 10 are browsed in a window of their own, the item marked again and
// the box left in change mode, state 2, in which the dialog's check stores the record again.
TEST_F(SchemaBoxTest, APressedItemStoresTheRecordThenBrowsesItsLinkedRecords) {
  const struct {
    const char* what;
    uint8_t store_refused;
    int browsed;  // records of the browser made; -1 none made
    uint8_t state;
    int mode;
  } cases[] = {{"stored", 0, 2, 2, 2}, {"the store refused", 1, -1, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tSchemaIP_Box* box = GetBrChoise(0, 20, {{"", "PERS", "КодОтдела", ""}}, 2);
    ASSERT_NE(box, nullptr);
    root->Insert(box);
    box->SetCollection(Key(10), 1, 0);
    int browsed = -1;
    cellui::testing_support::Hook made([&](core::tEventCall& call) {
      core::PassEvent(call);
      auto* p = static_cast<tEvent_CreateBrowser*>(call.Data);
      if (p->Browser != nullptr) browsed = p->Browser->GetData()->tItemNum();
    });
    uint8_t refuse = c.store_refused;
    cellui::testing_support::Hook store([&](core::tEventCall& call) {
      static_cast<dialogs::tEvent_LastChangerSaveData*>(call.Data)->Result = refuse;
      call.Handled = true;
    });
    core::InstallAppEventHandler(kEvCreateBrowser, made.Handler());
    core::InstallAppEventHandler(dialogs::kEvLastChangerSaveData, store.Handler());
    // The browser's window runs until the queue is empty.
    box->Press(0);
    const uint8_t state = box->State;
    // Opened: the dialog's check stores the main record again; a refusal keeps the dialog.
    if (state == 2) {
      refuse = 1;
      EXPECT_FALSE(box->Valid(dialogs::cmValidAccept));
      EXPECT_EQ(box->State, 2);
      refuse = 0;
      EXPECT_TRUE(box->Valid(dialogs::cmValidAccept));
      EXPECT_EQ(box->State, 0);
    }
    core::RemoveAppEventHandler(dialogs::kEvLastChangerSaveData, store.Handler());
    core::RemoveAppEventHandler(kEvCreateBrowser, made.Handler());
    EXPECT_EQ(browsed, c.browsed);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(box->Mode, c.mode);
    EXPECT_EQ(box->Mark(0), c.browsed > 0);
    cellui::DestroyView(box);
  }
}

// A template dialog's joint input over DEPT shows the sub-schema box while the browsers run: the
// referring PERS from its links, department 10's key, and its mark; pressing it browses.
TEST_F(SchemaBoxTest, ATemplateDialogsJointInputShowsTheBox) {
  core::Owned<dblayer::tTable> dept(db_->GetSubTable("DEPT"));
  dept->ItemGet(1);
  dialogs::tVTSchema schema;
  dialogs::CompleteSchema("DEPT", 2, &schema, {}, {}, nullptr);
  dialogs::SetupData(&schema, dept.get(), 2);
  dialogs::tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  tSchemaIP_Box* box = nullptr;
  for (int i = 0; i < schema.Count(); ++i)
    if (auto* j = dynamic_cast<dialogs::tJointInput*>(schema.At(i))) box = dynamic_cast<tSchemaIP_Box*>(j->MainControl());
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->DirectEdit);
  ASSERT_FALSE(box->Links.empty());
  EXPECT_EQ(box->Links[0].Table, "PERS");
  EXPECT_EQ(box->Key, Key(10));
  EXPECT_EQ(box->Mode, 2);
  while (box->SweepStep() || box->SweepNext >= 0) box->SweepDelay = 0;
  EXPECT_TRUE(box->Mark(0)) << "department 10 has persons";
  cellui::DestroyView(d);
}

// What the record dialog of a directly edited subordinate record was asked.
struct DirectEdit {
  int runs = 0;
  int32_t number = -1;
  uint16_t flags = 0;
  int operation = 0;
  int32_t link = 0;        // the work record's link field
  uint32_t link_spec = 0;  // and its specific word
};
DirectEdit& Edited() {
  static DirectEdit edited;
  return edited;
}
class tNotingChanger : public dialogs::tRecordChanger {
 public:
  explicit tNotingChanger(dblayer::tTable* table) : changer_(dblayer::CreateDataChangerHook(table)) {
    changer_->SetRights(0x07);
  }
  ~tNotingChanger() override { core::DisposeObject(changer_); }
  void SetParams(int32_t number, uint16_t, uint16_t flags) override {
    Edited().number = number;
    Edited().flags = flags;
    changer_->SetParams(number);
  }
  bool pred_Change_Rec(int op) override {
    changer_->start_Change_Rec(op);
    return true;
  }
  bool Change_Rec(int op) override {
    ++Edited().runs;
    Edited().operation = op;
    dblayer::tIARecord* work = changer_->WorkRecord();
    const int n = work->FieldFromName("КодЛица");
    Edited().link = work->GetAsIntegerByNumber(n);
    Edited().link_spec = work->FieldSpecific(n);
    return false;
  }
  bool post_Change_Rec(int) override { return true; }
  dblayer::tData_Changer* DataChanger() const override { return changer_; }
  uint16_t CurrentField() const override { return 0; }

 private:
  dblayer::tData_Changer* changer_;
};
dialogs::tRecordChanger* MakeNotingChanger(dblayer::tTable* table) { return new tNotingChanger(table); }

// A press opens what the item's table holds for the key: the text of a table with one text
// field or a text-bodied one; in a joint input the one record of a table linked by a unique
// field, in its record dialog (changed when it exists, else added with the key); else a
// browser of the linked records restricted to the key. The link field stays closed there.
TEST_F(SchemaBoxTest, APressOpensTheTextTheOneRecordOrTheLinkedRecords) {
  // The commands' description is their one text field while they are pressed.
  dblayer::tpSubSchemaField* about = pcmds_->FindFieldIndexSub(3);
  const struct {
    const char* what;
    tSchemaLink link;
    int32_t key;
    bool direct;
    const char* text;  // the text window's text field; null: none opened
    int browsed;       // records of the browser made; -1 none made
    int operation;     // the record dialog's; 0 none
  } cases[] = {
      {"a text field", {"", "PCMDS", "КодЛица", ""}, 2, false, "Описание", -1, 0},
      {"a text-bodied table", {"", "TXT", "Код", ""}, 2, true, "", -1, 0},
      {"a plain table in a record dialog", {"", "PERS", "КодЛица", ""}, 2, false, nullptr, 1, 0},
      {"a unique link in a joint input", {"", "PERS", "КодЛица", ""}, 2, true, nullptr, -1, 2},
      {"no record of the key yet", {"", "PERS", "КодЛица", ""}, 7, true, nullptr, -1, 1},
      {"a link that is not unique", {"", "PERS", "КодОтдела", ""}, 10, true, nullptr, 2, 0},
  };
  core::ScopedHook<&dialogs::SetCreateDialogChangerHook> changers(&MakeNotingChanger);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.link.Table) == "PCMDS") about->PutFieldFlag(about->GetFieldFlag() | 0x0003);
    else about->PutFieldFlag(about->GetFieldFlag() & ~0x0003u);
    tSchemaIP_Box* box = GetBrChoise(0, 20, {c.link}, 2);
    ASSERT_NE(box, nullptr);
    box->DirectEdit = c.direct;
    root->Insert(box);
    box->SetCollection(Key(c.key), 2, 0x0008);
    int browsed = -1;
    bool restricted = false;
    uint32_t link_spec = 0xFFFF;
    tDynamic_Browser* shown = nullptr;
    cellui::testing_support::Hook look([&](core::tEventCall& call) {
      tDynamic_Browser* b = shown;
      if (b == nullptr || browsed >= 0 || static_cast<cellui::TEvent*>(call.Data)->What != cellui::evKeyDown) return;
      browsed = b->GetData()->tItemNum();
      restricted = b->LinkReq != nullptr;
      const int n = b->GetData()->Rec()->FieldFromName(c.link.LinkField);
      link_spec = b->GetData()->Rec()->FieldSpecific(n);
    });
    cellui::testing_support::Hook made([&](core::tEventCall& call) {
      core::PassEvent(call);
      auto* p = static_cast<tEvent_CreateBrowser*>(call.Data);
      auto* b = dynamic_cast<tDynamic_Browser*>(p->Browser);
      if (b == nullptr) return;
      shown = b;
      // The window runs once its restriction is set: looked at with the first key it takes.
      core::InstallEventHandler(b, cellui::kEvViewHandleEvent, look.Handler());
      root->Push(cellui::testing_support::Key(cellui::kbEsc));
    });
    core::InstallAppEventHandler(kEvCreateBrowser, made.Handler());
    std::string text = "-";
    ScopedSchemaBoxServices texts(tSchemaBoxServices{[&](dblayer::tTable* t, const tSchemaLink& l, const std::string&) {
      text = l.TextField;
      core::DisposeObject(t);
    }});
    Edited() = {};
    box->Press(0);
    core::RemoveAppEventHandler(kEvCreateBrowser, made.Handler());
    EXPECT_EQ(text, c.text != nullptr ? c.text : "-");
    EXPECT_EQ(browsed, c.browsed);
    if (c.browsed >= 0) {
      EXPECT_TRUE(restricted) << "a new record there takes the key";
      EXPECT_EQ(link_spec & 0x0007, 0u) << "the link field is closed";
    }
    EXPECT_EQ(Edited().operation, c.operation);
    if (c.operation != 0) {
      EXPECT_EQ(Edited().number, c.operation == 2 ? 1 : 0);
      EXPECT_EQ(Edited().link, c.key);
      EXPECT_EQ(Edited().link_spec & 0x0007, 0u);
      EXPECT_EQ(Edited().flags & 0x0008, 0x0008) << "the box's flags go to the dialog";
    }
    EXPECT_EQ(box->State, 2);
    cellui::DestroyView(box);
  }
}

// After a subordinate table was opened, the dialog's check finds the main key changed: the
// subordinate records would be left behind, so the dialog is cancelled with the message; the
// same key lets the record be stored again.
TEST_F(SchemaBoxTest, AMainKeyChangedAfterAPressCancelsTheDialog) {
  core::Owned<dblayer::tTable> pers(db_->GetSubTable("PERS"));
  pers->ItemGet(2);
  dblayer::tIARecord* record = pers->Rec();
  struct Link : dialogs::tChangerLink {
    dblayer::tIARecord* rec;
    uint16_t state = 0;
    uint16_t GetState() override { return state; }
    void SetState(uint16_t s) override { state = s; }
    cellui::tView* Dialog() override { return nullptr; }
    void finish_Change_Rec(int) override {}
    dblayer::tIARecord* Record() override { return rec; }
  } link;
  link.rec = record;
  dialogs::ActiveChangerHook() = [&]() -> dialogs::tChangerLink* { return &link; };
  const struct {
    const char* what;
    int32_t now;
    bool valid;
    std::vector<std::string> boxes;
    uint16_t ended;
  } cases[] = {{"the same key", 2, true, {}, 0},
               {"another key", 5, false, {kMsgMainKeyChanged}, cellui::cmCancel}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto* dialog = new cellui::tDialog(cellui::tRect{{0, 0}, {60, 10}}, "Карточка");
    auto* box = static_cast<tSchemaIP_Box*>(MakeJointBox(cellui::tRect{{1, 1}, {30, 3}}, {"Команды"}, "КодЛица"));
    dialog->Insert(box);
    box->Key = Key(2);
    box->State = 2;
    record->SetAsInteger("КодЛица", c.now);
    uint16_t ended = 0;
    cellui::testing_support::Hook ends([&](core::tEventCall& call) {
      auto* e = static_cast<cellui::TEvent*>(call.Data);
      if (e->What == cellui::evCommand && e->Command == cellui::cmCancel) ended = e->Command;
    });
    core::InstallEventHandler(dialog, cellui::kEvViewHandleEvent, ends.Handler());
    project::testing::Boxes().clear();
    EXPECT_EQ(box->Valid(dialogs::cmValidAccept), c.valid);
    EXPECT_EQ(project::testing::Boxes(), c.boxes);
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(box->State, 0);
    core::RemoveEventHandler(dialog, cellui::kEvViewHandleEvent, ends.Handler());
    cellui::DestroyView(dialog);
  }
  dialogs::ActiveChangerHook() = nullptr;
}

}  // namespace
}  // namespace browsers
