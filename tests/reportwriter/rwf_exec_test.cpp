// The executor over rows in memory: the rounds of the node tree, field values, line forming
// and pages, checked on the markup the run writes.
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>

#include "core/progress.h"
#include "tests/reportwriter/rwf_exec_fixture.h"

namespace reportwriter::testing {
namespace {

// VT_SOURCE_DIR is joined to the path by literal concatenation, so it has to be a string literal;
// only the name is added at run time.
std::string GoldenPath(const char* name) { return std::string(VT_SOURCE_DIR "/tests/reportwriter/golden/") + name; }

// Read in binary so that CR LF and OEM bytes arrive unchanged. A file that cannot be opened gives
// an empty string, so a missing golden file shows up as a failed comparison.
std::string FileText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The stream is a temporary: it is flushed and closed at the end of the statement, so the file can
// be read back right after the call. An existing file is replaced.
void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

// The text's lines without their CR LF; a last piece without one is a line too.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // The step of two passes over the CR LF found. "a\r\n\r\nb" gives "a", "" and "b", so blank
  // printed lines keep their place and the indexes used by the tests stay right.
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) lines.push_back(text.substr(at, end - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

// The lines of the body of a one-page run: the page separator at the end left out.
std::vector<std::string> BodyLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  // Only a last line that is exactly the separator is dropped. A separator followed by a page
  // number, or one in the middle of the text, stays and makes the comparison fail, so an
  // unexpected page break is noticed.
  if (!lines.empty() && lines.back() == "#FFD#") lines.pop_back();
  return lines;
}

// Takes off the padding on the right only; leading spaces stay, since the tests check the column a
// text begins in.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Compares three byte images with the golden files: the saved form, its rows as UTF-8 JSON, and
// the printed text. The checks on single lines that follow do not depend on the golden files, so
// they still hold a run to the expected layout when those files are being rewritten.
TEST_F(RwfExecTest, TheThreeNodeFormGivesTheGoldenReport) {
  core::Owned<tFSCol> form = GoldenForm();
  const std::string json = core::OemToUtf8(ThreeByTwo());
  const std::string text = Run(*form, ThreeByTwo());
  // The form and its rows are the golden files rwftool runs too.
  const std::string image = FormFileImage(*form);
  // With the variable set, the files are written first and then read back by the comparisons
  // below, which therefore tell nothing in that run. Only the line checks further down can still
  // fail.
  if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) {
    WriteFile(GoldenPath("run_form.rwf"), image);
    WriteFile(GoldenPath("run_nodes.json"), json + "\n");
    WriteFile(GoldenPath("run_form.rpt"), text);
  }
  EXPECT_EQ(image, FileText(GoldenPath("run_form.rwf")));
  EXPECT_EQ(json + "\n", FileText(GoldenPath("run_nodes.json")));
  EXPECT_EQ(text, FileText(GoldenPath("run_form.rpt")));

  // Split with Lines and not BodyLines, because the page separators are themselves under test
  // here.
  const std::vector<std::string> lines = Lines(text);
  // Page 1: two header lines, the body up to line 17, the footer from line 18.
  ASSERT_GE(lines.size(), 20u);
  EXPECT_EQ(Trimmed(lines[0]), "Отчет по отделам");
  EXPECT_EQ(lines[17], std::string(80, '-'));
  EXPECT_EQ(Trimmed(lines[18]), "1");
  // Page 2 begins after the separator with its number ending at column 70.
  ASSERT_EQ(lines[19].substr(0, 5), "#FFD#");
  // The separator and the number of the new page share one line, so the five characters of "#FFD#"
  // come off before columns are counted.
  const std::string number_line = lines[19].substr(5);
  // 58 spaces and the 12 characters of "Страница   2" make 70. The size check holds only with one
  // byte to a character, which is how the report's text is kept.
  EXPECT_EQ(number_line, std::string(58, ' ') + "Страница   2");
  EXPECT_EQ(number_line.size(), 70u);
  EXPECT_EQ(Trimmed(lines[20]), "N   Отдел / лицо");
  // Every number with ".", the bold name and the font put back before the average.
  EXPECT_NE(text.find("1   #EMP#Склад                         #CEM#11.50"), std::string::npos) << text;
  // Three departments of two persons each.
  EXPECT_NE(text.find("Всего лиц:6"), std::string::npos);
  EXPECT_EQ(lines.back(), "#FFD#");
  // Кузнецов's note runs on over the page break.
  EXPECT_EQ(lines[16].substr(0, 12), "    Кузнецов");
  // Index 19 is the separator with the page number and index 20 the repeated header, so 21 is the
  // first body line of page 2. The 34 spaces keep the rest of the note under its own column, with
  // the other columns blank.
  EXPECT_EQ(Trimmed(lines[21]), std::string(34, ' ') + "о сотруднике отдела,");
}

// With no node but the root there is nothing to scan, so the empty object "{}" is enough for rows.
// Both fields hang on the root's record and are padded to their width of 5.
TEST_F(RwfExecTest, ARootOnlyFormPrintsItsLinesOnce) {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  tFDItem* root = form->Nodes()->Node(0);
  Str(AddLine(*form), "Раз", 5, root);
  Str(AddLine(*form), "Два", 5, root);
  EXPECT_EQ(BodyLines(Run(*form, "{}")), (std::vector<std::string>{"Раз  ", "Два  "}));
  EXPECT_EQ(provider_->Counts().at("root").Builds, 1);
}

// Rows give a logical field as true and false: the distinct values are counted as the record
// holds them, 1 and 0.
TEST_F(RwfExecTest, ADistinctCountOfALogicalFieldTellsTrueFromFalse) {
  // The total takes its values from P but its group is the root, so one count covers the whole
  // run, and it stands in the form footer, which puts it on the last line.
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  tFDItem* root = form->Nodes()->Node(0);
  tFDItem* p = AddNode(root, requests::testing::Path1(pcmds_), kLinkAlternative);
  p->Name = "P";
  Value(AddLine(*form), p, "Код", 2);
  auto* distinct = Add<tRFGroupTotal>(AddLine(*form, kStrFormFooter), "Разных");
  distinct->Width = 4;
  distinct->SetSrcNode(p);
  distinct->SetGrpNode(root);
  distinct->DBField = "Спецсимвол";
  distinct->TotalKind = kTotDistinct;
  struct Case {
    const char* rows;
    const char* count;
  };
  // true, false, true is held as 1, 0, 1 and gives 2 distinct values. The second case has only
  // false: the answer 1 shows that a zero counts as a value and is not passed over as a blank.
  for (const Case& c : {Case{R"({"P": [{"Код": 1, "Спецсимвол": true}, {"Код": 2, "Спецсимвол": false},
                                      {"Код": 3, "Спецсимвол": true}]})", "2"},
                        Case{R"({"P": [{"Код": 1, "Спецсимвол": false}, {"Код": 2, "Спецсимвол": false}]})", "1"}}) {
    const std::vector<std::string> lines = BodyLines(Run(*form, c.rows));
    ASSERT_FALSE(lines.empty()) << c.rows;
    EXPECT_EQ(Trimmed(lines.back()), c.count) << c.rows;
  }
}

