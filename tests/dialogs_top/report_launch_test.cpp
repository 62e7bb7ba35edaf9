// The desk menu's report launchers over the ZNREP database: a report form's result kept or
// temporary, appended or started anew, logged, broken off, renamed by the report; a browser's
// records and order given to the report; template reports filled and opened; the result opener.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/code_pages.h"
#include "dialogs_top/dialogs_top.h"
#include "platform/whole_files.h"
#include "print/ooxml_sheet.h"
#include "print/pdf_template.h"
#include "print/xls_template.h"
#include "forms/diagram.h"
#include "reportwriter/py_engine.h"
#include "tests/project/project_fixture.h"
#include "tests/reportwriter/db_provider_fixture.h"

namespace dialogs_top {
namespace {

using project::testing::Boxes;
using project::testing::BoxAnswer;
using reportwriter::tFFStr;
using reportwriter::tFSCol;

// The export log's side of a run.
class tRunLog : public cellui::tAbsExportProtocoler {
 public:
  std::string GetSourceName() override { return source; }
  void SetSourceName(std::string_view name) override { source = name; }
  core::tSObject* GetSource() override { return nullptr; }
  void SetSource(core::tSObject*) override {}
  void Lock() override {}
  void Unlock() override {}
  void SetExporter(cellui::tExport* target) override {
    exporter = target;
    template_target = dynamic_cast<tNoSoDummyExport*>(target) != nullptr;
  }
  cellui::tExport* GetExporter() override { return exporter; }
  bool StartExport() override {
    ++starts;
    return true;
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
  void ProtocolObjects(core::tSObject*) override {
    // The user breaks the run off while it lists its second record.
    if (++objects == break_at) core::Raise(core::EUserInterrupt());
  }
  void ProtocolObjectByKey(core::tSObject*, std::string_view, int32_t) override {}
  void CreateReportWindow() override {}
  bool NeedSaveFile() override { return keep; }

  bool keep = false, cancelled = false, template_target = false;
  int starts = 0, objects = 0, break_at = 0;
  cellui::tExport* exporter = nullptr;
  std::string source, report;
};
tRunLog* g_log = nullptr;
void GiveLog(core::tEventCall& call) {
  static_cast<cellui::tEvent_GetExportProtocoler*>(call.Data)->Result = g_log;
  call.Handled = true;
}

// Programs found and started, as the opener would start them: "bad" is not there.
class OpenerEnv : public platform::EnvWrapper {
 public:
  explicit OpenerEnv(platform::Env* target) : EnvWrapper(target) {}
  uint32_t FindProgram(std::string_view name, std::string* path) override {
    if (name == "bad") return 2;
    *path = "/bin/" + std::string(name);
    return 0;
  }
  uint32_t StartDetachedProcess(const platform::ProcessStart& start) override {
    started.push_back(start.argv);
    return start.argv[0] == "/bin/broken" ? 2 : 0;
  }
  std::vector<std::vector<std::string>> started;
};

std::string Text(const std::string& file) {
  std::string bytes;
  if (platform::ReadWholeFile(platform::GetEnv(), core::OsFileName(file), &bytes) != 0) return "<none>";
  return bytes;
}

// The files the text viewer was asked to show, with their text then (no window is made).
std::vector<std::pair<std::string, std::string>>& Viewed() {
  static std::vector<std::pair<std::string, std::string>> viewed;
  return viewed;
}
void RecordView(core::tEventCall& call) {
  auto* p = static_cast<dialogs::tEvent_CreateFileViewWin*>(call.Data);
  Viewed().emplace_back(p->FileName, Text(p->FileName));
  call.Handled = true;
}

class ReportLaunchTest : public reportwriter::testing::ZnRepTest {
 protected:
  void SetUp() override {
    ZnRepTest::SetUp();
    platform::GetEnv().GetCurrentDirectory(&cwd_);
    platform::GetEnv().SetCurrentDirectory(dir_.path());
    core::InstallAppEventHandler(cellui::kEvAppGetExportProtocoler, core::Proc2EventHandler(&GiveLog));
    core::InstallAppEventHandler(dialogs::kEvCreateFileViewWin, core::Proc2EventHandler(&RecordView));
    Viewed().clear();
    ReportRunSettings() = {};
    ResultOpeners() = {};
  }
  void TearDown() override {
    core::RemoveAppEventHandler(dialogs::kEvCreateFileViewWin, core::Proc2EventHandler(&RecordView));
    core::RemoveAppEventHandler(cellui::kEvAppGetExportProtocoler, core::Proc2EventHandler(&GiveLog));
    g_log = nullptr;
    SetTemplatePrepareHook(nullptr);
    platform::GetEnv().SetCurrentDirectory(cwd_);
    ZnRepTest::TearDown();
  }
  // TOPICS.RWF: a line per topic (its name) and per article (its code).
  std::string TopicsForm(uint16_t options = 0, const char* formula = nullptr) {
    core::Owned<tFSCol> form = TopicForm();
    form->Options = options;
    t_->Flags |= reportwriter::kNodeOuterLimit | reportwriter::kNodeOuterSort;
    tFFStr* topic = AddLine(*form);
    Value(topic, t_, "Имя", 8);
    if (formula != nullptr) OnRecord<reportwriter::tRFCalc>(topic, t_, 1)->Text = formula;
    Value(AddLine(*form), c_, "Код", 4);
    const std::string file = dir_ / "TOPICS.RWF";
    reportwriter::SaveRWF(*form, file, nullptr);
    expected_ = Run(*form);
    return file;
  }
  // A form of fixed lines.
  std::string LinesForm(const std::string& name, const std::vector<std::string>& lines) {
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    // As wide as the text (one byte a character), so that no blanks follow it.
    for (const std::string& text : lines) Str(AddLine(*form, reportwriter::kStrFormHeader), text, static_cast<uint8_t>(text.size()));
    const std::string file = dir_ / name;
    reportwriter::SaveRWF(*form, file, nullptr);
    return file;
  }
  // The form is kept byte for byte: the utility's tests run it from its desk menu.
  static void ExpectGoldenForm(const std::string& form, const std::string& name) {
    const std::string golden_form = std::string(VT_SOURCE_DIR) + "/tests/dialogs_top/golden/" + name;
    std::string form_bytes, golden_bytes;
    ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), form, &form_bytes), 0u);
    if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) platform::WriteWholeFile(platform::GetEnv(), golden_form, form_bytes);
    ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), golden_form, &golden_bytes), 0u);
    EXPECT_EQ(form_bytes, golden_bytes);
  }
  bool Exec(const std::string& form, bool& keep, std::string& result, cellui::tView* sender = nullptr,
            cellui::tExport* target = nullptr) {
    tDeskMenuChoice choice;
    choice.Item.Section = dialogs::kDmReportForm;
    choice.Command = sender != nullptr ? cmBrwDeskMenuChoice : cmDeskMenuChoice;
    choice.Sender = sender;
    return ExecRpForm(choice, form, target, keep, result, false);
  }
  static std::string Repeat(const std::string& text, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) all += text;
    return all;
  }

  std::string cwd_, expected_;
};

