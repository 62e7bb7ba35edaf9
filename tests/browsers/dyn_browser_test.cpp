// The record and selecting browsers over MORVINA's persons: the local menu's commands and their refusals,
// the restrictions and selections, sorting, the complement, sums, the heading, marks, the stored
// form and the export.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "browsers/br_views.h"
#include "browsers/link_manager.h"
#include "core/line_buffers.h"
#include "tests/browsers/record_browser_fixture.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;
using testing_support::DynBrowserTest;

// The persons merged in place with their departments by the department's code.
void MergeDepartments(tZnSBrowser* b) {
  // KeyField is a number in the browser's present record, while the other side is given by its
  // table and field names. Afterwards the browser's data is a relation, which several tests below
  // assert first.
  tMergeChoice choice;
  choice.KeyField = uint16_t(b->GetData()->Rec()->FieldFromName("КодОтдела"));
  choice.Table = "DEPT";
  choice.Field = "КодОтдела";
  b->MakeMerge(choice);
}

TEST_F(DynBrowserTest, CommandsRefuseWithTheirTextsWhenARightOrTheLevelIsMissing) {
  constexpr uint16_t kCtrlF6 = 0x6300, kAltF8 = 0x6F00, kAltF4 = 0x6B00, kShiftF9 = 0x5C00,
                     kCtrlF7 = 0x6400, kCtrlF9 = 0x6600;
  // One command and the text it must be refused with. A case is sent as a key when command is 0
  // and as a command otherwise.
  struct Case {
    const char* what;
    int denied_right;  // -1: every right granted
    uint8_t level;
    TEvent key;        // pressed, or none for a command
    uint16_t command;
    const char* refusal;
  };
  // The last two menu-level cases differ in their cause: at level 0 the missing right refuses the
  // administrator's restriction, at level 1 the level does so although every right is granted.
  // Full information is refused with all rights present.
  const Case cases[] = {
      {"select", project::kRtSelections, 0, Key(kCtrlF6), 0, kMsgSelectDenied},
      {"merge", project::kRtMergeAgain, 0, Key(kAltF8), 0, kMsgMergeDenied},
      {"layout", project::kRtVisualisation, 0, Key(kAltF4), 0, kMsgChangeDenied},
      {"restriction", project::kRtRestrictions, 0, Key(kShiftF9), 0, kMsgRestrictDenied},
      {"administrator's at level 0 without the right", project::kRtRestrictions, 0,
       Key(kCtrlF9, cellui::kbShift), 0, kMsgRestrictDenied},
      {"administrator's below level 0", -1, 1, Key(kCtrlF9, cellui::kbShift), 0,
       kMsgRestrictDenied},
      {"parameters", project::kRtRestrictions, 0, TEvent{}, cmBrwUserParam, kMsgOperationDenied},
      {"a request given", project::kRtRestrictions, 0, TEvent{}, cmBrwSetUserReq,
       kMsgOperationDenied},
      {"reports", project::kRtReports, 0, TEvent{}, cmBrwForms, kMsgReportsDenied},
      {"full information", -1, 0, Key(kCtrlF7), 0, kMsgNoFullInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have cleared an element, so all rights are granted again before this
    // case takes its own one away.
    project::CurrentItemRights().fill(1);
    if (c.denied_right >= 0) project::CurrentItemRights()[size_t(c.denied_right)] = 0;
    level = c.level;
    // The fixture collects the messages in said and the titles of the opened editors in titles.
    // Both are emptied so that a case sees just its own.
    said.clear();
    titles.clear();
    if (c.command == 0)
      Press({c.key});
    else
      Command(c.command, c.command == cmBrwSetUserReq
                             ? reinterpret_cast<uintptr_t>(requests::NewRootReq(pers_, 0))
                             : 0);
    // The whole list is compared, so a second message would fail the case as well as a wrong one.
    EXPECT_EQ(said, std::vector<std::string>{c.refusal});
    EXPECT_TRUE(titles.empty()) << "no editor ran";
    EXPECT_EQ(brw->Limit.Y, 3) << "nothing changed";
  }
}

TEST_F(DynBrowserTest, ATableWithoutSelectionsRefusesThemAndTheComplement) {
  // A relation offers sorting only.
  auto* t = dynamic_cast<dblayer::TZnTable*>(brw->GetData());
  ASSERT_NE(t, nullptr);
  dblayer::tTable* dept = db_->SubSchemaOpen("DEPT")->GetNotVirtTable();
  // The arguments are the persons' own key field, the field it meets in DEPT, and the table
  // joined.
  t->MergeAsRelation(t->Rec()->FieldFromName("КодОтдела"), dept->Rec()->FieldFromName("КодОтдела"),
                     dept);
  ASSERT_TRUE(t->IsRelation());
  // Both commands are sent before the check, so the expected list also fixes the order of the two
  // texts.
  Command(cmBrwSelect);
  Command(cmBrwComplement);
  EXPECT_EQ(said, (std::vector<std::string>{kMsgSelectDenied, kMsgComplementDenied}));
}

// A table that offers neither sorting nor selections (no flags 0x100 and 0x80), with records.
class PlainTable : public dblayer::tTable {
 public:
  using dblayer::tTable::tTable;
  // Two records are claimed although none exist: over an empty set the commands may end silently,
  // and then a refusal for the missing flags could not be seen.
  int32_t tItemNum() override { return 2; }
};

TEST_F(DynBrowserTest, ATableWithoutTheirFlagsRefusesSortingSelectionsAndTheComplement) {
  auto* rec = new dblayer::tRecord(1, "MEM", "MEM");
  rec->AddField(dblayer::ftAsciz, 10, "Имя");
  rec->SetSpecific(1, 0x04);
  auto* table = new PlainTable(rec);
  // Checks the premise of the test: 0x180 is the two flags 0x100 and 0x80 together, and the table
  // must have neither.
  ASSERT_EQ(table->TableFlag() & 0x180, 0);
  auto* other = new tZnSBrowser(tRect{{1, 1}, {59, 9}}, nullptr, nullptr, table);
  other->AfterConstruction();
  win->Insert(other);
  // The window now holds two browsers; keys go to the selected one, so the new one is selected
  // before any is pressed.
  other->Select();
  struct Case {
    uint16_t key;
    const char* refusal;
  };
  // The keys ask for sorting, a selection and the complement in turn, and each has a refusal of
  // its own.
  for (const Case& c : {Case{0x6500, kMsgSortDenied}, Case{0x6300, kMsgSelectDenied},
                        Case{0x6600, kMsgComplementDenied}}) {
    said.clear();
    Press({Key(c.key)});
    EXPECT_EQ(said, std::vector<std::string>{c.refusal}) << c.refusal;
  }
  EXPECT_TRUE(titles.empty());
}

TEST_F(DynBrowserTest, ALimitOrAnEmptySetEndsTheCommandSilently) {
  // Two records to show against the three persons there are. Under such a limit the three commands
  // do nothing and, unlike a missing right, give no text.
  brw->SetMaxRecsToShow(2);
  for (uint16_t c : {cmBrwSort, cmBrwMerge, cmBrwComplement}) Command(c);
  EXPECT_TRUE(said.empty());
  brw->SetMaxRecsToShow(0);
  // No records: a selection has nothing to choose from.
  auto* t = dynamic_cast<dblayer::TAZnTable*>(brw->GetData());
  // The set is emptied under the browser, which still counts its old lines; SetLimit_FromData
  // brings the count in step before the command is tried.
  t->ChangeResetClearBCB(dblayer::GetEmptyBCB(t->TableHandle()));
  brw->SetLimit_FromData();
  Command(cmBrwSelect);
  EXPECT_TRUE(said.empty());
  EXPECT_TRUE(titles.empty());
}

TEST_F(DynBrowserTest, TheAdministratorsItemIsInTheMenuOnlyAtLevelZero) {
  // Builds a new menu for every question, so the current level is taken into account, and searches
  // it through all its submenus.
  auto has_item = [&](uint16_t command) {
    cellui::TMenuItem* chain = brw->BuildMenuStep(nullptr);
    bool found = false;
    // A std::function and not a plain lambda, because the walk has to call itself by name for the
    // submenus.
    std::function<void(cellui::TMenuItem*)> walk = [&](cellui::TMenuItem* i) {
      for (; i != nullptr; i = i->Next) {
        // An entry that opens a submenu does not count, whatever command it has; the search is for
        // an item that can be chosen.
        if (i->Command == command && i->SubMenu == nullptr) found = true;
        if (i->SubMenu != nullptr) walk(i->SubMenu->Items);
      }
    };
    walk(chain);
    // The caller disposes of the chain, and next is read first because the item is gone
    // afterwards.
    while (chain != nullptr) {
      cellui::TMenuItem* next = chain->Next;
      cellui::DisposeMenuItem(nullptr, chain);
      chain = next;
    }
    return found;
  };
  level = 0;
  EXPECT_TRUE(has_item(cmBrwAdminRestrict));
  level = 3;
  EXPECT_FALSE(has_item(cmBrwAdminRestrict));
  // The user's own restriction stays at level 3, so what is missing there is the one item and not
  // the whole submenu.
  EXPECT_TRUE(has_item(cmBrwUserRestrict));
  // The items' texts, blanks included, as the user reads them.
  cellui::TMenuItem* chain = brw->BuildMenuStep(nullptr);
  // The tildes mark the hot letter of an item. The padding blanks are part of the names, so the
  // comparison is exact, and the empty names are the separators.
  std::vector<std::string> top;
  for (cellui::TMenuItem* i = chain; i != nullptr; i = i->Next) top.push_back(i->Name);
  EXPECT_EQ(top, (std::vector<std::string>{"~Д~обавить ...      ", "~П~олное редактирование ... ",
                                           "~Р~едактировать ...", "~У~далить ...       ",
                                           "Удалить с ~э~крана  ", "", "Работа с записью",
                                           "Работа с выборкой", "", "Поиск", "Работа с блоками",
                                           "", "~Ф~ормы"}));
  while (chain != nullptr) {
    cellui::TMenuItem* next = chain->Next;
    cellui::DisposeMenuItem(nullptr, chain);
    chain = next;
  }
}

// "~Ф~ормы" opens the desk menu narrowed to the browsed table; the item chosen there comes back
// to the browser as 13113 with its record number, which the browser hands on as 550.
TEST_F(DynBrowserTest, TheFormsItemOpensTheDeskMenuOfTheBrowsedTable) {
  cellui::TMenuItem* chain = brw->BuildMenuStep(nullptr);
  cellui::TMenuItem* forms = nullptr;
  for (cellui::TMenuItem* i = chain; i != nullptr; i = i->Next)
    if (i->Name == "~Ф~ормы") forms = i;
  ASSERT_NE(forms, nullptr);
  ASSERT_NE(forms->Custom, nullptr);
  // The item's custom data is a packed record; it is decoded and checked while the chain that
  // holds it still exists.
  const dialogs::tDeskMenuItemData d =
      dialogs::LoadDeskMenuItemData(static_cast<const uint8_t*>(forms->Custom->Data));
  EXPECT_EQ(d.Command, cmBrwForms);
  EXPECT_EQ(d.HelpCtx, 554);
  EXPECT_EQ(d.Table, "PERS");
  EXPECT_EQ(d.Section, 0);
  while (chain != nullptr) {
    cellui::TMenuItem* next = chain->Next;
    cellui::DisposeMenuItem(nullptr, chain);
    chain = next;
  }
}

TEST_F(DynBrowserTest, TheShownSetIsTheTableUnderEveryRestriction) {
  // The user's restriction: department 10; the administrator's: person 2.
  edit = Narrow("КодОтдела", 10);
  // The command opens the request editor, for which the fixture runs the function in edit: here it
  // adds the condition for department 10.
  Command(cmBrwUserRestrict);
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0], std::string(kTitleRestrict) + " (Лица)");
  // The three persons used throughout: Иванов (1) and Петров (2) in department 10, Сидоров (3) in
  // 20.
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров"}));
  edit = Narrow("КодЛица", 2);
  Press({Key(0x6600, cellui::kbShift)});
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[1], std::string(kTitleAdminRestrict) + " (Лица)");
  // The two restrictions meet: {1, 2} by the department and {2} by the person leave Петров.
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Петров"}));
  // Back to the full table: still under both.
  brw->Recovery();
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Петров"}));
  // A restriction edited down to no condition goes, and so does its narrowing.
  edit = [](requests::tRootReq* r) {
    // Takes the condition under the root and frees it, so the editor returns a request that is
    // still there but asks for nothing.
    requests::tReqProperty p;
    requests::GetReqProperty(r, p);
    requests::tRequest* condition = p.FieldNode;
    requests::FreeReqHandle(condition);
  };
  Press({Key(0x6600, cellui::kbShift)});
  // An empty request is not kept as a restriction that lets everything through: the pointer itself
  // goes back to null, and the user's restriction is what remains.
  EXPECT_EQ(brw->AdminReq, nullptr);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов", "Петров"}));
}