// The star is tied to C through kManOnSetChange, so it needs to know that a set was built but none
// of its records. The counters show the cost: three builds, one for each department, and no scan.
TEST_F(RwfExecTest, ANodeUsedOnlyForItsSetIsBuiltPerParentRecordAndNeverScanned) {
  core::Owned<tFSCol> form = TwoLevelForm();
  tFFStr* line = AddLine(*form);
  Value(line, t_, "Название", 12);
  auto* set = Add<tRFStr>(line, "");
  set->Text = "*";
  set->SetManNode(c_);
  set->ManKind = kManOnSetChange;
  const std::vector<std::string> lines = BodyLines(Run(*form, ThreeByTwo()));
  // The name fills its 12 columns and the star follows in column 13.
  EXPECT_EQ(lines, (std::vector<std::string>{"Склад       *", "Бухгалтерия *", "Охрана      *"}));
  EXPECT_EQ(provider_->Counts().at("C").Builds, 3);
  EXPECT_EQ(provider_->Counts().at("C").Scans, 0);
}

// The scan of a leaf node ends early when its first record leaves no field waiting to be printed.
// The condition on the only field of C switches between the two ways, and the provider's scan
// counter tells them apart.
TEST_F(RwfExecTest, ALeafWhoseRecordLeavesNothingPendingEndsItsScan) {
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    core::Owned<tFSCol> form = TwoLevelForm();
    Value(AddLine(*form), t_, "Название", 12);
    tRFValue* person = Value(AddLine(*form), c_, "Фамилия", 10);
    person->Condition = "shown";
    // The flag is copied into the formula, and the entry is set anew on each pass, so the
    // condition gives 1 in the first pass and 0 in the second.
    engine_->formulas["shown"] = [shown](tRWFExec&) { return StubEngine::Number(shown ? 1 : 0); };
    const std::vector<std::string> lines = BodyLines(Run(*form, ThreeByTwo()));
    // Shown: every person, the scan ending when the provider has none left (3 per department).
    EXPECT_EQ(lines.size(), shown ? 9u : 3u);
    // Shown, a department costs two scans that find a person and a third that finds none, so 9 in
    // all. Hidden, the first scan already settles the matter, so 3.
    EXPECT_EQ(provider_->Counts().at("C").Scans, shown ? 9 : 3);
  }
}

// A run hangs its state on the form's own objects through DataState. The form lives longer than
// the run, so a pointer left behind would lead to the state of a finished run and disturb the next
// one.
TEST_F(RwfExecTest, AFormOutlivingItsRunKeepsNoStateOfIt) {
  core::Owned<tFSCol> form = TwoLevelForm();
  tRFValue* name = Value(AddLine(*form), t_, "Название", 12);
  Run(*form, ThreeByTwo());
  EXPECT_EQ(name->DataState, nullptr);
  EXPECT_EQ(form->Line(0)->DataState, nullptr);
  EXPECT_EQ(t_->DataState, nullptr);
  // And it runs again the same.
  EXPECT_EQ(BodyLines(Run(*form, ThreeByTwo())).size(), 3u);
}

// The number is taken from C and starts over whenever the parent moves to its next record: 1, 2
// for each of the three departments, not 1 to 6.
TEST_F(RwfExecTest, RecordNumbersCountPerParentRecord) {
  core::Owned<tFSCol> form = TwoLevelForm();
  auto* number = OnRecord<tRFNumber>(AddLine(*form), c_, 3);
  number->SetSrcNode(c_);
  const std::vector<std::string> lines = BodyLines(Run(*form, ThreeByTwo()));
  EXPECT_EQ(lines, (std::vector<std::string>{"1  ", "2  ", "1  ", "2  ", "1  ", "2  "}));
}

// The mark is worked out by PrepareExec, so the form is only prepared and no report is written.
// T's request compares a field with the parameter "Отдел"; T must be marked exactly when that
// parameter carries kSpecChanging.
TEST_F(RwfExecTest, ANodeWhoseRequestAsksForAChangingParameterIsMarked) {
  for (const bool changing : {false, true}) {
    SCOPED_TRACE(changing);
    core::Owned<tFSCol> form = TwoLevelForm();
    dblayer::tMemRecord* params = form->Nodes()->Params();
    params->AddField(dblayer::ftLongInt, 4, "Отдел");
    // The parameter fields are declared before the record is allocated; the field index is looked
    // up by name afterwards.
    params->AllocateRecord();
    const int p = params->FieldFromName("Отдел");
    // The bit is added to what the field already has, so its other specifics are kept.
    if (changing) params->SetSpecific(p, params->FieldSpecific(p) | kSpecChanging);
    auto* request = new requests::tRootReq(dept_, requests::kOpAnd);
    request->InsertBefore(new requests::tLimitReq(requests::kOpEqual, 1, new requests::tGParamLimit(0, "Отдел")), nullptr);
    t_->SetRequest(request);
    c_->Flags |= kNodeChangingParam;  // a stale mark goes
    Value(AddLine(*form), t_, "Название", 12);
    core::Owned<tRWFExec> exec(CreateRWFExec());
    WithoutProvider(*exec);
    exec->SetForm(form.get(), false);
    exec->PrepareExec();
    // Compared with zero first, so that the masked bit becomes a plain bool that can be set
    // against the expected one.
    EXPECT_EQ((t_->Flags & kNodeChangingParam) != 0, changing);
    EXPECT_EQ(c_->Flags & kNodeChangingParam, 0);
  }
}

