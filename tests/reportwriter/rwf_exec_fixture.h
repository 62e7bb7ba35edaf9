// Runs of report forms over rows in memory: a formula engine the test fills with answers, an
// executor with the in-memory provider writing into a memory stream, and the three-node form
// (root, T over DEPT, C over PERS under T) the golden report is made of.
#ifndef TESTS_REPORTWRITER_RWF_EXEC_FIXTURE_H_
#define TESTS_REPORTWRITER_RWF_EXEC_FIXTURE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "reportwriter/memory_provider.h"
#include "reportwriter/rwf_exec.h"
#include "tests/reportwriter/reportwriter_fixture.h"

namespace reportwriter::testing {

// Formulas answered by the test's functions; any other text is Python's NameError.
class StubEngine : public tFormulaEngine {
 public:
  using Fn = std::function<tFormulaValue(tRWFExec&)>;
  struct Code : tFormulaCode {
    Fn fn;
  };
  void Start(tRWFExec&, std::string_view common) override { started.emplace_back(common); }
  std::unique_ptr<tFormulaCode> Compile(tRWFExec&, std::string_view text) override {
    ++compiles;
    auto it = formulas.find(std::string(text));
    if (it == formulas.end())
      throw core::Exception("NameError: name '" + std::string(text) + "' is not defined");
    auto code = std::make_unique<Code>();
    code->fn = it->second;
    return code;
  }
  tFormulaValue Run(tRWFExec& exec, tFormulaCode& code) override { return static_cast<Code&>(code).fn(exec); }

  static tFormulaValue Number(long double x) {
    tFormulaValue v;
    v.Type = tFormulaValue::kNumber;
    v.Number = x;
    return v;
  }
  static tFormulaValue Text(const std::string& s) {
    tFormulaValue v;
    v.Type = tFormulaValue::kText;
    v.Text = s;
    return v;
  }

  std::map<std::string, Fn> formulas;
  std::vector<std::string> started;
  int compiles = 0;
};

class RwfExecTest : public ReportWriterTest {
 protected:
  void SetUp() override {
    ReportWriterTest::SetUp();
    engine_ = std::make_shared<StubEngine>();
  }

  // The executor's node states get no data provider (the database one is the default).
  static void WithoutProvider(tRWFExec& exec) {
    core::InstallEventHandler(&exec, kEvNodeStateCreated,
                              core::Proc2EventHandler([](core::tEventCall& call) { call.Handled = true; }));
  }

  // The markup of one run of the form over the rows.
  std::string Run(tFSCol& form, const std::string& json) {
    core::Owned<tRWFExec> exec(CreateRWFExec());
    return RunWith(*exec, form, json);
  }
  std::string RunWith(tRWFExec& exec, tFSCol& form, const std::string& json) {
    // The literals are CP866; the rows come as UTF-8, as files hold them.
    provider_.reset(new tMemoryDataProvider(ParseJsonRows(core::OemToUtf8(json))));
    provider_->Attach(&exec);
    exec.FormulaEngine = engine_;
    exec.SetForm(&form, false);
    core::Owned<core::tStream> out(new core::tRamStream(1, 4096));
    exec.SetResult(out.get());
    exec.ExecuteOnce();
    return Text(*out);
  }
  static std::string Text(core::tStream& s) {
    std::string text(static_cast<size_t>(s.GetSize()), '\0');
    s.Seek(0);
    if (!text.empty()) s.ReadRaw(text.data(), text.size());
    return text;
  }

  // A field managed by the node on its record change.
  template <class T>
  static T* OnRecord(tFFStr* line, tFDItem* node, uint8_t width, const std::string& name = {}) {
    T* f = Add<T>(line, name);
    f->Width = width;
    f->SetManNode(node);
    f->ManKind = kManOnRecChange;
    return f;
  }
  static tRFValue* Value(tFFStr* line, tFDItem* node, const std::string& db_field, uint8_t width) {
    auto* f = OnRecord<tRFValue>(line, node, width);
    f->SetSrcNode(node);
    f->DBField = db_field;
    return f;
  }
  static tRFStr* Str(tFFStr* line, const std::string& text, uint8_t width, tFDItem* node = nullptr) {
    auto* f = node != nullptr ? OnRecord<tRFStr>(line, node, width) : Add<tRFStr>(line, "");
    f->Width = width;
    f->Text = text;
    return f;
  }