// The link restriction counts with the other two: the shown set is what all of them leave.
TEST_F(DynBrowserTest, TheLinkRestrictionNarrowsWithTheOthers) {
  // Makes a new request on every call, with one condition: the person's code equals the given
  // number.
  auto person = [&](int code) {
    requests::tRootReq* r = requests::NewRootReq(pers_, 0);
    requests::nNewRequest(r, requests::kOpEqual, "PERS",
                          {requests::tReqValue::Of(requests::kArgInteger, code)}, "КодЛица");
    return r;
  };
  brw->EditRestrict(person(1));
  // The link restriction comes by a direct call and not through an editor, as another browser
  // would set it.
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов"}));
  edit = Narrow("КодЛица", 2);
  Command(cmBrwUserRestrict);
  // The link leaves person 1 and the user person 2, so their common part is empty; neither of them
  // replaces the other.
  EXPECT_TRUE(Surnames().empty()) << "the link's person and the user's differ";
  brw->EditRestrict(nullptr);
  // Taking the link restriction off must not touch the user's: person 2 comes back without a new
  // command.
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Петров"}));
  brw->EditRestrict(person(2));
  edit = Narrow("КодОтдела", 20);
  Command(cmBrwAdminRestrict);
  // The link and the user agree on person 2, but he is in department 10 and the administrator asks
  // for 20.
  EXPECT_TRUE(Surnames().empty()) << "the administrator's department is another";
  brw->Recovery();
  EXPECT_TRUE(Surnames().empty()) << "the full table again, under all three";
}