// An export logger that keeps the names of the records it is handed.
class tListLogger : public cellui::tAbsExportProtocoler {
 public:
  std::string GetSourceName() override { return {}; }
  void SetSourceName(std::string_view) override {}
  core::tSObject* GetSource() override { return nullptr; }
  void SetSource(core::tSObject*) override {}
  void Lock() override {}
  void Unlock() override {}
  void SetExporter(cellui::tExport*) override {}
  cellui::tExport* GetExporter() override { return nullptr; }
  bool StartExport() override { return true; }
  bool OpenExport(int32_t) override { return false; }
  bool FinishExport() override { return true; }
  bool FinishExportData(core::tStream*) override { return true; }
  bool FinishExportFile(std::string_view) override { return true; }
  void CancelExport() override {}
  // An object that is not a tIARecord is logged as "?" and not skipped, so an unexpected object
  // spoils the compared list where it would otherwise go unseen.
  void ProtocolObjects(core::tSObject* object) override {
    auto* record = dynamic_cast<dblayer::tIARecord*>(object);
    logged.push_back(record != nullptr ? record->GetAsString("Название") : "?");
  }
  void ProtocolObjectByKey(core::tSObject*, std::string_view, int32_t) override {}
  void CreateReportWindow() override {}
  bool NeedSaveFile() override { return false; }
  std::vector<std::string> logged;
};

// The form has fields on both levels, so both nodes are really scanned. Only the records of T may
// reach the logger, in the order of the rows.
TEST_F(RwfExecTest, TheRecordProtocolLogsTheRecordsOfTheTopNodes) {
  core::Owned<tFSCol> form = TwoLevelForm();
  Value(AddLine(*form), t_, "Название", 12);
  Value(AddLine(*form), c_, "Фамилия", 10);
  core::Owned<tRWFExec> exec(CreateRWFExec());
  core::Owned<tListLogger> logger(new tListLogger());
  // The protocol comes after the provider, as a launcher adds it to a made executor.
  core::Owned<tMemoryDataProvider> provider(new tMemoryDataProvider(ParseJsonRows(core::OemToUtf8(ThreeByTwo()))));
  provider->Attach(exec.get());
  new tFDRecProtocol(exec.get(), logger.get());  // goes with the executor
  exec->SetForm(form.get(), false);
  core::tRamStream out(1, 4096);
  exec->SetResult(&out);
  exec->ExecuteOnce();
  // The departments hang below the root; the persons below a department are not logged.
  EXPECT_EQ(logger->logged, (std::vector<std::string>{"Склад", "Бухгалтерия", "Охрана"}));
}

// T carries kNodeOuterLimit and C does not. The handlers note which restricting set is current
// while each node prepares its data: T must see the set given to the filter, C none.
TEST_F(RwfExecTest, TheOutsideSetRestrictsTheNodesThatTakeIt) {
  core::Owned<tFSCol> form = TwoLevelForm();
  t_->Flags |= kNodeOuterLimit;
  Value(AddLine(*form), t_, "Название", 12);
  Value(AddLine(*form), c_, "Фамилия", 10);
  core::Owned<tRWFExec> exec(CreateRWFExec());
  // The provider's side: the outside set it finds while each node prepares.
  static std::map<std::string, dblayer::tSAB*> seen;
  // The handlers capture nothing, so their findings go through a static. It outlives the test body
  // and has to be emptied in case the test is repeated in one process.
  seen.clear();
  // Two steps: when the state of a node is created, a handler is put on that state, and this
  // second one fires when the node's data is about to be built.
  core::InstallEventHandler(exec.get(), kEvNodeStateCreated, core::Proc2EventHandler([](core::tEventCall& call) {
    core::InstallEventHandler(static_cast<tFDItemDS*>(call.Data), kEvBuildDataPrepare,
                              core::Proc2EventHandler([](core::tEventCall& prepare) {
                                // SetRestrictingSAB hands back the set it replaces, so the current
                                // one is read by putting in nullptr. The next line must restore it
                                // at once, or the node would be prepared without its restriction.
                                dblayer::tSAB* current = dblayer::SetRestrictingSAB(nullptr);
                                dblayer::SetRestrictingSAB(current);
                                seen[static_cast<tFDItemDS*>(prepare.Data)->Node->Name] = current;
                              }));
    call.Handled = true;  // no database provider behind it
  }));
  auto* set = new dblayer::tSAB();
  new tExternalSetFilter(set, exec.get(), true);  // both go with the executor
  exec->SetForm(form.get(), false);
  exec->PrepareExec();
  // at() throws when no entry was made, so a node that was not prepared at all fails here and is
  // not mistaken for one without a set.
  EXPECT_EQ(seen.at("T"), set);
  EXPECT_EQ(seen.at("C"), nullptr);
  EXPECT_EQ(dblayer::SetRestrictingSAB(nullptr), nullptr);  // put back after each
}

// Field values --------------------------------------------------------------------------------

// A sum of a whole-number field over rows in memory past 32 bits either way; within them it
// prints as it did, its decimals unused.
TEST_F(RwfExecTest, ASumOfWholeNumbersOverRowsInMemoryPassesThirtyTwoBits) {
  // КодЛица is printed by a body line and summed in the form footer. The total's group is the
  // root, so it covers all the rows and stands on the last line.
  core::Owned<tFSCol> form = TwoLevelForm();
  Value(AddLine(*form), c_, "КодЛица", 12);
  auto* sum = Add<tRFGroupTotal>(AddLine(*form, kStrFormFooter), "Сумма");
  sum->Width = 14;
  sum->SetSrcNode(c_);
  sum->SetGrpNode(form->Nodes()->Node(0));
  sum->DBField = "КодЛица";
  sum->TotalKind = kTotSum;
  // Two decimals are asked for, yet the expected texts have no point: a sum of a whole-number
  // field ignores them.
  sum->Decimals = 2;
  struct Case {
    const char* codes;
    const char* text;
  };
  // 2147483647 + 2147483647 + 2 is 4294967296, exactly 2 to the power 32, which would come out as
  // 0 if kept in 32 bits. The second case passes the range downwards. In the third both values are
  // near the limit but the sum, 123, is small.
  for (const Case& c : {Case{"2147483647, 2147483647, 2", "4294967296"}, Case{"-2147483647, -2147483647, -2147483647", "-6442450941"},
                        Case{"2000000000, -1999999877", "123"}}) {
    SCOPED_TRACE(c.codes);
    std::string rows = R"({"T": [{"КодОтдела": 1, "C": [)";
    std::string codes = c.codes;
    for (size_t at = 0; at < codes.size();) {
      // find gives npos after the last code, and min turns that into the end of the text. For
      // "2000000000, -1999999877" the pieces are 0 to 10 and 12 to the end.
      const size_t end = std::min(codes.find(',', at), codes.size());
      rows += std::string(at == 0 ? "" : ", ") + R"({"КодЛица": )" + codes.substr(at, end - at) + "}";
      // Two characters are stepped over, the comma and the space after it, so the codes in a case
      // have to be separated by exactly these.
      at = end == codes.size() ? end : end + 2;
    }
    rows += "]}]}";
    const std::vector<std::string> lines = BodyLines(Run(*form, rows));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Trimmed(lines.back()), c.text);
  }
}

