/*
 * Checks how a tree of tVTemplate elements under a tVTSchema becomes a dialog, and how the helpers
 * around it behave: stream storage, lookup by ID, cluster layout, mark collection and string list.
 * Most tests insert FillElement objects into a schema, call Build or Exec, then read positions and
 * captions through the element's Controls or the dialog's view chain. A dialog got from Build is
 * destroyed by the test itself, while Exec leaves none behind. All tests share the CountedView
 * counter, which TearDown expects to be back at zero.
 */
#include "dialogs_fixture.h"

namespace dialogs {
namespace {

using testing_support::Bytes;
using testing_support::CommandEv;
using testing_support::DialogsTest;

// A view that counts the live instances, to see that a failed build frees what it made.
class CountedView : public cellui::tView {
 public:
  // ofSelectable makes the view one that can take the focus, so it can stand in for a real input
  // control.
  explicit CountedView(const tRect& r) : cellui::tView(r) {
    Options |= cellui::ofSelectable;
    ++live;
  }
  // The counter changes only here and in the constructor, so it is exact as long as views are not
  // copied.
  ~CountedView() override { --live; }
  static inline int live = 0;
};

// An element whose one control fills its control box.
class FillElement : public tVTemplate {
 public:
  explicit FillElement(std::string_view title = {}) { SetTitle(title); }
  // The base method runs first and the element's own control is added after it. MainView is an
  // index into Controls, not a pointer, so it is taken right after the insert, when Count() - 1 is
  // the new view.
  void MakeViews() override {
    tVTemplate::MakeViews();
    tRect c;
    GetBox(1, c);
    Controls->MarkInsert(mkInput, new CountedView(c));
    MainView = int16_t(Controls->Count() - 1);
  }
};

class TemplatesTest : public DialogsTest {
 protected:
  // The counter is static and is not reset between tests, so one leaked view also fails the tests
  // that run later in the same process.
  void TearDown() override {
    EXPECT_EQ(CountedView::live, 0);
    DialogsTest::TearDown();
  }
  // The flow element of one line with no label, as a static text gives.
  static FillElement* Line() {
    // The test does not free the element; it is handed to a schema through Insert.
    auto* e = new FillElement();
    e->LabelPos = 3;
    return e;
  }
  // The view chain need not run from left to right, so the buttons are sorted by Left. The tests
  // may then index them by their place on the screen.
  static std::vector<cellui::tButton*> Buttons(cellui::tGroup* d) {
    std::vector<cellui::tButton*> out;
    for (tView* v = d->First(); v != nullptr; v = v->NextView())
      if (auto* b = dynamic_cast<cellui::tButton*>(v)) out.push_back(b);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->Left < b->Left; });
    return out;
  }
  static std::vector<std::string> Captions(cellui::tGroup* d) {
    std::vector<std::string> out;
    for (auto* b : Buttons(d)) out.push_back(b->Caption);
    return out;
  }
};

TEST_F(TemplatesTest, OneFlowLineMakesAnEightyBySevenDialogWithButtonsBelow) {
  tVTSchema schema;
  auto* e = Line();
  schema.Insert(e);
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(schema.Dialog, d);
  EXPECT_EQ(d->Width, 80);
  // The height is six rows more than the lines of the fullest page: 1 + 6 = 7 here, and 17 + 6 =
  // 23 for a full page in the next test.
  EXPECT_EQ(d->Height, 7);
  EXPECT_TRUE(d->Options & cellui::ofCenterX);
  tView* v = e->Controls->ItemOfMark(mkInput);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Owner, d);
  EXPECT_EQ(v->Top, 2);
  EXPECT_EQ(v->Left, 1);
  // One column stays free on each side: 80 - 2 = 78, starting at column 1.
  EXPECT_EQ(v->Width, 78);
  auto buttons = Buttons(d);
  ASSERT_EQ(buttons.size(), 3u);
  for (auto* b : buttons) {
    EXPECT_EQ(b->Top, 4);
    EXPECT_EQ(b->Height, 2);
    EXPECT_EQ(b->Width, 11);  // equal widths: "Принять" is 7 + 4
  }
  EXPECT_EQ(Captions(d), (std::vector<std::string>{"Принять", "Отказ", "Помощь"}));
  // Three buttons of 11 with gaps of 4 take 41 columns. (80 - 41) / 2 rounds down to 19, and the
  // next button starts at 19 + 11 + 4 = 34.
  EXPECT_EQ(buttons[0]->Left, 19);
  EXPECT_EQ(buttons[1]->Left, 34);
  EXPECT_TRUE(buttons[0]->ButtonFlags & cellui::bfDefault);
  // Destroying the dialog must also reset the schema: its Dialog pointer, the element's Controls
  // and MainView would otherwise refer to freed views.
  cellui::DestroyView(d);
  EXPECT_EQ(schema.Dialog, nullptr);
  EXPECT_EQ(e->Controls->Count(), 0);
  EXPECT_EQ(e->MainView, -1);
}

