// Report runs over the database: the provider's requests, direct mode, sets along link paths,
// totals, order, and the failures that end a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/reportwriter/db_provider_fixture.h"
#include "tests/support/headless_screen.h"

namespace reportwriter::testing {
namespace {

using Lines_ = std::vector<std::string>;

std::string GoldenPath(const char* name) { return std::string(VT_SOURCE_DIR "/tests/reportwriter/golden/") + name; }
std::string GoldenText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST_F(ZnRepTest, EveryTopicPrintsItsOwnArticles) {
  core::Owned<tFSCol> form = TopicForm();
  tFFStr* topic = AddLine(*form);
  Value(topic, t_, "Имя", 10);
  tFFStr* article = AddLine(*form);
  Value(article, c_, "Код", 4);
  Value(article, c_, "Имя", 10);
  EXPECT_EQ(Lines(Run(*form)), (Lines_{"Альфа", "11  Первая", "12  Вторая", "Бета", "21  Третья", "22  Четвертая",
                                       "Гамма", "31  Пятая", "32  Шестая"}));
}

// Totals under each topic and over the whole run; a request of the node's own narrows it.
TEST_F(ZnRepTest, TotalsCountAndSumTheRecordsUnderTheManagingRecord) {
  for (const bool own_request : {false, true}) {
    SCOPED_TRACE(own_request);
    core::Owned<tFSCol> form = TopicForm();
    if (own_request) {
      const int32_t bound = 215;
      auto* request = requests::NewRootReq(c_table_, requests::kCodeAnd);
      requests::NewRequest(request, 4, nullptr, nullptr, requests::NewVLimit(0, dblayer::ftLongInt, 4, &bound), 4);
      c_->SetRequest(request);
    }
    tFFStr* topic = AddLine(*form);
    Value(topic, t_, "Имя", 6);
    Total(topic, t_, c_, "Код", kTotCount, 3);
    Total(topic, t_, c_, "Сумма", kTotSum, 5);
    tFFStr* footer = AddLine(*form, kStrFormFooter);
    Total(footer, form->Nodes()->Node(0), c_, "Сумма", kTotSum, 6);
    const Lines_ expected = own_request ? Lines_{"Альфа", "Бета  1  220", "Гамма 2  630", "850"}
                                        : Lines_{"Альфа 2  230", "Бета  2  430", "Гамма 2  630", "1290"};
    EXPECT_EQ(Lines(Run(*form)), expected);
  }
}

// Sums of a whole-number field over the database past 32 bits either way, and a sum back within
// them printed as before, its decimals unused.
TEST_F(ZnRepTest, SumsOfWholeNumbersOverTheDatabasePassThirtyTwoBits) {
  const std::pair<int, int32_t> added[] = {{13, INT32_MAX}, {14, INT32_MAX}, {23, -INT32_MAX}, {24, -INT32_MAX}};
  for (auto [code, amount] : added)
    Add("C", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("Код", code);
      r.SetAsInteger("КодТемы", code / 10);
      r.SetAsString("Имя", "Большая");
      r.SetAsInteger("Сумма", amount);
    });
  core::Owned<tFSCol> form = TopicForm();
  tFFStr* topic = AddLine(*form);
  Value(topic, t_, "Имя", 6);
  Total(topic, t_, c_, "Сумма", kTotSum, 13);
  tFFStr* footer = AddLine(*form, kStrFormFooter);
  Total(footer, form->Nodes()->Node(0), c_, "Сумма", kTotSum, 13)->Decimals = 2;
  form->FileName = "SUM_FORM.RWF";
  const std::string text = Run(*form);
  EXPECT_EQ(Lines(text), (Lines_{"Альфа 4294967524", "Бета  -4294966864", "Гамма 630", "1290"}));
  // rwftool runs the same form over the same rows (rwftool_run_test.sh).
  const std::string image = FormFileImage(*form);
  if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(GoldenPath("sum_form.rwf"), std::ios::binary) << image;
    std::ofstream(GoldenPath("sum_form.rpt"), std::ios::binary) << text;
  }
  EXPECT_EQ(image, GoldenText(GoldenPath("sum_form.rwf")));
  EXPECT_EQ(text, GoldenText(GoldenPath("sum_form.rpt")));
}

