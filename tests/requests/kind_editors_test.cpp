// The special kinds' editors, driven by keys on the headless desktop through the request's
// edit event: the dispatcher, the record comparison with its interval dialog, the day of
// the week, the technical information and the group projection with its pair dialog.
//   SEANS: КодСеанса (1), ДатаВхода (2), ВремяВхода (3), ДатаВыхода (4), ВремяВыход (5)
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/db_services.h"
#include "requests/kind_editors.h"
#include "requests/req_inspector.h"
#include "requests/rec_dialogs.h"
#include "requests/req_api.h"
#include "tests/requests/requests_ui_fixture.h"

namespace requests::testing {
namespace {

using Hnd = tRecordRequestHnd;
enum : int { kSession = 1, kEntryDate, kEntryTime, kExitDate, kExitTime };

class KindEditorsTest : public RequestsUiTest {
 protected:
  void SetUp() override {
    RequestsUiTest::SetUp();
    seans_ = db_->Schema()->FindSubSchemaAddr("SEANS");
    ASSERT_NE(seans_, nullptr);
  }
  void TearDown() override {
    root_.reset();
    RequestsUiTest::TearDown();
  }
  // A prepared request of the kind, alone in a root over the table.
  tUserReq* Make(const char* kind, dblayer::TSubSchema* table) {
    root_.reset(NewRootReq(table, kCodeAnd));
    auto* user = new tUserReq(kind);
    root_->Insert(user);
    EXPECT_TRUE(PrepareUserReq(user));
    user->InitInstance();
    return user;
  }
  Hnd* DateComparison(uint8_t operation, uint8_t mode) {
    Hnd* h = GetRecRequest(Make(kKindRecord, seans_));
    h->SetOperandField(1, kEntryDate);
    h->SetOperandField(2, kExitDate);
    h->CheckCompareType();
    h->SetOperation(operation);
    h->SetInterval(mode);
    return h;
  }
  // Edits the item through the request's edit event; whether anything changed.
  bool Edit(tUserReq* request, int item) {
    tEditReqRecord r;
    r.Request = request;
    r.Rect = cellui::tRect{{10, 5}, {30, 6}};
    r.Item = item;
    return EditUserRequest(r);
  }
  static std::vector<TEvent> Keys(std::initializer_list<uint16_t> keys) {
    std::vector<TEvent> out;
    for (uint16_t k : keys) out.push_back(KeyEv(k));
    return out;
  }
  static bool Shows(const std::string& screen, const char* text) {
    return screen.find(core::OemToUtf8(text)) != std::string::npos;
  }
  void AddIntParam(const char* name) {
    root_->SetParamRec(AppendParam(root_->ParamRec(), name, name, "", dblayer::ftLongInt, 4, 10));
  }

