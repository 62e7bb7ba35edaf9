// Formulas in the embedded Python runtime: the old texts' results, errors in the system's form,
// what the module "rwfexec" gives a formula, and runs of forms with Python formulas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/scoped_hook.h"
#include "platform/testing/fake_clock.h"
#include "reportwriter/py_engine.h"
#include "tests/reportwriter/rwf_exec_fixture.h"
#include "tests/support/headless_screen.h"

namespace reportwriter::testing {
namespace {

// Keeps what the program log is given while it lives.
class LogCapture {
 public:
  LogCapture() : old_(core::SetLogHook({&LogCapture::Write, this})) {}
  ~LogCapture() { core::SetLogHook(old_); }
  std::string text;

 private:
  static void Write(void* self, std::string_view t) { static_cast<LogCapture*>(self)->text += t; }
  core::LogHook old_;
};

TPythonEngine g_own_engine;
void SupplyOwnEngine(core::tEventCall& call) {
  auto** var = static_cast<TPythonEngine**>(call.Data);
  *var = &g_own_engine;
  g_own_engine.LoadDll();
}

class PyFormulasTest : public RwfExecTest {
 protected:
  void SetUp() override {
    RwfExecTest::SetUp();
    form_ = core::Owned<tFSCol>(new tFSCol(nullptr));
    form_->FileName = "ОТЧЕТ.RWF";
    exec_ = core::Owned<tRWFExec>(CreateRWFExec());
    exec_->FormulaEngine = CreatePythonFormulaEngine();
    exec_->SetForm(form_.get(), false);
  }
  void TearDown() override {
    exec_.reset();
    form_.reset();
    RwfExecTest::TearDown();
  }
  // A formula's value through the engine, as a field gets it.
  tFormulaValue Eval(const std::string& text) {
    std::unique_ptr<tFormulaCode> code = exec_->Engine().Compile(*exec_, text);
    return exec_->Engine().Run(*exec_, *code);
  }
  std::string Error(const std::string& text) {
    try {
      Eval(text);
    } catch (const core::Exception& e) {
      return e.Message();
    }
    return "(no error)";
  }
  // A run of `form` over the rows with Python formulas.
  std::string RunPy(tFSCol& form, const std::string& json) {
    ScopedPythonFormulas python;
    core::Owned<tRWFExec> exec(CreateRWFExec());
    provider_.reset(new tMemoryDataProvider(ParseJsonRows(core::OemToUtf8(json))));
    provider_->Attach(exec.get());
    exec->SetForm(&form, false);
    core::Owned<core::tStream> out(new core::tRamStream(1, 4096));
    exec->SetResult(out.get());
    exec->ExecuteOnce();
    result_name_ = exec->ResultName;
    return Text(*out);
  }
  std::string RunError(tFSCol& form, const std::string& json) {
    try {
      RunPy(form, json);
    } catch (const core::Exception& e) {
      return e.Message();
    }
    return "(no error)";
  }
  static std::vector<std::string> Body(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(text.substr(at, end - at));
    if (!lines.empty() && lines.back() == "#FFD#") lines.pop_back();
    return lines;
  }
  static tRFCalc* Calc(tFSCol& form, tFFStr* line, const std::string& text, uint8_t width,
                       const std::string& name = {}) {
    auto* calc = OnRecord<tRFCalc>(line, form.Nodes()->Node(0), width, name);
    calc->Text = text;
    return calc;
  }

  core::Owned<tFSCol> form_;
  core::Owned<tRWFExec> exec_;
  std::string result_name_;
};

std::string GoldenPath(const char* name) { return std::string(VT_SOURCE_DIR "/tests/reportwriter/golden/") + name; }
std::string GoldenText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A sum of whole numbers is an int in a formula, past 32 bits too.
TEST_F(PyFormulasTest, ASumOfWholeNumbersIsAnIntInAFormula) {
  core::Owned<tFSCol> form = TwoLevelForm();
  tFFStr* total = AddLine(*form, kStrFormFooter);
  auto* sum = Add<tRFGroupTotal>(total, "Сумма");
  sum->Width = 12;
  sum->SetSrcNode(c_);
  sum->SetGrpNode(form->Nodes()->Node(0));
  sum->DBField = "КодЛица";
  sum->TotalKind = kTotSum;
  OnRecord<tRFCalc>(total, form->Nodes()->Node(0), 14)->Text = "str(param('Сумма') + 1)";
  struct Case {
    const char* rows;
    const char* line;
  };
  for (const Case& c : {Case{R"({"T": [{"КодОтдела": 1, "C": [{"КодЛица": 2147483647}, {"КодЛица": 2147483647}]}]})",
                             "4294967294  4294967295    "},
                        Case{R"({"T": [{"КодОтдела": 1, "C": [{"КодЛица": 100}, {"КодЛица": 23}]}]})",
                             "123         124           "}}) {
    SCOPED_TRACE(c.rows);
    const std::vector<std::string> body = Body(RunPy(*form, c.rows));
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), c.line);
  }
}

