// The relative-date dialog: anchors and their list entries, set-up and collection of the record,
// and the base list refusing a request parameter when no date parameter can be had.
#include <memory>
#include <string>
#include <vector>

#include "requests/rec_dialogs.h"
#include "requests/rel_limit_dialog.h"
#include "tests/requests/requests_ui_fixture.h"

namespace requests::testing {
namespace {

// Entries 0 to 5 are the anchors taken at their start and 6 to 11 the same anchors at their end,
// so entry 8 is anchor 2 with start false. The cases cover both edges of each half, in both
// directions.
TEST(RelAnchors, TwelveEntriesAndBack) {
  struct Case {
    int entry, anchor;
    bool start;
  };
  for (const Case& c : {Case{0, 0, true}, Case{2, 2, true}, Case{5, 5, true}, Case{6, 0, false}, Case{8, 2, false},
                        Case{11, 5, false}}) {
    EXPECT_EQ(AnchorEntry(c.anchor, c.start), c.entry);
    // Neither -1 nor 9 is an expected result, so an anchor that EntryAnchor left unset would fail
    // the comparison below.
    int16_t anchor = -1;
    uint8_t start = 9;
    EntryAnchor(c.entry, anchor, start);
    EXPECT_EQ(anchor, c.anchor) << c.entry;
    EXPECT_EQ(start != 0, c.start) << c.entry;
  }
}

class RelLimitDialogTest : public RequestsUiTest {
 protected:
  void SetUp() override {
    RequestsUiTest::SetUp();
    // The root is built on the fixture's table, so it is made after the base set-up and dropped
    // before the base tear-down.
    root_.reset(new tRootReq(pers_, uint8_t(0)));
  }
  void TearDown() override {
    root_.reset();
    RequestsUiTest::TearDown();
  }
  // Each parameter is appended to the record the root already has, which is null at first, so
  // repeated calls add up: a second call puts its parameters behind those of the first.
  void AddParams(std::initializer_list<std::pair<const char*, uint8_t>> params) {
    for (const auto& [name, type] : params)
      root_->SetParamRec(AppendParam(root_->ParamRec(), name, "", "", type, dblayer::FixedTypeWidth(type),
                                     dblayer::DefaultDisplayWidth(type)));
  }
  // A dialog made, not run; destroyed with its drop-down windows.
  struct Made {
    tRelLimitDialog* d;
    // One Made stands for one dialog. Make builds it in place from its braces; a copy would
    // destroy the same dialog twice.
    ~Made() { cellui::DestroyView(d); }
    tRelLimitDialog* operator->() const { return d; }
  };
  Made Make(uint16_t mode, const tRelLimitRecord& r) { return Made{new tRelLimitDialog(root_.get(), mode, r)}; }
  // Compares the record field by field; a field added to tRelLimitRecord has to be added here too,
  // or the round-trip test will not notice its loss.
  static bool Same(const tRelLimitRecord& a, const tRelLimitRecord& b) {
    return a.BaseKind == b.BaseKind && a.BaseDate == b.BaseDate && a.BaseParam == b.BaseParam &&
           a.Anchor == b.Anchor && a.Start == b.Start && a.Unit == b.Unit && a.Offset == b.Offset &&
           a.OffsetKind == b.OffsetKind && a.OffsetParam == b.OffsetParam;
  }

  core::Owned<tRootReq> root_;
};

TEST_F(RelLimitDialogTest, RecordShownAndCollectedUnchanged) {
  tRelLimitRecord r;
  r.BaseKind = kRelBaseValue;
  r.BaseDate = 40000;
  r.Anchor = 3;
  r.Start = 0;
  r.Unit = 1;
  // A negative offset is the harder case, since the sign has to survive being shown and collected
  // again; the second dialog below repeats the trip with +7.
  r.Offset = -4;
  Made dlg = Make(0, r);
  EXPECT_EQ(dlg->BaseChoice(), kRelBaseValue);
  EXPECT_TRUE(dlg->OffsetAsNumber());
  EXPECT_TRUE(Same(dlg->Collect(), r));
  r.Offset = 7;
  Made forward = Make(0, r);
  EXPECT_EQ(forward->Collect().Offset, 7) << "\"вперёд\" keeps the sign";
}

// When a parameter supplies the count, the number in the record carries the direction, so -1 must
// come back as -1 and not as 0, which would lose the sign.
TEST_F(RelLimitDialogTest, ParameterOffsetCountsAtLeastOne) {
  AddParams({{"СДВИГ", dblayer::ftInteger}});
  tRelLimitRecord r;
  r.OffsetKind = kRelOffsetParam;
  r.OffsetParam = "СДВИГ";
  r.Offset = -1;
  Made dlg = Make(kRmRequestParams, r);
  EXPECT_FALSE(dlg->OffsetAsNumber());
  const tRelLimitRecord got = dlg->Collect();
  EXPECT_EQ(got.OffsetKind, kRelOffsetParam);
  EXPECT_EQ(got.OffsetParam, "СДВИГ");
  EXPECT_EQ(got.Offset, -1) << "the count shown is 0; a parameter offset counts 1, backwards";
  // Without the request-parameter mode the kind is not offered: the offset is a number.
  Made plain = Make(0, r);
  // The same record opened with mode 0 falls back to a number, and Collect then reports that kind
  // instead of the one passed in.
  EXPECT_TRUE(plain->OffsetAsNumber());
  EXPECT_EQ(plain->Collect().OffsetKind, kRelOffsetNumber);
}

TEST_F(RelLimitDialogTest, RequestParameterBaseWithoutDateParameterKeepsTheFormerBase) {
  AddParams({{"СДВИГ", dblayer::ftInteger}});
  tRelLimitRecord r;
  // Open the base list, take "параметра запроса", accept.
  Script({KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter),
          KeyEv(cellui::kbEnter)});
  // The dialog is still accepted although the choice of base was refused: the one parameter is an
  // integer, so the base stays at today and no name is stored.
  ASSERT_TRUE(ExecRelLimitDialog(root_.get(), 0, r));
  EXPECT_EQ(r.BaseKind, kRelBaseToday);
  EXPECT_TRUE(r.BaseParam.empty());