  dblayer::TSubSchema* seans_ = nullptr;
  core::Owned<tRootReq> root_;
};

// ---- The dispatcher ----------------------------------------------------------------------------

// A request serves the handlers of two kinds at once: the dispatcher edits with the first of
// day of week, record, technical information, group projection.
bool g_window_opened = false;
bool NoteWindow(tRootReq*, uint16_t) {
  g_window_opened = true;
  return false;
}

TEST_F(KindEditorsTest, DispatcherTakesTheKindsInItsOrder) {
  struct Case {
    const char* kind;         // the request's own kind
    void (*also)(tUserReq*);  // a second handler on it
    int item;
    const char* shown;  // a text of the first kind's editor
  } cases[] = {
      {kKindRecord, [](tUserReq* u) { new tDOWRequestHnd(u); }, 4, "не лежит между (с границами)"},
      {kKindTechInfo, [](tUserReq* u) { new tRecordRequestHnd(u); }, 3, "дата-время"},
      {kKindGrProj, [](tUserReq* u) { new tTechInfoRequestHnd(u); }, 3, "поступления"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    tUserReq* user = Make(c.kind, seans_);
    c.also(user);
    CaptureScript({{KeyEv(cellui::kbEsc)}});
    EXPECT_FALSE(Edit(user, c.item));
    ASSERT_FALSE(screens.empty());
    EXPECT_TRUE(Shows(screens.back(), c.shown)) << screens.back();
  }
  // A group projection's additional-request item goes to its request window, others not.
  tUserReq* user = Make(kKindGrProj, seans_);
  tReqInspectorHook previous = SetReqInspectorHook(&NoteWindow);
  g_window_opened = false;
  Script({});
  EXPECT_FALSE(Edit(user, GetDopRequest(user)->Item()));
  EXPECT_TRUE(g_window_opened);
  g_window_opened = false;
  Script({KeyEv(cellui::kbEsc)});
  EXPECT_FALSE(Edit(user, 3));
  EXPECT_FALSE(g_window_opened);
  SetReqInspectorHook(previous);
}

TEST_F(KindEditorsTest, RequestWithoutAnEditorChangesNothing) {
  root_.reset(NewRootReq(seans_, kCodeAnd));
  auto* user = new tUserReq("NOSUCHKND");
  root_->Insert(user);
  Script({});
  EXPECT_FALSE(Edit(user, 3));
}

// ---- The record comparison ---------------------------------------------------------------------

TEST_F(KindEditorsTest, IntervalModeListFollowsTheOperation) {
  struct Case {
    uint8_t operation;
    uint8_t mode;
    uint16_t key;
    uint8_t want;
    const char* shown;      // a text the list has
    const char* not_shown;  // one it has not
  } cases[] = {
      {3, 0, cellui::kbDown, 3, "не более чем...", "не менее чем..."},
      {3, 3, cellui::kbUp, 0, "на произвольное значение", "на значение/параметры"},
      {2, 0, cellui::kbDown, 1, "на значение/параметры", nullptr},
      {2, 0, cellui::kbEnd, 3, "не менее чем...", nullptr},
      {5, 0, cellui::kbEnd, 3, "не более чем...", "не менее чем..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.operation) * 10 + c.mode);
    Hnd* h = DateComparison(c.operation, c.mode);
    screens.clear();
    CaptureScript({Keys({c.key, cellui::kbEnter})});
    EXPECT_TRUE(Edit(h->Request(), 7));
    EXPECT_EQ(h->Interval(), c.want);
    ASSERT_FALSE(screens.empty());
    EXPECT_TRUE(Shows(screens[0], c.shown)) << screens[0];
    if (c.not_shown != nullptr) {
      EXPECT_FALSE(Shows(screens[0], c.not_shown)) << screens[0];
    }
  }
}

TEST_F(KindEditorsTest, IntervalModeIsNotEditedForEquality) {
  Hnd* h = DateComparison(0, 0);
  Script({KeyEv(cellui::kbEnter)});
  EXPECT_FALSE(Edit(h->Request(), 7));
  EXPECT_EQ(h->Interval(), 0);
}

TEST_F(KindEditorsTest, OrderingOperationKeepsOnlyItsModes) {
  Hnd* h = DateComparison(2, Hnd::kIntervalExactly);
  // "меньше" → "меньше или равно": mode 1 becomes 3.
  Script(Keys({cellui::kbDown, cellui::kbEnter}));
  EXPECT_TRUE(Edit(h->Request(), 5));
  EXPECT_EQ(h->Operation(), 3);
  EXPECT_EQ(h->Interval(), Hnd::kIntervalAtMost);
  h->SetOperation(4);
  h->SetInterval(Hnd::kIntervalAtLeast);
  Script(Keys({cellui::kbDown, cellui::kbEnter}));
  EXPECT_TRUE(Edit(h->Request(), 5));
  EXPECT_EQ(h->Operation(), 5);
  EXPECT_EQ(h->Interval(), Hnd::kIntervalNone);
}

TEST_F(KindEditorsTest, IntervalDialogRefusesAllZeroAndAcceptsAValue) {
  Hnd* h = DateComparison(2, Hnd::kIntervalExactly);
  // Accept at once: refused; then months = 2 and accepted. A focus move takes effect at the
  // next wait, so each goes alone; three Tabs from the years' source reach the months' value.
  CaptureScript({{KeyEv(cellui::kbEnter)},
                 {KeyEv(cellui::kbTab)},
                 {KeyEv(cellui::kbTab)},
                 {KeyEv(cellui::kbTab)},
                 Typed("2"),
                 {KeyEv(cellui::kbEnter)}});
  EXPECT_TRUE(Edit(h->Request(), 8));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kMsgNeedNonZeroOrParam});
  EXPECT_EQ(h->Constant(0), 0);
  EXPECT_EQ(h->Constant(1), 2);
  EXPECT_EQ(h->Source(2), Hnd::kSourceConstant);
}

TEST_F(KindEditorsTest, IntervalDialogCancelledAfterParametersRestoresTheHandler) {
  Hnd* h = DateComparison(2, Hnd::kIntervalExactly);
  h->SetConstant(2, 7);
  AddIntParam("ДНИ");
  uint8_t before[16];
  std::memcpy(before, h->Constants(), 16);
  // Years' source "параметр запроса" (ДНИ), then the parameters' dialog, cancelled, then "Отказ".
  Script({KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter),
          CommandEv(cmDiffParams), KeyEv(cellui::kbEsc), KeyEv(cellui::kbEsc)});
  EXPECT_FALSE(Edit(h->Request(), 8));
  EXPECT_EQ(std::memcmp(before, h->Constants(), 16), 0);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(h->Source(i), Hnd::kSourceConstant) << i;
    EXPECT_EQ(h->ParamName(i), "") << i;
  }
}

TEST_F(KindEditorsTest, IntervalRowTakesARequestParameter) {
  Hnd* h = DateComparison(4, Hnd::kIntervalAtLeast);
  AddIntParam("ЛЕТ");
  Script({KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter),
          KeyEv(cellui::kbEnter)});
  EXPECT_TRUE(Edit(h->Request(), 8));
  EXPECT_EQ(h->Source(1), Hnd::kSourceParam);
  EXPECT_EQ(h->ParamName(1), "ЛЕТ");
}

TEST_F(KindEditorsTest, IntervalRowWithoutAParameterKeepsItsSource) {
  Hnd* h = DateComparison(4, Hnd::kIntervalAtLeast);
  // "параметр запроса" without an integer parameter: the new-parameter dialog, cancelled; then
  // "параметр" without global parameters; then cancel.
  Script({KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter),
          KeyEv(cellui::kbEsc), KeyEv(cellui::kbDown), KeyEv(cellui::kbEnd), KeyEv(cellui::kbEnter),
          KeyEv(cellui::kbEsc)});
  EXPECT_FALSE(Edit(h->Request(), 8));
  EXPECT_EQ(h->Source(1), Hnd::kSourceConstant);
  EXPECT_EQ(root_->ParamRec(), nullptr);
}

TEST_F(KindEditorsTest, RefusedSourceKeepsTheRowsParameter) {
  Hnd* h = DateComparison(4, Hnd::kIntervalAtLeast);
  AddIntParam("ДНИ");
  AddIntParam("ДНИ2");
  h->SetSource(1, Hnd::kSourceParam, "ДНИ2");
  root_->SetGParam({});
  // "параметр" without global parameters is refused; accepted, the row still names ДНИ2.
  Script(Keys({cellui::kbDown, cellui::kbEnd, cellui::kbEnter, cellui::kbEnter}));
  EXPECT_TRUE(Edit(h->Request(), 8));
  EXPECT_EQ(h->Source(1), Hnd::kSourceParam);
  EXPECT_EQ(h->ParamName(1), "ДНИ2");
}