// A formula's number printed with the field's decimals: a half rounds away from zero, as the
// old round does, and a value that rounds to zero has no sign.
TEST_F(PyFormulasTest, NumbersPrintRoundedAwayFromZeroWithoutANegativeZero) {
  struct Case {
    const char* formula;
    uint8_t decimals;
    const char* text;
  } cases[] = {
      {"2.5", 0, "         3"}, {"-0.125", 2, "     -0.13"}, {"1.0 / 8", 2, "      0.13"},
      {"-0.004", 2, "      0.00"}, {"round(0.125, 2)", 2, "      0.13"}, {"2.675", 2, "      2.67"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    tRFCalc* calc = Calc(*form, AddLine(*form), c.formula, 10);
    calc->Decimals = c.decimals;
    calc->PrintFlags = 4;  // right-aligned
    EXPECT_EQ(Body(RunPy(*form, "{}")), std::vector<std::string>{c.text});
  }
}

// The form rwftool runs too (over run_nodes.json): common functions, a formula per department
// and per person, a print condition, a count, Python 2 text throughout.
TEST_F(PyFormulasTest, AFormWithPythonFormulasGivesTheGoldenReport) {
  core::Owned<tFSCol> form = TwoLevelForm();
  form->CommonFuncs = "def label(name, code):\r\n    return '%s/%d' % (name, code)\r\n";
  Str(AddLine(*form, kStrFormHeader), "Отделы и лица", 40);
  tFFStr* dept = AddLine(*form);
  OnRecord<tRFCalc>(dept, t_, 16)->Text = "label(nodevalue('T', 'Название'), nodevalue('T', 'КодОтдела'))";
  auto* half = OnRecord<tRFCalc>(dept, t_, 6);
  half->Text = "nodevalue('T', 'КодОтдела') * 10L / 4";
  auto* odd = OnRecord<tRFStr>(dept, t_, 8);
  odd->Text = "нечетный";
  odd->Condition = "mod(nodevalue('T', 'КодОтдела'), 2) <> 0";
  tFFStr* person = AddLine(*form);
  Str(person, "", 2, c_);
  Value(person, c_, "Фамилия", 12);
  OnRecord<tRFCalc>(person, c_, 8)->Text = "case(nodevalue('C', 'КодЛица') > 20, 'старший', 'младший')";
  tFFStr* total = AddLine(*form, kStrFormFooter);
  Str(total, "Всего лиц:", 10);
  auto* count = Add<tRFGroupTotal>(total, "Всего");
  count->Width = 4;
  count->SetSrcNode(c_);
  count->SetGrpNode(form->Nodes()->Node(0));
  count->DBField = "КодЛица";
  count->TotalKind = kTotCount;
  OnRecord<tRFCalc>(total, form->Nodes()->Node(0), 8)->Text = "str(param('Всего') / 4.0)";
  form->FileName = "PY_FORM.RWF";
  const std::string text = RunPy(*form, ThreeByTwo());
  const std::string image = FormFileImage(*form);
  if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(GoldenPath("py_form.rwf"), std::ios::binary) << image;
    std::ofstream(GoldenPath("py_form.rpt"), std::ios::binary) << text;
  }
  EXPECT_EQ(image, GoldenText(GoldenPath("py_form.rwf")));
  EXPECT_EQ(text, GoldenText(GoldenPath("py_form.rpt")));
  EXPECT_EQ(Body(text), (std::vector<std::string>{
                            "Отделы и лица                           ",
                            "Склад/1         2     нечетный",
                            "  Иванов      младший ",
                            "  Петров      младший ",
                            "Бухгалтерия/2   5     ",
                            "  Сидорова    старший ",
                            "  Кузнецов    старший ",
                            "Охрана/3        7     нечетный",
                            "  Волков      старший ",
                            "  Зайцев      старший ",
                            "Всего лиц:6   1.5     ",
                        }));
}