TEST_F(ReportLaunchTest, AKeptResultTakesEachRunAtItsEndUnlessItIsToStartAnew) {
  const std::string form = TopicsForm();
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    std::remove((dir_ / "TOPICS.RPT").c_str());
    ReportRunSettings().Overwrite = overwrite;
    for (int run = 0; run < 2; ++run) {
      bool keep = false;
      std::string result;
      ASSERT_TRUE(Exec(form, keep, result));
      EXPECT_TRUE(keep);
      EXPECT_EQ(core::OsFileName(result), dir_ / "TOPICS.RPT");
    }
    EXPECT_EQ(Text(dir_ / "TOPICS.RPT"), Repeat(expected_, overwrite ? 1 : 2));
  }
}

// Under the log: the report goes to it, the result is kept only when the log asks, and a
// run the user breaks off is logged as cancelled and leaves an earlier result as it was.
TEST_F(ReportLaunchTest, TheLogTakesTheReportAndABrokenOffRunLeavesTheEarlierResult) {
  const std::string form = TopicsForm();
  struct Case {
    bool keep;
    int break_at;
  } cases[] = {{true, 0}, {false, 0}, {true, 2}, {false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.keep << " " << c.break_at);
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), dir_ / "TOPICS.RPT", "earlier"), 0u);
    tRunLog log;
    log.keep = c.keep;
    log.break_at = c.break_at;
    g_log = &log;
    bool keep = !c.keep;
    std::string result;
    EXPECT_EQ(Exec(form, keep, result), c.break_at == 0);
    EXPECT_EQ(log.starts, 1);
    EXPECT_EQ(log.source, form);
    EXPECT_EQ(log.cancelled, c.break_at != 0);
    EXPECT_EQ(log.report, c.break_at == 0 ? expected_ : "");
    if (c.break_at != 0) {
      EXPECT_EQ(Text(dir_ / "TOPICS.RPT"), "earlier");
      EXPECT_TRUE(result.empty());
      continue;
    }
    EXPECT_EQ(keep, c.keep);
    EXPECT_EQ(Text(result), c.keep ? "earlier" + expected_ : expected_);
    if (!c.keep) {
      EXPECT_NE(core::OsFileName(result), dir_ / "TOPICS.RPT");
      EXPECT_EQ(Text(dir_ / "TOPICS.RPT"), "earlier");
      std::remove(core::OsFileName(result).c_str());
    }
  }
}