TEST_F(KindEditorsTest, RowFollowsAParameterRenamedInTheParameters) {
  Hnd* h = DateComparison(4, Hnd::kIntervalAtLeast);
  AddIntParam("ДНИ");
  h->SetSource(1, Hnd::kSourceParam, "ДНИ");
  // "Па~р~аметры": ДНИ renamed СУТКИ and the structure accepted; then the dialog accepted.
  std::vector<TEvent> script{CommandEv(cmDiffParams), KeyEv(cellui::kbCtrlEnter),
                             KeyEv(cellui::kbEnd)};
  for (int i = 0; i < 3; ++i) script.push_back(KeyEv(cellui::kbBack));
  for (const TEvent& e : Typed("СУТКИ")) script.push_back(e);
  for (int i = 0; i < 3; ++i) script.push_back(KeyEv(cellui::kbEnter));
  Script(script);
  EXPECT_TRUE(Edit(h->Request(), 8));
  ASSERT_NE(root_->ParamRec(), nullptr);
  EXPECT_EQ(root_->ParamRec()->FieldName(1), "СУТКИ");
  EXPECT_EQ(h->Source(1), Hnd::kSourceParam);
  EXPECT_EQ(h->ParamName(1), "СУТКИ");
}

TEST_F(KindEditorsTest, TimeComparisonSwitchedToDateTimeKeepsItsTimes) {
  Hnd* h = GetRecRequest(Make(kKindRecord, seans_));
  h->SetOperandField(1, kEntryTime);
  h->SetOperandField(2, kExitTime);
  h->CheckCompareType();
  ASSERT_EQ(h->Kind(), Hnd::kKindTime);
  h->SetConstant(3, 60);
  Script(Keys({cellui::kbDown, cellui::kbEnter}));
  EXPECT_TRUE(Edit(h->Request(), 3));
  EXPECT_EQ(h->Kind(), Hnd::kKindDateTime);
  EXPECT_EQ(h->OperandField(3), kEntryTime);
  EXPECT_EQ(h->OperandField(4), kExitTime);
  EXPECT_EQ(h->Operand(1), nullptr);
  EXPECT_EQ(h->Operand(2), nullptr);
  EXPECT_EQ(h->Constant(3), 0) << "the constants are zeroed";
  const std::string text = Visible(DrawReq(h->Request()));
  EXPECT_NE(text.find("<нет>-ВремяВхода"), std::string::npos) << text;
  EXPECT_NE(text.find("<нет>-ВремяВыход"), std::string::npos) << text;
}

TEST_F(KindEditorsTest, DateComparisonSwitchedToDateTimeTakesTheFirstTimeField) {
  Hnd* h = DateComparison(0, 0);
  Script(Keys({cellui::kbDown, cellui::kbEnter}));
  EXPECT_TRUE(Edit(h->Request(), 3));
  EXPECT_EQ(h->OperandField(1), kEntryDate) << "a date comparison keeps its dates";
  EXPECT_EQ(h->OperandField(2), kExitDate);
  EXPECT_EQ(h->OperandField(3), kEntryTime);
  EXPECT_EQ(h->OperandField(4), kEntryTime);
  // And back: the kind is derived from the operands again.
  Script(Keys({cellui::kbUp, cellui::kbEnter}));
  EXPECT_TRUE(Edit(h->Request(), 3));
  EXPECT_EQ(h->Kind(), Hnd::kKindDate);
}

TEST_F(KindEditorsTest, FirstOperandOfAnotherClassBringsASecondOfItsClass) {
  Hnd* h = DateComparison(2, Hnd::kIntervalExactly);
  h->SetConstant(1, 3);
  // The picker lists SEANS's fields by name and starts on ДатаВхода; ВремяВхода is two lines up.
  Script(Keys({cellui::kbUp, cellui::kbUp, cellui::kbEnter}));
  EXPECT_TRUE(Edit(h->Request(), 4));
  EXPECT_EQ(h->OperandField(1), kEntryTime);
  EXPECT_EQ(h->OperandField(2), kEntryTime) << "the table's first time field";
  EXPECT_EQ(h->Kind(), Hnd::kKindTime);
  EXPECT_EQ(h->Constant(1), 0);
}

TEST_F(KindEditorsTest, TimeIntervalValueMustNotBeZero) {
  Hnd* h = GetRecRequest(Make(kKindRecord, seans_));
  h->SetOperandField(1, kEntryTime);
  h->SetOperandField(2, kExitTime);
  h->CheckCompareType();
  h->SetOperation(2);
  h->SetInterval(Hnd::kIntervalExactly);
  // Zero accepted: warned and asked again; then 01:30:00.
  std::vector<TEvent> script{KeyEv(cellui::kbEnter)};
  for (const TEvent& e : Typed("013000")) script.push_back(e);
  script.push_back(KeyEv(cellui::kbEnter));
  Script(script);
  EXPECT_TRUE(Edit(h->Request(), 9));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kMsgNeedNonZero});
  EXPECT_EQ(h->Constant(3), 5400);
}

// A real interval is edited with its fraction: a value shown and accepted as it stands comes
// back unchanged, and a value typed with a fraction keeps it.
TEST_F(KindEditorsTest, RealIntervalValueKeepsItsFraction) {
  Hnd* h = GetRecRequest(Make(kKindRecord, seans_));
  h->SetKind(Hnd::kKindReal);
  h->SetOperation(4);
  h->SetInterval(Hnd::kIntervalExactly);
  h->SetRealConstant(1.25L);
  auto real = [&] {
    long double v = 0;
    std::memcpy(&v, h->Constants(), 10);
    return v;
  };
  Script(Keys({cellui::kbEnter}));
  Edit(h->Request(), 9);
  EXPECT_EQ(real(), 1.25L);
  std::vector<TEvent> script;
  for (const TEvent& e : Typed("2.5")) script.push_back(e);
  script.push_back(KeyEv(cellui::kbEnter));
  Script(script);
  EXPECT_TRUE(Edit(h->Request(), 9));
  EXPECT_EQ(real(), 2.5L);
}