TEST_F(PyFormulasTest, OldFormulasKeepTheirResults) {
  struct Case {
    const char* formula;
    tFormulaValue::Kind type;
    long double number;
    const char* text;
  } cases[] = {
      {"case(1,\"a\",\"b\")", tFormulaValue::kText, 0, "a"},
      {"case(0,\"a\",\"b\")", tFormulaValue::kText, 0, "b"},
      {"case(True,\"a\",\"b\")", tFormulaValue::kText, 0, "a"},
      {"mod(-7,3)", tFormulaValue::kNumber, -1, ""},
      {"mod(7,-3)", tFormulaValue::kNumber, 1, ""},
      {"7/2", tFormulaValue::kNumber, 3, ""},
      {"-7/2", tFormulaValue::kNumber, -4, ""},
      {"7.0/2", tFormulaValue::kNumber, 3.5, ""},
      {"1 <> 2", tFormulaValue::kNumber, 1, ""},
      {"\"<>\" + '<>'", tFormulaValue::kText, 0, "<><>"},
      {"round(2.5)", tFormulaValue::kNumber, 3, ""},
      {"round(-2.5)", tFormulaValue::kNumber, -3, ""},
      {"10L+1", tFormulaValue::kNumber, 11, ""},
      {"0x10L", tFormulaValue::kNumber, 16, ""},
      {"chr(196)*3", tFormulaValue::kText, 0, "\xC4\xC4\xC4"},
      {"ord(chr(228))", tFormulaValue::kNumber, 228, ""},
      {"str(0.1+0.2)", tFormulaValue::kText, 0, "0.3"},
      {"str(2.0)", tFormulaValue::kText, 0, "2.0"},
      {"cmp(2, 1) + len(range(3)) + len(map(None, [1, 2]))", tFormulaValue::kNumber, 6, ""},
      {"reduce(lambda a, b: a + b, xrange(5))", tFormulaValue::kNumber, 10, ""},
      {"\"Склад\"", tFormulaValue::kText, 0, "Склад"},
      // Texts go back in CP866; a character it lacks is "?".
      {"u'\\u20ac' + 'Ё' + chr(240) + chr(1)", tFormulaValue::kText, 0, "?\xF0\xF0\x01"},
      {"isinstance('x', str)", tFormulaValue::kNumber, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    const tFormulaValue v = Eval(c.formula);
    EXPECT_EQ(v.Type, c.type);
    if (c.type == tFormulaValue::kNumber) {
      EXPECT_EQ(v.Number, c.number);
    } else {
      EXPECT_EQ(v.Text, c.text);
    }
  }
  EXPECT_TRUE(Eval("7/2").Integer);
  EXPECT_FALSE(Eval("round(2.5)").Integer);
}

// Past 64 bits an int keeps its value as far as the field's number reaches (decimal digits
// past Python's limit for writing them out included); beyond that the formula fails with
// Python's overflow instead of giving a number it never gave.
TEST_F(PyFormulasTest, IntegersPastSixtyFourBitsKeepTheirValueOrFailAsOverflow) {
  struct Case {
    const char* formula;
    long double number;
  } cases[] = {
      {"2**64", 18446744073709551616.0L},
      {"10**30", static_cast<long double>(1e30)},
      {"10**400", 1e400L},
      {"-10**400", -1e400L},
      {"10**4500", 1e4500L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    const tFormulaValue v = Eval(c.formula);
    EXPECT_EQ(v.Type, tFormulaValue::kNumber);
    EXPECT_FALSE(v.Integer);
    EXPECT_EQ(v.Number, c.number);
  }
  const std::string overflow = std::string(kPythonErrorHeading) + "OverflowError: ";
  for (const char* formula : {"10**5000", "-(2**16400)"}) {
    SCOPED_TRACE(formula);
    EXPECT_EQ(Error(formula).substr(0, overflow.size()), overflow);
  }
}

// What formulas print reaches the program log a line at a time, however the text is cut into
// writes; a line written in many pieces costs its length (a million characters in 100,000
// writes), not its square.
TEST_F(PyFormulasTest, PrintedTextReachesTheLogALineAtATime) {
  LogCapture log;
  Eval("print('a', end='') or print('b\\nc\\n\\nd', end='') or print('e') or 1");
  const std::string short_lines = log.text;
  for (const char* line : {"Python: ab\r\n", "Python: c\r\n", "Python: \r\n", "Python: de\r\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(short_lines.find(line), std::string::npos) << short_lines;
  }
  EXPECT_EQ(short_lines.find("Python: b"), std::string::npos) << short_lines;
  log.text.clear();
  Eval("[print('abcdefghij', end='') for i in xrange(100000)] and print() or 1");
  EXPECT_NE(log.text.find("Python: " + std::string("abcdefghij") + "abcdefghij"), std::string::npos);
  const size_t at = log.text.find("Python: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(log.text.find_first_not_of("abcdefghij", at + 8), at + 8 + 1000000);
}

TEST_F(PyFormulasTest, PythonErrorsComeWithTheHeadingTypeAndTraceback) {
  const std::string heading = kPythonErrorHeading;
  const std::string div = Error("1/0");
  EXPECT_EQ(div.substr(0, heading.size() + 19), heading + "ZeroDivisionError: ");
  const size_t tb = div.find("\r\n", heading.size());
  ASSERT_NE(tb, std::string::npos);
  EXPECT_NE(div.find("File \"<string>\", line 1", tb), std::string::npos);
  for (size_t i = 0; i < div.size(); ++i)
    if (div[i] == '\n') {
      EXPECT_EQ(div[i - 1], '\r') << i;
    }

  EXPECT_EQ(Error("case(2,\"a\",\"b\")").substr(0, heading.size() + 10), heading + "KeyError: ");
  EXPECT_EQ(Error("1 + * 2"), heading + "SyntaxError: invalid syntax <string>(line 1, offset 5): '1 + * 2'");
  // Python's offset 0 (at the end) is shown as Python reports it.
  EXPECT_EQ(Error("1 +"), heading + "SyntaxError: invalid syntax <string>(line 1, offset 0): '1 +'");
}

TEST_F(PyFormulasTest, TheModuleReadsFieldsParametersAndNodes) {
  core::Owned<tFSCol> form = TwoLevelForm();
  dblayer::tMemRecord* params = form->Nodes()->Params();
  params->AddField(dblayer::ftLongInt, 4, "Отдел");
  params->AddField(dblayer::ftLongInt, 4, "Порог");
  params->AllocateRecord();
  int32_t value = 7;
  params->SetField(params->FieldFromName("Отдел"), &value);
  value = 40;
  params->SetField(params->FieldFromName("Порог"), &value);
  tFFStr* line = AddLine(*form);
  // A field named like a parameter wins; a formula not yet computed reads as 0.
  Calc(*form, line, "param('later')", 3);
  Value(line, t_, "КодОтдела", 3)->Name = "отдел";
  OnRecord<tRFCalc>(line, t_, 4)->Text = "param('ОТДЕЛ') * 10 + param('Порог')";
  OnRecord<tRFCalc>(line, t_, 10)->Text = "nodevalue('T', 'Название')";
  OnRecord<tRFCalc>(line, t_, 4, "later")->Text = "1";
  EXPECT_EQ(Body(RunPy(*form, ThreeByTwo())), (std::vector<std::string>{
                                                  "   1  50  Склад     1   ",
                                                  "   2  60  Бухгалтери1   ",
                                                  "   3  70  Охрана    1   ",
                                              }));
}

TEST_F(PyFormulasTest, TheModulesRefusalsNameTheirRoutine) {
  struct Case {
    const char* formula;
    const char* message;  // what follows the Python heading
  } cases[] = {
      {"param('нет')", "RuntimeError: tPyRWFExec.Param: Отсутствует параметр(поле) отчета с именем \"нет\"."},
      {"nodevalue('Z', 'x')", "RuntimeError: tPyRWFExec.NodeValue: Отсутствует узел отчета с именем \"Z\"."},
      // The node is there but has no record now: the field is what is missing.
      {"nodevalue('C', 'Фамилия')",
       "RuntimeError: tPyRWFExec.NodeValue: Отсутствует поле \"Фамилия\" узла отчета \"C\"."},
      {"nodevalue(1, 2)", "RuntimeError: tPyRWFExec.NodeValue: аргумент неверный или не задан."},
      {"sdiv('1/0', '1/0')", "RuntimeError: tPyRWFExec.SDiv: "},
      {"setresultname(5)",
       "RuntimeError: TPythonEngine.setresultname: Неверный формат вызова. Ожидалось (str)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    core::Owned<tFSCol> form = TwoLevelForm();
    tFFStr* line = AddLine(*form);
    Value(line, t_, "КодОтдела", 3);
    OnRecord<tRFCalc>(line, t_, 4)->Text = c.formula;
    const std::string message = RunError(*form, ThreeByTwo());
    const std::string want = std::string("Ошибка при вычислении поля №2, в строке №1:\r\n") + kPythonErrorHeading + c.message;
    EXPECT_EQ(message.substr(0, want.size()), want);
  }
}

bool NameIsSecret(dblayer::TSubSchema* table, int field) {
  return core::SameText(dblayer::FieldName(table, field), "Название");
}

TEST_F(PyFormulasTest, AFieldTheSessionMayNotSeeIsNoFieldForAFormula) {
  const std::string missing = "RuntimeError: tPyRWFExec.NodeValue: Отсутствует поле \"Название\" узла отчета \"T\".";
  for (const bool secret : {false, true}) {
    SCOPED_TRACE(secret);
    requests::tPickerAccess access;
    if (secret) access.IsSecretField = &NameIsSecret;
    requests::tPickerAccessInstaller installed(access);
    core::Owned<tFSCol> form = TwoLevelForm();
    OnRecord<tRFCalc>(AddLine(*form), t_, 12)->Text = "nodevalue('T', 'Название')";
    const std::string message = RunError(*form, ThreeByTwo());
    EXPECT_EQ(message.find(missing) != std::string::npos, secret) << message;
  }
}

TEST_F(PyFormulasTest, ParametersReachPythonByTheirType) {
  struct Case {
    uint8_t type;
    uint16_t size;
    const char* python_type;
  } cases[] = {
      {dblayer::ftLongInt, 4, "int"},    {dblayer::ftWord, 2, "int"},       {dblayer::ftReal, 6, "float"},
      {dblayer::ftComp, 8, "float"},     {dblayer::ftExtended, 10, "float"}, {dblayer::ftDouble, 8, "float"},
      {dblayer::ftBoolean, 1, "bool"},   {dblayer::ftString, 10, "str"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    dblayer::tMemRecord* params = form->Nodes()->Params();
    params->AddField(c.type, c.size, "П");
    params->AllocateRecord();
    Calc(*form, AddLine(*form), "type(param('П')).__name__", 8);
    EXPECT_EQ(Body(RunPy(*form, "{}")), std::vector<std::string>{(std::string(c.python_type) + "        ").substr(0, 8)});
  }
}

TEST_F(PyFormulasTest, AContextWhoseNamesAFormRemovedIsFreedQuietly) {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  form->CommonFuncs = "del sdiv\r\ndel rwfexec\r\n";
  Calc(*form, AddLine(*form), "param('x')", 4, "x");
  LogCapture log;
  EXPECT_EQ(Body(RunPy(*form, "{}")), std::vector<std::string>{"    "});
  EXPECT_EQ(log.text, "");
}

TEST_F(PyFormulasTest, SdivFallsBackQuietly) {
  tFFStr* line = AddLine(*form_);
  Calc(*form_, line, "sdiv('1/0', '0') + sdiv('6/2', '0')", 4);
  LogCapture log;
  EXPECT_EQ(Body(RunPy(*form_, "{}")), std::vector<std::string>{"3   "});
  EXPECT_EQ(log.text, "");
}

TEST_F(PyFormulasTest, TheResultNameIsABareFileName) {
  struct Case {
    const char* name;
    const char* kept;
  } cases[] = {
      {"ИТОГ.RPT", "ИТОГ.RPT"},
      {"../x.rpt", ""},
      {"/etc/passwd", ""},
      {"C:\\\\x.rpt", ""},
      {"..", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    form->FileName = "ОТЧЕТ.RWF";
    Calc(*form, AddLine(*form), std::string("setresultname('") + c.name + "') or getresultname()", 12);
    LogCapture log;
    const std::vector<std::string> lines = Body(RunPy(*form, "{}"));
    EXPECT_EQ(result_name_, c.kept);
    EXPECT_EQ(lines, std::vector<std::string>{(std::string(*c.kept ? c.kept : "ОТЧЕТ.RPT") + "            ").substr(0, 12)});
    EXPECT_EQ(log.text.empty(), *c.kept != '\0');
  }
}

TEST_F(PyFormulasTest, CommonFunctionsServeEveryFormulaAndEachTextCompilesOncePerRun) {
  core::Owned<tFSCol> form = TwoLevelForm();
  form->CommonFuncs = "def f(x):\r\n    return x * 2\r\n";
  tFFStr* line = AddLine(*form);
  OnRecord<tRFCalc>(line, t_, 3)->Text = "f(nodevalue('T', 'КодОтдела'))";
  OnRecord<tRFCalc>(line, t_, 3)->Text = "f(1)";
  int compiles = 0;
  tCompileHook old = SetCompileHook([&](std::string_view) { ++compiles; });
  const std::vector<std::string> lines = Body(RunPy(*form, ThreeByTwo()));
  SetCompileHook(std::move(old));
  EXPECT_EQ(lines, (std::vector<std::string>{"2  2  ", "4  2  ", "6  2  "}));
  // The start-up script, the common functions, and each formula once.
  EXPECT_EQ(compiles, 4);

  form->CommonFuncs = "def f(x:\r\n";
  const std::string message = RunError(*form, ThreeByTwo());
  EXPECT_EQ(message.substr(0, 38), "Ошибка в тексте общих функций формы:\r\n");
  EXPECT_NE(message.find("SyntaxError"), std::string::npos);
}

TEST_F(PyFormulasTest, AModuleObjectKeptPastItsRunRefuses) {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  form->CommonFuncs = "import sys\r\nsys.kept = rwfexec\r\n";
  Calc(*form, AddLine(*form), "1", 2);
  RunPy(*form, "{}");
  // The next run reaches the kept object through the shared module table.
  core::Owned<tFSCol> later(new tFSCol(nullptr));
  Calc(*later, AddLine(*later), "__import__('sys').kept.getresultname()", 2);
  const std::string message = RunError(*later, "{}");
  EXPECT_NE(message.find("RuntimeError: TPythonEngine.getresultname:"), std::string::npos) << message;
}

TEST_F(PyFormulasTest, TheModulePathHoldsNoFolderOfTheUser) {
  const tFormulaValue v = Eval("[p for p in __import__('sys').path if not p or not p.startswith('/usr')]");
  EXPECT_EQ(v.Text, "[]");
  EXPECT_EQ(Eval("__import__('sys').flags.ignore_environment + __import__('sys').flags.no_site").Number, 2);
}

TEST_F(PyFormulasTest, TheEngineIsMadeOnceAndAHandlerMaySupplyIt) {
  pyCreateEngine();
  TPythonEngine* first = PythonEngine();
  ASSERT_NE(first, nullptr);
  pyCreateEngine();
  EXPECT_EQ(PythonEngine(), first);

  // With no engine in force, an "IKK5DZV3N" handler's own engine is the one used.
  TPythonEngine* saved = ExchangePythonEngine(nullptr);
  core::InstallAppEventHandler(kEvCreatePythonEngine, core::Proc2EventHandler(&SupplyOwnEngine));
  pyCreateEngine();
  EXPECT_EQ(PythonEngine(), &g_own_engine);
  EXPECT_TRUE(g_own_engine.Loaded());
  ExchangePythonEngine(saved);
  core::RemoveAppEventHandler(kEvCreatePythonEngine, core::Proc2EventHandler(&SupplyOwnEngine));
}

TEST_F(PyFormulasTest, CheckListsWhatAnAuthorMustEdit) {
  struct Case {
    const char* text;
    bool statements;
    std::vector<std::string> found;
  } cases[] = {
      {"1 <> 2", false, {}},
      {"d.has_key('a')", false, {"метод has_key: нужен оператор in"}},
      {"print 'x'\r\n", true, {"оператор print: нужен вызов print(...)", "синтаксическая ошибка: Missing parentheses in call to 'print'. Did you mean print(...)? (line 1, offset 1)"}},
      {"import string\r\n", true, {"модуль string в Python 3 отсутствует"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CheckFormulaText(c.text, c.statements), c.found);
  }
}

// Whatever a check makes in the runtime goes with it: checking the same texts again and again
// leaves as many objects alive (the collector's own, and the small blocks Python hands out; under
// the sanitizer objects come from malloc and its leak check at exit sees the rest).
TEST_F(PyFormulasTest, CheckingTextsAgainLeavesNoObjectsBehind) {
  struct Case {
    std::string text;
    bool statements;
  } cases[] = {
      {"1 <> 2", false},
      {std::string("1 +\0 2", 6), false},  // an error of the check itself, with its traceback
      {"d.has_key('a')", false},
      {"print 'x'\r\n", true},
      {"import string\r\n", true},
      {"'Фамилия' + ", false},
      {"def f(x):\r\n  return x * 2\r\n", true},
  };
  const std::string live =
      "(__import__('gc').collect(), len(__import__('gc').get_objects()) + __import__('sys').getallocatedblocks())[1]";
  auto check_all = [&] {
    for (const Case& c : cases) {
      try {
        (void)CheckFormulaText(c.text, c.statements);
      } catch (const EPythonError&) {
      }
    }
  };
  check_all();
  const double before = Eval(live).Number;
  for (int round = 0; round < 200; ++round) check_all();
  const double after = Eval(live).Number;
  // A reference never released on a check's way would leave at least one object a round.
  EXPECT_LT(after - before, 100) << before << " -> " << after;
}

// A formula that loops for ever is broken off by the user's Esc in the run's own progress
// window, as a cancel between lines is: the run ends as the user's interrupt and the caller's
// stream is as it was. The Esc comes into the key queue only once the loop runs (the loop says
// so in the log first), so nothing between lines can take it; the clock is the test's, moved
// by the watch's own sleeps.
TEST_F(PyFormulasTest, EscBreaksOffAFormulaThatLoopsForEver) {
  platform::FakeClock clock;
  platform::ScopedEnv on_clock(&clock);
  test_support::HeadlessApp ui;
  struct EscOnceLooping {
    static void Write(void*, std::string_view text) {
      if (text.find("looping") != std::string_view::npos)
        cellui::MainWindow()->AddEvent(cellui::KeyRecord(cellui::WM_KEYDOWN, 27, 0x01, 0));
    }
  };
  core::ScopedHook<&core::SetLogHook> log(core::LogHook{&EscOnceLooping::Write, nullptr});
  const std::string forever = "def forever():\r\n    print('looping')\r\n    while True: pass\r\n";
  const struct {
    const char* name;
    std::string common;
    const char* formula;
  } cases[] = {
      {"a formula", forever, "forever()"},
      {"a formula that catches the interrupt and goes on",
       forever + "def caught():\r\n    try:\r\n        forever()\r\n    except KeyboardInterrupt:\r\n        return 1\r\n",
       "caught()"},
      {"the quiet text of sdiv", forever, "sdiv('forever()', '0')"},
      {"the common functions themselves", "print('looping')\r\nwhile 1:\r\n    pass\r\n", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    form->CommonFuncs = c.common;
    Calc(*form, AddLine(*form), c.formula, 4);
    ScopedPythonFormulas python;
    core::Owned<tRWFExec> exec(CreateRWFExec());
    provider_.reset(new tMemoryDataProvider(ParseJsonRows("{}")));
    provider_->Attach(exec.get());
    exec->SetForm(form.get(), false);
    core::tRamStream result(1, 4096);
    result.WriteString("before");
    exec->SetResult(&result);
    EXPECT_THROW(exec->ExecuteOnce(), core::EUserInterrupt);
    EXPECT_EQ(Text(result), "before");
    // The window took the Esc: none is left for what comes next.
    EXPECT_EQ(cellui::DriversKeyPressed(), 0);
  }
}

// A formula that merely takes its time runs to its end: the watch's visits ask the window, and
// a window with no key waiting answers that the user goes on.
TEST_F(PyFormulasTest, ALongFormulaWithoutACancelRunsToItsEnd) {
  platform::FakeClock clock;
  platform::ScopedEnv on_clock(&clock);
  test_support::HeadlessApp ui;
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  form->CommonFuncs = "def count(n):\r\n    i = 0\r\n    while i < n:\r\n        i += 1\r\n    return i\r\n";
  Calc(*form, AddLine(*form), "count(3000000)", 8);
  EXPECT_EQ(Body(RunPy(*form, "{}")), (std::vector<std::string>{"3000000 "}));
}

}  // namespace
}  // namespace reportwriter::testing