// An editor that hands back another root in place of the one it was given (as the request
// inspector does when it works on a copy or loads a request): the restriction is the new one.
TEST_F(DynBrowserTest, ARestrictionTheEditorReplacedIsTheOneApplied) {
  tDynBrowserServices replacing;
  // The request comes by reference to the pointer, so an editor can free the given root and put
  // its own in the same place. A browser that kept the old pointer would be left with a freed
  // request.
  replacing.EditRequest = [&](const std::string&, requests::tRootReq*& r) {
    requests::tRootReq* fresh = requests::NewRootReq(pers_, 0);
    requests::nNewRequest(fresh, requests::kOpEqual, "PERS",
                          {requests::tReqValue::Of(requests::kArgInteger, 3)}, "КодЛица");
    requests::tRequest* given = r;
    requests::FreeReqHandle(given);
    r = fresh;
    return true;
  };
  // Puts these services in place of the fixture's for the rest of the test; its edit function is
  // not used here.
  ScopedDynBrowserServices scope(replacing);
  Command(cmBrwUserRestrict);
  ASSERT_NE(brw->UserReq, nullptr);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Сидоров"}));
  // The browser's links keep a list of the requests in use. It has to name the new root and no
  // longer the freed one.
  EXPECT_EQ(brw->Links->Requests, (std::vector<requests::tRootReq*>{brw->UserReq}));
  brw->Recovery();
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Сидоров"})) << "the full table again, restricted";
  // Edited again: the second replacement takes the first one's place.
  Command(cmBrwUserRestrict);
  // Still one entry after the second replacement: the old request leaves the list when the new one
  // enters it.
  EXPECT_EQ(brw->Links->Requests.size(), 1u);
}

TEST_F(DynBrowserTest, ASelectionNarrowsTheShownSetAndIsFreed) {
  edit = Narrow("КодОтдела", 20);
  Press({Key(0x6300)});
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0], std::string(kTitleSelect) + " (Лица)");
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Сидоров"}));
  // A selection narrows the shown set once and is then done with: it is neither kept as a
  // restriction nor left in the list of requests.
  EXPECT_EQ(brw->UserReq, nullptr);
  EXPECT_TRUE(brw->Links->Requests.empty());
  // Cancelled: nothing changes.
  edit_ok = false;
  // The editor opens again but reports a cancel, so the set from the first selection has to
  // survive it.
  Press({Key(0x6300)});
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Сидоров"}));
}

TEST_F(DynBrowserTest, ARequestOfAnotherTableIsMovedOverAndWhatFitsApplied) {
  // PCMDS's "КодЛица" exists in PERS: moved over whole.
  requests::tRootReq* request = requests::NewRootReq(pcmds_, 0);
  requests::nNewRequest(request, requests::kOpEqual, "PCMDS",
                        {requests::tReqValue::Of(requests::kArgInteger, 3)}, "КодЛица");
  // The request travels as a number in the event's Info; the browser's handler turns it back into
  // a pointer.
  Command(cmBrwSetUserReq, reinterpret_cast<uintptr_t>(request));
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Сидоров"}));
  // PCMDS's "Код" is not a field of PERS: the warning, then the part that fits narrows.
  brw->Recovery();
  // The full set is shown again first, as the second request would otherwise be tried on Сидоров
  // alone.
  request = requests::NewRootReq(pcmds_, 0);
  requests::nNewRequest(request, requests::kOpEqual, "PCMDS",
                        {requests::tReqValue::Of(requests::kArgInteger, 3)}, "Код");
  // The second condition, person 1, does fit PERS. The result Иванов shows that the misfit was
  // dropped by itself and did not take the rest of the request with it.
  requests::nNewRequest(request, requests::kOpEqual, "PCMDS",
                        {requests::tReqValue::Of(requests::kArgInteger, 1)}, "КодЛица");
  Command(cmBrwSetUserReq, reinterpret_cast<uintptr_t>(request));
  EXPECT_EQ(said, std::vector<std::string>{kMsgRequestPartly});
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Иванов"}));
}

TEST_F(DynBrowserTest, SortingInPlaceKeepsTheCursorsRecord) {
  const uint16_t surname = uint16_t(brw->GetData()->Rec()->FieldFromName("Фамилия"));
  tDynBrowserServices dialogs;
  // Stands in for the sort dialog: it sets one field in descending order and window to 0, which
  // asks for sorting in this browser and not in a new window.
  dialogs.SortDialog = [&](tDynamic_Browser*, std::vector<tSortField>& f, uint16_t& window,
                           bool allowed) {
    EXPECT_TRUE(allowed);
    f = {{surname, kSortDown}};
    window = 0;
    return true;
  };
  ScopedDynBrowserServices sort(dialogs);
  brw->GoToLine(1);
  Press({Key(0x6500)});
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Сидоров", "Петров", "Иванов"}));
  EXPECT_EQ(brw->CurrentLine(), 3) << "Иванов stays under the cursor";
  // A later selection keeps the order.
  brw->Recovery();
  // Recovery builds the set from the full table again, and the sort order has to be applied to it
  // anew.
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Сидоров", "Петров", "Иванов"}));
}

TEST_F(DynBrowserTest, AfterARecordOperationTheChangeIsNoted) {
  struct Case {
    uint16_t operation;
    uint8_t flags;
    uint8_t sums;
  };
  // A change differs from the other operations: it notes chAll and asks for the sums to be counted
  // again, while adding, copying and deleting note chData alone.
  for (const Case& c : {Case{eoAdd, chData, 0}, Case{eoChange, chAll, 1},
                        Case{eoAddCopy, chData, 0}, Case{eoDelete, chData, 0}}) {
    SCOPED_TRACE(c.operation);
    // The notes are cleared by hand, so what is found afterwards comes from this operation and not
    // from the one before.
    brw->ChangeFlags = 0;
    brw->PendingSums = 0;
    brw->DrawAfterEdit(c.operation);
    EXPECT_EQ(brw->ChangeFlags, c.flags);
    EXPECT_EQ(brw->PendingSums, c.sums);
  }
  // The records gone from the table: a delete renews the lines.
  auto* t = dynamic_cast<dblayer::TAZnTable*>(brw->GetData());
  // Replaces the set by an empty one without telling the browser. Its limit is still 3 until
  // DrawAfterEdit, called for a delete, counts the lines again.
  t->ChangeResetClearBCB(dblayer::GetEmptyBCB(t->TableHandle()));
  ASSERT_EQ(brw->Limit.Y, 3);
  brw->DrawAfterEdit(eoDelete);
  EXPECT_EQ(brw->Limit.Y, 0);
}

TEST_F(DynBrowserTest, AMergeInPlaceAddsThePartsColumns) {
  const int before = brw->ColCount();
  // Goes through GetData anew at every call, because the merge changes the data that the columns
  // are named from.
  auto names = [&] {
    std::vector<std::string> n;
    for (int c = 1; c <= brw->ColCount(); ++c)
      n.push_back(brw->GetData()->Rec()->FieldName(brw->GetColNum(c)));
    return n;
  };
  const std::vector<std::string> own = names();
  MergeDepartments(brw);
  ASSERT_TRUE(brw->GetData()->IsRelation());
  // DEPT brings its own key as well as the name, so the department's code is now shown twice, once
  // from each table.
  EXPECT_EQ(brw->ColCount(), before + 2) << "DEPT's two fields";
  std::vector<std::string> now = names();
  ASSERT_EQ(now.size(), own.size() + 2);
  EXPECT_EQ(now.back(), "Название");
  // Cut back to the former length, the list must equal the old one, which proves that the part's
  // columns were added behind the browser's own.
  now.resize(own.size());
  EXPECT_EQ(now, own) << "the own columns stay first, in their order";
  std::string row;
  brw->FormFullStr(1, row);
  // A column could be there and yet be empty; finding the department's name in the first row shows
  // that the join works.
  EXPECT_NE(row.find("Склад"), std::string::npos) << row;
  // A relation offers no selections: the selection and the complement are refused.
  Command(cmBrwComplement);
  EXPECT_EQ(said, std::vector<std::string>{kMsgComplementDenied});
}