TEST_F(KindEditorsTest, IntegerIntervalSourceTakesARequestParameterOrAGlobalOne) {
  Hnd* h = GetRecRequest(Make(kKindRecord, seans_));
  ASSERT_EQ(h->Kind(), Hnd::kKindInteger);
  h->SetOperation(4);
  h->SetInterval(Hnd::kIntervalExactly);
  // "параметр запроса": none yet, the new-parameter dialog adds a long integer.
  std::vector<TEvent> script{KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)};
  for (const TEvent& e : Typed("СДВИГ")) script.push_back(e);
  script.push_back(KeyEv(cellui::kbEnter));
  Script(script);
  EXPECT_TRUE(Edit(h->Request(), 8));
  EXPECT_EQ(h->Source(1), Hnd::kSourceParam);
  EXPECT_EQ(h->ParamName(1), "СДВИГ");
  ASSERT_NE(root_->ParamRec(), nullptr);
  EXPECT_EQ(root_->ParamRec()->FieldType(1), dblayer::ftLongInt);
  // Back to a value.
  Script(Keys({cellui::kbHome, cellui::kbEnter}));
  EXPECT_TRUE(Edit(h->Request(), 8));
  EXPECT_EQ(h->Source(1), Hnd::kSourceConstant);
  EXPECT_EQ(h->ParamName(1), "");
}

// ---- Day of week -------------------------------------------------------------------------------

TEST_F(KindEditorsTest, DayLimitAsRequestParameterAddsAnIntegerOne) {
  tDOWRequestHnd* h = GetDOWRequestHnd(Make(kKindDOW, seans_));
  ASSERT_NE(h->Limit(0), nullptr);
  // Cancelled new-parameter dialog: the limit stays.
  Script(Keys({cellui::kbDown, cellui::kbEnter, cellui::kbEsc}));
  EXPECT_FALSE(Edit(h->Request(), 5));
  EXPECT_EQ(h->Limit(0)->Kind, kLimitValue);
  EXPECT_EQ(root_->ParamRec(), nullptr);
  std::vector<TEvent> script = Keys({cellui::kbDown, cellui::kbEnter});
  for (const TEvent& e : Typed("ДЕНЬ")) script.push_back(e);
  script.push_back(KeyEv(cellui::kbEnter));
  Script(script);
  EXPECT_TRUE(Edit(h->Request(), 5));
  EXPECT_EQ(h->Limit(0)->Kind, kLimitParam);
  EXPECT_EQ(h->Limit(0)->Name, "ДЕНЬ");
  ASSERT_NE(root_->ParamRec(), nullptr);
  EXPECT_EQ(root_->ParamRec()->FieldType(1), 10);
}

TEST_F(KindEditorsTest, DayValueAndRangeOperation) {
  tDOWRequestHnd* h = GetDOWRequestHnd(Make(kKindDOW, seans_));
  // "между" is the fifth operation of the list.
  CaptureScript(
      {Keys({cellui::kbEnd, cellui::kbEnter}),
       Keys({cellui::kbDown, cellui::kbDown, cellui::kbDown, cellui::kbDown, cellui::kbEnter})});
  EXPECT_TRUE(Edit(h->Request(), 6));
  EXPECT_EQ(h->Limit(0)->Day, 7);
  // An operation of two values: the set-up makes the second limit.
  ASSERT_EQ(h->Limit(1), nullptr);
  EXPECT_TRUE(Edit(h->Request(), 4));
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_TRUE(Shows(screens[0], "воскресенье")) << screens[0];
  EXPECT_TRUE(Shows(screens[1], "не лежит между (с границами)")) << screens[1];
  EXPECT_FALSE(Shows(screens[1], "совпадает")) << "only the operations of days";
  EXPECT_EQ(h->Operation(), 5);
  EXPECT_NE(h->Limit(1), nullptr);
}

// ---- Technical information ---------------------------------------------------------------------

TEST_F(KindEditorsTest, TechnicalMomentsAndOperation) {
  tTechInfoRequestHnd* h = GetTechInfoRequest(Make(kKindTechInfo, seans_));
  Script(Keys({cellui::kbEnd, cellui::kbEnter}));
  EXPECT_TRUE(Edit(h->Request(), 3));
  EXPECT_EQ(h->Moments(), 5);
  Script(Keys({cellui::kbHome, cellui::kbEnter}));
  EXPECT_TRUE(Edit(h->Request(), 3));
  EXPECT_EQ(h->Moments(), 1);
  Script({KeyEv(cellui::kbEsc)});
  EXPECT_FALSE(Edit(h->Request(), 3));
  EXPECT_EQ(h->Moments(), 1);
}

TEST_F(KindEditorsTest, TechnicalLimitBecomesRelative) {
  tTechInfoRequestHnd* h = GetTechInfoRequest(Make(kKindTechInfo, seans_));
  ASSERT_EQ(h->Limit(0)->Kind(), kLimitValue);
  CaptureScript({Keys({cellui::kbDown, cellui::kbEnter}),
                 {KeyEv(cellui::kbDown)},
                 Keys({cellui::kbDown, cellui::kbEnter}),
                 {KeyEv(cellui::kbEnter)}});
  EXPECT_TRUE(Edit(h->Request(), 5));
  EXPECT_EQ(h->Limit(0)->Kind(), kLimitRelative);
  EXPECT_EQ(h->Limit(1)->Kind(), kLimitValue) << "the time keeps its limit";
  // Its value: the relative-date dialog, based on a value; the base comes with the limit.
  EXPECT_TRUE(Edit(h->Request(), 6));
  ASSERT_EQ(screens.size(), 4u);
  EXPECT_TRUE(Shows(screens[1], "Относительная граница")) << screens[1];
  auto* relative = dynamic_cast<tRelLimit*>(h->Limit(0));
  ASSERT_NE(relative, nullptr);
  ASSERT_NE(relative->GetSubLimit(0), nullptr);
  EXPECT_EQ(relative->GetSubLimit(0)->Kind(), kLimitValue);
  EXPECT_EQ(relative->GetSubLimit(0)->Type(), dblayer::ftDate);
}

