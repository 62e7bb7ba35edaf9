// Ancestors' parameters of node requests: "name(N)" and "Узел(N)", the provider's answers, the
// reversed link path, and the verdicts and texts of the group-total check.
#include <gtest/gtest.h>

#include <functional>

#include "tests/reportwriter/reportwriter_fixture.h"

namespace reportwriter::testing {
namespace {

// Checks how a report node reaches the nodes above it: by a name with a level in brackets, by the
// provider's numbering, by a link path turned round, and by the chain a group total has to climb.
// The tests share the fixture's tree, where PCMDS lies under PERS, PERS under DEPT and DEPT under
// a root without a table, so seen from PCMDS level 1 is PERS and level 2 is DEPT. ReferTo gives a
// node a request that names an ancestor, which the group-total test uses to break a total. Tests
// that change nodes build their own form first.
class NodeRefsTest : public ReportWriterTest {
 protected:
  // A condition of PCMDS's request: КодЛица equal to the global parameter `name`.
  void ReferTo(tFDItem* node, const std::string& name) {
    requests::tRootReq* root = requests::NewRootReq(node->Table(), requests::kCodeAnd);
    requests::NewRequest(root, requests::kOpEqual, nullptr, nullptr, requests::NewGPLimit(0, name), 3);
    node->SetRequest(root);
    InstallChiefNodesParamsSupport(node, root);
  }
};

TEST_F(NodeRefsTest, NamesOfAncestorsResolveToTheirFieldsOrTheAncestorItself) {
  core::Owned<tFSCol> form = TreeForm();
  // The field number counts from 1, and the ancestor itself takes the number after its last field:
  // PERS has 4 fields, so "Узел(1)" gives 5, and DEPT has 2, so "узел(2)" gives 3. A name that
  // cannot be resolved gives a null node and zeros, whether its level is missing, not a number or
  // too high, or the field does not exist.
  const struct {
    const char* text;
    tFDItem* node;
    int field;
    int number;
  } cases[] = {
      {"ДатаРожд(1)", pers_node_, 4, 1},
      {"Название(2)", dept_node_, 2, 2},
      {"Узел(1)", pers_node_, 5, 1},
      {"узел(2)", dept_node_, 3, 2},
      {"Узел(x)", nullptr, 0, 0},
      {"Сумма", nullptr, 0, 0},
      {"Название(1)", nullptr, 0, 0},  // PERS has no such field
      {"Узел(3)", nullptr, 0, 0},      // the root has no table
      {"(1)", nullptr, 0, 0},
      {"Узел(9)", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const tUpLinkInfo up = GetUpLinkInfo(c.text, pcmds_node_);
    EXPECT_EQ(up.Node, c.node);
    EXPECT_EQ(up.Field, c.field);
    EXPECT_EQ(up.Number, c.number);
    EXPECT_EQ(up.Table, c.node != nullptr ? c.node->Table() : nullptr);
  }
}

// A global provider of one parameter "ГлобПар" (long name "Глобальный параметр").
void OneGlobal(void*, int code, std::string_view name, int32_t number, project::tGParamReply& reply) {
  // A code without a case leaves the reply as the caller made it, and so does a name requested by
  // a number other than 1. An unknown name gets -1, since this provider's own numbers start at 1.
  switch (code) {
    case project::kGpCount: reply.Number = 1; break;
    case project::kGpNumber: reply.Number = name == "ГлобПар" ? 1 : -1; break;
    case project::kGpName: if (number == 1) reply.Name = "ГлобПар"; break;
    case project::kGpName2: if (number == 1) reply.Name = "Глобальный параметр"; break;
    case project::kGpType: reply.Number = 13; break;
    default: break;
  }
}

TEST_F(NodeRefsTest, TheProviderNumbersAncestorsThenGlobalsThenFormParameters) {
  core::Owned<tFSCol> form = TreeForm();
  project::ScopedGParamProc global(project::tGParamProc{&OneGlobal, nullptr});
  // Only PERS is named here, so the long names below show both forms: its fields carry the node's
  // name, "КодЛица (Лица)", while those of DEPT fall back to the table's, "КодОтдела (DEPT)".
  pers_node_->Name = "Лица";
  // Each call starts from a fresh reply, so a question left unanswered shows as an empty value and
  // not as the previous answer.
  const auto ask = [&](int code, std::string_view name, int32_t number = 0) {
    project::tGParamReply reply;
    GlobalParamFI(pcmds_node_, code, name, number, reply);
    return reply;
  };
  // PERS: 4 fields and itself; DEPT: 2 and itself; one global; the two page numbers.
  EXPECT_EQ(ask(project::kGpCount, "").Number, 5 + 3 + 1 + 2);
  // The numbers run through the groups without a gap: 1 to 4 are the fields of PERS and 5 is PERS
  // itself, 6 and 7 are the fields of DEPT and 8 is DEPT, 9 is the global, 10 and 11 are the page
  // numbers.
  const struct {
    int number;
    const char* short_name;
    const char* long_name;
  } names[] = {
      {1, "КодЛица(1)", "КодЛица (Лица)"}, {5, "Узел(1)", "Лица"}, {6, "КодОтдела(2)", "КодОтдела (DEPT)"},
      {8, "Узел(2)", "Узел(2)"},           {9, "ГлобПар", "ГлобПар"},  {10, kParFirstPage, kParFirstPage},
      {11, kParCurrentPage, kParCurrentPage},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.number);
    EXPECT_EQ(ask(project::kGpName, "", n.number).Name, n.short_name);
    EXPECT_EQ(ask(project::kGpName2, "", n.number).Name, n.long_name);
  }
  // One past the last of the 11 parameters: the name is empty, with no error raised.
  EXPECT_EQ(ask(project::kGpName, "", 12).Name, "");
  // kGpNumber does not answer with the overall number used above. "ДатаРожд(1)" gives its level,
  // the global gives 1 although it stands at 9, and the current page gives 2 although it stands at
  // 11.
  EXPECT_EQ(ask(project::kGpNumber, "ДатаРожд(1)").Number, 1);
  EXPECT_EQ(ask(project::kGpNumber, "ГлобПар").Number, 1);
  EXPECT_EQ(ask(project::kGpNumber, kParCurrentPage).Number, 2);
  EXPECT_EQ(ask(project::kGpType, "ДатаРожд(1)").Number, dblayer::ftDate);
  // An ancestor taken as a whole has type 0, and kGpSpec then tells which table it stands for.
  EXPECT_EQ(ask(project::kGpType, "Узел(1)").Number, 0);
  EXPECT_EQ(ask(project::kGpSpec, "Узел(1)").Address, pers_);
  EXPECT_EQ(ask(project::kGpType, "ГлобПар").Number, 13);
  EXPECT_EQ(ask(project::kGpType, kParFirstPage).Number, 13);
  EXPECT_NE(ask(project::kGpAddress, kParFirstPage).Address, nullptr);
  // A field of an ancestor's current record comes from its data state.
  EXPECT_EQ(ask(project::kGpAddress, "ДатаРожд(1)").Address, nullptr);
  EXPECT_EQ(ask(project::kGpStart, "").Number, 0);
}

TEST_F(NodeRefsTest, AReversedPathRunsBackFromTheLastTableLinkingTheSameFields) {
  dblayer::PTransInfo path = dblayer::NewTransInfo(3);
  // Each step holds a table, the field that links it to the step before and the field that links
  // it to the next, with -1 where there is no neighbour. Here field 1 of DEPT meets field 3 of
  // PERS, and field 1 of PERS meets field 3 of PCMDS.
  path->steps[0] = {dept_, -1, 1};
  path->steps[1] = {pers_, 3, 1};
  path->steps[2] = {pcmds_, 3, -1};
  // The second argument is the step, counted from 1, at which the way back ends; 1 goes all the
  // way to DEPT. Turning round swaps the two link fields of a step, so PERS changes from 3 in, 1
  // out to 1 in, 3 out.
  dblayer::PTransInfo back = GetInvertTransInfo(path.get(), 1);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->steps.size(), 3u);
  EXPECT_EQ(back->steps[0].table, pcmds_);
  EXPECT_EQ(back->steps[0].outgoing, 3);
  EXPECT_EQ(back->steps[1].table, pers_);
  EXPECT_EQ(back->steps[1].incoming, 1);
  EXPECT_EQ(back->steps[1].outgoing, 3);
  EXPECT_EQ(back->steps[2].table, dept_);
  EXPECT_EQ(back->steps[2].incoming, 1);
  EXPECT_EQ(back->steps[2].outgoing, -1);
  // Stopping at step 2 makes PERS the end of the path, so its outgoing field is -1 and no longer
  // the 3 it had in the full reversal.
  dblayer::PTransInfo part = GetInvertTransInfo(path.get(), 2);
  ASSERT_EQ(part->steps.size(), 2u);
  EXPECT_EQ(part->steps[1].table, pers_);
  EXPECT_EQ(part->steps[1].outgoing, -1);
  // The path has 3 steps, so a fourth gives null and not an empty path.
  EXPECT_EQ(GetInvertTransInfo(path.get(), 4), nullptr);
}

TEST_F(NodeRefsTest, GroupTotalsAreCheckedForTheirChainOfNodes) {
  core::Owned<tFSCol> form = TreeForm();
  // Another alternative node, under the table node PERS.
  tFDItem* alt = AddNode(pers_node_, requests::testing::Path1(txt_), kLinkAlternative);
  struct Case {
    const char* what;
    std::function<void()> change;
    tFDItem* managing;
    tFDItem* source;
    uint8_t verdict;
    tFDItem* first;
    tFDItem* second;
    std::string text;
  };
  // A link or request matters only between source and managing node. With DEPT managing,
  // "КодЛица(1)" names PERS, which lies between, and is refused; with PERS managing,
  // "КодОтдела(2)" names DEPT, above the managing node, and passes.
  const Case cases[] = {
      {"two levels of равно", [] {}, dept_node_, pcmds_node_, kTotalOk, nullptr, nullptr, ""},
      {"an alternative node under the root", [] {}, form->Nodes()->Node(0), pcmds_node_, kTotalOk, nullptr, nullptr, ""},
      {"not below", [] {}, pcmds_node_, pers_node_, kTotalNotBelow, pers_node_, pcmds_node_,
       "узел-источник не подчинён управляющему"},
      {"больше", [&] { pcmds_node_->LinkKind = 3; }, dept_node_, pcmds_node_, kTotalBadLink, pcmds_node_, pers_node_,
       "узел \"КодЛица-Команды принтеров\" связан с вышестоящим \"КодОтдела-Лица\" видом связи \"больше\""},
      {"an alternative node under a table node", [] {}, dept_node_, alt, kTotalBadLink, alt, pers_node_,
       "узел \"Тексты\" связан с вышестоящим \"КодОтдела-Лица\" видом связи \"альтернативный узел\""},
      {"a request naming a node between", [&] { ReferTo(pcmds_node_, "КодЛица(1)"); }, dept_node_, pcmds_node_,
       kTotalUpperRef, pcmds_node_, pers_node_,
       "запрос узла \"КодЛица-Команды принтеров\" содержит ссылку на поле вышестоящего узла \"КодОтдела-Лица\""},
      {"a request naming the managing node's parent", [&] { ReferTo(pcmds_node_, "КодОтдела(2)"); }, pers_node_,
       pcmds_node_, kTotalOk, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one form, so the link and request set by an earlier case are undone before
    // the next change is made.
    pcmds_node_->LinkKind = kLinkEqual;
    pcmds_node_->SetRequest(nullptr);
    c.change();
    const tGroupTotalVerdict v = GetGroupTotalNodesInfo(c.managing, c.source);
    EXPECT_EQ(v.Verdict, c.verdict);
    if (c.verdict != kTotalOk) {
      EXPECT_EQ(v.First, c.first);
      EXPECT_EQ(v.Second, c.second);
    }
    EXPECT_EQ(BadGroupTotalNodesMsg(v), c.text);
  }
  try {
    // A missing managing node is a caller's error and throws, unlike a bad chain, which comes back
    // as a verdict.
    GetGroupTotalNodesInfo(nullptr, pcmds_node_);
    ADD_FAILURE() << "checked";
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "Проверка корректности узлов отчёта для вычисления итогов. Управляющий узел не задан.");
  }
}

TEST_F(NodeRefsTest, TheFormCheckReportsTotalsThatCannotWorkByLineAndField) {
  core::Owned<tFSCol> form = TreeForm();
  pcmds_node_->LinkKind = 3;
  tFFStr* line = AddLine(*form);
  // This text takes the first place in the line, so the total after it is reported as field 2;
  // lines and fields count from 1.
  Add<tRFStr>(line, "Подпись");
  auto* total = Add<tRFGroupTotal>(line, "Итог");
  total->SetSrcNode(pcmds_node_);
  total->SetGrpNode(dept_node_);
  auto* fine = Add<tRFGroupTotal>(AddLine(*form), "Хорошо");
  // This total climbs only from PERS to DEPT and never meets the changed link of PCMDS, so it must
  // add no notice.
  fine->SetSrcNode(pers_node_);
  fine->SetGrpNode(dept_node_);
  Listen(form.get());
  CheckGroupTotalFields(*form);
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0],
            "Неправильно работающий итог: строка 1, поле 2, узел \"КодЛица-Команды принтеров\" связан с "
            "вышестоящим \"КодОтдела-Лица\" видом связи \"больше\".\rНеобходимо изменить поле отчёта (строка 1, "
            "поле 2), иначе данные в этом поле будут считаться неправильно.");
  // Read from a file, the same total is reported among the form's messages.
  const std::string name = dir_ / "TOTALS.RWF";
  SaveRWF(*form, name);
  core::Owned<core::tResourceFile> file;
  tReadResult result;
  core::Owned<tFSCol> back = OpenRForm(name, true, file, result);
  EXPECT_EQ(result.Messages, Notices()[0]);
  // A total that cannot work is a message to the user, but it does not count as a mismatch between
  // form and tables.
  EXPECT_FALSE(result.Mismatch);
}

}  // namespace
}  // namespace reportwriter::testing