  // The date parameter goes in second, behind the integer one, so choosing it shows that the list
  // goes by type and not by position. The record still has today as its base, so the same keys
  // reach the same entry.
  AddParams({{"НАЧАЛО", dblayer::ftDate}});
  Script({KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter),
          KeyEv(cellui::kbEnter)});
  ASSERT_TRUE(ExecRelLimitDialog(root_.get(), 0, r));
  EXPECT_EQ(r.BaseKind, kRelBaseParam);
  EXPECT_EQ(r.BaseParam, "НАЧАЛО") << "the first date parameter";
}

TEST_F(RelLimitDialogTest, MayAddOffersTheNewParameterDialog) {
  tRelLimitRecord r;
  // The keys are used up in order: first the base list, then the name typed into the new-parameter
  // dialog, then one Enter for each of the two dialogs.
  std::vector<TEvent> script{KeyEv(cellui::kbDown), KeyEv(cellui::kbDown), KeyEv(cellui::kbDown),
                             KeyEv(cellui::kbEnter)};
  for (const TEvent& e : Typed("Д1")) script.push_back(e);
  script.push_back(KeyEv(cellui::kbEnter));  // the new parameter
  script.push_back(KeyEv(cellui::kbEnter));  // the dialog
  Script(script);
  ASSERT_TRUE(ExecRelLimitDialog(root_.get(), kRmMayAddParams, r));
  EXPECT_EQ(r.BaseKind, kRelBaseParam);
  EXPECT_EQ(r.BaseParam, "Д1");
  ASSERT_NE(root_->ParamRec(), nullptr);
  // The root had no parameter record before, so the new field is number 1; it gets the date type
  // without the script choosing one.
  EXPECT_EQ(root_->ParamRec()->FieldType(1), dblayer::ftDate);
}

// Even with kRmMayAddParams set, constructing the dialog on an unknown parameter must neither open
// a box nor create a parameter; that is left to a choice made by the user.
TEST_F(RelLimitDialogTest, SettingUpAsksForNoParameter) {
  tRelLimitRecord r;
  r.OffsetKind = kRelOffsetParam;
  r.OffsetParam = "НЕТ";
  Made dlg = Make(kRmRequestParams | kRmMayAddParams, r);
  EXPECT_TRUE(dlg->OffsetAsNumber()) << "no parameter of the type: the offset shows as a number";
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(root_->ParamRec(), nullptr);
}

TEST_F(RelLimitDialogTest, CancelLeavesTheRecord) {
  tRelLimitRecord r;
  r.Offset = 3;
  Script({KeyEv(cellui::kbEsc)});
  EXPECT_FALSE(ExecRelLimitDialog(root_.get(), 0, r));
  // The record is passed by reference, so this shows that a cancelled dialog writes nothing back
  // to it.
  EXPECT_EQ(r.Offset, 3);
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

// Tab walks the dialog in reading order, from the base back to it; the offset's count and
// unit have no label: their places.
TEST_F(RelLimitDialogTest, TabWalksInReadingOrder) {
  tRelLimitRecord r;
  // Ten steps for nine stops: the tenth entry is the first control again, which proves that the
  // walk closes.
  TabWalk(10);
  EXPECT_FALSE(ExecRelLimitDialog(root_.get(), 0, r));
  EXPECT_EQ(focus, (std::vector<std::string>{"Относительно", "взять", "и отступить", "на", "@27,6", "@43,6",
                                             "Принять", "Отказ", "Помощь", "Относительно"}));
}

}  // namespace
}  // namespace requests::testing