// A node tied by "равно" on a unique field of its table, with no request of its own, is read
// by one key search per parent record; a parent without a matching record gives it none.
TEST_F(ZnRepTest, AnEqualLinkOnAUniqueFieldIsReadByOneKeySearch) {
  core::Owned<tFSCol> form = TopicForm();
  tFDItem* d = AddNode(t_, requests::testing::Path2(t_table_, 1, d_table_, 1), kLinkEqual, "D");
  Value(AddLine(*form), t_, "Имя", 10);
  Value(AddLine(*form), d, "Примеч", 12);
  core::Owned<tRWFExec> exec(CreateRWFExec());
  // The builders the default would attach, kept to be looked at.
  static std::map<std::string, tFDZNBuilder*> builders;
  builders.clear();
  core::InstallEventHandler(exec.get(), kEvNodeStateCreated, core::Proc2EventHandler([](core::tEventCall& call) {
    auto* state = static_cast<tFDItemDS*>(call.Data);
    builders[state->Node->Name] = new tFDZNBuilder(state);
    call.Handled = true;
  }));
  exec->SetForm(form.get(), false);
  core::Owned<core::tStream> out(new core::tRamStream(1, 4096));
  exec->SetResult(out.get());
  exec->ExecuteOnce();
  EXPECT_EQ(builders.at("D")->Direct, 1);
  EXPECT_EQ(builders.at("C")->Direct, 0);  // its link field is not unique
  EXPECT_EQ(builders.at("T")->Direct, 0);
  std::string text(static_cast<size_t>(out->GetSize()), '\0');
  out->Seek(0);
  out->ReadRaw(text.data(), text.size());
  EXPECT_EQ(Lines(text), (Lines_{"Альфа", "о первой", "Бета", "Гамма", "о третьей"}));
}

TEST_F(ZnRepTest, ANullLinkValueEndsTheRunNamingTheNodeAndItsParameter) {
  Add("C", [](dblayer::tIARecord& r) {
    r.SetAsInteger("Код", 40);
    r.SetAsString("Имя", "Без темы");
  });
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  c_ = AddNode(form->Nodes()->Node(0), requests::testing::Path1(c_table_), kLinkAlternative, "C");
  tFDItem* d = AddNode(c_, requests::testing::Path2(c_table_, 2, d_table_, 1), kLinkEqual, "D");
  Value(AddLine(*form), c_, "Имя", 10);
  Value(AddLine(*form), d, "Примеч", 12);
  try {
    Run(*form);
    FAIL() << "the run passed";
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "Не удалось найти ведущую запись.\rУзел \"" + d->GetVName() + "\", поле связи \"КодТемы(1)\". ");
  }
}