// Where the result is shown from: without a log the file (a temporary one goes with its
// viewer); under a log the kept file, else the log's stored copy and the file goes.
TEST_F(ReportLaunchTest, TheResultIsShownFromTheFileOrTheLog) {
  const std::string form = TopicsForm();
  struct Case {
    bool logged, keep, temporary;
    bool file_viewed;  // the text viewer got the result file
    bool file_stays;
  } cases[] = {
      {false, false, false, true, true},  // kept under the form's name
      {false, false, true, true, false},  // the report-form event's temporary file
      {true, true, false, true, true},
      {true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.logged << c.keep << c.temporary);
    std::remove((dir_ / "TOPICS.RPT").c_str());
    Viewed().clear();
    tRunLog log;
    log.keep = c.keep;
    g_log = c.logged ? &log : nullptr;
    tDeskMenuChoice choice;
    tRpFormRun run;
    run.Choice = &choice;
    run.Report = form;
    run.Temporary = c.temporary;
    ASSERT_TRUE(RunRpForm(run));
    ASSERT_EQ(Viewed().size(), c.file_viewed ? 1u : 0u);
    if (c.file_viewed) {
      EXPECT_EQ(Viewed()[0].first, run.Result);
      EXPECT_EQ(Viewed()[0].second, expected_);
    }
    EXPECT_EQ(Text(run.Result) != "<none>", c.file_stays);
    EXPECT_EQ(log.report, c.logged ? expected_ : "");
  }
}

// Damaged inputs get their messages and leave no temporary file behind.
TEST_F(ReportLaunchTest, DamagedInputsGetTheirMessages) {
  const std::string form = LinesForm("rep.rwf", {"|DOS:", "|SHEET:Заказы", "|0:TITLE:a"});
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), dir_ / "BAD.RWF", "no form at all"), 0u);
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), dir_ / "bad.xlsx", "PK no workbook"), 0u);
  // A damaged form: the reader's error.
  bool keep = false;
  std::string result, raised;
  try {
    Exec(dir_ / "BAD.RWF", keep, result);
  } catch (const std::exception& e) {
    raised = e.what();
  }
  EXPECT_FALSE(raised.empty());
  // A damaged template: the workbook's error.
  raised.clear();
  try {
    tDeskMenuChoice choice;
    hnd_ftTemplRep(choice, form, "bad.xlsx");
  } catch (const core::EError& e) {
    raised = e.what();
  }
  EXPECT_EQ(raised, core::Format(print::kMsgXlsxUnreadable, (dir_ / "bad.xlsx").c_str()));
  // A damaged diagram file: its message by code, nothing shown.
  const std::string id = forms::GetFileID();
  for (const std::string& bytes : {std::string("garbage"), id + "ELFR and then nothing"}) {
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), dir_ / "BAD.SDF", bytes), 0u);
    Boxes().clear();
    EXPECT_FALSE(RunDiagramFile(dir_ / "BAD.SDF", -1, nullptr, nullptr));
    EXPECT_EQ(Boxes(), std::vector<std::string>{DiagramMessage(bytes == "garbage" ? 4 : 2, dir_ / "BAD.SDF")});
  }
  std::vector<platform::DirEntry> left;
  platform::GetEnv().ListDirectory(core::OsFileName(core::GetTempDir()), &left);
  EXPECT_TRUE(left.empty());
}