// The least and greatest date or time of a group over rows in memory: a row without the value
// takes no part; a group whose rows all lack it prints blank.
TEST_F(RwfExecTest, TheLeastAndGreatestDateOrTimeOfAGroupAreThoseOfItsRows) {
  dblayer::TSubSchema* seans = db_->Schema()->FindSubSchemaAddr("SEANS");
  dblayer::TSubSchema* details = db_->Schema()->FindSubSchemaAddr("DETAILS");
  struct Case {
    dblayer::TSubSchema* parent;  // over its first field
    dblayer::TSubSchema* child;
    int link;  // the child's field of the parent's first field
    const char* key;
    const char* field;
    uint8_t width;
    const char* rows;
    // In the first group the days are out of step with the years: compared as text, "28.02.1970"
    // would be the greatest, while the right answer is 15/06/1985. In the time case the plain
    // number 3600 is taken as seconds and prints as 01:00:00.
    std::vector<std::string> lines;
  } cases[] = {
      {dept_, pers_, 3, "КодОтдела", "ДатаРожд", 10, R"({"T": [
          {"КодОтдела": 1, "C": [{"ДатаРожд": "15.06.1985"}, {"ДатаРожд": "01.02.1970"}, {"ДатаРожд": "28.02.1970"}]},
          {"КодОтдела": 2, "C": [{"КодЛица": 21}, {"ДатаРожд": "09.09.1969"}, {"ДатаРожд": null}]},
          {"КодОтдела": 3, "C": [{"КодЛица": 31}]}]})",
       {"1 01/02/1970 15/06/1985", "2 09/09/1969 09/09/1969", "3"}},
      {seans, details, 1, "КодСеанса", "ВремяРабот", 8, R"({"T": [
          {"КодСеанса": 1, "C": [{"ВремяРабот": "09:30:00"}, {"ВремяРабот": "08:15:30"}, {"ВремяРабот": "17:00:00"}]},
          {"КодСеанса": 2, "C": [{"КодСеанса": 2}, {"ВремяРабот": 3600}]}]})",
       {"1 08:15:30 17:00:00", "2 01:00:00 01:00:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    // The node names have to be T and C, since the rows are found under these keys. The fixture's
    // own t_ and c_ are pointed at the new nodes.
    t_ = AddNode(form->Nodes()->Node(0), requests::testing::Path1(c.parent), kLinkAlternative);
    t_->Name = "T";
    c_ = AddNode(t_, requests::testing::Path2(c.parent, 1, c.child, c.link), kLinkEqual);
    c_->Name = "C";
    tFFStr* line = AddLine(*form);
    Value(line, t_, c.key, 1);
    // Adds a one-column gap and a total, first for the least and then for the greatest, giving "1
    // 01/02/1970 15/06/1985" with a key of width 1.
    for (uint8_t kind : {kTotMin, kTotMax}) {
      Str(line, "", 1, t_);
      auto* total = OnRecord<tRFGroupTotal>(line, t_, c.width);
      total->SetSrcNode(c_);
      total->SetGrpNode(t_);
      total->DBField = c.field;
      total->TotalKind = kind;
    }
    std::vector<std::string> lines = BodyLines(Run(*form, c.rows));
    // A group without values leaves both totals blank, so its line ends in padding; trimmed, the
    // third department is just "3".
    for (std::string& l : lines) l = Trimmed(l);
    EXPECT_EQ(lines, c.lines);
  }
}

// The field is 6 wide with two decimals. Zero prints as six blanks, and the line itself is still
// printed; with flag 0x8 it prints as "0.00". A value other than zero does not need the flag.
TEST_F(RwfExecTest, AFormulaGivingZeroPrintsNothingUnlessZeroIsShown) {
  struct Case {
    long double value;
    uint32_t flags;
    std::string want;
  } cases[] = {
      {0, 0, "      "},
      {0, 0x8, "0.00  "},
      {2.5, 0, "2.50  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    auto* calc = OnRecord<tRFCalc>(AddLine(*form), form->Nodes()->Node(0), 6);
    calc->Text = "value";
    calc->Decimals = 2;
    calc->PrintFlags = c.flags;
    // The case is captured by reference, which is enough because the formula is called only by the
    // run on the next line.
    engine_->formulas["value"] = [&c](tRWFExec&) { return StubEngine::Number(c.value); };
    EXPECT_EQ(BodyLines(Run(*form, "{}")), std::vector<std::string>{c.want});
  }
}

// The same 300 characters in a field of 40 are printed two ways: with kPfNoCutBottom they run on
// over as many lines as needed, with kPfOverflowMark they stay on one line whose last column tells
// that something was left out.
TEST_F(RwfExecTest, ALongValueIsPrintedInPiecesOrCutWithTheOverflowMark) {
  std::string words;
  while (words.size() < 300) words += "слово" + std::to_string(words.size() % 7) + " ";
  // A word with its digit and space is 7 characters, so 43 of them make 301 and the cut to 300
  // takes off only the last space.
  words.resize(300);
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole);
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    tRFStr* f = Str(AddLine(*form), words, 40, form->Nodes()->Node(0));
    f->WordWrap = 1;
    f->PrintFlags = whole ? kPfNoCutBottom : kPfOverflowMark;
    const std::vector<std::string> lines = BodyLines(Run(*form, "{}"));
    if (whole) {
      // The memo converter's pieces, each on its own printed line, the words kept whole.
      std::string rest = words;
      // The pointer walks through the buffer of rest, moved on by MemoToStr with each piece, so
      // rest must stay unchanged until the loop ends.
      const char* p = rest.c_str();
      std::vector<std::string> want;
      while (p != nullptr && *p != 0) {
        std::string piece = dblayer::MemoToStr(p, 40, kPfNoCutBottom);
        // A short piece is padded to the field's 40 columns as the printed line is. The min keeps
        // the unsigned subtraction from wrapping round if a piece were longer.
        want.push_back(piece + std::string(40 - std::min<size_t>(40, piece.size()), ' '));
      }
      // 300 characters at 40 to a line need at least 8 lines, and breaking only between words can
      // only add to that. This keeps the comparison below from passing on two short lists.
      EXPECT_GE(lines.size(), 8u);
      EXPECT_EQ(lines, want);
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].size(), 40u);
      // The mark takes the last of the 40 columns and is not added after them, so the line keeps
      // its width.
      EXPECT_EQ(lines[0].back(), '\x10');
    }
  }
}