// Codes: "подчинено" takes the codes below the parent's, "подчинено или равно" the equal one
// too, for the records printed and for a total of them.
TEST_F(ZnRepTest, ASubordinateCodeLinkTakesTheCodesBelowTheParentsCode) {
  struct Case {
    uint8_t link;
    Lines_ expected;
  };
  const Case cases[] = {
      {15, {"Альфа 2", "11", "12", "Бета  1", "12", "Гамма 1", "22"}},
      {16, {"Альфа 3", "11", "12", "21", "Бета  2", "11", "12", "Гамма 2", "22", "31"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    t_ = AddNode(form->Nodes()->Node(0), requests::testing::Path1(t_table_), kLinkAlternative, "T");
    c_ = AddNode(t_, requests::testing::Path2(t_table_, 3, c_table_, 5), c.link, "C");
    c_->SetSortFields(dblayer::PFieldList(new dblayer::tFieldList{nullptr, {1}}));
    tFFStr* topic = AddLine(*form);
    Value(topic, t_, "Имя", 6);
    Total(topic, t_, c_, "Код", kTotCount, 3);
    Value(AddLine(*form), c_, "Код", 4);
    EXPECT_EQ(Lines(Run(*form)), c.expected);
  }
}

TEST_F(ZnRepTest, ATotalThroughAGreaterLinkEndsTheRunWithItsOperation) {
  core::Owned<tFSCol> form = TopicForm(3);
  Value(AddLine(*form), t_, "Имя", 6);
  Total(AddLine(*form, kStrFormFooter), form->Nodes()->Node(0), c_, "Сумма", kTotSum, 6);
  try {
    Run(*form);
    FAIL() << "the run passed";
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "Уточнение подчинённой выборки. Операция не поддерживается. Операция: \"больше\".");
  }
}

// Three sort fields on a table of two fields: the first two order it, the third is never set
// (set, it would repeat a field, which the selection refuses).
TEST_F(ZnRepTest, SortFieldsPastWhatTheSetTakesAreLeftOut) {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  tFDItem* d = AddNode(form->Nodes()->Node(0), requests::testing::Path1(d_table_), kLinkAlternative, "D");
  d->SetSortFields(dblayer::PFieldList(new dblayer::tFieldList{nullptr, {-2, 1, -1}}));
  Value(AddLine(*form), d, "Примеч", 12);
  EXPECT_EQ(Lines(Run(*form)), (Lines_{"о третьей", "о первой"}));
}

TEST_F(ZnRepTest, TheTablelessRootDeliversOnePseudoRecord) {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  auto* once = OnRecord<tRFStr>(AddLine(*form), form->Nodes()->Node(0), 8);
  once->Text = "Итого";
  EXPECT_EQ(Lines(Run(*form)), (Lines_{"Итого"}));
}

// A node three tables away: its records and their count come along the whole link path.
TEST_F(ZnRepTest, ANodeAlongAThreeTablePathTakesTheRecordsAtItsEnd) {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  tFDItem* d = AddNode(form->Nodes()->Node(0), requests::testing::Path1(d_table_), kLinkAlternative, "D");
  dblayer::PTransInfo path = dblayer::NewTransInfo(3);
  path->steps[0] = {d_table_, -1, 1};
  path->steps[1] = {t_table_, 1, 1};
  path->steps[2] = {c_table_, 2, -1};
  c_ = AddNode(d, std::move(path), kLinkEqual, "C");
  tFFStr* note = AddLine(*form);
  Value(note, d, "Примеч", 10);
  Total(note, d, c_, "Сумма", kTotSum, 5);
  Value(AddLine(*form), c_, "Код", 4);
  EXPECT_EQ(Lines(Run(*form)), (Lines_{"о первой  230", "11", "12", "о третьей 630", "31", "32"}));
}


// The form rwftool runs over the same tables made by dbltool: Python formulas, a print
// condition, totals, a node read by key searches, Python 2 text throughout.
TEST_F(ZnRepTest, AFormOverTheTablesGivesTheGoldenReport) {
  core::Owned<tFSCol> form = TopicForm();
  tFDItem* d = AddNode(t_, requests::testing::Path2(t_table_, 1, d_table_, 1), kLinkEqual, "D");
  Str(AddLine(*form, kStrFormHeader), "Темы и статьи", 40);
  tFFStr* topic = AddLine(*form);
  Value(topic, t_, "Имя", 8);
  OnRecord<tRFCalc>(topic, t_, 12)->Text = "'%s/%d' % (nodevalue('T', 'Имя').strip(), nodevalue('T', 'Код') * 10L)";
  Total(topic, t_, c_, "Сумма", kTotSum, 6);
  auto* even = OnRecord<tRFStr>(topic, t_, 8);
  even->Text = "четная";
  even->Condition = "nodevalue('T', 'Код') % 2 <> 1";
  tFFStr* note = AddLine(*form);
  Str(note, "", 2, d);
  Value(note, d, "Примеч", 12);
  tFFStr* article = AddLine(*form);
  Str(article, "", 4, c_);
  Value(article, c_, "Код", 4);
  Value(article, c_, "Имя", 10);
  OnRecord<tRFCalc>(article, c_, 6)->Text = "nodevalue('C', 'Сумма') / 3";
  tFFStr* footer = AddLine(*form, kStrFormFooter);
  Str(footer, "Всего статей:", 14);
  Total(footer, form->Nodes()->Node(0), c_, "Код", kTotCount, 4);
  form->FileName = "DB_FORM.RWF";
  std::string text;
  {
    ScopedPythonFormulas python;
    text = Run(*form);
  }
  const std::string image = FormFileImage(*form);
  if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(GoldenPath("db_form.rwf"), std::ios::binary) << image;
    std::ofstream(GoldenPath("db_form.rpt"), std::ios::binary) << text;
  }
  EXPECT_EQ(image, GoldenText(GoldenPath("db_form.rwf")));
  EXPECT_EQ(text, GoldenText(GoldenPath("db_form.rpt")));
}