TEST_F(TemplatesTest, FlowLinesFillPagesOfSeventeenRows) {
  struct Case {
    int lines;
    int break_after;  // -1 none
    int height;
    std::vector<int> pages;  // page of each element
  };
  std::vector<int> two_pages(25, 1);
  // Of the 25 lines the first 17 fill page 1 and the other 8 go to page 2.
  std::fill(two_pages.begin() + 17, two_pages.end(), 2);
  const Case cases[] = {
      {25, -1, 23, two_pages},
      {3, 0, 8, {1, 2, 2}},  // the break ends page 1 after one element
  };
  for (const Case& c : cases) {
    tVTSchema schema;
    std::vector<FillElement*> elements;
    for (int i = 0; i < c.lines; ++i) {
      elements.push_back(Line());
      schema.Insert(elements.back());
      // The break is inserted into the schema as the tree is filled, so its place among the
      // elements decides where the page ends.
      if (i == c.break_after) PageBreak(&schema);
    }
    tSchemaDialog* d = nullptr;
    ASSERT_TRUE(schema.Build(d));
    EXPECT_EQ(d->Height, c.height) << c.lines;
    EXPECT_EQ(d->PageCount, c.pages.back());
    for (size_t i = 0; i < elements.size(); ++i) {
      tView* v = elements[i]->Controls->ItemOfMark(mkInput);
      // PageOf counts from 0 while the table counts from 1, hence the + 1.
      EXPECT_EQ(d->PageOf(v) + 1, c.pages[i]) << c.lines << " element " << i;
    }
    // Rows 2 to 18 of page 1 in order.
    EXPECT_EQ(elements[0]->Controls->ViewAt(0)->Top, 2);
    if (c.lines == 25) {
      EXPECT_EQ(elements[16]->Controls->ViewAt(0)->Top, 18);
    }
    cellui::DestroyView(d);
  }
}

TEST_F(TemplatesTest, AnElementTooTallForAPageIsOnNoPageAndFreed) {
  tVTSchema schema;
  auto* tall = new FillElement();
  tall->LabelPos = 3;
  // A page holds 17 rows, so 18 is the smallest height that fits on none.
  tall->Box = tRect{{0, 0}, {20, 18}};  // flow, 18 lines
  auto* after = Line();
  schema.Insert(Line());
  schema.Insert(tall);
  schema.Insert(after);
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  EXPECT_EQ(tall->Controls->Count(), 0);
  // The two views left belong to the lines before and after the tall element; its own view is
  // already gone while the dialog still exists.
  EXPECT_EQ(CountedView::live, 2);
  // The page the tall element opened stays empty; the next element is on page 3.
  EXPECT_EQ(d->PageOf(after->Controls->ViewAt(0)), 2);
  // The fullest page has one line, so the height is the same 7 as for a single element; the
  // dropped element does not count.
  EXPECT_EQ(d->Height, 3 + 4);
  cellui::DestroyView(d);
}

