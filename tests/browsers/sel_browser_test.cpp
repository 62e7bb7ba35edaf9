// The selecting browser over MORVINA's persons: its preparation and the text of rows past the
// last line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/browsers/browsers_fixture.h"
#include "tests/browsers/record_browser_fixture.h"

namespace browsers {
namespace {

using testing_support::DynBrowserTest;

// The handler runs inside Prepare and moves the cursor as well as the order, so the check at the
// end can hold only if Prepare finds the cursor's record again rather than its line number.
TEST_F(DynBrowserTest, ThePreparationKeepsTheCursorOnItsRecord) {
  // A handler of the prepared browser turns the persons' order round.
  testing_support::Hook reorder([&](core::tEventCall& call) {
    auto* b = static_cast<tZnSBrowser*>(call.Data);
    b->MakeSort(false, {tSortField{uint16_t(b->GetData()->Rec()->FieldFromName("Фамилия")), kSortDown}});
    b->GoToLine(1);
  });
  core::InstallEventHandler(core::GetAppEventList(), kEvBrowserPrepared, reorder.Handler());
  brw->GoToLine(1);
  ASSERT_EQ(Surnames().front(), "Иванов");
  brw->Prepare();
  // The handler refers to a local hook, so it leaves the application's list before the test ends.
  core::RemoveEventHandler(core::GetAppEventList(), kEvBrowserPrepared, reorder.Handler());
  ASSERT_EQ(Surnames(), (std::vector<std::string>{"Сидоров", "Петров", "Иванов"}));
  EXPECT_EQ(brw->CurrentLine(), 3) << "still on Иванов";
}

// The find dialog of a new selecting browser offers a case-sensitive line search (options 1),
// and its text search starts with options 5 (case-sensitive, selecting every match).
TEST_F(DynBrowserTest, ANewBrowsersLineSearchIsCaseSensitiveOnly) {
  // A value no check below expects: if the dialog is never asked, the test fails.
  uint16_t offered = 0xFFFF;
  ScopedBrowserDialogs dialogs(tBrowserDialogs{[&](tBrwSearchRec& r) {
                                                 offered = r.Options;
                                                 return false;
                                               },
                                               nullptr, nullptr});
  cellui::TEvent e;
  e.What = cellui::evCommand;
  e.Command = cmBrwSearch;
  brw->HandleEvent(e);
  root->Pump();
  EXPECT_EQ(offered, soCaseSensitive);
  EXPECT_EQ(brw->MemoSearch.Find.Options, 5);
}

TEST_F(DynBrowserTest, RowsPastTheLastLineContinueTheColumnSeparators) {
  std::string empty;
  brw->FormEmptyStr(empty);
  EXPECT_EQ(empty, "") << "no heading";
  brw->InitTop();
  brw->DisplayFlags = uint8_t(brw->DisplayFlags & ~dfSeparated);
  // The rebuild follows each change of the flag, so that the row is formed from columns laid out
  // with it.
  brw->MakeReBuild(0);
  brw->FormEmptyStr(empty);
  EXPECT_EQ(empty, "") << "no separators, nothing to continue";
  brw->DisplayFlags |= dfSeparated;
  brw->MakeReBuild(0);
  ASSERT_NE(brw->TopHeading, nullptr);
  // The heading line is a length-prefixed string; it is copied so that the comparison does not
  // depend on the heading's own storage.
  const std::string heading(core::ShortStrView(static_cast<core::PString>(brw->TopHeading->Lines->At(0))));
  brw->FormEmptyStr(empty);
  // Fatal on a mismatch, because the loop indexes the empty row by the heading's length.
  ASSERT_EQ(empty.size(), heading.size());
  // Code 179 is the vertical line of the DOS code pages. Where char is signed it reads as -77,
  // hence the cast before comparing with 179.
  for (size_t i = 0; i < heading.size(); ++i)
    EXPECT_EQ(empty[i], uint8_t(heading[i]) == 179 ? char(179) : ' ') << i;
  // A heading without separators would pass the loop with a row of spaces alone; this rules that
  // out.
  EXPECT_NE(empty.find(char(179)), std::string::npos);
}

TEST_F(DynBrowserTest, AcceptedParametersOfTheUserRestrictionApplyItAgain) {
  requests::tRootReq* request = requests::NewRootReq(pers_, 0);
  Narrow("КодОтдела", 10)(request);
  brw->SetUserRestriction(request);
  ASSERT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров"}));
  // Another person of the department arrives meanwhile.
  Add("PERS", [](dblayer::tIARecord& r) {
    // Person 4 meets the restriction to department 10, yet joins the list only when the
    // restriction is applied again.
    r.SetAsInteger("КодЛица", 4);
    r.SetAsString("Фамилия", "Орлов");
    r.SetAsInteger("КодОтдела", 10);
  });
  std::vector<requests::tRootReq*> asked;
  // Captured by reference, so the same service first refuses and then accepts.
  bool accept = false;
  tDynBrowserServices services;
  services.EnterParams = [&](requests::tRootReq* r) {
    asked.push_back(r);
    return accept;
  };
  ScopedDynBrowserServices params(services);
  Command(cmBrwUserParam);
  // Орлов is already stored, so his absence shows that a refusal leaves the old selection
  // standing.
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров"})) << "cancelled";
  accept = true;
  Command(cmBrwUserParam);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров", "Орлов"}));
  // Both commands hand over the very request given to SetUserRestriction, not a copy, once per
  // command.
  EXPECT_EQ(asked, (std::vector<requests::tRootReq*>{request, request}));
}

TEST_F(DynBrowserTest, TheFullInformationWindowOpensOnceAndOnlyWithFieldsToShow) {
  std::vector<tDynamic_Browser*> asked;
  tDynBrowserServices services;
  services.FullInfo = [&](tDynamic_Browser* b) -> cellui::tView* {
    // Each entry is one window made, so the size of this list counts the openings.
    asked.push_back(b);
    return new cellui::tWindow(cellui::tRect{{0, 0}, {30, 8}}, "Полная информация", 0);
  };
  ScopedDynBrowserServices full(services);
  brw->InfoColumns.clear();
  Command(cmBrwFullInfo);
  EXPECT_EQ(said, (std::vector<std::string>{kMsgNoFullInfo})) << "no additional fields";
  EXPECT_TRUE(asked.empty());
  brw->InfoColumns = {brw->Columns.back()};
  Command(cmBrwFullInfo);
  ASSERT_EQ(asked, (std::vector<tDynamic_Browser*>{brw}));
  ASSERT_NE(brw->FullInfoWindow, nullptr);
  Command(cmBrwFullInfo);
  EXPECT_EQ(asked.size(), 1u) << "one window";
  // Closing it lets the next command open a new one.
  cellui::DestroyView(brw->FullInfoWindow);
  // The browser's pointer is cleared when the window is destroyed; a stale one would block the
  // next opening.
  EXPECT_EQ(brw->FullInfoWindow, nullptr);
  Command(cmBrwFullInfo);
  EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
}  // namespace browsers