// The export log's side of a run: what the launcher tells it and hands it.
class tRunLog : public cellui::tAbsExportProtocoler {
 public:
  std::string GetSourceName() override { return source; }
  void SetSourceName(std::string_view name) override { source = name; }
  core::tSObject* GetSource() override { return nullptr; }
  void SetSource(core::tSObject*) override {}
  void Lock() override {}
  void Unlock() override {}
  void SetExporter(cellui::tExport*) override {}
  cellui::tExport* GetExporter() override { return nullptr; }
  bool StartExport() override {
    started = true;
    return allow;
  }
  bool OpenExport(int32_t) override { return false; }
  bool FinishExport() override { return true; }
  bool FinishExportData(core::tStream* data) override {
    report.assign(static_cast<size_t>(data->GetSize() - data->GetPos()), '\0');
    if (!report.empty()) data->ReadRaw(report.data(), report.size());
    return true;
  }
  bool FinishExportFile(std::string_view) override { return true; }
  void CancelExport() override { cancelled = true; }
  void ProtocolObjects(core::tSObject* object) override {
    auto* record = dynamic_cast<dblayer::tIARecord*>(object);
    std::string name = record != nullptr ? record->GetAsString("Имя") : "?";
    while (!name.empty() && name.back() == ' ') name.pop_back();
    logged.push_back(name);
  }
  void ProtocolObjectByKey(core::tSObject*, std::string_view, int32_t) override {}
  void CreateReportWindow() override {}
  bool NeedSaveFile() override { return false; }

  bool allow = true, started = false, cancelled = false;
  std::string source, report;
  std::vector<std::string> logged;
};
tRunLog* g_log = nullptr;
void GiveLog(core::tEventCall& call) {
  static_cast<cellui::tEvent_GetExportProtocoler*>(call.Data)->Result = g_log;
  call.Handled = true;
}

// The report-form event runs the file under the log: named after the file, the top node's
// records listed, the report handed over; a log that refuses to start runs nothing.
TEST_F(ZnRepTest, TheLauncherRunsTheFormUnderTheExportLog) {
  core::Owned<tFSCol> form = TopicForm();
  Value(AddLine(*form), t_, "Имя", 8);
  Value(AddLine(*form), c_, "Имя", 10);
  const std::string file = dir_ / "TOPICS.RWF";
  SaveRWF(*form, file, nullptr);
  const std::string expected = Run(*form);
  InstallRWFLauncher();
  core::InstallAppEventHandler(cellui::kEvAppGetExportProtocoler, core::Proc2EventHandler(&GiveLog));
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    core::Owned<tRunLog> log(new tRunLog());
    log->allow = allow;
    g_log = log.get();
    EXPECT_EQ(cellui::ExecRWF(file, nullptr), allow);
    EXPECT_TRUE(log->started);
    EXPECT_EQ(log->source, file);
    EXPECT_FALSE(log->cancelled);
    EXPECT_EQ(log->report, allow ? expected : "");
    EXPECT_EQ(log->logged, allow ? (Lines_{"Альфа", "Бета", "Гамма"}) : Lines_{});
  }
  g_log = nullptr;
  core::RemoveAppEventHandler(cellui::kEvAppGetExportProtocoler, core::Proc2EventHandler(&GiveLog));
  // Without a log the report goes to the caller's stream.
  core::tRamStream out(1, 4096);
  EXPECT_TRUE(ExecRWFFile(file, nullptr, &out));
  std::string text(static_cast<size_t>(out.GetSize()), '\0');
  out.Seek(0);
  out.ReadRaw(text.data(), text.size());
  EXPECT_EQ(text, expected);
  RemoveRWFLauncher();
}