// The value is 12000 words of 7 characters, 84000 bytes. It is put together again from the printed
// lines and compared as a whole, so a piece lost, doubled or moved is found; the changing digit
// makes neighbouring words differ.
TEST_F(RwfExecTest, AValueBeyondWhatIsKeptInMemoryPrintsWholeFromItsTemporaryFile) {
  std::string words;
  for (int i = 0; i < 12000; ++i) words += "слово" + std::to_string(i % 10) + " ";
  // Stops the test if the value does not pass 65536 bytes, since it would then no longer cover the
  // case it is for.
  ASSERT_GT(words.size(), 65536u);
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  tRFStr* f = Str(AddLine(*form), words, 60, form->Nodes()->Node(0));
  f->PrintFlags = kPfNoCutBottom;
  form->Options = kOptPagingByForm;  // one roll, no page breaks
  const std::vector<std::string> lines = BodyLines(Run(*form, "{}"));
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 60u);
    // Trimming takes off the padding and one space is put back, as every word in the source ends
    // with one. If a line broke inside a word, the space put back would fall within it and the
    // texts would differ.
    joined += Trimmed(line) + " ";
  }
  EXPECT_EQ(joined, words);
}

// Three fields share one text. The source prints what fits its 10 columns, and the two parts go on
// from there with 20 and 30 columns, in the order they stand in the line.
TEST_F(RwfExecTest, PartFieldsTakeTheNextPiecesOfTheirSource) {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  tFFStr* line = AddLine(*form);
  tRFStr* source = Str(line, "aaaaaaaaaa bbbbbbbbbbbbbbbbbbb ccccccccccccccccccccccccccccc dddd eeee", 10,
                       form->Nodes()->Node(0));
  source->Name = "Источник";
  auto* first = OnRecord<tRFPartValue>(line, form->Nodes()->Node(0), 20);
  first->SetSrcField(source);
  auto* second = OnRecord<tRFPartValue>(line, form->Nodes()->Node(0), 30);
  second->SetSrcField(source);
  // The adjacent literals join into one string, so this is a single line of 10 + 20 + 30 = 60
  // columns. The rest, "dddd eeee", is not printed.
  const std::vector<std::string> one = {"aaaaaaaaaa" "bbbbbbbbbbbbbbbbbbb " "ccccccccccccccccccccccccccccc "};
  EXPECT_EQ(BodyLines(Run(*form, "{}")), one);
  // With "Не обрезать снизу" the second part prints the whole rest.
  second->PrintFlags = kPfNoCutBottom;
  // The second line has 10 + 20 blanks under the source and the first part, then the 9 characters
  // of the rest and 21 blanks up to the width of 30.
  const std::vector<std::string> two = {one[0], std::string(30, ' ') + "dddd eeee" + std::string(21, ' ')};
  EXPECT_EQ(BodyLines(Run(*form, "{}")), two);
}

// The line kind is kStrCondBody: the department with the empty name leaves no line at all, not
// even a blank one, so three rows give two lines.
TEST_F(RwfExecTest, AConditionalLineWhoseFieldIsBlankIsNotPrinted) {
  core::Owned<tFSCol> form = TwoLevelForm();
  Value(AddLine(*form, kStrCondBody), t_, "Название", 12);
  const std::string json = R"({"T": [{"Название": "Склад"}, {"Название": ""}, {"Название": "Охрана"}]})";
  EXPECT_EQ(BodyLines(Run(*form, json)), (std::vector<std::string>{"Склад       ", "Охрана      "}));
}

TEST_F(RwfExecTest, NumbersKeepTheirPointWhateverLocaleAFormulaSets) {
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because the text setlocale returns may be overwritten by its next call.
  const std::string before = saved != nullptr ? saved : "C";
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  tFFStr* line = AddLine(*form);
  // A field of width 0 prints nothing but still has its formula evaluated. It has to come before
  // the number in the line, so that the locale is already changed when the number is formatted.
  auto* set = OnRecord<tRFCalc>(line, form->Nodes()->Node(0), 0);
  set->Text = "setlocale";
  auto* calc = OnRecord<tRFCalc>(line, form->Nodes()->Node(0), 8);
  calc->Text = "half";
  calc->Decimals = 2;
  engine_->formulas["setlocale"] = [](tRWFExec&) {
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale, when the machine has one
    return tFormulaValue{};
  };
  engine_->formulas["half"] = [](tRWFExec&) { return StubEngine::Number(1234.5); };
  const std::vector<std::string> lines = BodyLines(Run(*form, "{}"));
  // The locale belongs to the whole process, so it is put back before the check; the tests that
  // follow would otherwise inherit the comma.
  std::setlocale(LC_NUMERIC, before.c_str());
  EXPECT_EQ(lines, std::vector<std::string>{"1234.50 "});
}

TEST_F(RwfExecTest, AFailingConditionNamesItsFieldAndLine) {
  core::Owned<tFSCol> form = TwoLevelForm();
  Value(AddLine(*form), t_, "Название", 12);
  Value(AddLine(*form), t_, "КодОтдела", 4);
  tRFValue* third = Value(AddLine(*form), t_, "Название", 12);
  third->Condition = "nosuchname > 1";
  try {
    Run(*form, ThreeByTwo());
    FAIL() << "the run went through";
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "Ошибка при вычислении условия печати поля №1, в строке №3:\r\n"
                           "NameError: name 'nosuchname > 1' is not defined");
  }
}

TEST_F(RwfExecTest, AFailingFormulaNamesItsFieldAndLine) {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  tFFStr* line = AddLine(*form);
  Str(line, "x", 2, form->Nodes()->Node(0));
  OnRecord<tRFCalc>(line, form->Nodes()->Node(0), 6)->Text = "broken";
  try {
    Run(*form, "{}");
    FAIL() << "the run went through";
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "Ошибка при вычислении поля №2, в строке №1:\r\nNameError: name 'broken' is not defined");
  }
}

