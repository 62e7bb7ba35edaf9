/*
 * Checks the elements a dialog template is made of: labels, clusters, buttons and section lists.
 * Elements are inserted into a tVTSchema, Build turns the tree into a tSchemaDialog, and each test
 * then reaches the views through the element, by MainControl or by a mark in its Controls. The
 * fakes write into a shared log, so one list shows in which order broadcasts and section runs
 * happened. Each built dialog is destroyed while its schema still exists.
 */
#include "dialogs_fixture.h"

namespace dialogs {
namespace {

using testing_support::CommandEv;
using testing_support::DialogsTest;

// A section that holds data when told, logs its runs, and counts how often it was asked.
class FakeSection : public tVTemplate {
 public:
  // A null log is allowed: such a section still answers the data question and runs, but leaves no
  // entry.
  FakeSection(std::string_view title, std::vector<std::string>* log) : log_(log) { SetTitle(title); }
  void DefaultHandler(core::tMessage& m) override {
    // Clearing the message is the answer yes, leaving it untouched is no. Both return at once, so
    // the base class has no say in it.
    if (m.MessageId == tmDataExist) {
      ++asked;
      if (has_data) ClearMessage(m);
      return;
    }
    if (m.MessageId == tmExecute) {
      if (log_ != nullptr) log_->push_back("exec " + Title);
      ClearMessage(m);
      return;
    }
    tVTemplate::DefaultHandler(m);
  }
  bool has_data = false;
  int asked = 0;

 private:
  std::vector<std::string>* log_;
};

// Logs the broadcasts a dialog sends to its controls.
class Listener : public cellui::tView {
 public:
  explicit Listener(std::vector<std::string>* log) : cellui::tView(tRect{{1, 1}, {2, 2}}), log_(log) {
    // The view asks for broadcasts through its mask, since they are what it is there to log.
    EventMask |= cellui::evBroadcast;
  }
  void HandleEvent(TEvent& e) override {
    // Three commands pass, so that other broadcasts sent while the dialog works do not disturb the
    // expected order.
    if (e.What == cellui::evBroadcast &&
        (e.Command == cmStoreValues || e.Command == tmHasJoint || e.Command == cmReloadValues))
      log_->push_back(std::to_string(e.Command));
    cellui::tView::HandleEvent(e);
  }

 private:
  std::vector<std::string>* log_;
};

class TemplateElemsTest : public DialogsTest {
 protected:
  // Gives null when the list has no view under mkInput or has one of another class.
  static tSectionListView* ViewOf(tSectionList* list) {
    return dynamic_cast<tSectionListView*>(list->Controls->ItemOfMark(mkInput));
  }
};

TEST_F(TemplateElemsTest, LabelPointsAtItsTargetsMainControl) {
  tVTSchema schema;
  auto* text = new tvtStatic("текст");
  auto* label = new tvtLabel("~П~оле", text);
  // The label goes into the tree before its target, so its link has to reach an element that comes
  // later.
  schema.Insert(label);
  schema.Insert(text);
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  EXPECT_EQ(label->Installed, 1);
  auto* view = dynamic_cast<cellui::tLabel*>(label->Controls->ItemOfMark(mkLabel));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Link, text->MainControl());
  auto* shown = dynamic_cast<cellui::tStaticText*>(text->MainControl());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->Text, "текст");
  EXPECT_EQ(text->Controls->ItemOfMark(mkLabel), nullptr);  // a static text has no label
  cellui::DestroyView(d);
}

TEST_F(TemplateElemsTest, ClusterNeedsCaptionsAndData) {
  uint16_t value = 2;
  struct Case {
    bool captions;
    bool data;
    uint8_t kind;
    bool made;
  };
  // A cluster needs captions, a data word and kind 0 or 1. The last three rows each break one of
  // these, and then neither a control nor a label is made.
  const Case cases[] = {
      {true, true, 0, true}, {true, true, 1, true}, {false, true, 1, false},
      {true, false, 1, false}, {true, true, 2, false},
  };
  for (const Case& c : cases) {
    tVTSchema schema;
    std::vector<std::string> items;
    if (c.captions) items = {"Один", "Два"};
    auto* cluster = new tVTCluster("Выбор", c.data ? &value : nullptr, items, c.kind);
    cluster->SetBox(tRect{{0, 0}, {40, 2}});
    schema.Insert(cluster);
    tSchemaDialog* d = nullptr;
    // The build succeeds even when the element makes no views.
    ASSERT_TRUE(schema.Build(d));
    tView* main = cluster->MainControl();
    EXPECT_EQ(main != nullptr, c.made) << int(c.kind);
    EXPECT_EQ(cluster->Controls->ItemOfMark(mkLabel) != nullptr, c.made);
    if (c.kind == 0 && c.made) {
      EXPECT_NE(dynamic_cast<TInputRadioButton*>(main), nullptr);
      // The radio buttons take the 2 of the bound word as their value.
      EXPECT_EQ(static_cast<cellui::tCluster*>(main)->Value, 2);
    }
    if (c.kind == 1 && c.made) {
      EXPECT_NE(dynamic_cast<TInputCheckBox*>(main), nullptr);
    }
    cellui::DestroyView(d);
  }
}