// A node that takes the outside selection reads only its records, here through the launcher.
TEST_F(ZnRepTest, AnOutsideSelectionRestrictsTheNodeThatTakesIt) {
  core::Owned<tFSCol> form = TopicForm();
  t_->Flags |= kNodeOuterLimit;
  Value(AddLine(*form), t_, "Имя", 8);
  Value(AddLine(*form), c_, "Код", 4);
  const std::string file = dir_ / "OUTSIDE.RWF";
  SaveRWF(*form, file, nullptr);
  requests::SetPtr selection(dblayer::GetRecRelTable(t_table_));
  const int32_t two = 2;
  selection->Select(engine::kLogicAnd, 9, 1, &two, nullptr);  // every topic but the second
  core::tRamStream out(1, 4096);
  ASSERT_TRUE(ExecRWFFile(file, selection.get(), &out));
  std::string text(static_cast<size_t>(out.GetSize()), '\0');
  out.Seek(0);
  out.ReadRaw(text.data(), text.size());
  EXPECT_EQ(Lines(text), (Lines_{"Альфа", "11", "12", "Гамма", "31", "32"}));
  EXPECT_EQ(selection->ItemNum(), 2);  // the caller's selection stays as it was
}

// "в списке": a node takes the records linked to any record of its parent's set.
TEST_F(ZnRepTest, AListLinkTakesTheRecordsOfTheParentsWholeSet) {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  t_ = AddNode(form->Nodes()->Node(0), requests::testing::Path1(t_table_), kLinkAlternative, "T");
  auto* request = requests::NewRootReq(t_table_, requests::kCodeAnd);
  const int32_t two = 2;
  requests::NewRequest(request, 2, nullptr, nullptr, requests::NewVLimit(0, dblayer::ftLongInt, 4, &two), 1);
  t_->SetRequest(request);
  c_ = AddNode(t_, requests::testing::Path2(t_table_, 1, c_table_, 2), 21, "C");
  Value(AddLine(*form), t_, "Имя", 8);
  Value(AddLine(*form), c_, "Код", 4);
  EXPECT_EQ(Lines(Run(*form)), (Lines_{"Бета", "21", "22"}));
}


// Without an export log the report the event ran is shown in the text viewer.
TEST_F(ZnRepTest, WithoutALogTheLauncherShowsTheReportInTheViewer) {
  test_support::HeadlessApp headless;
  core::Owned<tFSCol> form = TopicForm();
  Value(AddLine(*form), t_, "Имя", 8);
  const std::string file = dir_ / "SHOWN.RWF";
  SaveRWF(*form, file, nullptr);
  InstallRWFLauncher();
  EXPECT_TRUE(cellui::ExecRWF(file, nullptr));
  RemoveRWFLauncher();
  headless.app()->Redraw();
  const std::string screen = test_support::ScreenText();
  EXPECT_NE(screen.find(core::OemToUtf8("Просмотр отчета")), std::string::npos) << screen;
  EXPECT_NE(screen.find(core::OemToUtf8("Гамма")), std::string::npos) << screen;
}


// A loaded form runs into a stream of its own; a refusal of its parameters runs nothing.
TEST_F(ZnRepTest, ALoadedFormRunsIntoAStreamUnlessItsParametersAreRefused) {
  core::Owned<tFSCol> form = TopicForm();
  Value(AddLine(*form), t_, "Имя", 8);
  const std::string expected = Run(*form);
  form->Nodes()->Params()->AddField(dblayer::ftLongInt, 4, "Год");
  form->Nodes()->Params()->AllocateRecord();
  InstallRWFLauncher();
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    static int asked;
    asked = 0;
    const auto previous = requests::SetEnterUserParamHook(accept ? +[](dblayer::tIARecord*, std::string_view) { return ++asked, true; }
                                                                 : +[](dblayer::tIARecord*, std::string_view) { return ++asked, false; });
    bool cancelled = !accept;
    core::Owned<core::tStream> out(cellui::ExecLoadedRWF(form.get(), nullptr, cancelled));
    requests::SetEnterUserParamHook(previous);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(cancelled, !accept);
    ASSERT_EQ(out != nullptr, accept);
    if (!accept) continue;
    std::string text(static_cast<size_t>(out->GetSize()), '\0');
    out->Seek(0);
    out->ReadRaw(text.data(), text.size());
    EXPECT_EQ(text, expected);
  }
  RemoveRWFLauncher();
}