TEST_F(RwfExecTest, ADateOfTheRowsIsPrintedOnlyWhenTheCalendarHasIt) {
  struct Case {
    std::string date;
    std::string printed;  // empty: the run is refused with the date's text
  } cases[] = {
      {"29.02.2000", "29/02/2000"}, {"31.02.1970", ""}, {"29.02.1999", ""}, {"15.13.1990", ""}, {"00.05.1990", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    core::Owned<tFSCol> form = TwoLevelForm();
    Value(AddLine(*form), c_, "ДатаРожд", 10);
    const std::string rows = R"({"T": [{"КодОтдела": 1, "C": [{"ДатаРожд": ")" + c.date + R"("}]}]})";
    try {
      const std::string report = Run(*form, rows);
      // The date fills the field's 10 columns exactly, so the line end must follow it directly.
      EXPECT_NE(report.find(c.printed + "\r\n"), std::string::npos) << report;
      // For a date that should be refused the search above looks for a bare line end, which any
      // report has; this check is what fails when such a run goes through.
      EXPECT_FALSE(c.printed.empty()) << report;
    } catch (const core::Exception& e) {
      EXPECT_TRUE(c.printed.empty()) << e.Message();
      EXPECT_EQ(e.Message(), "Ошибка в данных узлов: некорректная дата \"" + c.date + "\"");
    }
  }
}

// Lines -------------------------------------------------------------------------------------------

TEST_F(RwfExecTest, FontCommandsTakeTheCurrentFontToTheFields) {
  struct Case {
    uint16_t from;
    uint16_t to;
    const char* name;
    const char* want;
  } cases[] = {
      {0, 0x1, "", "#CND#"},
      {0x1, 0x11, "", "#EMP#"},
      {0x11, 0x1000, "", ""},
      {0x11, 0x2, "", "#DHG##CEM##CCN#"},
      {0, 0x0, "Arial", "#FNTArial#"},
      {0x800, 0x801, "", "#CND#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    tFieldFont current;
    current.Flags = c.from;
    tFieldFont font;
    font.Flags = c.to;
    font.Name = c.name;
    EXPECT_EQ(AppendFontCMD(current, font), c.want);
  }
  // The same name twice gives its command once.
  tFieldFont current, arial;
  // The flags are made equal so that only the name can give a command. The second call returns
  // nothing because the first one stored the name in current.
  current.Flags = arial.Flags = 0;
  arial.Name = "Arial";
  EXPECT_EQ(AppendFontCMD(current, arial), "#FNTArial#");
  EXPECT_EQ(AppendFontCMD(current, arial), "");
}

// A shift up or down is written before the text and taken back after it with the opposite sign, so
// the rest of the line stays at its height. Offsets are in hundredths: -250 gives -2.50 and is
// undone by 2.50. The sideways #CFF1.50# is not undone.
TEST_F(RwfExecTest, PositionCommandsSurroundTheText) {
  struct Case {
    uint8_t pos_kind;
    uint8_t keep;
    int32_t offset_x, offset_y;
    uint16_t font;
    const char* want;
  } cases[] = {
      {2, 0, 0, 0, 0x1000, "#LFF3.17#ab#LFF-3.17#"},
      {1, 0, 0, 0, 0x1000, "#LFF1.59#ab#LFF-1.59#"},
      {2, 0, 0, 0, 0x2, "#DHG##LFF6.35#ab#LFF-6.35#"},
      {0, 0, 150, -250, 0x1000, "#LFF-2.50##CFF1.50#ab#LFF2.50#"},
      {3, 0, 0, 0, 0x1000, "#ZCP#ab"},
      {2, 1, 150, 250, 0x1000, "#SCP##LFF3.17##LFF2.50##CFF1.50#ab#RCP#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    tRFStr* f = Str(AddLine(*form), "ab", 2, form->Nodes()->Node(0));
    f->PosKind = c.pos_kind;
    f->KeepPos = c.keep;
    f->OffsetX = c.offset_x;
    f->OffsetY = c.offset_y;
    f->Font.Flags = c.font;
    EXPECT_EQ(BodyLines(Run(*form, "{}")), std::vector<std::string>{c.want});
  }
}

// Each department prints two lines, a name and a code. The flag on the name line forbids a page
// break between the two, so a name that would close the page moves on together with its code.
TEST_F(RwfExecTest, ALineKeptWithTheNextSharesItsPage) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    core::Owned<tFSCol> form = TwoLevelForm();
    form->PageSize = 5;  // four body lines and a footer line
    tFFStr* name = AddLine(*form);
    Value(name, t_, "Название", 12);
    name->StrFlags = keep ? 2 : 0;
    Value(AddLine(*form), t_, "КодОтдела", 3);
    Str(AddLine(*form, kStrPageFooter), "--", 2);
    const std::vector<std::string> lines = Lines(Run(*form, ThreeByTwo()));
    // Three body lines a page: without keeping, the second department's name closes page 1
    // and its code opens page 2; kept, both go to page 2.
    const std::vector<std::string> page1 = keep ? std::vector<std::string>{"Склад       ", "1  ", "--"}
                                                : std::vector<std::string>{"Склад       ", "1  ", "Бухгалтерия ", "--"};
    // Guards the index below: after the lines of page 1 comes the separator, and after that the
    // first body line of page 2, at page1.size() + 1.
    ASSERT_GT(lines.size(), page1.size() + 2);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(page1.size())), page1);
    EXPECT_EQ(lines[page1.size() + 1], keep ? "Бухгалтерия " : "2  ");
  }
}

// The table header belongs to T and is printed again at the top of each page on which T's records
// go on. Page 1 holds three codes; on the later pages the page number takes a line of its own, so
// only two fit, and the sixth record opens page 3.
TEST_F(RwfExecTest, ATableHeaderIsRepeatedWhileItsNodesLinesGoOnOnANewPage) {
  core::Owned<tFSCol> form = TwoLevelForm();
  form->PageSize = 6;  // four body lines and a footer line
  Str(AddLine(*form, kStrTableHeader), "Отделы", 6, t_);
  Value(AddLine(*form), t_, "КодОтдела", 2);
  Str(AddLine(*form, kStrPageFooter), "--", 2);
  const std::string json = R"({"T": [{"КодОтдела": 1}, {"КодОтдела": 2}, {"КодОтдела": 3}, {"КодОтдела": 4},
                                    {"КодОтдела": 5}, {"КодОтдела": 6}]})";
  const std::vector<std::string> lines = Lines(Run(*form, json));
  // The page number line is as wide as the form less ten: not at all here.
  const std::vector<std::string> want = {"Отделы", "1 ", "2 ", "3 ", "--",
                                         "#FFD#Страница   2", "Отделы", "4 ", "5 ", "--",
                                         "#FFD#Страница   3", "Отделы", "6 ", "--", "#FFD#"};
  EXPECT_EQ(lines, want);
}

// Failures of the run ---------------------------------------------------------------------------