// The link path of a merged part's field leads from the persons to the departments; a request
// along it narrows the persons by their department's name.
TEST_F(DynBrowserTest, AMergedFieldsLinkPathLeadsThroughItsPart) {
  dblayer::tIARecord* rec = brw->GetData()->Rec();
  const int own = rec->FieldFromName("Фамилия");
  EXPECT_EQ(LinksREQ(brw, own), nullptr) << "a field of the own table";
  MergeDepartments(brw);
  ASSERT_TRUE(brw->GetData()->IsRelation());
  // The record is fetched again: after the merge the fields are numbered over both tables, and the
  // numbers from before need not hold.
  rec = brw->GetData()->Rec();
  int title = 0, surname = 0;
  for (int n = 1; n <= rec->FieldNum(); ++n) {
    if (rec->FieldName(n) == "Название") title = n;
    if (rec->FieldName(n) == "Фамилия") surname = n;
  }
  ASSERT_GT(title, 0);
  EXPECT_EQ(LinksREQ(brw, surname), nullptr);
  dblayer::PTransInfo path = LinksREQ(brw, title);
  ASSERT_NE(path, nullptr);
  dblayer::TSubSchema* dept = db_->Schema()->FindSubSchemaAddr("DEPT");
  // One step for each table on the way, each with the field it is entered by and the field it is
  // left by.
  ASSERT_EQ(path->steps.size(), 2u);
  EXPECT_EQ(path->steps[0].table, pers_);
  // The first table is where the path begins, so nothing leads into it and its incoming field is
  // -1.
  EXPECT_EQ(path->steps[0].incoming, -1);
  EXPECT_EQ(path->steps[0].outgoing, pers_->FindField("КодОтдела"));
  EXPECT_EQ(path->steps[1].table, dept);
  EXPECT_EQ(path->steps[1].incoming, dept->FindField("КодОтдела"));
  // The last step leaves by the wanted field itself, so the end of the path is the value the
  // condition is put on.
  EXPECT_EQ(path->steps[1].outgoing, dept->FindField("Название"));
  // The path in a request given to a browser of the persons alone.
  tZnSBrowser other(tRect{{0, 0}, {40, 5}}, nullptr, nullptr,
                    db_->SubSchemaOpen("PERS")->GetNotVirtTable());
  requests::tRootReq* request = requests::NewRootReq(pers_, 0);
  // The path is given away here and the pointer is empty afterwards, which is why its steps are
  // all checked before.
  requests::nNewRequestTrans(request, requests::kOpEqual, std::move(path),
                             {requests::tReqValue::OfText("Бухгалтерия")}, "Название", "DEPT");
  // The second browser stands in no window, so the event is filled in by hand and given straight
  // to its handler.
  cellui::TEvent e;
  e.What = cellui::evCommand;
  e.Command = cmBrwSetUserReq;
  e.Info = reinterpret_cast<uintptr_t>(request);
  other.HandleEvent(e);
  EXPECT_TRUE(said.empty());
  // The browser of the persons alone has no department names; the path leads to them, and
  // Бухгалтерия is the department of one person.
  EXPECT_EQ(other.GetData()->tItemNum(), 1) << "Сидоров's department";
}

// Parts merged one into the other: the commands with their persons, the persons' departments
// by the persons' field; the path goes through every level.
TEST_F(DynBrowserTest, ALinkPathGoesThroughEveryMergedLevel) {
  dblayer::tTable* cmds = db_->SubSchemaOpen("PCMDS")->GetNotVirtTable();
  dblayer::tTable* pers = db_->SubSchemaOpen("PERS")->GetNotVirtTable();
  dblayer::tTable* dept = db_->SubSchemaOpen("DEPT")->GetNotVirtTable();
  cmds->AddTable(cmds->Rec()->FieldFromName("КодЛица"), pers->Rec()->FieldFromName("КодЛица"), pers);
  // Finds a field's number in the merged record by its name and by the part it comes from. The
  // name alone is not enough, as КодЛица exists in both PCMDS and PERS. Gives 0 if the part has no
  // such field.
  auto field_of = [&](dblayer::tTable* part, const char* name) {
    for (int n = 1; n <= cmds->Rec()->FieldNum(); ++n)
      if (cmds->Rec()->FieldName(n) == name && cmds->Rec()->GetOwnRecFromNum(n) == part->OwnPIRec())
        return n;
    return 0;
  };
  // The second join starts from a field of the first part, so it can be looked up only after PERS
  // was added.
  cmds->AddTable(field_of(pers, "КодОтдела"), dept->Rec()->FieldFromName("КодОтдела"), dept);
  tZnSBrowser b(tRect{{0, 0}, {40, 5}}, nullptr, nullptr, cmds);
  dblayer::PTransInfo path = LinksREQ(&b, field_of(dept, "Название"));
  ASSERT_NE(path, nullptr);
  dblayer::TSubSchema* d = db_->Schema()->FindSubSchemaAddr("DEPT");
  // Table, incoming field, outgoing field. Read downwards, the field a step leaves by and the one
  // the next is entered by are the two sides of a join: КодЛица, then КодОтдела.
  const std::vector<std::tuple<dblayer::TSubSchema*, int, int>> want = {
      {pcmds_, -1, pcmds_->FindField("КодЛица")},
      {pers_, pers_->FindField("КодЛица"), pers_->FindField("КодОтдела")},
      {d, d->FindField("КодОтдела"), d->FindField("Название")}};
  std::vector<std::tuple<dblayer::TSubSchema*, int, int>> got;
  // The steps are flattened into tuples so that the whole path is compared at once.
  for (const dblayer::TransStep& step : path->steps) got.emplace_back(step.table, step.incoming, step.outgoing);
  EXPECT_EQ(got, want);
  path = LinksREQ(&b, field_of(pers, "Фамилия"));
  ASSERT_NE(path, nullptr);
  // A field of the middle table needs no third step: the path ends where the field is.
  EXPECT_EQ(path->steps.size(), 2u);
}

// A browser merged in place, stored and read back (as a desktop does): the part comes back
// joined by the same field, its values in the rows.
TEST_F(DynBrowserTest, AMergedBrowserComesBackWithItsPartsValues) {
  MergeDepartments(brw);
  ASSERT_TRUE(brw->GetData()->IsRelation());
  core::tRamStream s(64, 1024);
  brw->Store(s);
  s.Seek(0);
  tZnSBrowser loaded;
  loaded.Load(s);
  // After Load the browser still has to be finished and to read its records; without these two
  // calls there are no rows to compare.
  loaded.AfterConstruction();
  loaded.Recovery();
  ASSERT_EQ(loaded.GetData()->tItemNum(), 3);
  // The names in the order of the persons: Иванов and Петров share the first department, Сидоров
  // has the other.
  const std::vector<std::string> departments = {"Склад", "Склад", "Бухгалтерия"};
  for (int line = 1; line <= 3; ++line) {
    std::string row;
    loaded.FormFullStr(line, row);
    EXPECT_NE(row.find(departments[size_t(line - 1)]), std::string::npos) << row;
  }
}