// A nested form over the tables, run per topic: its node's request asks for a parameter the
// parent's field fills anew for every run, so the request is evaluated with each build.
TEST_F(ZnRepTest, ANestedFormsRequestTakesTheParentsValueAtEveryRun) {
  core::Owned<tFSCol> sub(new tFSCol(nullptr));
  sub->Options = kOptPagingByForm;
  dblayer::tMemRecord* params = sub->Nodes()->Params();
  params->AddField(dblayer::ftLongInt, 4, "Тема");
  params->AllocateRecord();
  tFDItem* articles = AddNode(sub->Nodes()->Node(0), requests::testing::Path1(c_table_), kLinkAlternative, "A");
  auto* request = requests::NewRootReq(c_table_, requests::kCodeAnd);
  requests::NewRequest(request, 2, nullptr, nullptr, requests::NewGPLimit(0, "Тема"), 2);
  articles->SetRequest(request);
  Value(AddLine(*sub), articles, "Код", 3);
  SaveRWF(*sub, dir_ / "ARTS.RWF");

  core::Owned<tFSCol> form = TopicForm();
  form->FileName = dir_ / "MAIN.RWF";
  tFFStr* line = AddLine(*form);
  Value(line, t_, "Код", 2)->Name = "Тема";
  Value(line, t_, "Имя", 6);
  auto* report = OnRecord<tRFReport>(line, t_, 4);
  report->ReportName = "ARTS.RWF";
  report->SetSrcNode(t_);
  report->PrintFlags = kPfNoCutBottom;
  // Taken once at the start, the request would have found the parameter still empty.
  EXPECT_EQ(Lines(Run(*form)), (Lines_{"1 Альфа 11", "        12", "2 Бета  21", "        22", "3 Гамма 31", "        32"}));
}


// A nested node over the parent's table that takes the outside set and has a request of its
// own reads the parent's current record (or, run per list, the parent's whole set) narrowed
// by its request.
TEST_F(ZnRepTest, ANestedNodeOverTheParentsTableIsNarrowedToTheParentsRecords) {
  core::Owned<tFSCol> sub(new tFSCol(nullptr));
  sub->Options = kOptPagingByForm;
  tFDItem* same = AddNode(sub->Nodes()->Node(0), requests::testing::Path1(t_table_), kLinkAlternative, "N");
  same->Flags |= kNodeOuterLimit;
  auto* request = requests::NewRootReq(t_table_, requests::kCodeAnd);
  const int32_t two = 2;
  requests::NewRequest(request, 4, nullptr, nullptr, requests::NewVLimit(0, dblayer::ftLongInt, 4, &two), 1);
  same->SetRequest(request);
  Value(AddLine(*sub), same, "Имя", 6);
  SaveRWF(*sub, dir_ / "SAME.RWF");
  struct Case {
    uint8_t per_list;
    Lines_ expected;
  };
  const Case cases[] = {
      {0, {"Альфа", "Бета  Бета", "Гамма Гамма"}},
      {1, {"Альфа Бета", "      Гамма", "Бета  Бета", "      Гамма", "Гамма Бета", "      Гамма"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.per_list);
    core::Owned<tFSCol> form = TopicForm();
    form->FileName = dir_ / "MAIN.RWF";
    tFFStr* line = AddLine(*form);
    Value(line, t_, "Имя", 6);
    auto* report = OnRecord<tRFReport>(line, t_, 6);
    report->ReportName = "SAME.RWF";
    report->SetSrcNode(t_);
    report->PerList = c.per_list;
    report->PrintFlags = kPfNoCutBottom;
    EXPECT_EQ(Lines(Run(*form)), c.expected);
  }
}

}  // namespace
}  // namespace reportwriter::testing