TEST_F(RwfExecTest, DocumentFailuresEndTheRunWithTheirMessages) {
  struct Case {
    int header_lines;
    bool long_block;
    const char* want;
  } cases[] = {
      {6, false, "Заголовок формы и/или страницы не помещается на странице."},
      {0, true, "Неразрывный текст формы не помещается на странице!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    form->PageSize = 5;
    for (int i = 0; i < c.header_lines; ++i) Str(AddLine(*form, kStrPageHeader), "h", 1);
    tFFStr* body = AddLine(*form);
    tRFStr* f = Str(body, c.long_block ? "a b c d e f g h i j" : "a", 1, form->Nodes()->Node(0));
    f->PrintFlags = kPfNoCutBottom;
    body->StrFlags = 1;
    try {
      Run(*form, "{}");
      FAIL() << "the run went through";
    } catch (const core::EError& e) {
      EXPECT_EQ(e.Message(), c.want);
    }
  }
}

TEST_F(RwfExecTest, CancelInTheProgressWindowEndsTheRunAsTheUsersInterruptAndTakesBackItsText) {
  // The window side: a progress object whose window answers "cancel" once the run has written
  // some of its text.
  static core::tStream* out;
  // The handlers capture nothing, so the stream and the size noted at the cancel reach them
  // through statics, which are set anew at the start of the test.
  static int32_t written_at_cancel;
  core::tRamStream result(1, 4096);
  result.WriteString("before");
  out = &result;
  written_at_cancel = 0;
  core::InstallAppEventHandler(core::kEvCreateProgress, core::Proc2EventHandler([](core::tEventCall& call) {
    auto* create = static_cast<core::tEvent_CreateProgress*>(call.Data);
    create->Progress = new core::tProgress();
    core::InstallEventHandler(create->Progress, core::kEvProgressUpdate,
                              core::Proc2EventHandler([](core::tEventCall& update) {
                                // The stream already holds the 6 bytes of "before". Up to that
                                // size the run has written nothing, so the window waits; only a
                                // cancel after some output shows that the output is taken back.
                                if (out->GetSize() <= 6) return;
                                written_at_cancel = out->GetSize();
                                *static_cast<uint8_t*>(update.Data) = 1;
                              }));
    call.Handled = true;
  }));
  core::Owned<tFSCol> form = TwoLevelForm();
  Value(AddLine(*form), t_, "Название", 12);
  core::Owned<tRWFExec> exec(CreateRWFExec());
  core::Owned<tMemoryDataProvider> provider(new tMemoryDataProvider(ParseJsonRows(core::OemToUtf8(ThreeByTwo()))));
  provider->Attach(exec.get());
  exec->SetForm(form.get(), false);
  exec->SetResult(&result);
  EXPECT_THROW(exec->ExecuteOnce(), core::EUserInterrupt);
  // Proves that the run had text of its own in the stream when it was stopped; without this the
  // last check would pass even if nothing had to be taken back.
  EXPECT_GT(written_at_cancel, 6);
  // What the run had written is taken back: the caller's stream is as it was.
  EXPECT_EQ(Text(result), "before");
}

// The share is counted over the records of the top node with one part added for the run itself: 3
// departments give steps of 1/4. So the first value is 0.25 and the last 0.75, and the window is
// not told 1 while the run goes on.
TEST_F(RwfExecTest, TheProgressWindowShowsTheShareOfTopRecordsDone) {
  static std::vector<float> ratios;
  ratios.clear();
  core::InstallAppEventHandler(core::kEvCreateProgress, core::Proc2EventHandler([](core::tEventCall& call) {
    auto* create = static_cast<core::tEvent_CreateProgress*>(call.Data);
    create->Progress = new core::tProgress();
    core::InstallEventHandler(create->Progress, core::kEvProgressRatio, core::Proc2EventHandler([](core::tEventCall& r) {
      ratios.push_back(*static_cast<float*>(r.Data));
    }));
    call.Handled = true;
  }));
  core::Owned<tFSCol> form = TwoLevelForm();
  Value(AddLine(*form), t_, "Название", 12);
  Value(AddLine(*form), c_, "Фамилия", 10);
  Run(*form, ThreeByTwo());
  // Three departments and the run itself: a quarter for each department reached.
  ASSERT_FALSE(ratios.empty());
  // Repeated values are allowed; the share may stand still but must not go back.
  EXPECT_TRUE(std::is_sorted(ratios.begin(), ratios.end()));
  EXPECT_FLOAT_EQ(ratios.front(), 0.25f);
  EXPECT_FLOAT_EQ(ratios.back(), 0.75f);
}

// The directory is dropped, whether split by a backslash or a slash, and the extension is replaced
// by .RPT while the name keeps its case. A form without a file name gives just ".RPT".
TEST_F(RwfExecTest, TheDefaultResultIsTheFormsNameAsAReport) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\ОТЧЕТЫ\\ОТДЕЛЫ.RWF", "ОТДЕЛЫ.RPT"}, {"dir/form.rwf", "form.RPT"}, {"", ".RPT"}};
  for (const auto& [file, want] : cases) {
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    form->FileName = file;
    core::Owned<tRWFExec> exec(CreateRWFExec());
    exec->SetForm(form.get(), false);
    EXPECT_EQ(exec->GetDefaultResultName(), want);
  }
}

// Nested forms -------------------------------------------------------------------------------------

TEST_F(RwfExecTest, ANestedFormIsOpenedOnceAndRunPerRecordWithTheParentsValues) {
  // The nested form prints its parameter "Отдел" once.
  core::Owned<tFSCol> sub(new tFSCol(nullptr));
  sub->Options = kOptPagingByForm;
  dblayer::tMemRecord* params = sub->Nodes()->Params();
  params->AddField(dblayer::ftLongInt, 4, "Отдел");
  params->AllocateRecord();
  auto* p = Add<tRFParam>(AddLine(*sub), "");
  p->Text = "Отдел";
  p->Width = 3;
  p->SetManNode(sub->Nodes()->Node(0));
  p->ManKind = kManOnRecChange;
  SaveRWF(*sub, dir_ / "SUB.RWF");

  core::Owned<tFSCol> form = TwoLevelForm();
  // Both forms lie in the same directory, and the report field gives only the bare name SUB.RWF,
  // so the main form needs its file name for the nested one to be found beside it.
  form->FileName = dir_ / "MAIN.RWF";
  tFFStr* line = AddLine(*form);
  Value(line, t_, "КодОтдела", 3)->Name = "Отдел";
  auto* report = OnRecord<tRFReport>(line, t_, 5);
  report->ReportName = "SUB.RWF";
  report->SetSrcNode(t_);
  report->PrintFlags = kPfNoCutBottom;
  core::Owned<tRWFExec> exec(CreateRWFExec());
  static int created, started;
  created = started = 0;
  core::InstallEventHandler(exec.get(), kEvNestedCreated, core::Proc2EventHandler([](core::tEventCall& call) {
    ++created;
    // The handler only counts and has to pass the event on, so that handlers installed earlier
    // still get it.
    core::PassEvent(call);
  }));
  core::InstallEventHandler(exec.get(), kEvNestedStart, core::Proc2EventHandler([](core::tEventCall&) { ++started; }));
  const std::vector<std::string> lines = BodyLines(RunWith(*exec, *form, ThreeByTwo()));
  // The code takes 3 columns and the nested report 5; the nested line, itself 3 wide, is padded to
  // that.
  EXPECT_EQ(lines, (std::vector<std::string>{"1  1    ", "2  2    ", "3  3    "}));
  EXPECT_EQ(created, 1);
  // Opened once but started for each of the three departments: the nested form is kept and run
  // again with new values.
  EXPECT_EQ(started, 3);
}