TEST_F(TemplateElemsTest, ButtonsFromCommand256AreNeverDisabledByTheCommandSet) {
  tVTSchema schema;
  auto* low = new tVTButton("~Н~изкая", 200);
  auto* high = new tVTButton("~В~ысокая", 300);
  auto* untitled = new tVTButton("", 201);
  for (auto* b : {low, high, untitled}) {
    b->SetBox(tRect{{0, 0}, {14, 2}});
    schema.Insert(b);
  }
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  EXPECT_EQ(untitled->MainControl(), nullptr);
  // The buttons take up the changed set on the broadcast that follows. Command 200 is in the set
  // and its button goes grey, while the button of command 300 stays enabled.
  cellui::DisableCommands(cellui::CommandSet({200}));
  cellui::Message(d, cellui::evBroadcast, cellui::cmCommandSetChanged, 0);
  EXPECT_TRUE(low->MainControl()->State & cellui::sfDisabled);
  EXPECT_FALSE(high->MainControl()->State & cellui::sfDisabled);
  EXPECT_EQ(static_cast<tVButton*>(high->MainControl())->Command, 300);
  // The command set does not belong to the dialog, so command 200 has to be enabled again for
  // whatever runs next.
  cellui::EnableCommands(cellui::CommandSet({200}));
  cellui::DestroyView(d);
}

TEST_F(TemplateElemsTest, SectionMarksFillOnePerIdleTickAndOnlyThirtyTwoAreTracked) {
  tVTSchema schema;
  auto* list = new tSectionList("Разделы");
  std::vector<FakeSection*> sections;
  for (int i = 0; i < 33; ++i) {
    sections.push_back(new FakeSection("Р" + std::to_string(i), nullptr));
    // Even numbers hold data. That includes section 32, so its missing mark later comes from not
    // being asked and not from a lack of data.
    sections.back()->has_data = i % 2 == 0;
    list->Insert(sections.back());
  }
  schema.Insert(list);
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  tSectionListView* view = ViewOf(list);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Count(), 33);
  cellui::SetComeBackgroundTime();
  for (int tick = 0; tick < 3; ++tick) {
    TEvent e;
    e.What = cellui::evIdle;
    d->HandleEvent(e);
    EXPECT_EQ(e.What, cellui::evNothing) << tick;
  }
  // Bit i stands for section i. Three ticks ask sections 0, 1 and 2, giving binary 111, and of
  // these 0 and 2 hold data, giving 101.
  EXPECT_EQ(view->Refreshed, 0x7u);
  EXPECT_EQ(view->HasData, 0x5u);
  EXPECT_TRUE(view->Mark(0));
  EXPECT_FALSE(view->Mark(1));
  // 37 more events go straight to the view, more than the 29 sections still to ask, so the surplus
  // shows that nothing beyond bit 31 is touched.
  for (int tick = 3; tick < 40; ++tick) cellui::Message(view, cellui::evIdle, 0, 0);
  EXPECT_EQ(view->Refreshed, 0xFFFFFFFFu);
  EXPECT_EQ(view->HasData, 0x55555555u);
  EXPECT_EQ(sections[32]->asked, 0);
  EXPECT_FALSE(view->Mark(32));
  // Broadcast 1007 starts the checks again.
  cellui::Message(d, cellui::evBroadcast, cmRefreshSections, 0);
  EXPECT_EQ(view->Refreshed, 0u);
  cellui::DestroyView(d);
}

