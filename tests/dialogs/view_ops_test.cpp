/*
 * Checks the helpers that act on views given singly, in collections or in templates, and the
 * events through which input and select fields are built. The fixture starts the unit with
 * InitViewOps and stops it with DoneViewOps around each test, handing it a callback that tells
 * whether a transaction is open. Tests that swap a builder stop the unit, change the builder and
 * start the unit again, then undo this in the same order. Event handlers are local objects in
 * global lists, so each test removes its own before it returns.
 */
#include "core/idle_manager.h"
#include "dialogs/view_ops.h"
#include "dialogs_fixture.h"

namespace dialogs {
namespace {

using testing_support::CommandEv;
using testing_support::DialogsTest;
using Hook = cellui::testing_support::Hook;

// A selectable control that logs the broadcasts of the data protocol.
class LogView : public cellui::tView {
 public:
  // A null log is allowed, for tests that need only a control that can take the focus.
  LogView(std::string name, std::vector<std::string>* log, int row)
      : cellui::tView(tRect{{2, int16_t(row)}, {20, int16_t(row + 1)}}), name_(std::move(name)), log_(log) {
    Options |= cellui::ofSelectable;
    EventMask |= cellui::evBroadcast;
  }
  void HandleEvent(TEvent& e) override {
    // Written before the base class handles the event, so the entry holds the command as it
    // arrived, for example "a:522".
    if (log_ != nullptr && e.What == cellui::evBroadcast)
      log_->push_back(name_ + ":" + std::to_string(e.Command));
    cellui::tView::HandleEvent(e);
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class ViewOpsTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    // The lambda holds the fixture, not a copy of the flag, so a test can change in_transaction
    // while the unit is running.
    InitViewOps([this] { return in_transaction; });
  }
  void TearDown() override {
    // The unit stops first, because its callback reads a member of this fixture.
    DoneViewOps();
    DialogsTest::TearDown();
  }
  bool in_transaction = false;
  // Copied by a handler into Refused of the select field event; 1 makes the creation fail.
  uint8_t refuse_made = 0;
};

TEST_F(ViewOpsTest, ScanViewsWalksViewsCollectionsAndTemplates) {
  cellui::tView a(tRect{{0, 0}, {1, 1}}), b(tRect{{0, 0}, {1, 1}}), c(tRect{{0, 0}, {1, 1}});
  tVTemplate element;
  element.Controls->MarkInsert(mkInput, &b);
  core::tTempCollection list(4, 4);
  list.Insert(&element);
  list.Insert(&c);
  std::vector<tView*> met;
  // The null entry is skipped, and the list is opened in place: its template yields b, then c
  // follows. With no stop the result is null.
  EXPECT_EQ(ScanViews({nullptr, &a, &list}, [&](tView* v, bool&) { met.push_back(v); }), nullptr);
  EXPECT_EQ(met, (std::vector<tView*>{&a, &b, &c}));
  // Setting stop ends the walk, and the view reached is returned.
  EXPECT_EQ(ScanViews({&a, &list}, [&](tView* v, bool& stop) { stop = v == &b; }), &b);
  EXPECT_TRUE(IsControl(&element, &b));
  EXPECT_FALSE(IsControl(&element, &a));
  // A string list is neither a view nor a holder of views. The number in the message is its
  // position in the argument list, counted from 0.
  tStringList other;
  try {
    ScanViews({&a, &other}, [](tView*, bool&) {});
    ADD_FAILURE() << "no error";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(),
                 "ScanViews: Обработка для класса не предусмотрена. [элемент: 1, класс: \"tStringList\"]");
  }
  // The views are locals of the test, so both containers give them up before they go themselves.
  element.Controls->Clear();
  list.DeleteAll();
}

TEST_F(ViewOpsTest, ChangeVisibleLeavesScrollBarsAndGreysLabels) {
  auto* d = new cellui::tDialog(tRect{{0, 0}, {40, 12}}, "T");
  auto* input = new LogView("i", nullptr, 2);
  auto* bar = new cellui::tScrollBar(tRect{{30, 2}, {31, 8}});
  auto* label = new cellui::tLabel(tRect{{2, 1}, {10, 2}}, "Метка", input);
  d->Insert(input);
  d->Insert(bar);
  d->Insert(label);
  core::tTempCollection views(4, 4);
  // The casts give the braced list a single element type; without them the loop would not compile.
  for (tView* v : {static_cast<tView*>(input), static_cast<tView*>(bar), static_cast<tView*>(label)})
    views.Insert(v);
  // Hiding treats the kinds differently: the input disappears, the scroll bar is left alone, and
  // the label stays visible but is disabled. Showing undoes both changes.
  ChangeVisible({&views}, true, false);
  EXPECT_FALSE(input->State & cellui::sfVisible);
  EXPECT_TRUE(bar->State & cellui::sfVisible);
  EXPECT_TRUE(label->State & cellui::sfVisible);
  EXPECT_TRUE(label->State & cellui::sfDisabled);
  ChangeVisible({&views}, true, true);
  EXPECT_TRUE(input->State & cellui::sfVisible);
  EXPECT_FALSE(label->State & cellui::sfDisabled);
  ChangeEnable({input}, false);
  EXPECT_TRUE(input->State & cellui::sfDisabled);
  EXPECT_FALSE(EnabledControl(input));
  // The dialog owns these views and destroys them, so the collection only lets go of them.
  views.DeleteAll();
  cellui::DestroyView(d);
}

TEST_F(ViewOpsTest, HidingTheFocusedControlFocusesThePreviousSelectableOne) {
  auto* d = new tMultiDialog(tRect{{0, 0}, {40, 10}}, "T");
  auto* a = new LogView("a", nullptr, 2);
  auto* b = new LogView("b", nullptr, 3);
  auto* c = new LogView("c", nullptr, 4);
  auto* far = new LogView("far", nullptr, 5);
  // Pages count from 1 here but from 0 in CurrentPage, so page 1 is CurrentPage 0.
  d->MultiInsert(a, 1);
  d->MultiInsert(far, 2);  // lies below the dialog while page 1 is shown
  d->MultiInsert(b, 1);
  d->MultiInsert(c, 1);
  a->Select();
  ASSERT_EQ(d->Current, a);
  // Backwards round the group from a: far (page 2, skipped), then b.
  ChangeVisible({a}, false, false);
  EXPECT_EQ(d->Current, b);
  EXPECT_EQ(d->CurrentPage, 0);
  // The same rule holds for disabling: b had the focus, a is hidden, and so c gets it.
  ChangeEnable({b}, false);
  EXPECT_EQ(d->Current, c);
  cellui::DestroyView(d);
}

TEST_F(ViewOpsTest, ViewDataOperStoresThenReloads) {
  struct Case {
    int operation;
    std::vector<std::string> log;
  };
  // Operation 2 makes two full passes, not both commands view by view, so every view has stored
  // before the first one reloads. An operation outside 0 to 2 sends nothing.
  const Case cases[] = {
      {0, {"a:522", "b:522"}},
      {1, {"a:43908", "b:43908"}},
      {2, {"a:522", "b:522", "a:43908", "b:43908"}},
      {7, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    LogView a("a", &log, 1), b("b", &log, 2);
    ViewDataOper({&a, &b}, c.operation);
    EXPECT_EQ(log, c.log) << c.operation;
  }
}

TEST_F(ViewOpsTest, SelectControlTurnsToThePageOfTheControl) {
  tVTSchema schema;
  std::vector<tvtStatic*> lines;
  // Twenty lines make the schema long enough for a second page, which the target needs.
  for (int i = 0; i < 20; ++i) {
    lines.push_back(new tvtStatic("строка"));
    schema.Insert(lines.back());
  }
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  // Static texts are not selectable: give the last one a selectable view.
  auto* target = new LogView("t", nullptr, 0);
  d->MultiInsert(target, 2);
  tVTemplate holder;
  holder.Controls->MarkInsert(mkInput, target);
  // The control is reached through the template that holds it. Selecting it has to turn the page
  // first: page 2 is CurrentPage 1.
  SelectControl(&holder);
  EXPECT_EQ(d->CurrentPage, 1);
  EXPECT_EQ(d->Current, target);
  EXPECT_EQ(SearchByType(&holder, cellui::tView::StaticClass()), target);
  EXPECT_EQ(SearchByType(&holder, cellui::tButton::StaticClass()), nullptr);
  // The dialog destroys target, so the template must drop it first.
  holder.Controls->Clear();
  cellui::DestroyView(d);
}

TEST_F(ViewOpsTest, InputFieldEventsLetAHandlerReplaceOrRefuseTheInput) {
  int made = 0;
  // The unit keeps the builder it found at its start and calls it from the event.
  DoneViewOps();
  const tInputFieldBuilder standard_builder = InputFieldBuilder();
  InputFieldBuilder() = [&made](const tRect& r, dblayer::tIARecord*, int) -> tView* {
    ++made;
    return new LogView("std", nullptr, r.A.Y);
  };
  InitViewOps();
  tRect r{{1, 1}, {11, 2}};
  // The call still ends in the counting builder, as made shows.
  tView* standard = InputFieldBuilder()(r, nullptr, 3);
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(made, 1);
  cellui::DestroyView(standard);

  LogView* own = nullptr;
  // Handled keeps the standard builder from running, so made stays 1. The changed bounds travel
  // back to the caller, whose r is widened from 11 to 30.
  Hook replace([&](core::tEventCall& call) {
    auto* p = static_cast<tEvent_CreateInputField*>(call.Data);
    own = new LogView("own", nullptr, 0);
    p->View = own;
    p->Bounds.B.X = 30;
    call.Handled = true;
  });
  core::InstallAppEventHandler(kEvCreateInput, replace.Handler());
  tView* v = CreateInputField(r, nullptr, 3);
  EXPECT_EQ(v, own);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(r.B.X, 30);
  cellui::DestroyView(v);
  core::RemoveAppEventHandler(kEvCreateInput, replace.Handler());

  // This event comes after the view is built: made rises to 2, and still the refusal turns the
  // result into null.
  Hook refuse([](core::tEventCall& call) { static_cast<tEvent_CreateInputField*>(call.Data)->Refused = 1; });
  core::InstallAppEventHandler(kEvInputCreated, refuse.Handler());
  // Set again, because the call before widened it.
  r = tRect{{1, 1}, {11, 2}};
  EXPECT_EQ(CreateInputField(r, nullptr, 3), nullptr);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(r.B.X, 11);
  core::RemoveAppEventHandler(kEvInputCreated, refuse.Handler());
  DoneViewOps();
  // Put back while the unit is stopped, so that the start below picks up the standard builder and
  // TearDown finds a running unit to stop.
  InputFieldBuilder() = standard_builder;
  InitViewOps();
}

TEST_F(ViewOpsTest, SelectFieldEventsAskBeforeThenTheBuilder) {
  std::vector<std::string> order;
  DoneViewOps();
  const tSelectFieldBuilder standard_builder = SelectFieldBuilder();
  SelectFieldBuilder() = [&](const tRect&, dblayer::tIARecord*, int, tView*) -> tView* {
    order.push_back("builder");
    return new LogView("lookup", nullptr, 0);
  };
  InitViewOps();
  Hook before([&](core::tEventCall&) { order.push_back("before"); });
  Hook made([&](core::tEventCall& call) {
    order.push_back("made");
    // The flag is read at each call, so the same handler accepts the first field and refuses the
    // second.
    static_cast<tEvent_CreateSelectField*>(call.Data)->Refused = refuse_made;
  });
  core::InstallAppEventHandler(kEvBeforeSelect, before.Handler());
  core::InstallAppEventHandler(kEvSelectCreated, made.Handler());
  tView* v = CreateSelectField(tRect{{0, 0}, {3, 1}}, nullptr, 2, nullptr);
  ASSERT_NE(v, nullptr);
  cellui::DestroyView(v);
  EXPECT_EQ(order, (std::vector<std::string>{"before", "builder", "made"}));
  refuse_made = 1;
  EXPECT_EQ(CreateSelectField(tRect{{0, 0}, {3, 1}}, nullptr, 2, nullptr), nullptr);
  core::RemoveAppEventHandler(kEvBeforeSelect, before.Handler());
  core::RemoveAppEventHandler(kEvSelectCreated, made.Handler());
  DoneViewOps();
  SelectFieldBuilder() = standard_builder;
  InitViewOps();
}

TEST_F(ViewOpsTest, IdleTicksReachTheApplicationOutsideTransactions) {
  int ticks = 0;
  // Counts only idle events among all that the application handles. The unit turns the core idle
  // event into one for the application, unless the callback reports a transaction: the second send
  // leaves ticks at 1.
  Hook watch([&](core::tEventCall& call) {
    if (static_cast<TEvent*>(call.Data)->What == cellui::evIdle) ++ticks;
  });
  core::InstallEventHandler(app, cellui::kEvViewHandleEvent, watch.Handler());
  uint8_t redrawn = 0;
  core::SendEvent(core::GetAppEventList(), core::kEvIdle, &redrawn);
  EXPECT_EQ(ticks, 1);
  in_transaction = true;
  core::SendEvent(core::GetAppEventList(), core::kEvIdle, &redrawn);
  EXPECT_EQ(ticks, 1);
  core::RemoveEventHandler(app, cellui::kEvViewHandleEvent, watch.Handler());
}

TEST_F(ViewOpsTest, HelpContextByName) {
  // With no handler to answer, the context is 0; the handler below sets 31 for this one name.
  EXPECT_EQ(GetHelpContext("ПОЛЕ"), 0);
  Hook answer([](core::tEventCall& call) {
    auto* p = static_cast<tEvent_HelpContext*>(call.Data);
    if (p->Name == "ПОЛЕ") p->HelpCtx = 31;
  });
  core::InstallAppEventHandler(kEvHelpContext, answer.Handler());
  EXPECT_EQ(GetHelpContext("ПОЛЕ"), 31);
  core::RemoveAppEventHandler(kEvHelpContext, answer.Handler());
}

}  // namespace
}  // namespace dialogs