TEST_F(TemplatesTest, LabelBoxFollowsLabelPosAndFrame) {
  struct Case {
    uint8_t pos;
    bool framed;
    tRect label;
  };
  // An explicit 20 x 4 box at (4, 1), title "Имя" (3 + 2 wide).
  const Case cases[] = {
      {0, false, {{4, 1}, {9, 2}}},   {0, true, {{5, 1}, {10, 2}}},
      {1, false, {{18, 1}, {23, 2}}}, {1, true, {{17, 1}, {22, 2}}},
      {2, false, {{11, 1}, {16, 2}}}, {2, true, {{11, 1}, {16, 2}}},
      {3, false, {{4, 1}, {4, 1}}},   {3, true, {{4, 1}, {4, 1}}},
  };
  for (const Case& c : cases) {
    tVTemplate t;
    // The tildes mark the hot letter and take no room, so the label is 3 + 2 = 5 wide. At position
    // 2 it is centred: (20 - 5) / 2 gives 7, and 4 + 7 = 11.
    t.SetTitle("~И~мя");
    t.SetBox(tRect{{4, 1}, {24, 5}});
    t.LabelPos = c.pos;
    if (c.framed) t.Opt |= toFramed;
    tRect r;
    t.GetBox(2, r);
    EXPECT_EQ(r, c.label) << int(c.pos) << " framed " << c.framed;
    t.GetBox(1, r);
    // A frame takes one cell from each side of the box, whatever the label position. Without a
    // frame the controls start below the label, at row 2; position 3 gives an empty label box
    // ending at row 1, so they keep the whole box.
    const tRect controls = c.framed ? tRect{{5, 2}, {23, 4}} : tRect{{4, c.label.B.Y}, {24, 5}};
    EXPECT_EQ(r, controls) << int(c.pos) << " framed " << c.framed;
  }
}

TEST_F(TemplatesTest, ElementMakesItsLabelAndFrameOnlyWithControlsOrMultiLineLabel) {
  tVTSchema schema;
  auto* framed = new FillElement("~Ф~амилия");
  framed->SetBox(tRect{{0, 0}, {30, 3}});
  framed->Opt |= toFramed;
  framed->HelpCtx = 77;
  auto* bare = new tVTemplate();  // no controls, no multi-line label
  bare->SetTitle("Ничего");
  // Two tildes with nothing between them leave no visible text, so no label is expected although
  // the title is not empty.
  auto* tilde = new FillElement("~~");
  schema.Insert(framed);
  schema.Insert(bare);
  schema.Insert(tilde);
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  auto* frame = dynamic_cast<tSimpleFrame*>(framed->Controls->ItemOfMark(mkFrame));
  ASSERT_NE(frame, nullptr);
  // The frame has to come first in Controls, ahead of the label and the control.
  EXPECT_EQ(framed->Controls->ViewAt(0), frame);
  tView* main = framed->MainControl();
  ASSERT_NE(main, nullptr);
  EXPECT_NE(dynamic_cast<CountedView*>(main), nullptr);
  EXPECT_EQ(frame->Link, main);
  // The help context set on the element is passed on to its main control.
  EXPECT_EQ(main->HelpCtx, 77);
  auto* label = dynamic_cast<cellui::tLabel*>(framed->Controls->ItemOfMark(mkLabel));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Link, main);
  EXPECT_FALSE(label->Options & cellui::ofPreProcess);
  EXPECT_EQ(bare->Controls->Count(), 0);
  EXPECT_EQ(tilde->Controls->ItemOfMark(mkLabel), nullptr);
  cellui::DestroyView(d);
}

TEST_F(TemplatesTest, ButtonsFollowTheSchemaOptions) {
  struct Case {
    uint16_t opt;
    std::vector<std::string> captions;
  };
  const Case cases[] = {
      {0, {"Принять", "Отказ", "Помощь"}},
      {toRight, {"Принять", "Удалить", "Отказ", "Помощь"}},
      {toViewMode, {"Отказ", "Помощь"}},
      {toViewMode | toRight, {"Отказ", "Помощь"}},
  };
  for (const Case& c : cases) {
    tVTSchema schema;
    schema.Opt |= c.opt;
    auto* e = Line();
    schema.Insert(e);
    tSchemaDialog* d = nullptr;
    ASSERT_TRUE(schema.Build(d));
    EXPECT_EQ(Captions(d), c.captions) << c.opt;
    // View mode takes the element's controls out of the focus order.
    tView* v = e->Controls->ItemOfMark(mkInput);
    EXPECT_EQ((v->State & cellui::sfDisabled) != 0, (c.opt & toViewMode) != 0);
    cellui::DestroyView(d);
  }
}