TEST_F(TemplateElemsTest, PressStoresExecutesMarksAndReloads) {
  std::vector<std::string> log;
  tVTSchema schema;
  auto* list = new tSectionList("Разделы");
  auto* first = new FakeSection("Первый", &log);
  auto* second = new FakeSection("Второй", &log);
  list->Insert(first);
  list->Insert(second);
  schema.Insert(list);
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  d->Insert(new Listener(&log));
  tSectionListView* view = ViewOf(list);
  second->has_data = true;
  view->Press(1);
  // Broadcast 522 comes before the section runs, the other two after it. No idle event is sent
  // here, so the mark checked next is set by the press itself.
  EXPECT_EQ(log, (std::vector<std::string>{"522", "exec Второй", "1006", "43908"}));
  EXPECT_TRUE(view->Mark(1));
  cellui::DestroyView(d);
}

bool g_view_mode = false;
bool ViewModeNow() { return g_view_mode; }

TEST_F(TemplateElemsTest, ASectionRunsOnlyWhenTheDialogIsValidUnlessARecordIsLookedAt) {
  class Refusing : public cellui::tView {
   public:
    Refusing() : cellui::tView(tRect{{1, 1}, {2, 2}}) {}
    // Refuses one command alone, so other questions about validity are still answered with yes.
    bool Valid(uint16_t command) override { return command != cmValidAccept; }
  };
  // The hook is shared by the whole program, so the earlier one is kept and put back at the end.
  const tInViewModeHook saved = InViewModeHook();
  InViewModeHook() = ViewModeNow;
  const struct {
    const char* what;
    uint8_t check_first;
    bool view_mode;
    bool runs;
  } cases[] = {
      {"the dialog is asked and refuses", 1, false, false},
      {"the dialog is not asked", 0, false, true},
      // Nothing is stored while a record is looked at: the section just runs.
      {"a record looked at", 1, true, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    tVTSchema schema;
    auto* list = new tSectionList();
    list->Insert(new FakeSection("Раздел", &log));
    schema.Insert(list);
    tSchemaDialog* d = nullptr;
    ASSERT_TRUE(schema.Build(d)) << c.what;
    d->Insert(new Refusing());
    list->CheckFirst = c.check_first;
    g_view_mode = c.view_mode;
    // Called directly and not through Press, with no listener in the dialog, so the log can hold
    // nothing but the run.
    list->ExecSection(0);
    EXPECT_EQ(log, c.runs ? std::vector<std::string>{"exec Раздел"} : std::vector<std::string>{}) << c.what;
    cellui::DestroyView(d);
  }
  g_view_mode = false;
  InViewModeHook() = saved;
}

TEST_F(TemplateElemsTest, SectionListSizesItsBoxFromTheTitles) {
  struct Case {
    std::vector<std::string> titles;
    tRect box;
  };
  // A single row has height 1, without the extra line that the two rows of the second case get.
  const Case cases[] = {
      {{"Один", "Два"}, {{0, 0}, {19, 1}}},  // 4 + 6 and 3 + 6 in one row
      {std::vector<std::string>(6, std::string(20, 'x')), {{0, 0}, {78, 3}}},  // 3 columns of 26, 2 rows + 1
      {{std::string(80, 'x')}, {{0, 0}, {78, 1}}},               // too wide: kept within 78
  };
  for (const Case& c : cases) {
    tSectionList list;
    for (const auto& t : c.titles) list.Insert(new FakeSection(t, nullptr));
    // The box is already right after the insertions, with no Build.
    EXPECT_EQ(list.Box, c.box) << c.titles.size();
    EXPECT_TRUE(list.Opt & toViewMode);
  }
}

TEST_F(TemplateElemsTest, RecordOperationTitles) {
  struct Case {
    uint16_t kind;
    uint16_t flags;
    const char* text;
  };
  const Case cases[] = {
      {1, 0, "Ввод"},       {2, 0, "Редактирование"}, {2, 8, "Просмотр"},
      {3, 0, "Дублирование"}, {4, 0, "Удаление"},       {9, 0, "прежний"},
  };
  for (const Case& c : cases) {
    // The text is filled beforehand, so kind 9, which has no title, shows that it is left as it
    // was.
    std::string text = "прежний";
    StrRecOper(c.kind, c.flags, text);
    EXPECT_EQ(text, c.text) << c.kind;
  }
  // Letter case is ignored but the whole name has to match: "PHONE" is not found in "PHONES".
  EXPECT_TRUE(ExistInList({"PHONES", "Memo"}, "memo"));
  EXPECT_FALSE(ExistInList({"PHONES"}, "PHONE"));
}

}  // namespace
}  // namespace dialogs