// A moment compared with a field of a linked window's current record: the kind, then the field
// and the window are chosen; a cancel leaves the limit; without links the kind is not offered.
TEST_F(KindEditorsTest, TechnicalLimitTakesAFieldOfALinkedWindow) {
  tTechInfoRequestHnd* h = GetTechInfoRequest(Make(kKindTechInfo, seans_));
  tLinkInfo window{"Сеансы", 1, 0, seans_};
  tLinkInfo other{"Работа", 2, 0, db_->Schema()->FindSubSchemaAddr("DETAILS")};
  tLinker links{&window, &other};
  root_->SetLinker(&links);
  // The limits hold the windows: they go before the windows do.
  struct Free {
    core::Owned<tRootReq>& root;
    ~Free() { root.reset(); }
  } free_first{root_};
  // Value, relative date, a linked field: the third.
  CaptureScript({Keys({cellui::kbDown, cellui::kbDown, cellui::kbEnter})});
  EXPECT_TRUE(Edit(h->Request(), 5));
  ASSERT_FALSE(screens.empty());
  EXPECT_TRUE(Shows(screens[0], "поле из связи")) << screens[0];
  auto* link = dynamic_cast<tLinkLimit*>(h->Limit(0));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Link(), &window);
  EXPECT_EQ(link->FieldName(), "ДатаВхода");
  EXPECT_EQ(link->LinkKind(), kLinkField);
  // The field: the window's dates, the second chosen; a cancel keeps it.
  CaptureScript({Keys({cellui::kbDown, cellui::kbEnter})});
  EXPECT_TRUE(Edit(h->Request(), 6));
  link = dynamic_cast<tLinkLimit*>(h->Limit(0));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->FieldName(), "ДатаВыхода");
  CaptureScript({Keys({cellui::kbDown, cellui::kbEsc})});
  EXPECT_FALSE(Edit(h->Request(), 6));
  EXPECT_EQ(static_cast<tLinkLimit*>(h->Limit(0))->FieldName(), "ДатаВыхода");
  // The window: the other one, with its own first date.
  CaptureScript({Keys({cellui::kbDown, cellui::kbEnter})});
  EXPECT_TRUE(Edit(h->Request(), 7));
  link = dynamic_cast<tLinkLimit*>(h->Limit(0));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Link(), &other);
  EXPECT_EQ(link->FieldName(), "ДатаРаботы");
  // The time's kind is the item after the link's three.
  CaptureScript({Keys({cellui::kbDown, cellui::kbEnter})});
  EXPECT_TRUE(Edit(h->Request(), 8));
  ASSERT_NE(dynamic_cast<tLinkLimit*>(h->Limit(1)), nullptr);
  EXPECT_EQ(static_cast<tLinkLimit*>(h->Limit(1))->FieldName(), "ВремяВхода");
  std::string line = DrawReq(h->Request());
  EXPECT_NE(line.find("Работа"), std::string::npos) << line;
  // Inside a request editor without links (reports and forms) the kind is not offered.
  tReqInspector editor(cellui::tRect{{0, 0}, {60, 10}}, nullptr, nullptr, kRiReports, root_.get());
  struct Keep {
    tReqInspector& v;
    ~Keep() { v.Release(); }
  } keep{editor};
  screens.clear();
  CaptureScript({{KeyEv(cellui::kbEsc)}});
  tEditReqRecord r;
  r.Request = h->Request();
  r.Rect = cellui::tRect{{10, 5}, {30, 6}};
  r.Item = 5;
  r.Editor = &editor;
  EXPECT_FALSE(EditUserRequest(r));
  ASSERT_FALSE(screens.empty());
  EXPECT_FALSE(Shows(screens[0], "поле из связи")) << screens[0];
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

// ---- The group projection ----------------------------------------------------------------------

class GrProjEditorsTest : public KindEditorsTest {
 protected:
  // A projection of PCMDS (Код, Спецсимвол, КодЛица, Описание) onto PERS (КодЛица, Фамилия,
  // КодОтдела, ДатаРожд).
  tGrProjRequest* Projection() {
    tGrProjRequest* h = GetGrProjRequest(Make(kKindGrProj, pcmds_));
    h->ChangeDstSub(pers_);
    return h;
  }
  // Marks the first n fields of the field choice and accepts it.
  static std::vector<TEvent> Mark(int n) {
    std::vector<TEvent> out;
    for (int i = 0; i < n; ++i) {
      if (i > 0) out.push_back(KeyEv(cellui::kbDown));
      out.push_back(KeyEv(cellui::kbSpace));
    }
    out.push_back(KeyEv(cellui::kbEnter));
    return out;
  }
  static void Append(std::vector<TEvent>& to, const std::vector<TEvent>& more) {
    to.insert(to.end(), more.begin(), more.end());
  }
};

TEST_F(GrProjEditorsTest, AddedPairsNeedEqualCountsAndTypes) {
  tGrProjRequest* h = Projection();
  // Three source fields, two destination fields (asked again), three; accepted: the second pair
  // (Спецсимвол = Фамилия) is refused and focused, deleted, accepted.
  std::vector<TEvent> script{KeyEv(cellui::kbIns)};
  Append(script, Mark(3));
  Append(script, Mark(2));
  Append(script, Mark(3));
  Append(script, {KeyEv(cellui::kbEnter), KeyEv(cellui::kbCtrlDel), KeyEv(cellui::kbEnter)});
  Script(script);
  EXPECT_TRUE(Edit(h->Owner(), 4));
  ASSERT_EQ(BoxTexts().size(), 2u);
  EXPECT_EQ(BoxTexts()[0], "Необходимо выбрать 3 полей");
  EXPECT_EQ(BoxTexts()[1],
            "Пара полей должна быть одинакового типа:  поле Спецсимвол подсхемы PCMDS и поле "
            "Фамилия подсхемы PERS");
  EXPECT_EQ(h->Source().Fields, (std::vector<int16_t>{1, 3}));
  EXPECT_EQ(h->Destination().Fields, (std::vector<int16_t>{1, 3}));
}