// The name a report gives its result is one bare name in the result's folder (any other keeps
// the form's own name); an older file of that name is replaced in one step.
TEST_F(ReportLaunchTest, TheResultTakesTheBareNameTheReportSets) {
  struct Case {
    const char* name;
    const char* file;  // where the report is afterwards, in the folder
    bool refused;
  } cases[] = {
      {"NEW.TXT", "NEW.TXT", false},
      {"OLD.TXT", "OLD.TXT", false},
      {"../UP.TXT", "TOPICS.RPT", true},
      {"SUB/IN.TXT", "TOPICS.RPT", true},
      {"..", "TOPICS.RPT", true},
  };
  reportwriter::ScopedPythonFormulas python;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boxes().clear();
    for (const char* f : {"TOPICS.RPT", "NEW.TXT"}) std::remove((dir_ / f).c_str());
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), dir_ / "OLD.TXT", "old"), 0u);
    const std::string form = TopicsForm(0, (std::string("setresultname('") + c.name + "') and ''").c_str());
    ReportRunSettings().Overwrite = true;
    bool keep = false;
    std::string result;
    ASSERT_TRUE(Exec(form, keep, result));
    EXPECT_EQ(core::OsFileName(result), dir_ / c.file);
    EXPECT_EQ(Text(dir_ / c.file), expected_);
    EXPECT_TRUE(Boxes().empty());
    if (c.refused) {
      EXPECT_EQ(Text(dir_ / "OLD.TXT"), "old");
    }
  }
}

// From a browser: its table is the report's selection in the browser's order, or only the
// record it stands on when the form says so.
TEST_F(ReportLaunchTest, ABrowsersRecordsAndOrderGoToTheReport) {
  auto* b = new browsers::tZnBrowser(cellui::tRect{{1, 1}, {59, 9}}, nullptr, nullptr,
                                     db_->SubSchemaOpen("T")->GetNotVirtTable());
  b->AfterConstruction();
  core::Owned<cellui::tView> held(b);
  auto* table = dynamic_cast<dblayer::TTabSelect1*>(b->GetData());
  ASSERT_NE(table, nullptr);
  table->SetSortFieldByNum(2, true);  // by name, backwards
  table->Sort();
  b->GoToLine(2);  // Бета
  struct Case {
    uint16_t options;
    std::vector<std::string> lines;
  } cases[] = {
      {0, {"Гамма", "31", "32", "Бета", "21", "22", "Альфа", "11", "12"}},
      {reportwriter::kOptOneRecord, {"Бета", "21", "22"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::remove((dir_ / "TOPICS.RPT").c_str());
    const std::string form = TopicsForm(c.options);
    bool keep = false;
    std::string result;
    ASSERT_TRUE(Exec(form, keep, result, b));
    EXPECT_EQ(Lines(Text(result)), c.lines);
  }
}

// The template lists' errors, each before anything runs.
TEST_F(ReportLaunchTest, ABadTemplateListIsRefusedWithItsMessage) {
  const std::string form = LinesForm("REP.RWF", {"x"});
  for (const char* name : {"a.xlsx", "b.xlsx", "c.rtf"})
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), dir_ / name, "t"), 0u);
  struct Case {
    std::string list, message;
  } cases[] = {
      {"", kMsgNoTemplate},
      {"a.xlsx;", core::Format(kMsgNoTemplateAt, 1)},
      {"a.xlsx; ;b.xlsx", core::Format(kMsgNoTemplateAt, 1)},
      {"a.xlsx;c.rtf", core::Format(kMsgTemplateExtension, "c.rtf", ".XLSX")},
      {"a.xlsx;d.xlsx", core::Format(kMsgFileNotFound, (dir_ / "d.xlsx").c_str())},
  };
  tRunLog log;
  g_log = &log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::string raised;
    try {
      tDeskMenuChoice choice;
      hnd_ftTemplRep(choice, form, c.list);
    } catch (const core::EError& e) {
      raised = e.what();
    }
    EXPECT_EQ(raised, c.message);
  }
  EXPECT_EQ(log.starts, 0);
}