TEST_F(DynBrowserTest, TheComplementOfAFullSetIsEmptyAndOfAPartTheRest) {
  // All 3 records are shown, so none is left for the complement. After the selection of department
  // 10 two are shown and the rest is Сидоров.
  Command(cmBrwComplement);
  EXPECT_EQ(brw->Limit.Y, 0);
  brw->Recovery();
  edit = Narrow("КодОтдела", 10);
  Command(cmBrwSelect);
  Command(cmBrwComplement);
  EXPECT_EQ(Surnames(), (std::vector<std::string>{"Сидоров"}));
}

TEST_F(DynBrowserTest, SumsOverABlockCoverOnlyItsRows) {
  // The department's code is summed.
  dblayer::TSubSchema* pers = pers_;
  const int index = pers->FindField("КодОтдела");
  ASSERT_GT(index, 0);
  // FindField counts from one, with 0 for a missing field, while FindFieldIndexSub counts from
  // zero, hence the step down.
  auto* field = pers->FindFieldIndexSub(index - 1);
  // The flag is added to those the field already has. It is set on the schema, since the browser
  // takes from there which columns are to be summed.
  field->PutFieldFlag(field->GetFieldFlag() | kFieldSummed);
  const uint16_t dept = uint16_t(brw->GetData()->Rec()->FieldFromName("КодОтдела"));
  Press({Key(0x7000)});
  ASSERT_NE(brw->BottomHeading, nullptr);
  // 10 + 10 + 20 over the three persons.
  EXPECT_EQ(brw->Sums().at(dept), 40);
  std::string line;
  brw->BottomHeading->GetString(0, line);
  std::string row;
  brw->FormFullStr(1, row);
  // The sums stand under their columns only if the line is built with the same widths and gaps as
  // a row, so the lengths are compared first.
  EXPECT_EQ(line.size(), row.size()) << "laid out as a row";
  EXPECT_NE(line.find("40"), std::string::npos) << line;
  Press({Key(0x7000)});
  EXPECT_EQ(brw->BottomHeading, nullptr) << "the second press hides them";
  // A block of the last two rows.
  brw->BlockStartLine = 2;
  brw->BlockEndLine = 3;
  brw->BlockShown = 1;
  Press({Key(0x7000)});
  EXPECT_EQ(brw->Sums().at(dept), 30);
  // The key works as a switch, so the sums are hidden first; the next press then counts them
  // afresh for the changed block.
  Press({Key(0x7000)});
  brw->BlockShown = 0;
  Press({Key(0x7000)});
  EXPECT_EQ(brw->Sums().at(dept), 40) << "without the block: the whole set";
}

TEST_F(DynBrowserTest, AHeadingPastTheLineEndsAtTheLastColumnThatFits) {
  brw->InitTop();
  ASSERT_NE(brw->TopHeading, nullptr);
  std::string head;
  brw->TopHeading->GetString(0, head);
  EXPECT_NE(head.find("Фамилия"), std::string::npos) << head;
  EXPECT_TRUE(said.empty());
  // Rows of 255 characters: the third column's title no longer fits below 254.
  brw->SetColName(brw->GetColNum(1), std::string(90, 'a'));
  // The widths are chosen so that the row ends exactly at 255, one past what the heading can take,
  // while the first two columns still fit. The assertion on ColumnStart below checks this
  // arithmetic.
  brw->SetColSize(1, 100);
  brw->SetColSize(2, 130);
  brw->SetColSize(3, 19);
  brw->SetColName(brw->GetColNum(3), "Третья");
  ASSERT_GE(brw->ColCount(), 3);
  ASSERT_EQ(brw->ColumnStart(3) + brw->ColumnCells(3), 255);
  std::vector<std::string> lines;
  // False reports that something was left out, yet the line is still delivered with the titles
  // that fit.
  EXPECT_FALSE(brw->MakeTop(lines));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), 254u);
  EXPECT_EQ(lines[0].find("Третья"), std::string::npos);
  said.clear();
  // The same overflow by the way a user meets it: SetTop turns the false result into a message.
  brw->SetTop();
  EXPECT_EQ(said, std::vector<std::string>{kMsgLineTooLong});
  // Separated columns: a rule line under the titles.
  brw->SetColSize(1, 5);
  // With the first two columns narrow again all titles fit, so the next call can be expected to
  // succeed.
  brw->SetColSize(2, 5);
  brw->DisplayFlags |= dfSeparated;
  ASSERT_TRUE(brw->MakeTop(lines));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].size(), lines[0].size());
  // In CP866 180 is ┤, 179 is │ and 197 is ┼: the rule closes at the right edge and has a cross
  // exactly under the first bar between the titles.
  EXPECT_EQ(lines[1].back(), char(180));
  EXPECT_EQ(lines[1][lines[0].find(char(179))], char(197));
}

}  // namespace
}  // namespace browsers