TEST_F(TemplatesTest, UnequalButtonsTakeTheirOwnWidths) {
  tVTSchema schema;
  // With toCentred cleared each button is as wide as its caption plus 4: 7 + 4, 5 + 4 and 6 + 4.
  schema.Opt &= uint16_t(~toCentred);
  schema.Insert(Line());
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  auto buttons = Buttons(d);
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0]->Width, 11);
  EXPECT_EQ(buttons[1]->Width, 9);
  EXPECT_EQ(buttons[2]->Width, 10);
  cellui::DestroyView(d);
}

TEST_F(TemplatesTest, ARefusalEndsTheBuildWithCancelAndFreesEverything) {
  // The two events carry different records, so the hook must pick the cast by event name before it
  // sets Refused. Either refusal has to give the same result.
  for (const char* event : {kEvFormButtons, kEvFormCreated}) {
    tVTSchema schema;
    schema.Insert(Line());
    schema.Insert(new FillElement("Метка"));
    cellui::testing_support::Hook refuse([&](core::tEventCall& call) {
      if (std::string_view(event) == kEvFormButtons)
        static_cast<tEvent_FormButtons*>(call.Data)->Refused = 1;
      else
        static_cast<tEvent_FormCreated*>(call.Data)->Refused = 1;
    });
    core::InstallEventHandler(&schema, event, refuse.Handler());
    EXPECT_EQ(schema.Exec(), cellui::cmCancel) << event;
    EXPECT_EQ(CountedView::live, 0) << event;
    EXPECT_EQ(schema.Dialog, nullptr);
    // The schema's null pointer alone would not show a dialog still inserted in the desktop, so
    // the desktop's views are searched too.
    for (tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView())
      EXPECT_EQ(dynamic_cast<tSchemaDialog*>(v), nullptr) << event;
  }
}

TEST_F(TemplatesTest, AnExceptionWhileMakingViewsFreesTheOthersAndReachesTheCaller) {
  class Raising : public tVTemplate {
   public:
    void MakeViews() override {
      // The view is inserted before the raise, so the build has to free a half-made element as
      // well as the finished line before it.
      Controls->MarkInsert(mkInput, new CountedView(tRect{{0, 0}, {3, 1}}));
      core::Raise(core::EError("broken element"));
    }
  };
  tVTSchema schema;
  schema.Insert(Line());
  schema.Insert(new Raising());
  tSchemaDialog* d = nullptr;
  EXPECT_THROW(schema.Build(d), core::EError);
  // The caller's pointer must stay null, since there is no dialog for it to destroy.
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(CountedView::live, 0);
}

TEST_F(TemplatesTest, FormButtonsHandlerMayReplaceTheButtons) {
  tVTSchema schema;
  schema.Insert(Line());
  cellui::testing_support::Hook replace([](core::tEventCall& call) {
    auto* list = static_cast<tEvent_FormButtons*>(call.Data)->Buttons;
    while (list->Count() > 0) {
      tView* v = list->ViewAt(0);
      // A view is taken out of the list before it is destroyed, so the list does not keep a
      // pointer to freed memory. ViewAt(0) then gives the next one until the list is empty.
      list->MarkDelete(v);
      cellui::DestroyView(v);
    }
    list->MarkInsert(0, new cellui::tButton(tRect{{0, 0}, {6, 2}}, "Да", 12, 0));
  });
  core::InstallEventHandler(&schema, kEvFormButtons, replace.Handler());
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  EXPECT_EQ(Captions(d), (std::vector<std::string>{"Да"}));
  cellui::DestroyView(d);
}

TEST_F(TemplatesTest, ExecRunsTheDialogAndAnswersItsCommand) {
  tVTSchema schema;
  schema.SetTitle("~З~апись");
  schema.Insert(Line());
  Script({CommandEv(cellui::cmOK)});
  EXPECT_EQ(schema.Exec(), cellui::cmOK);
  EXPECT_EQ(schema.Dialog, nullptr);
  // The same tree runs again with fresh views; message 1002 runs it too.
  Script({CommandEv(cellui::cmCancel)});
  // The answer is true although the scripted command is cancel, so it does not tell how the dialog
  // ended.
  EXPECT_TRUE(SendTemplateMessage(&schema, tmExecute, nullptr));
  EXPECT_EQ(CountedView::live, 0);
}