std::string g_xfdf;
bool g_fill_writes = true;
int32_t RecordingFiller(const std::string&, const std::string& output, const std::string& xfdf, uint8_t) {
  platform::ReadWholeFile(platform::GetEnv(), xfdf, &g_xfdf);
  if (g_fill_writes) platform::WriteWholeFile(platform::GetEnv(), output, "%PDF-1.4 filled");
  return 0;
}

// "rep.rwf - other.xlsx;orders.xlsx": one run fills both workbooks into one result, opened for
// editing; the data file goes.
TEST_F(ReportLaunchTest, ATemplateReportRunsTheFormOnceAndFillsEveryWorkbook) {
  for (const char* name : {"orders.xlsx", "other.xlsx"}) {
    std::string bytes;
    ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), std::string(VT_SOURCE_DIR) + "/tests/print/templates/" + name, &bytes), 0u);
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), dir_ / name, bytes), 0u);
  }
  const std::string form =
      LinesForm("rep.rwf", {"|DOS:", "|SHEET:Заказы", "|0:TITLE:a", "|SHEET:Прочее", "|0:TITLE:b"});
  ExpectGoldenForm(form, "rep.rwf");
  tRunLog log;
  g_log = &log;
  OpenerEnv env(&platform::GetEnv());
  platform::ScopedEnv scoped(&env);
  SetTemplatePrepareHook(&BDImportPrepare);
  tDeskMenuChoice choice;
  hnd_ftTemplRep(choice, form, "other.xlsx;orders.xlsx");
  EXPECT_EQ(log.starts, 1);
  EXPECT_TRUE(log.template_target);
  ASSERT_EQ(env.started.size(), 1u);
  EXPECT_EQ(env.started[0], (std::vector<std::string>{"/bin/xdg-open", dir_ / "rep.XLSX"}));
  print::tOoxmlSpreadsheet app;
  auto book = app.OpenWorkbook(dir_ / "rep.XLSX");
  ASSERT_EQ(book->SheetCount(), 2u);
  EXPECT_EQ(book->Sheet(0).Name(), "Заказы");
  EXPECT_EQ(book->Sheet(1).Name(), "Прочее");
  // Nothing of the run is left in the temporary folder.
  std::vector<platform::DirEntry> left;
  platform::GetEnv().ListDirectory(core::OsFileName(core::GetTempDir()), &left);
  EXPECT_TRUE(left.empty());
}