namespace browsers {
namespace {

using Bytes = std::vector<uint8_t>;
using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;
using testing_support::DynBrowserTest;

// Stores a view into memory and returns the bytes; the rewind is needed because writing leaves the
// position at the end.
Bytes StoredBytes(cellui::tView& v) {
  core::tRamStream s(64, 1024);
  v.Store(s);
  Bytes b(size_t(s.GetSize()));
  s.Seek(0);
  if (!b.empty()) s.ReadRaw(b.data(), b.size());
  return b;
}
// Gives the bytes back as a stream positioned at its start, or wherever a test then seeks to.
std::unique_ptr<core::tRamStream> StreamOf(const Bytes& b) {
  auto s = std::make_unique<core::tRamStream>(64, 1024);
  if (!b.empty()) s->WriteRaw(b.data(), b.size());
  s->Seek(0);
  return s;
}

// A view of the desktop that refuses every mark change.
class MarkRefuser : public cellui::tView {
 public:
  // The view gets broadcasts only if its mask has them, so the bit is added in the constructor.
  MarkRefuser() : tView(tRect{{0, 0}, {1, 1}}) { EventMask |= cellui::evBroadcast; }
  void HandleEvent(TEvent& e) override {
    if (e.What == cellui::evBroadcast && e.Command == kMsgMarkChange) {
      // Counting the questions lets the test tell a refusal from a change that was never asked
      // about. Clearing the event is the refusal itself.
      ++asked;
      ClearEvent(e);
    }
  }
  int asked = 0;
};

TEST_F(DynBrowserTest, AMarkToggledTwiceLeavesTheMarksAsTheyWere) {
  // Turns marking on, which also adds the column for the mark sign; the screen check below looks
  // into that column.
  brw->StartMark(nullptr);
  ASSERT_TRUE(brw->DisplayFlags & dfMarkColumn);
  brw->GoToLine(2);
  // The space bar, which turns the mark of the cursor's record on and, pressed again, off.
  Press({Key(0x3920)});
  EXPECT_EQ(brw->GetMarkedCount(), 1);
  EXPECT_TRUE(brw->GetMark(2));
  EXPECT_FALSE(brw->GetMark(1));
  EXPECT_EQ(root->Chars(1, 2, 1), std::string(1, kMarkSign)) << "the mark column shows it";
  Press({Key(0x3920)});
  EXPECT_EQ(brw->GetMarkedCount(), 0);
  EXPECT_FALSE(brw->GetMark(2));
  // Setting the state a record already has counts as success, although nothing is changed.
  EXPECT_TRUE(brw->SetMark(3, kMarkOff)) << "already so: nothing asked";
  // The marks against the whole set: Петров and Сидоров marked.
  ASSERT_TRUE(brw->SetMark(2, kMarkOn));
  ASSERT_TRUE(brw->SetMark(3, kMarkOn));
  auto* table = dynamic_cast<dblayer::TAZnTable*>(brw->GetData());
  // The marked records come as a table of their own, which the caller has to release.
  core::Owned<dblayer::tTable> part(brw->GetAllMarked());
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->tItemNum(), 2);
  dblayer::ResultPtr all = dblayer::GetAllRecBCB(table->TableHandle());
  // Counts the records of a result by laying it over a freshly opened PERS table, so the browser's
  // own set is left as it is. The result is handed over and cannot be used again.
  auto count = [&](dblayer::ResultPtr r) {
    core::Owned<dblayer::tTable> t(dblayer::GetMainSUBD()->SubSchemaOpen("PERS")->GetNotVirtTable());
    dynamic_cast<dblayer::TAZnTable*>(t.get())->ChangeResetClearBCB(std::move(r));
    return t->tItemNum();
  };
  // Despite its name the call gives the marked records that are missing from the given set.
  // Against the whole table that is none, while GetUnmarked gives 3 - 2 = 1.
  EXPECT_EQ(count(brw->GetMarkedNow(all.get())), 0) << "every marked record is in the whole set";
  EXPECT_EQ(count(brw->GetUnmarked(all.get())), 1) << "only Иванов is not marked";
  // The marks are cleared before the refusing view is inserted; afterwards it would turn this
  // change down as well.
  brw->SetMark(2, kMarkOff);
  brw->SetMark(3, kMarkOff);
  // A view of the desktop answering the mark broadcast refuses the change.
  auto* refuser = new MarkRefuser();
  // Inserted beside the window and not in it: the question goes out to the whole desktop.
  root->Insert(refuser);
  EXPECT_FALSE(brw->SetMark(3, kMarkOn));
  EXPECT_EQ(refuser->asked, 1);
  EXPECT_FALSE(brw->GetMark(3));
  // A refused change must leave no trace, neither on the record nor in the count.
  EXPECT_EQ(brw->GetMarkedCount(), 0);
}

TEST_F(DynBrowserTest, TheStoredFormIsABlockOfVersionThreeAndComesBack) {
  brw->Title = "Лица";
  // With a restriction set the stored form holds a request too, so the loaded browser can be
  // tested for narrowing by itself.
  edit = Narrow("КодОтдела", 10);
  Command(cmBrwUserRestrict);
  brw->LinkNumber = 7;
  brw->SetColCursor(2);
  brw->DisplayFlags |= dfSeparated;
  const Bytes bytes = StoredBytes(*brw);
  // The object graph's header first, then the block: FA, version 3, its length, FB.
  size_t at = 0;
  while (at + 5 <= bytes.size() && !(bytes[at] == 0xFA && bytes[at + 4] == 0xFB)) ++at;
  ASSERT_LE(at + 5, bytes.size());
  EXPECT_EQ(bytes[at + 1], 3);
  // The low byte comes first. The length counts the block from its FA, so at + length is the first
  // byte behind it.
  const size_t length = size_t(bytes[at + 2]) | size_t(bytes[at + 3]) << 8;
  EXPECT_EQ(bytes[at + 5], 4) << "the title's length";
  EXPECT_EQ(Bytes(bytes.begin() + std::ptrdiff_t(at + 6), bytes.begin() + std::ptrdiff_t(at + 10)),
            (Bytes{0x8B, 0xA8, 0xE6, 0xA0}))
      << "\"Лица\" in CP866";
  // The last field of the block is checked at a place found from the length, so a field added or
  // lost anywhere before it shows here.
  EXPECT_EQ(bytes[at + length - 1], dfSeparated) << "the display flags close the block";
  EXPECT_LE(at + length, bytes.size());

  tZnSBrowser loaded;
  {
    auto in = StreamOf(bytes);
    in->Seek(int32_t(at));
    loaded.Load(*in);
    // Load has to stop right at the block's end, or the next object in the same stream would be
    // read from a wrong place.
    EXPECT_EQ(size_t(in->GetPos()), at + length);
  }
  EXPECT_EQ(loaded.Title, "Лица");
  EXPECT_EQ(loaded.LinkNumber, 7);
  EXPECT_EQ(loaded.ColCursor, 2);
  EXPECT_EQ(loaded.DisplayFlags, dfSeparated);
  ASSERT_NE(loaded.GetData(), nullptr);
  EXPECT_EQ(loaded.ColCount(), brw->ColCount());
  ASSERT_NE(loaded.UserReq, nullptr);
  EXPECT_EQ(loaded.AdminReq, nullptr);
  loaded.AfterConstruction();
  loaded.Recovery();
  // The record count proves that the request was read as a working one: department 10 has two of
  // the three persons.
  EXPECT_EQ(loaded.GetData()->tItemNum(), 2) << "the stored restriction narrows again";

  // Blocks of versions 0 and 4 are passed over whole.
  for (uint8_t version : {uint8_t(0), uint8_t(4)}) {
    Bytes other = bytes;
    // Only the version byte is changed and the length still holds, so an unknown version can be
    // stepped over without understanding its contents.
    other[at + 1] = version;
    tZnSBrowser skipped;
    auto in = StreamOf(other);
    in->Seek(int32_t(at));
    skipped.Load(*in);
    EXPECT_EQ(size_t(in->GetPos()), at + length) << int(version);
    EXPECT_EQ(skipped.Title, "") << int(version);
    // A skipped block leaves the browser as the default constructor made it: no title and no
    // table.
    EXPECT_EQ(skipped.GetData(), nullptr) << int(version);
  }
}

// The whole stored block of a browser over the persons, byte for byte: the title, the line
// browser, no headings, the table, link number 7 and no links, no restrictions, the four
// columns, no linked windows, column cursor 2.
TEST_F(DynBrowserTest, TheStoredBlockEqualsItsGoldenBytes) {
  Bytes golden;
  {
    // The file holds the bytes as hexadecimal numbers separated by white space. If it cannot be
    // opened the list stays empty and the size check below stops the test.
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/tests/browsers/golden/sel_browser_v3.hex");
    std::string hex;
    while (in >> hex) golden.push_back(uint8_t(std::stoul(hex, nullptr, 16)));
  }
  ASSERT_EQ(golden.size(), 487u);
  brw->Title = "Лица";
  brw->LinkNumber = 7;
  brw->SetColCursor(2);
  // Every byte is compared, so any change in the order or the size of the stored fields fails here
  // even if the program can still read back its own form.
  EXPECT_EQ(StoredBytes(*brw), golden);
  tZnSBrowser loaded;
  // Also read from the file's bytes and not from those just written, so loading does not depend on
  // what Store does now.
  auto in = StreamOf(golden);
  loaded.Load(*in);
  EXPECT_EQ(size_t(in->GetPos()), golden.size());
  EXPECT_EQ(loaded.Title, "Лица");
  EXPECT_EQ(loaded.LinkNumber, 7);
  EXPECT_EQ(loaded.ColCursor, 2);
  EXPECT_EQ(loaded.ColCount(), brw->ColCount());
  EXPECT_EQ(loaded.UserReq, nullptr);
  ASSERT_NE(loaded.GetData(), nullptr);
  EXPECT_EQ(loaded.GetData()->DataFName(), "PERS");
}

TEST_F(DynBrowserTest, OlderStoredFormsLoad) {
  brw->Title = "Лица";
  brw->LinkNumber = 0x1234;  // found again in the bytes: the links follow it
  brw->SetColCursor(2);
  const Bytes v3 = StoredBytes(*brw);
  // Here the form begins with the block itself, so the places below are counted from the start of
  // the bytes.
  ASSERT_EQ(v3[0], 0xFA);
  const size_t length = size_t(v3[2]) | size_t(v3[3]) << 8;
  size_t links = 0;
  // Looks for the four bytes 34 12 00 00, the link number with its low byte first, beginning
  // behind the header. links is then the place right after them, where the older forms had the
  // former link restriction.
  for (size_t i = 5; i + 4 <= length && links == 0; ++i)
    if (v3[i] == 0x34 && v3[i + 1] == 0x12 && v3[i + 2] == 0 && v3[i + 3] == 0) links = i + 4;
  ASSERT_GT(links, 0u);
  // Version 2: a trailing word. Version 1: the former link restriction (nil here) before the
  // two restrictions as well.
  auto form = [&](uint8_t version, bool former_link) {
    // The older block is made from the current one. The insertion comes before anything is added
    // at the end, and the length is written last, when the size is final: 2 bytes more for version
    // 2 and 4 more for version 1.
    Bytes b(v3.begin(), v3.begin() + std::ptrdiff_t(length));
    if (former_link) b.insert(b.begin() + std::ptrdiff_t(links), {0x00, 0x00});
    b.insert(b.end(), {0xEE, 0xEE});
    b[1] = version;
    b[2] = uint8_t(b.size());
    b[3] = uint8_t(b.size() >> 8);
    return b;
  };
  struct Case {
    uint8_t version;
    bool former_link;
  };
  for (const Case& c : {Case{2, false}, Case{1, true}}) {
    SCOPED_TRACE(int(c.version));
    const Bytes b = form(c.version, c.former_link);
    tZnSBrowser loaded;
    auto in = StreamOf(b);
    loaded.Load(*in);
    // The two EE bytes carry no meaning for the result, but they belong to the block and have to
    // be used up.
    EXPECT_EQ(size_t(in->GetPos()), b.size()) << "the trailing word read";
    EXPECT_EQ(loaded.Title, "Лица");
    EXPECT_EQ(loaded.LinkNumber, 0x1234);
    EXPECT_EQ(loaded.ColCursor, 2);
    EXPECT_NE(loaded.GetData(), nullptr);
  }
  // Without a block header: a format byte (241: links and restrictions stored), the title,
  // the line browser's form, then a header of version 1 or none; the former link restriction
  // before the two restrictions.
  core::tRamStream plain(64, 1024);
  // The qualified call stores the line browser's part alone, which is needed here just for its
  // size.
  brw->tBrowser::Store(plain);
  // The 5 bytes of the block header, then the title as a length byte and 4 letters, then the line
  // browser.
  const size_t browser_end = 5 + 1 + 4 + size_t(plain.GetSize());
  for (bool inner_header : {false, true}) {
    SCOPED_TRACE(inner_header ? "with a header of version 1" : "without any header");
    // Pieced together from the current bytes: format byte, title and line browser, the inner
    // header if there is one, the part up to the link number, the nil link restriction, and the
    // rest. The trailing word belongs to the variant with the header alone.
    Bytes b{241};
    b.insert(b.end(), v3.begin() + 5, v3.begin() + std::ptrdiff_t(browser_end));
    if (inner_header) b.insert(b.end(), {0xFA, 0x01, 0x00, 0x00, 0xFB});
    b.insert(b.end(), v3.begin() + std::ptrdiff_t(browser_end), v3.begin() + std::ptrdiff_t(links));
    b.insert(b.end(), {0x00, 0x00});
    b.insert(b.end(), v3.begin() + std::ptrdiff_t(links), v3.begin() + std::ptrdiff_t(length));
    if (inner_header) b.insert(b.end(), {0xEE, 0xEE});
    tZnSBrowser loaded;
    auto in = StreamOf(b);
    loaded.Load(*in);
    EXPECT_EQ(size_t(in->GetPos()), b.size());
    EXPECT_EQ(loaded.Title, "Лица");
    EXPECT_EQ(loaded.LinkNumber, 0x1234);
    EXPECT_EQ(loaded.ColCursor, 2);
  }
  // A format byte below 240: no links or restrictions, the column lines as raw line buffers
  // of field and decimals (a field the record lacks is left out).
  {
    core::tRamStream lines(64, 1024);
    // Three bytes an item: the field's number with its low byte first, then the decimals. Fields
    // 2, 1 and 99, and the persons' record has no field 99.
    const uint8_t quick_items[] = {2, 0, 0, 1, 0, 0, 99, 0, 0};
    const uint8_t info_items[] = {3, 0, 0};
    core::PLine quick = core::MakePLine(3, 3, 1, quick_items, 3);
    core::PLine info = core::MakePLine(1, 3, 1, info_items, 1);
    core::WritePLine(lines, quick);
    core::WritePLine(lines, info);
    // The buffers were needed just for writing and are disposed of by the test, which made them.
    core::DisposePLine(quick);
    core::DisposePLine(info);
    Bytes b{200};
    // Ends four bytes before links, so the link number is left out as well: this format does not
    // have it.
    b.insert(b.end(), v3.begin() + 5, v3.begin() + std::ptrdiff_t(links - 4));
    Bytes raw(size_t(lines.GetSize()));
    lines.Seek(0);
    lines.Read(raw.data(), uint16_t(raw.size()));
    b.insert(b.end(), raw.begin(), raw.end());
    // No linked windows, no full-information window, the edit parameter, first and last
    // column, column cursor, offset, display flags.
    b.insert(b.end(), {0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 2, 0, 0, 0, 0});
    tZnSBrowser loaded;
    auto in = StreamOf(b);
    loaded.Load(*in);
    EXPECT_EQ(size_t(in->GetPos()), b.size());
    EXPECT_EQ(loaded.Title, "Лица");
    EXPECT_EQ(loaded.LinkNumber, 0) << "not stored";
    // Of the three stored items two remain, in the stored order 2, 1 and not in the record's.
    ASSERT_EQ(loaded.ColCount(), 2);
    EXPECT_EQ(loaded.GetColNum(1), 2);
    EXPECT_EQ(loaded.GetColNum(2), 1);
    EXPECT_EQ(loaded.ColumnsChanged, 1);
    ASSERT_EQ(loaded.InfoColumns.size(), 1u);
    EXPECT_EQ(loaded.InfoColumns[0].Field, 3);
    EXPECT_EQ(loaded.ColCursor, 2);
  }
  // A form cut short is refused with the stream's error.
  const Bytes cut(v3.begin(), v3.begin() + std::ptrdiff_t(length / 2));
  // Half of the block is missing while its header still gives the full length, so the reading runs
  // into the end of the stream.
  tZnSBrowser damaged;
  auto in = StreamOf(cut);
  EXPECT_THROW(damaged.Load(*in), core::EStreamException);
}

TEST_F(DynBrowserTest, AnExportHasPageHeadsAndFrames) {
  // The vertical bars and the frame's joints looked for below come from separated columns.
  brw->DisplayFlags |= dfSeparated;
  brw->InitTop();
  std::vector<std::string> out;
  // The document gets two callbacks: one by which it asks the browser for a part such as the page
  // head, and one that takes each finished line. The lines are kept here instead of going to a
  // file.
  grTPlainDoc doc([&](uint16_t part, grTAbsDoc& d) { return brw->InSideImport(part, d, nullptr, nullptr); },
                  [&](std::string_view l) {
                    out.emplace_back(l);
                    return true;
                  });
  // Two lines to a page force a page break among the three persons, so that a second page head has
  // to appear.
  doc.PageLength = 2;
  // The body has to stand between Activate and Deactivate, and the lines are looked at only after
  // the document was closed.
  doc.Activate();
  brw->InSideImport(kDocBody, doc, nullptr, nullptr);
  doc.Deactivate();
  std::string all;
  for (const std::string& l : out) all += l + "\n";
  EXPECT_NE(all.find("Страница 2"), std::string::npos) << all;
  // The frame is looked for in CP866 codes. The corners and joints of the left edge are taken with
  // the blank before them, which shows that the frame is set off by one cell.
  EXPECT_NE(all.find(std::string(" ") + char(218)), std::string::npos) << "┌";
  EXPECT_NE(all.find(char(194)), std::string::npos) << "┬";
  EXPECT_NE(all.find(char(191)), std::string::npos) << "┐";
  EXPECT_NE(all.find(std::string(" ") + char(195)), std::string::npos) << "├";
  EXPECT_NE(all.find(std::string(" ") + char(192)), std::string::npos) << "└";
  EXPECT_NE(all.find(char(193)), std::string::npos) << "┴";
  EXPECT_NE(all.find(char(217)), std::string::npos) << "┘";
}

}  // namespace
}  // namespace browsers