  // Root, T (DEPT, named "T") and C (PERS by КодОтдела, named "C"): the two named nodes.
  core::Owned<tFSCol> TwoLevelForm() {
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    tFDCollection& nodes = *form->Nodes();
    t_ = AddNode(nodes.Node(0), requests::testing::Path1(dept_), kLinkAlternative);
    t_->Name = "T";
    c_ = AddNode(t_, requests::testing::Path2(dept_, 1, pers_, 3), kLinkEqual);
    c_->Name = "C";
    return form;
  }
  // Three departments of two persons each.
  static std::string ThreeByTwo() {
    return R"({"T": [
      {"КодОтдела": 1, "Название": "Склад", "C": [
        {"КодЛица": 11, "Фамилия": "Иванов", "ДатаРожд": "01.02.1970"},
        {"КодЛица": 12, "Фамилия": "Петров", "ДатаРожд": "15.06.1985"}]},
      {"КодОтдела": 2, "Название": "Бухгалтерия", "C": [
        {"КодЛица": 21, "Фамилия": "Сидорова", "ДатаРожд": "30.12.1990"},
        {"КодЛица": 22, "Фамилия": "Кузнецов", "ДатаРожд": "09.09.1969"}]},
      {"КодОтдела": 3, "Название": "Охрана", "C": [
        {"КодЛица": 31, "Фамилия": "Волков", "ДатаРожд": "03.03.1973"},
        {"КодЛица": 32, "Фамилия": "Зайцев", "ДатаРожд": "28.02.2000"}]}]})";
  }

  // The golden report's form: 80 wide, pages of 20 lines with two footer lines, a form and a
  // page header, a department line in bold with the average of its persons' codes, each person on a line with
  // a note running over four printed lines, the count of persons at the end.
  core::Owned<tFSCol> GoldenForm() {
    core::Owned<tFSCol> form = TwoLevelForm();
    form->PageSize = 20;
    Str(AddLine(*form, kStrFormHeader), "Отчет по отделам", 80);
    Str(AddLine(*form, kStrPageHeader), "N   Отдел / лицо", 80);
    tFFStr* dept = AddLine(*form);
    auto* number = OnRecord<tRFNumber>(dept, t_, 4);
    number->SetSrcNode(t_);
    Value(dept, t_, "Название", 30)->Font.Flags = 0x10;
    auto* average = OnRecord<tRFGroupTotal>(dept, t_, 12, "Среднее");
    average->SetSrcNode(c_);
    average->SetGrpNode(t_);
    average->DBField = "КодЛица";
    average->TotalKind = kTotAverage;
    average->Decimals = 2;
    average->Font.Flags = 0;
    tFFStr* person = AddLine(*form);
    Str(person, "", 4, c_);
    Value(person, c_, "Фамилия", 20);
    Value(person, c_, "ДатаРожд", 10);
    auto* note = Str(person, "Примечание к записи о сотруднике отдела, занимающее несколько строк.", 20, c_);
    note->PrintFlags = kPfNoCutBottom;
    note->WordWrap = 1;
    tFFStr* total = AddLine(*form, kStrFormFooter);
    Str(total, "Всего лиц:", 10);
    auto* count = Add<tRFGroupTotal>(total, "Всего");
    count->Width = 6;
    count->SetSrcNode(c_);
    count->SetGrpNode(form->Nodes()->Node(0));
    count->DBField = "КодЛица";
    count->TotalKind = kTotCount;
    Str(AddLine(*form, kStrPageFooter), std::string(80, '-'), 80);
    auto* page = Add<tRFParam>(AddLine(*form, kStrPageFooter), "");
    page->Text = kParCurrentPage;
    page->Width = 4;
    return form;
  }

  std::shared_ptr<StubEngine> engine_;
  core::Owned<tMemoryDataProvider> provider_;
  tFDItem* t_ = nullptr;
  tFDItem* c_ = nullptr;
};

}  // namespace reportwriter::testing

#endif  // TESTS_REPORTWRITER_RWF_EXEC_FIXTURE_H_