// A PDF template: the XFDF holds the report's lines in UTF-8 and the template's name escaped;
// a fill that makes nothing is reported; the result opens with "open".
TEST_F(ReportLaunchTest, APdfTemplateGetsTheReportAsXfdf) {
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), dir_ / "t&a.pdf", "%PDF"), 0u);
  const std::string form = LinesForm("t.rwf", {"<field name='TITLE'><value>Темы и статьи</value></field>"});
  ExpectGoldenForm(form, "t.rwf");
  print::tScopedPdfFiller filler(&RecordingFiller);
  OpenerEnv env(&platform::GetEnv());
  platform::ScopedEnv scoped(&env);
  tDeskMenuChoice choice;
  g_fill_writes = true;
  hnd_ftTemplRep(choice, form, "t&a.pdf");
  if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) {
    std::string text = g_xfdf;
    text.replace(text.find(dir_.path()), dir_.path().size(), "@DIR@");
    platform::WriteWholeFile(platform::GetEnv(), std::string(VT_SOURCE_DIR) + "/tests/dialogs_top/golden/template.xfdf", text);
  }
  std::string golden;
  ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), std::string(VT_SOURCE_DIR) + "/tests/dialogs_top/golden/template.xfdf", &golden), 0u);
  const std::string dir_mark = "@DIR@";
  golden.replace(golden.find(dir_mark), dir_mark.size(), dir_.path());
  EXPECT_EQ(g_xfdf, golden);
  ASSERT_EQ(env.started.size(), 1u);
  EXPECT_EQ(env.started[0], (std::vector<std::string>{"/bin/xdg-open", dir_ / "t.PDF"}));
  // No result: its message, nothing opened.
  std::remove((dir_ / "t.PDF").c_str());
  g_fill_writes = false;
  std::string raised;
  try {
    hnd_ftTemplRep(choice, form, "t&a.pdf");
  } catch (const core::EError& e) {
    raised = e.what();
  }
  g_fill_writes = true;
  EXPECT_EQ(raised, core::Format(print::kMsgPdfNoResult, "t.PDF"));
  EXPECT_EQ(env.started.size(), 1u);
}

// The opener gets the absolute path as its one argument; "edit" falls back to "open"; a
// failure of the last raises, and a template report puts its viewer text before it.
TEST_F(ReportLaunchTest, TheResultOpenerGetsTheAbsolutePath) {
  OpenerEnv env(&platform::GetEnv());
  platform::ScopedEnv scoped(&env);
  struct Case {
    const char* open;
    const char* edit;
    int verb;
    std::vector<std::string> programs;  // started, in order
    bool raises;
  } cases[] = {
      {"view", "editor", kVerbOpen, {"/bin/view"}, false},
      {"view", "editor", kVerbEdit, {"/bin/editor"}, false},
      {"view", "bad", kVerbEdit, {"/bin/view"}, false},
      {"view", "broken", kVerbEdit, {"/bin/broken", "/bin/view"}, false},
      {"broken", "bad", kVerbEdit, {"/bin/broken"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.open << " " << c.edit << " " << c.verb);
    env.started.clear();
    ResultOpeners().Open = c.open;
    ResultOpeners().Edit = c.edit;
    bool raised = false;
    try {
      ShowResult("R.RTF", c.verb);
    } catch (const core::EError&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises);
    std::vector<std::string> programs;
    for (const auto& argv : env.started) {
      ASSERT_EQ(argv.size(), 2u);
      EXPECT_EQ(argv[1], dir_ / "R.RTF");
      programs.push_back(argv[0]);
    }
    EXPECT_EQ(programs, c.programs);
  }
  // A template report's result that cannot be shown.
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), dir_ / "t.pdf", "%PDF"), 0u);
  const std::string form = LinesForm("t.rwf", {"<field name='A'><value>1</value></field>"});
  print::tScopedPdfFiller filler(&RecordingFiller);
  ResultOpeners().Open = "broken";
  std::string raised;
  try {
    tDeskMenuChoice choice;
    hnd_ftTemplRep(choice, form, "t.pdf");
  } catch (const core::EError& e) {
    raised = e.what();
  }
  EXPECT_EQ(raised.rfind(kMsgShowPdfFailed, 0), 0u) << raised;
}

bool g_refuse = false;
bool g_throw = false;
bool Prepare(core::tSObject*, cellui::tExport*) {
  if (g_throw) core::Raise(core::EError("x"));
  return !g_refuse;
}