namespace browsers {
namespace {

using testing_support::DynBrowserTest;

TEST_F(DynBrowserTest, ATablesWindowHoldsASelectingBrowserSizedToItsLines) {
  const cellui::tRect desk{{0, 0}, {70, 20}};
  cellui::tWindow* w =
      GetZnSBrWindow(desk, "Лица", 1, db_->SubSchemaOpen("PERS")->GetNotVirtTable());
  ASSERT_NE(w, nullptr);
  // From here the window belongs to the root and is destroyed with it by the fixture.
  root->Insert(w);
  EXPECT_EQ(w->StoreID(), kIdZnSBrWindow);
  tZnSBrowser* b = nullptr;
  tBrNumInd* ind = nullptr;
  // The window's views are searched by type, so the test does not depend on their order; the walk
  // ends as soon as both are found.
  for (cellui::tView* v = w->First(); v != nullptr && (b == nullptr || ind == nullptr);
       v = v->NextView()) {
    if (b == nullptr) b = dynamic_cast<tZnSBrowser*>(v);
    if (ind == nullptr) ind = dynamic_cast<tBrNumInd*>(v);
  }
  ASSERT_NE(b, nullptr) << "\"14Q2NYT0I\" answered with a selecting browser";
  ASSERT_NE(ind, nullptr);
  EXPECT_EQ(b->Title, "Лица");
  // Three lines and two of the frame make 5, which is raised to the least height of 7.
  EXPECT_EQ(w->Height, 7) << "three lines and the frame, at least 7";
  // The same rule across: the rows' width plus the frame, not less than 23 and not more than the
  // desk's 70.
  EXPECT_EQ(w->Width, std::min<int>(std::max<int>(b->Limit.X + 2, 23), 70));
  EXPECT_NE(b->TopHeading, nullptr);
  cellui::tRect r;
  ind->GetBounds(r);
  EXPECT_EQ(r.A.X, 2);
  EXPECT_EQ(r.B.X, 17) << "no extra width up to 500 records";
  // The indicator's extra width by the record count.
  const std::pair<int32_t, int> widths[] = {{500, 0},     {501, 2},     {5000, 2},
                                            {5001, 4},    {50000, 4},   {50001, 6},
                                            {500000, 6},  {500001, 8}};
  // Pairs on both sides of each bound show that 500, 5000, 50000 and 500000 still belong to the
  // narrower step; each step adds 2 cells.
  for (const auto& [count, extra] : widths) EXPECT_EQ(IndicatorExtra(count), extra) << count;
}

TEST_F(DynBrowserTest, ABrowserWithoutATableIsRefused) {
  try {
    tZnSBrowser b(tRect{{0, 0}, {10, 5}}, nullptr, nullptr, nullptr);
    // Reached if the constructor accepts the null table; the browser is declared inside the try
    // block so that its construction is what gets caught.
    FAIL() << "made";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), kMsgBadBrowserTable);
  }
}

}  // namespace
}  // namespace browsers

