// `reqtool ui` as another program over MORVINA made by dbltool: a headless scenario under a
// script, its screen against the golden dump and the choice it prints.
#include <fstream>

#include "platform/whole_files.h"
#include "tests/requests/requests_fixture.h"
#include "tests/tools/tool_process.h"

namespace requests::testing {
namespace {

using tools::testing::ToolProcess;

// In C++20 a u8 literal has the type char8_t, which std::string does not take. The cast keeps the
// UTF-8 bytes as they are.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class ReqtoolUiTest : public RequestsTest {
 protected:
  // The fixture's own SetUp comes first, because the path is built from dir_. A failed ASSERT here
  // ends SetUp, and GoogleTest then skips the test body, so no scenario starts without the
  // archive.
  void SetUp() override {
    RequestsTest::SetUp();
    zst_ = dir_ / "MORVINA.ZST";
    ToolProcess make("dbltool", {"zst-create", zst_, std::string(VT_SOURCE_DIR) + "/tests/requests/morvina.spec"});
    ASSERT_EQ(make.Wait(), 0) << make.Rest();
  }
  // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a failed
  // read the caller still compares whatever text it got, and the failure names the file.
  static std::string File(const std::string& name) {
    std::string text;
    EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(), name, &text), 0u) << name;
    return text;
  }
  std::string zst_;
};

TEST_F(ReqtoolUiTest, FieldPickerScenarioHeadless) {
  // The stream is a temporary: it closes at the end of this statement, so the whole script is on
  // disk before the tool starts. The second wait holds the dump back until the screen shows
  // Название.
  std::ofstream(dir_ / "s.txt") << Utf8(u8"wait screen contains КодОтдела\n"
                                        u8"key Down\nkey Down\ntext +\nkey Down\nkey Down\ntext +\n"
                                        u8"wait screen contains Название\ndump\nkey Down\nkey Down\nkey Enter\n");
  ToolProcess ui("reqtool", {"ui", zst_, "/SHOW:field", "/SCRIPT:" + (dir_ / "s.txt"), "/DUMP:" + dir_.path()},
                 {dir_.path()});
  const std::string out = ui.Rest();
  EXPECT_EQ(ui.Wait(), 0) << out;
  EXPECT_NE(out.find(Utf8(u8"PERS.КодОтдела -> DEPT(КодОтдела).Название")), std::string::npos) << out;
  EXPECT_EQ(File(dir_ / "screen.txt"), File(std::string(VT_SOURCE_DIR) + "/tests/requests/golden/reqtool_field.txt"));
}

// The special kinds' editors: each scenario's first screen against its golden dump, the line
// printed after the edit.
TEST_F(ReqtoolUiTest, KindEditorScenariosHeadless) {
  struct Case {
    const char* kind;
    const char* table;
    const char* item;
    const char8_t* script;
    const char* golden;  // the first screen, or none
    const char8_t* printed;
  } cases[] = {
      {"record", "PERS", "8",
       u8"wait screen contains суток\ndump\nkey Tab\nkey Tab\nkey Tab\ntext 2\nkey Enter\n",
       "reqtool_interval.txt", u8"изменён\n1  поле ДатаРожд меньше поля ДатаРожд на 2 месяца\n"},
      {"record", "PERS", "8", u8"wait screen contains суток\nkey Enter\nwait screen contains Необходимо\nkey Enter\nkey Esc\n",
       nullptr, u8"без изменений\n1  поле ДатаРожд меньше поля ДатаРожд на 0 суток\n"},
      {"grproj", "PERS", "4",
       u8"wait screen contains Список полей\ndump\nkey Ins\nwait screen contains Выбор полей подсхемы\nkey Space\n"
       u8"key Enter\nwait screen contains Выбор полей подсхемы Отделы\nkey Space\nkey Enter\nkey Enter\n",
       "reqtool_pairs.txt",
       u8"изменён\n1  совпадает с таблицей Отделы по группе полей без ограничений\nКодОтдела = КодОтдела\n"
       u8"КодЛица = КодОтдела\n"},
      {"record", "DEPT", "9", u8"wait screen contains меньше на\ndump\ntext 5\nkey Enter\n", "reqtool_value.txt",
       u8"изменён\n1  поле КодОтдела меньше поля КодОтдела на значение 5\n"},
      {"dow", "PERS", "6", u8"wait screen contains воскресенье\nkey Down\nkey Enter\n", nullptr, u8"изменён\n"},
      {"tech", "PERS", "3", u8"wait screen contains приема\nkey Esc\n", nullptr, u8"без изменений\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.item);
    // The cases share one directory. Without the deletion, a case that fails to dump could be
    // compared with the screen left by the case before it. The result is ignored, since there may
    // be nothing to delete.
    platform::GetEnv().DeleteFile(dir_ / "screen.txt");
    std::ofstream(dir_ / "s.txt", std::ios::trunc) << Utf8(c.script);
    ToolProcess ui("reqtool",
                   {"ui", zst_, "/SHOW:kind", std::string("/KIND:") + c.kind, std::string("/TABLE:") + c.table,
                    std::string("/ITEM:") + c.item, "/SCRIPT:" + (dir_ / "s.txt"), "/DUMP:" + dir_.path()},
                   {dir_.path()});
    const std::string out = ui.Rest();
    EXPECT_EQ(ui.Wait(), 0) << out;
    // A search from the end limited to position 0 is a prefix test: the output must begin with the
    // expected text and may go on after it. For "dow" only the first line, изменён, is compared.
    EXPECT_EQ(out.rfind(Utf8(c.printed), 0), 0u) << out;
    if (c.golden != nullptr) {
      EXPECT_EQ(File(dir_ / "screen.txt"), File(std::string(VT_SOURCE_DIR) + "/tests/requests/golden/" + c.golden));
    }
  }
}

TEST_F(ReqtoolUiTest, WrongOptionsAreRefused) {
  // No /SHOW is given here, and the exit code must be 2. The second run has the /SHOW:field that
  // the picker scenario accepts, so /NOSUCH is what must bring the same code.
  ToolProcess ui("reqtool", {"ui", zst_}, {dir_.path()});
  EXPECT_EQ(ui.Wait(), 2);
  ToolProcess bad("reqtool", {"ui", zst_, "/SHOW:field", "/NOSUCH"}, {dir_.path()});
  EXPECT_EQ(bad.Wait(), 2);
}

}  // namespace
}  // namespace requests::testing