TEST_F(TemplatesTest, SetupCallsTheProcedureAndNestedBuildsTellTheEnclosingSchema) {
  tVTSchema outer;
  auto* inner = new tVTSchema();
  outer.Insert(inner);
  inner->Insert(Line());
  std::vector<int> flags;
  std::vector<tVTemplate*> called;
  tSetupRec watch{[&](core::tMessage& m, tVTemplate* t) {
    EXPECT_EQ(m.MessageId, tmSetup);
    called.push_back(t);
  }};
  // The procedure is called for the outer schema only, not for the nested one, and the message
  // still answers false.
  EXPECT_FALSE(SendTemplateMessage(&outer, tmSetup, &watch));
  EXPECT_EQ(called, (std::vector<tVTemplate*>{&outer}));
  // Message 1003 of the inner build reaches the outer schema's message method.
  cellui::testing_support::Hook log([&](core::tEventCall& call) {
    auto* m = static_cast<core::tMessage*>(call.Data);
    if (m->MessageId == tmInstallOverride) flags.push_back(*static_cast<uint8_t*>(m->Extra));
    // The hook only listens; it records the flag and then passes the message on.
    core::PassEvent(call);
  });
  core::InstallEventHandler(&outer, core::kEvDispatch, log.Handler());
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(inner->Build(d));
  // The outer schema gets two messages during the inner build, first with 1 and then with 0.
  EXPECT_EQ(flags, (std::vector<int>{1, 0}));
  // The dialog's events go on to the schema.
  int seen = 0;
  cellui::testing_support::Hook routed([&](core::tEventCall& call) {
    if (static_cast<TEvent*>(call.Data)->Command == 777) ++seen;
  });
  core::InstallEventHandler(inner, kEvSchemaDialogEvent, routed.Handler());
  // The broadcast goes to the dialog, not the schema, and must reach the inner schema's handler
  // exactly once.
  cellui::Message(d, cellui::evBroadcast, 777, 0);
  EXPECT_EQ(seen, 1);
  cellui::DestroyView(d);
}

TEST_F(TemplatesTest, TemplateByIdAnswersTheLastMatchDepthFirst) {
  tVTSchema schema;
  auto* a = new tVTemplate();
  a->SetID("X");
  auto* inner = new tVTemplate();
  auto* b = new tVTemplate();
  b->SetID("X");
  inner->Insert(b);
  auto* c = new tVTemplate();
  c->SetID("XY");
  schema.Insert(a);
  schema.Insert(inner);
  schema.Insert(c);
  // Both a and the nested b have the ID "X"; b is visited later, so it wins. The lookups after it
  // show that the whole ID must match, that case counts, and that a null root gives null.
  EXPECT_EQ(TemplateById(&schema, "X"), b);
  EXPECT_EQ(TemplateById(&schema, "XY"), c);
  EXPECT_EQ(TemplateById(&schema, "x"), nullptr);
  EXPECT_EQ(TemplateById(nullptr, "X"), nullptr);
}

TEST_F(TemplatesTest, StoreWritesTheFieldsInOrderAndLoadReadsThemBack) {
  tVTemplate t;
  t.SetID("ID");
  t.SetBox(tRect{{1, 2}, {-3, 40}});
  t.Opt |= toFramed;
  t.HelpCtx = 0x1234;
  t.LabelPos = 2;
  t.SetTitle("~A~b");
  core::tRamStream s(64, 1024);
  t.Store(s);
  // Numbers are stored low byte first, so -3 becomes FD FF and 0x1234 becomes 34 12. Each text has
  // a length byte before it, and the title keeps its tildes.
  const Bytes expected = {0x00, 0x00, 0x01, 0x00,  // flags, kind 1
                          0x00, 0x00,              // no children
                          0x02, 'I', 'D',          // ID
                          0x02, 0x00,              // Opt: framed, flow cleared by SetBox
                          0x01, 0x00, 0x02, 0x00, 0xFD, 0xFF, 0x28, 0x00,  // Box
                          0x34, 0x12, 0x02,                                // HelpCtx, LabelPos
                          0x04, '~', 'A', '~', 'b'};                       // Title
  EXPECT_EQ(StreamBytes(s), expected);
  tVTemplate u;
  // MainView is not among the stored bytes. It gets a stale value here to show that Load sets it
  // back to -1.
  u.MainView = 3;
  s.Seek(0);
  u.Load(s);
  EXPECT_EQ(u.ID, "ID");
  EXPECT_EQ(u.Opt, toFramed);
  EXPECT_EQ(u.Box, (tRect{{1, 2}, {-3, 40}}));
  EXPECT_EQ(u.HelpCtx, 0x1234);
  EXPECT_EQ(u.LabelPos, 2);
  EXPECT_EQ(u.Title, "~A~b");
  EXPECT_EQ(u.MainView, -1);
}