// The template target's success flag: set on entry, kept on success, cleared when the hook
// refuses or raises; the standard hook refuses only without a source or a target.
TEST_F(ReportLaunchTest, TheTemplateTargetAsksItsHook) {
  struct Case {
    bool hooked, refuse, raise;
    bool prepared;
  } cases[] = {{false, false, false, true}, {true, false, false, true}, {true, true, false, false}, {true, false, true, false}};
  core::tSObject source;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hooked << c.refuse << c.raise);
    SetTemplatePrepareHook(c.hooked ? &Prepare : nullptr);
    g_refuse = c.refuse;
    g_throw = c.raise;
    tNoSoDummyExport target;
    EXPECT_EQ(target.ExportType, 7);
    bool prepared = false;
    try {
      prepared = target.DoPrepareForImport(&source, nullptr);
    } catch (const core::EError&) {
    }
    EXPECT_EQ(prepared, c.prepared);
    EXPECT_EQ(target.Completed, c.prepared ? 1 : 0);
  }
  g_throw = g_refuse = false;
  tNoSoDummyExport target;
  EXPECT_FALSE(BDImportPrepare(nullptr, &target));
  EXPECT_FALSE(BDImportPrepare(&source, nullptr));
  EXPECT_TRUE(BDImportPrepare(&source, &target));
}

// The report writer's window: a form another holds is offered for viewing; no window, its
// message.
TEST_F(ReportLaunchTest, AFormHeldElsewhereOpensForViewingWhenTheUserAgrees) {
  const std::string form = TopicsForm();
  std::vector<std::pair<std::string, bool>> opened;
  bool make = false;
  SetReportWriterOpener([&](const std::string& file, bool read_only) -> cellui::tWindow* {
    opened.emplace_back(file, read_only);
    return make ? new cellui::tWindow(cellui::tRect{{0, 0}, {20, 5}}, "w", 0) : nullptr;
  });
  OpenReportWriterFile(form);
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, bool>>{{form, false}}));
  EXPECT_EQ(Boxes(), std::vector<std::string>{reportwriter::kMsgBadFormFile});
  // Held for writing by another open: the question; No opens nothing, Yes for viewing.
  const platform::FileHandle h = core::SFileOpen(form, core::kOpenReadWriteExclusive);
  ASSERT_NE(h, platform::kInvalidHandle);
  for (const uint16_t answer : {cellui::cmNo, cellui::cmYes}) {
    opened.clear();
    Boxes().clear();
    BoxAnswer() = answer;
    OpenReportWriterFile(form);
    EXPECT_EQ(Boxes().front(), core::Format(reportwriter::kAskViewOnly, form.c_str()));
    EXPECT_EQ(opened.size(), answer == cellui::cmYes ? 1u : 0u);
    if (!opened.empty()) {
      EXPECT_TRUE(opened[0].second);
    }
  }
  core::FileClose(h);
  SetReportWriterOpener(nullptr);
}

TEST_F(ReportLaunchTest, WithoutAnotherOpenerTheFormOpensInTheReportWritersEditor) {
  const std::string form = TopicsForm();
  // A desktop on a screen in memory for the window.
  cellui::InitViews();
  cellui::InitApplicationUnit();
  auto screen = std::make_unique<cellui::tCellWindow>(std::make_unique<cellui::tHeadlessDevice>(80, 25));
  cellui::InitConsole();
  auto* app = new cellui::TApplication();
  app->Init();
  struct tEnd {
    cellui::TApplication* app;
    std::unique_ptr<cellui::tCellWindow>& screen;
    ~tEnd() {
      cellui::DestroyView(app);
      cellui::DoneConsole();
      screen.reset();
      cellui::DoneApplicationUnit();
      cellui::DoneViews();
    }
  } end{app, screen};
  SetReportWriterOpener(nullptr);
  OpenReportWriterFile(form);
  EXPECT_TRUE(Boxes().empty());
  cellui::tView* editor_window = nullptr;
  for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView())
    if (reportwriter::ReportWriterOf(v) != nullptr) editor_window = v;
  ASSERT_NE(editor_window, nullptr);
  EXPECT_FALSE(reportwriter::ReportWriterOf(editor_window)->ReadOnly);
  cellui::DestroyView(editor_window);
}

}  // namespace
}  // namespace dialogs_top