TEST_F(GrProjEditorsTest, EmptyListIsRefusedAndCancelKeepsThePairs) {
  tGrProjRequest* h = Projection();
  Script({KeyEv(cellui::kbEnter), KeyEv(cellui::kbEsc)});
  EXPECT_FALSE(Edit(h->Owner(), 4));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kMsgNoFields});
  h->Source().Fields = {3};
  h->Destination().Fields = {1};
  Script({KeyEv(cellui::kbCtrlDel), KeyEv(cellui::kbEsc)});
  EXPECT_FALSE(Edit(h->Owner(), 4));
  EXPECT_EQ(h->Source().Fields, std::vector<int16_t>{3});
  EXPECT_EQ(h->Destination().Fields, std::vector<int16_t>{1});
}

TEST_F(GrProjEditorsTest, PairLinesAndTheirChange) {
  tGrProjRequest* h = Projection();
  h->Source().Fields = {3, 1};
  h->Destination().Fields = {1, 3};
  tFieldsPairDlg dlg(h->Source(), h->Destination());
  EXPECT_EQ(dlg.Line(0), "КодЛица    = КодЛица");
  EXPECT_EQ(dlg.Line(1), "Код        = КодОтдела");
  // The change dialog: the source field chosen from its drop-down, accepted.
  CaptureScript({{KeyEv(cellui::kbCtrlEnter)},
                 {KeyEv(cellui::kbDown)},
                 Keys({cellui::kbHome, cellui::kbEnter}),
                 Keys({cellui::kbEnter, cellui::kbEnter})});
  EXPECT_TRUE(Edit(h->Owner(), 4));
  ASSERT_EQ(screens.size(), 4u);
  EXPECT_TRUE(Shows(screens[1], "Изменение полей")) << screens[1];
  EXPECT_TRUE(Shows(screens[2], "Спецсимвол")) << "the source table's fields\n" << screens[2];
  EXPECT_EQ(h->Source().Fields, (std::vector<int16_t>{1, 1}));
  EXPECT_EQ(h->Destination().Fields, (std::vector<int16_t>{1, 3}));
}

TEST_F(GrProjEditorsTest, AnotherTableEmptiesTheLists) {
  tGrProjRequest* h = Projection();
  h->Source().Fields = {3};
  h->Destination().Fields = {1};
  CaptureScript({Keys({cellui::kbDown, cellui::kbEnter})});
  EXPECT_TRUE(Edit(h->Owner(), 3));
  EXPECT_NE(h->Destination().Table, pers_);
  EXPECT_TRUE(h->Source().Fields.empty());
  EXPECT_TRUE(h->Destination().Fields.empty());
  ASSERT_FALSE(screens.empty());
  EXPECT_TRUE(Shows(screens[0], "Лица")) << screens[0];
}

// The request window of the tests: adds a condition to the request and answers as told.
bool g_accept = false;
bool FakeInspector(tRootReq* request, uint16_t options) {
  EXPECT_EQ(options, 47);
  nNewRequest(request, kOpEqual, "PERS", {tReqValue::Of(kArgInteger, 7)}, "КодЛица");
  return g_accept;
}

TEST_F(GrProjEditorsTest, AdditionalRequestIsKeptOnlyWhenAccepted) {
  tGrProjRequest* h = Projection();
  ASSERT_NE(h->Dop(), nullptr);
  tReqInspectorHook previous = SetReqInspectorHook(nullptr);
  Script({});
  EXPECT_FALSE(Edit(h->Owner(), h->Dop()->Item())) << "no request window: nothing happens";
  EXPECT_EQ(h->Dop()->Request(), nullptr);
  SetReqInspectorHook(&FakeInspector);
  g_accept = true;
  EXPECT_TRUE(Edit(h->Owner(), h->Dop()->Item()));
  ASSERT_NE(h->Dop()->Request(), nullptr);
  ASSERT_EQ(h->Dop()->Request()->Children().size(), 1u);
  const std::string accepted = DrawReq(h->Dop()->Request()->Children()[0]);
  EXPECT_NE(accepted.find("КодЛица"), std::string::npos) << accepted;
  g_accept = false;
  EXPECT_FALSE(Edit(h->Owner(), h->Dop()->Item()));
  ASSERT_NE(h->Dop()->Request(), nullptr);
  int children = 0;
  h->Dop()->Request()->ForEach([&](tRequest*) { ++children; });
  EXPECT_EQ(children, 1) << "the cancelled window's condition is gone";
  SetReqInspectorHook(previous);
}

// With the requests' units started, the additional request is edited in the request editor's
// window: over the other table, without the file buttons, kept when accepted.
TEST_F(GrProjEditorsTest, TheAdditionalRequestOpensTheRequestEditor) {
  tGrProjRequest* h = Projection();
  ASSERT_NE(h->Dop(), nullptr);
  CaptureScript({{KeyEv(cellui::kbIns)}, {KeyEv(cellui::kbEnter)}, {KeyEv(cellui::kbTab), KeyEv(cellui::kbSpace)}});
  EXPECT_TRUE(Edit(h->Owner(), h->Dop()->Item()));
  ASSERT_FALSE(screens.empty());
  EXPECT_TRUE(Shows(screens[0], "Запрос (Лица)")) << screens[0];
  EXPECT_FALSE(Shows(screens[0], "Сохранить")) << screens[0];
  ASSERT_NE(h->Dop()->Request(), nullptr);
  EXPECT_EQ(h->Dop()->Request()->Children().size(), 1u);
}

// Raises while the field choice is built, remembering the database current then.
dblayer::TSchemaDef* g_current_then = nullptr;
bool ThrowingSecret(dblayer::TSubSchema*, int) {
  g_current_then = dblayer::MainDatabase();
  core::RaiseLogged("сбой");
}