TEST_F(TemplatesTest, ADamagedTemplateStreamRaisesAStreamError) {
  const Bytes cases[] = {
      {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 'A'},        // ID runs past the end
      {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x77, 0x77},       // a child of no stream type
      {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF},                   // a count past the end
      {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},  // the box cut short
  };
  for (const Bytes& b : cases) {
    auto s = StreamOf(b);
    tVTemplate t;
    EXPECT_THROW(t.Load(*s), core::EStreamException);
    // After a failed load the template must have no children, even when the stream announced some.
    EXPECT_EQ(t.Count(), 0);
  }
}

TEST_F(TemplatesTest, OptimizeClusterTakesTheFewestRowsThatFit) {
  struct Case {
    std::vector<int> widths;
    int width;
    int rows;
  };
  // A column is the widest item plus 6. Three items of 10 give 3 * 16 = 48 in one row. Four of 20
  // need two rows, as two columns of 26 make 52. With 74 a column is already 80 wide, so the three
  // items stand one below the other.
  const Case cases[] = {
      {{10, 10, 10}, 48, 1},
      {{20, 20, 20, 20}, 52, 2},  // four columns of 26 are 104
      {{80}, 86, 1},              // wider than a dialog: one row, its own width
      {{74, 3, 3}, 80, 3},        // never more rows than items
  };
  for (const Case& c : cases) {
    int width = 0, rows = 0;
    OptimizeCluster(c.widths.data(), int(c.widths.size()), width, rows);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(rows, c.rows);
  }
}

TEST_F(TemplatesTest, MarkCollectionFindsViewsByMarkAndForgetsDeletedOnes) {
  tMarkCollection list;
  cellui::tView a(tRect{{0, 0}, {1, 1}}), b(tRect{{0, 0}, {1, 1}});
  list.MarkInsert(3, &a);
  // Inserting at index 0 moves the earlier view to index 1, which shows that a mark is found
  // wherever its view stands.
  list.MarkAtInsert(0, 1, &b);
  EXPECT_EQ(list.ViewAt(0), &b);
  EXPECT_EQ(list.ItemOfMark(3), &a);
  int index = 0;
  EXPECT_FALSE(list.SearchInfo(0, 9, index));
  // A failed search sets the index to 0xFFFF, not -1, so callers must not test for a negative
  // value.
  EXPECT_EQ(index, 0xFFFF);
  list.MarkDelete(&a);
  EXPECT_EQ(list.ItemOfMark(3), nullptr);
  EXPECT_EQ(list.Count(), 1);
  // The views are locals declared after the list and so are destroyed before it. Emptying the list
  // here keeps it from holding a pointer to b when its own destructor runs.
  list.Clear();
}

TEST_F(TemplatesTest, StringListKeepsDistinctSortedTexts) {
  tStringList list;
  list.Add("NAME");
  list.Add("KEY");
  // The second "NAME" is dropped. Sorting puts "KEY" at 0 and "NAME" at 1, whatever the order of
  // the Add calls.
  list.Add("NAME");
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.At(0), "KEY");
  EXPECT_EQ(list.Search("NAME"), 1);
  // The search is case-sensitive and answers 0xFFFF when the text is not in the list.
  EXPECT_EQ(list.Search("name"), 0xFFFF);
}

}  // namespace
}  // namespace dialogs