// The nested node D stands over the same table as T and carries kNodeOuterLimit, so it is held to
// the department the parent is on. Without that restriction a nested run would not be limited to
// the one name expected for each department.
TEST_F(RwfExecTest, ANestedNodeOverTheParentsTableTakesTheParentsCurrentRecord) {
  core::Owned<tFSCol> sub(new tFSCol(nullptr));
  sub->Options = kOptPagingByForm;
  tFDItem* d = AddNode(sub->Nodes()->Node(0), requests::testing::Path1(dept_), kLinkAlternative);
  d->Name = "D";
  d->Flags |= kNodeOuterLimit;
  Value(AddLine(*sub), d, "Название", 12);
  SaveRWF(*sub, dir_ / "LINKED.RWF");

  core::Owned<tFSCol> form = TwoLevelForm();
  form->FileName = dir_ / "MAIN.RWF";
  auto* report = OnRecord<tRFReport>(AddLine(*form), t_, 12);
  report->ReportName = "LINKED.RWF";
  report->SetSrcNode(t_);
  report->PrintFlags = kPfNoCutBottom;
  EXPECT_EQ(BodyLines(Run(*form, ThreeByTwo())),
            (std::vector<std::string>{"Склад       ", "Бухгалтерия ", "Охрана      "}));
}

TEST_F(RwfExecTest, AFormThatIncludesItselfStopsAtTheNestingLimit) {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  form->FileName = dir_ / "SELF.RWF";
  auto* report = OnRecord<tRFReport>(AddLine(*form), form->Nodes()->Node(0), 5);
  report->ReportName = "SELF.RWF";
  report->SetSrcNode(form->Nodes()->Node(0));
  // Saved only after the report field is in place, because the nested levels read the form from
  // the file and the file must contain the reference to itself.
  SaveRWF(*form, form->FileName);
  try {
    Run(*form, "{}");
    FAIL() << "the run went through";
  } catch (const core::Exception& e) {
    const std::string& m = e.Message();
    EXPECT_NE(m.find("Слишком глубокая вложенность отчетов (16): " + form->FileName), std::string::npos) << m;
    size_t levels = 0;
    // Each level adds its own heading to the message on the way out, so counting the headings
    // gives the depth reached. Moving on by one character is enough to leave the match just found.
    for (size_t at = 0; (at = m.find("Ошибка при выполнении(открытии) подотчета SELF.RWF.", at)) != std::string::npos; ++at)
      ++levels;
    EXPECT_EQ(levels, 16u);
  }
}

// Pictures ------------------------------------------------------------------------------------------

TEST_F(RwfExecTest, APhotoValueIsAPictureOnlyInATableThatKeepsPhotos) {
  for (const bool keeps : {false, true}) {
    SCOPED_TRACE(keeps);
    // The plus turns the lambda into a function pointer, which the conditional operator needs to
    // find a common type with nullptr. The object lives to the end of the pass, so it stays in
    // force through PrepareExec.
    const ScopedPhotoTableTest test(keeps ? +[](dblayer::TSubSchema*) { return true; } : nullptr);
    core::Owned<tFSCol> form = TwoLevelForm();
    tRFValue* photo = Value(AddLine(*form), t_, "Фото", 10);
    Value(AddLine(*form), t_, "Название", 10);
    core::Owned<tRWFExec> exec(CreateRWFExec());
    WithoutProvider(*exec);
    exec->SetForm(form.get(), false);
    exec->PrepareExec();
    // The field's state is hung on DataState by PrepareExec, so the cast has sense only after that
    // call and while the executor is alive.
    EXPECT_EQ(static_cast<tFFElDS*>(photo->DataState)->IsFieldImage(), keeps);
  }
}

// The picture's bytes are written before the line that shows it, in a block from #CNT to #END#
// with base64 pieces between; the line then refers to the block by its id. The test takes the
// block apart and compares the decoded bytes with the file.
TEST_F(RwfExecTest, APictureFieldEmbedsItsFileAheadOfItsLine) {
  const std::string png = FileText(VT_SOURCE_DIR "/tests/print/pictures/rgb_4x2.png");
  WriteFile(dir_ / "PIC.PNG", png);
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  // The picture is named without a directory and lies beside the form, so the form's file name has
  // to point to the same place.
  form->FileName = dir_ / "PIC.RWF";
  tFFStr* line = AddLine(*form);
  Str(line, "Фото:", 6, form->Nodes()->Node(0));
  auto* picture = Add<tRFPicture>(line, "");
  picture->Text = "PIC.PNG";
  picture->PicWidth = 2000;
  picture->PicHeight = 1000;
  picture->PosKind = 2;
  // rwftool lays the same form out (its picture beside it).
  const std::string image = FormFileImage(*form);
  if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) WriteFile(GoldenPath("picture_form.rwf"), image);
  EXPECT_EQ(image, FileText(GoldenPath("picture_form.rwf")));
  const std::vector<std::string> lines = Lines(Run(*form, "{}"));
  ASSERT_GE(lines.size(), 4u);
  ASSERT_EQ(lines[0].substr(0, 4), "#CNT");
  // Four characters of "#CNT" and the closing "#" come off, five in all; what is left is the id.
  // The #BIN pieces below are stripped the same way.
  const std::string id = lines[0].substr(4, lines[0].size() - 5);
  std::string base64;
  size_t i = 1;
  // The pieces are joined before decoding. The loop stops at the first line that is not a #BIN,
  // which must be the #END#.
  for (; i < lines.size() && lines[i].starts_with("#BIN"); ++i) base64 += lines[i].substr(4, lines[i].size() - 5);
  EXPECT_EQ(print::Base64Decode(base64), png);
  ASSERT_LT(i + 1, lines.size());
  EXPECT_EQ(lines[i], "#END#");
  // Width 2000 and height 1000 are written as 20.00 and 10.00, and the space before the command is
  // the sixth column of the "Фото:" field.
  EXPECT_EQ(lines[i + 1], "Фото: #IMG20.00,10.00,%EMBEDED%\\" + id + "#");
}

}  // namespace
}  // namespace reportwriter::testing