namespace browsers {
namespace {

// A table of no rows over a record.
class EmptyTable : public dblayer::tTable {
 public:
  using dblayer::tTable::tTable;
  // The columns are made from the record's description alone, so the test needs no database and no
  // rows.
  int32_t tItemNum() override { return 0; }
};

// Stands outside the fixture, so it starts the libraries it needs itself and closes them at the
// end in the opposite order. The browser lives in an inner block, as it has to be gone before
// DoneBrowsers.
TEST(SelBrowserSecretsTest, ThePasswordsAreNeverAColumn) {
  core::InitNamedEvents();
  core::InitObjectStreams();
  cellui::InitViews();
  InitBrowsers();
  {
    // A record of the users' table with the passwords among its fields, all shown by its
    // description.
    auto* rec = new dblayer::tRecord(4, "USERS", "USERS");
    rec->AddField(dblayer::ftAsciz, 20, "Имя");
    rec->AddField(dblayer::ftAsciz, 20, "ЛичнПароль");
    rec->AddField(dblayer::ftAsciz, 20, "СистПароль");
    rec->AddField(dblayer::ftAsciz, 30, "Заметка");
    // All four fields get the same flags, so nothing in the description sets the two passwords
    // apart: they can be left out only because of what they are.
    for (int n = 1; n <= 4; ++n) rec->SetSpecific(n, 0x04 | 0x08);
    tZnSBrowser b(cellui::tRect{{0, 0}, {60, 10}}, nullptr, nullptr, new EmptyTable(rec));
    std::vector<uint16_t> shown, info;
    for (int c = 1; c <= b.ColCount(); ++c) shown.push_back(b.GetColNum(c));
    for (const tBrwColumn& c : b.InfoColumns) info.push_back(c.Field);
    // Fields 2 and 3 are missing from the shown columns and from the full-information ones alike,
    // and the other two keep their numbers.
    EXPECT_EQ(shown, (std::vector<uint16_t>{1, 4}));
    EXPECT_EQ(info, (std::vector<uint16_t>{1, 4}));
    // The columns can also leave the browser as lines of text; no line may contain either password
    // field, and both names end in the word searched for.
    std::vector<std::string> stored = b.LineToCollection();
    for (const std::string& text : stored) EXPECT_EQ(text.find("Пароль"), std::string::npos);
  }
  DoneBrowsers();
  cellui::DoneViews();
  core::DoneObjectStreams();
  core::DoneNamedEvents();
}

}  // namespace
}  // namespace browsers