TEST_F(GrProjEditorsTest, FieldChoiceRestoresTheCurrentDatabaseOnEveryExit) {
  dblayer::TSchemaDef* before = dblayer::MainDatabase();
  dblayer::SetMainDatabase(nullptr);
  Script(Mark(2));
  std::string names;
  EXPECT_TRUE(GetSubFields(pers_, db_, names));
  EXPECT_EQ(names, std::string("КодЛица\0Фамилия", 15));
  EXPECT_EQ(dblayer::MainDatabase(), nullptr);
  {
    tPickerAccessInstaller secret({nullptr, &ThrowingSecret});
    EXPECT_THROW(GetSubFields(pers_, db_, names), core::EError);
  }
  EXPECT_EQ(g_current_then, db_->Schema()) << "the field choice runs with its database current";
  EXPECT_EQ(dblayer::MainDatabase(), nullptr);
  Script({KeyEv(cellui::kbEsc)});
  EXPECT_FALSE(GetSubFields(pers_, db_, names));
  dblayer::SetMainDatabase(before);
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

// ---- A raise inside an editor ------------------------------------------------------------------

// A warning box answered by a silent abort, which passes every modal loop.
int AbortingBox(const std::string&, uint16_t) {
  core::Abort();
}

TEST_F(KindEditorsTest, RaiseInTheParametersLeavesHandlerAndRecordAsTheyWere) {
  Hnd* h = DateComparison(2, Hnd::kIntervalExactly);
  AddIntParam("ДНИ");
  dblayer::tMemRecord* record = root_->ParamRec();
  // Months = 4 written to the handler by "Па~р~аметры"; there a new field with an empty name
  // is accepted and its warning aborts.
  core::ScopedHook<&core::SetMessageBoxHook> boxes(&AbortingBox);
  CaptureScript({{KeyEv(cellui::kbTab)},
                 {KeyEv(cellui::kbTab)},
                 {KeyEv(cellui::kbTab)},
                 Typed("4"),
                 {CommandEv(cmDiffParams)},
                 {KeyEv(cellui::kbIns)},
                 {KeyEv(cellui::kbEnter)}});
  EXPECT_THROW(Edit(h->Request(), 8), core::EAbort);
  EXPECT_EQ(h->Constant(1), 0);
  EXPECT_EQ(root_->ParamRec(), record);
  EXPECT_EQ(record->FieldNum(), 1);
}

// The request window is left by an abort after it added a condition.
bool RaisingInspector(tRootReq* request, uint16_t) {
  nNewRequest(request, kOpEqual, "PERS", {tReqValue::Of(kArgInteger, 7)}, "КодЛица");
  core::Abort();
}

TEST_F(KindEditorsTest, RaiseInTheRequestWindowKeepsTheAdditionalRequest) {
  tGrProjRequest* h = GetGrProjRequest(Make(kKindGrProj, pcmds_));
  h->ChangeDstSub(pers_);
  tReqInspectorHook previous = SetReqInspectorHook(&RaisingInspector);
  Script({});
  EXPECT_THROW(Edit(h->Owner(), h->Dop()->Item()), core::EAbort);
  SetReqInspectorHook(previous);
  ASSERT_NE(h->Dop()->Request(), nullptr);
  EXPECT_TRUE(h->Dop()->Request()->Children().empty());
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

TEST_F(KindEditorsTest, ParameterAddedInACancelledIntervalDialogGoes) {
  Hnd* h = DateComparison(4, Hnd::kIntervalAtLeast);
  // Years' source "параметр запроса": none, the new-parameter dialog adds ЛЕТ; then "Отказ".
  std::vector<TEvent> script = Keys({cellui::kbDown, cellui::kbDown, cellui::kbEnter});
  for (const TEvent& e : Typed("ЛЕТ")) script.push_back(e);
  script.push_back(KeyEv(cellui::kbEnter));
  std::vector<TEvent> accepted = script;
  script.push_back(KeyEv(cellui::kbEsc));
  Script(script);
  EXPECT_FALSE(Edit(h->Request(), 8));
  EXPECT_EQ(root_->ParamRec(), nullptr);
  EXPECT_EQ(h->Source(1), Hnd::kSourceConstant);
  // The same accepted: the parameter stays and the row names it.
  accepted.push_back(KeyEv(cellui::kbEnter));
  Script(accepted);
  EXPECT_TRUE(Edit(h->Request(), 8));
  ASSERT_NE(root_->ParamRec(), nullptr);
  EXPECT_EQ(root_->ParamRec()->FieldName(1), "ЛЕТ");
  EXPECT_EQ(root_->ParamRec()->FieldType(1), dblayer::ftLongInt);
  EXPECT_EQ(h->ParamName(1), "ЛЕТ");
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

TEST_F(KindEditorsTest, DayFieldThroughALinkBecomesTheRequestsPath) {
  tDOWRequestHnd* h = GetDOWRequestHnd(Make(kKindDOW, pcmds_));
  // PCMDS has no date: КодЛица opened, then its table Лица, whose first field is ДатаРожд.
  CaptureScript({Keys({cellui::kbDown, '+'}), Keys({cellui::kbDown, cellui::kbDown, '+'}),
                 Keys({cellui::kbDown, cellui::kbEnter})});
  EXPECT_TRUE(Edit(h->Request(), 3));
  ASSERT_NE(h->Request()->Path(), nullptr);
  ASSERT_EQ(h->Request()->Path()->steps.size(), 2u);
  EXPECT_EQ(h->Request()->GetTable(), pers_);
  EXPECT_EQ(h->Field(), pers_->FindField("ДатаРожд"));
  EXPECT_NE(Visible(DrawReq(h->Request())).find("ДатаРожд ["), std::string::npos)
      << Visible(DrawReq(h->Request()));
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

// ---- Global parameters -------------------------------------------------------------------------

// Three global parameters: ДЕНЬ "Рабочий день" (long integer), НЕДЕЛЯ "Выходной" (signed
// 16-bit) and ТЕКСТ (a string, untitled).
void ThreeGlobals(void*, int code, std::string_view name, int32_t number,
                  project::tGParamReply& reply) {
  static const struct {
    const char* name;
    const char* title;
    int type;
  } kParams[] = {{"ДЕНЬ", "Рабочий день", dblayer::ftLongInt},
                 {"НЕДЕЛЯ", "Выходной", dblayer::ftInteger},
                 {"ТЕКСТ", "", dblayer::ftAsciz}};
  int n = number;
  for (int i = 0; i < 3 && !name.empty(); ++i)
    if (name == kParams[i].name) n = i + 1;
  const bool known = n >= 1 && n <= 3;
  switch (code) {
    case project::kGpCount:
      reply.Number = 3;
      break;
    case project::kGpNumber:
      reply.Number = known ? n : -1;
      break;
    case project::kGpName:
      if (known) reply.Name = kParams[n - 1].name;
      break;
    case project::kGpName2:
      if (known) reply.Name = kParams[n - 1].title;
      break;
    case project::kGpType:
      if (known) reply.Number = kParams[n - 1].type;
      break;
    default:
      break;
  }
}

TEST_F(KindEditorsTest, DayLimitOnGlobalParametersListedByTitle) {
  tDOWRequestHnd* h = GetDOWRequestHnd(Make(kKindDOW, seans_));
  root_->SetGParam({&ThreeGlobals, nullptr});
  // "параметр": the first integer one; then its list by title, the current one preselected.
  CaptureScript({Keys({cellui::kbEnd, cellui::kbEnter}), Keys({cellui::kbUp, cellui::kbEnter})});
  EXPECT_TRUE(Edit(h->Request(), 5));
  EXPECT_EQ(h->Limit(0)->Kind, kLimitGParam);
  EXPECT_EQ(h->Limit(0)->Name, "ДЕНЬ");
  EXPECT_EQ(h->Limit(0)->Title, "Рабочий день");
  EXPECT_TRUE(Edit(h->Request(), 6));
  EXPECT_EQ(h->Limit(0)->Name, "НЕДЕЛЯ");
  EXPECT_EQ(h->Limit(0)->Title, "Выходной");
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_FALSE(Shows(screens[1], "ТЕКСТ")) << "only integers\n" << screens[1];
  // The current one is found whatever the case of its letters: "Выходной" then "Рабочий день".
  tDOWLimit lower = *h->Limit(0);
  lower.Name = "неделя";
  h->SetLimit(0, lower);
  CaptureScript({Keys({cellui::kbDown, cellui::kbEnter})});
  EXPECT_TRUE(Edit(h->Request(), 6));
  EXPECT_EQ(h->Limit(0)->Name, "ДЕНЬ");
}

TEST_F(KindEditorsTest, IntegerIntervalOnAGlobalParameter) {
  Hnd* h = GetRecRequest(Make(kKindRecord, seans_));
  root_->SetGParam({&ThreeGlobals, nullptr});
  h->SetOperation(2);
  h->SetInterval(Hnd::kIntervalExactly);
  CaptureScript({Keys({cellui::kbEnd, cellui::kbEnter}), Keys({cellui::kbDown, cellui::kbEnter})});
  EXPECT_TRUE(Edit(h->Request(), 8));
  EXPECT_EQ(h->Source(1), Hnd::kSourceGParam);
  EXPECT_EQ(h->ParamName(1), "ДЕНЬ");
  EXPECT_TRUE(Edit(h->Request(), 9));
  EXPECT_EQ(h->ParamName(1), "НЕДЕЛЯ");
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

using Walk = std::vector<std::string>;

// Tab walks the interval dialog and the value dialog in reading order, from the first field
// back to it (a value field has no label: its place).
TEST_F(KindEditorsTest, TabWalksTheEditorsDialogsInReadingOrder) {
  Hnd* h = DateComparison(4, Hnd::kIntervalAtLeast);
  TabWalk(10);
  EXPECT_FALSE(Edit(h->Request(), 8));
  EXPECT_EQ(focus, (Walk{"лет", "@37,2", "месяцев", "@37,4", "суток", "@37,6", "Принять", "Параметры",
                         "Отказ", "лет"}));
  Hnd* t = GetRecRequest(Make(kKindRecord, seans_));
  t->SetOperandField(1, kEntryTime);
  t->SetOperandField(2, kExitTime);
  t->CheckCompareType();
  t->SetOperation(2);
  t->SetInterval(Hnd::kIntervalExactly);
  TabWalk(4);
  focus.clear();
  EXPECT_FALSE(Edit(t->Request(), 9));
  EXPECT_EQ(focus, (Walk{"@3,2", "Принять", "Отказ", "@3,2"}));
  // The technical information's date.
  tTechInfoRequestHnd* tech = GetTechInfoRequest(Make(kKindTechInfo, seans_));
  ASSERT_EQ(tech->Limit(0)->Kind(), kLimitValue);
  TabWalk(4);
  focus.clear();
  EXPECT_FALSE(Edit(tech->Request(), 6));
  EXPECT_EQ(focus, (Walk{"@3,2", "Принять", "Отказ", "@3,2"}));
}

TEST_F(GrProjEditorsTest, TabWalksThePairsDialogs) {
  tGrProjRequest* h = Projection();
  h->Source().Fields = {3};
  h->Destination().Fields = {1};
  TabWalk(8);
  EXPECT_FALSE(Edit(h->Owner(), 4));
  EXPECT_EQ(focus, (Walk{"@2,2", "Принять", "Добавить", "Изменить", "Удалить", "Отказ", "Помощь", "@2,2"}));
  // The change of a pair, opened from the list.
  std::vector<std::vector<TEvent>> walk{{CommandEv(cmPairEdit)}};
  for (int i = 0; i < 6; ++i) walk.push_back({KeyEv(cellui::kbTab)});
  CaptureScript(walk);
  focus.clear();
  EXPECT_FALSE(Edit(h->Owner(), 4));
  EXPECT_EQ(focus, (Walk{"@2,2", "Поле", "равно полю", "Принять", "Отказ", "Помощь", "Поле"}));
  // The choice of a table's fields.
  TabWalk(5);
  focus.clear();
  std::string names;
  EXPECT_FALSE(GetSubFields(pers_, db_, names));
  EXPECT_EQ(focus, (Walk{"@2,2", "Принять", "Отказ", "Помощь", "@2,2"}));
}

}  // namespace
}  // namespace requests::testing
