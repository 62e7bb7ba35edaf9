// The screens of the pickers and dialogs as they first show, against golden dumps (the same
// screens the terminal scenario shows).
#include <string>

#include "requests/field_pickers.h"
#include "requests/kind_editors.h"
#include "requests/req_api.h"
#include "requests/rec_dialogs.h"
#include "requests/rel_limit_dialog.h"
#include "tests/requests/requests_ui_fixture.h"

namespace requests::testing {
namespace {

// Opens pickers and dialogs with scripted keys and compares the screens captured on the way with
// golden text. CaptureScript has to come before the call that opens the dialog, because that call
// returns only once the scripted keys have closed it. Each inner list of keys belongs to one
// screen: the screen is captured first, then its keys are sent, so screens[0] is the dialog as it
// first shows. KindScreensTest builds on this with a root request that owns the request being
// edited.
class DialogScreensTest : public RequestsUiTest {
 protected:
  void ExpectScreen(size_t index, const std::string& name) {
    // A failed ASSERT leaves only this helper, not the test that called it; it is here to keep the
    // index below in range.
    ASSERT_GT(screens.size(), index);
    EXPECT_EQ(screens[index], Golden(name)) << "=====" << name << "=====\n" << screens[index] << "=====end=====";
  }
};

TEST_F(DialogScreensTest, FieldPicker) {
  CaptureScript({{KeyEv(cellui::kbEsc)}});
  EXPECT_EQ(SelectFieldFrom(pers_, 3, cellui::tRect{{5, 2}, {20, 3}}, {}, nullptr), nullptr);
  ExpectScreen(0, "field_picker.txt");
}

TEST_F(DialogScreensTest, TablePickerFromTheLowerHalf) {
  CaptureScript({{KeyEv(cellui::kbEsc)}});
  EXPECT_EQ(SelectTableFrom(nullptr, cellui::tRect{{30, 18}, {50, 19}}, 0, nullptr, db_), nullptr);
  ExpectScreen(0, "table_picker.txt");
}

TEST_F(DialogScreensTest, ParameterDialog) {
  CaptureScript({{KeyEv(cellui::kbEsc)}});
  EXPECT_EQ(AddParam(nullptr, "ДАТА", "Дата начала", "", dblayer::ftDate, 2, 10), nullptr);
  ExpectScreen(0, "param_dialog.txt");
}

TEST_F(DialogScreensTest, RecordAndFieldDialogs) {
  core::Owned<dblayer::tMemRecord> rec(AppendParam(nullptr, "КОД", "Код лица", "", dblayer::ftLongInt, 4, 10));
  // Ctrl+Enter on the record dialog opens the description of its field, which becomes screen 1.
  // The second list needs two Esc, one for the description and one for the record dialog under it.
  CaptureScript({{KeyEv(cellui::kbCtrlEnter)}, {KeyEv(cellui::kbEsc), KeyEv(cellui::kbEsc)}});
  EXPECT_EQ(EditRec(rec.get(), "Параметры", nullptr, nullptr), rec.get());
  ExpectScreen(0, "rec_dialog.txt");
  ExpectScreen(1, "descr_dialog.txt");
}

TEST_F(DialogScreensTest, RelativeDateDialog) {
  core::Owned<tRootReq> root(new tRootReq(pers_, 0));
  tRelLimitRecord r;
  r.Anchor = 1;
  r.Start = 0;
  r.Offset = 3;
  r.Unit = 1;
  CaptureScript({{KeyEv(cellui::kbEsc)}});
  EXPECT_FALSE(ExecRelLimitDialog(root.get(), 0, r));
  ExpectScreen(0, "rel_limit_dialog.txt");
}


// The kinds' editors over SEANS (КодСеанса, ДатаВхода, ВремяВхода, ДатаВыхода, ВремяВыход).
class KindScreensTest : public DialogScreensTest {
 protected:
  void TearDown() override {
    // The tree refers to tables of db_, so it goes before the base class tears down; left to the
    // destructor it would outlive that step.
    root_.reset();
    DialogScreensTest::TearDown();
  }
  tUserReq* Make(const char* kind, const char* table) {
    // The reset destroys the tree of an earlier call, so a request returned by Make, and the
    // handler got from it, is good only until the next Make or TearDown.
    root_.reset(NewRootReq(db_->Schema()->FindSubSchemaAddr(table), kCodeAnd));
    auto* user = new tUserReq(kind);
    root_->Insert(user);
    PrepareUserReq(user);
    user->InitInstance();
    return user;
  }
  bool Edit(tUserReq* user, int item) {
    tEditReqRecord r;
    r.Request = user;
    r.Rect = cellui::tRect{{10, 5}, {30, 6}};
    r.Item = item;
    return EditUserRequest(r);
  }
  core::Owned<tRootReq> root_;
};

TEST_F(KindScreensTest, IntervalDialogOfADateAndATime) {
  tRecordRequestHnd* h = GetRecRequest(Make(kKindRecord, "SEANS"));
  h->SetKind(tRecordRequestHnd::kKindDateTime);
  // Operands 1 and 2 get 2 * i, the date fields 2 and 4; operands 3 and 4 get 2 * i - 3, the time
  // fields 3 and 5.
  for (int i = 1; i <= 4; ++i) h->SetOperandField(i, i <= 2 ? 2 * i : 2 * i - 3);
  h->SetOperation(5);
  h->SetInterval(tRecordRequestHnd::kIntervalAtMost);
  h->SetConstant(2, 3);
  h->SetConstant(3, 5400);
  CaptureScript({{KeyEv(cellui::kbEsc)}});
  EXPECT_FALSE(Edit(h->Request(), 10));
  ExpectScreen(0, "interval_dialog.txt");
}

TEST_F(KindScreensTest, IntervalValueDialog) {
  tRecordRequestHnd* h = GetRecRequest(Make(kKindRecord, "SEANS"));
  h->SetOperation(2);
  h->SetInterval(tRecordRequestHnd::kIntervalAtLeast);
  h->SetConstant(0, 12);
  CaptureScript({{KeyEv(cellui::kbEsc)}});
  EXPECT_FALSE(Edit(h->Request(), 9));
  ExpectScreen(0, "interval_value_dialog.txt");
}

TEST_F(KindScreensTest, PairDialogsAndTheFieldChoice) {
  tGrProjRequest* h = GetGrProjRequest(Make(kKindGrProj, "PCMDS"));
  h->ChangeDstSub(pers_);
  h->Source().Fields = {3, 1};
  h->Destination().Fields = {1, 3};
  // Ins opens the field choice (screen 1) and Esc returns to the pairs (screen 2, not compared).
  // Ctrl+Enter then opens the change dialog (screen 3), and the last two Esc close it and the pair
  // dialog.
  CaptureScript({{KeyEv(cellui::kbIns)}, {KeyEv(cellui::kbEsc)}, {KeyEv(cellui::kbCtrlEnter)}, {KeyEv(cellui::kbEsc)},
                 {KeyEv(cellui::kbEsc)}});
  EXPECT_FALSE(Edit(h->Owner(), 4));
  ExpectScreen(0, "pair_dialog.txt");
  ExpectScreen(1, "field_choice_dialog.txt");
  ExpectScreen(3, "pair_change_dialog.txt");
}

}  // namespace
}  // namespace requests::testing
