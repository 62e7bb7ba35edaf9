// `reqtool ui /SHOW:inspector` as another program over MORVINA with three persons: a request
// built with keys, stored in the database's request file, changed, loaded back, and the count
// of the records it keeps.
#include <fstream>

#include "platform/whole_files.h"
#include "tests/requests/requests_fixture.h"
#include "tests/tools/tool_process.h"

namespace requests::testing {
namespace {

using tools::testing::ToolProcess;

std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class ReqtoolInspectorTest : public RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    zst_ = dir_ / "MORVINA.ZST";
    ToolProcess make("dbltool", {"zst-create", zst_, std::string(VT_SOURCE_DIR) + "/tests/requests/morvina.spec"});
    ASSERT_EQ(make.Wait(), 0) << make.Rest();
    ToolProcess fill("dbltool", {"open", zst_}, {dir_.path()});
    ASSERT_TRUE(fill.Expect("opened"));
    fill.Send("create PERS");
    fill.Send("create DEPT");
    fill.Send("create PCMDS");
    fill.Send(Utf8(u8"add PERS КодЛица=1 Фамилия=Иванов КодОтдела=10"));
    fill.Send(Utf8(u8"add PERS КодЛица=2 Фамилия=Петров КодОтдела=10"));
    fill.Send(Utf8(u8"add PERS КодЛица=3 Фамилия=Сидоров КодОтдела=20"));
    fill.Send(Utf8(u8"add DEPT КодОтдела=10 Название=Склад"));
    fill.Send(Utf8(u8"add DEPT КодОтдела=20 Название=Бухгалтерия"));
    fill.Send(Utf8(u8"add PCMDS Код=1 Спецсимвол=1 КодЛица=1"));
    fill.Send("quit");
    ASSERT_EQ(fill.Wait(), 0) << fill.Rest();
  }
  static std::string File(const std::string& name) {
    std::string text;
    EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(), name, &text), 0u) << name;
    return text;
  }
  std::string zst_;
};

// A condition made through the node menu, its value typed, the request stored; a list added
// afterwards goes when the stored request is loaded in its place.
TEST_F(ReqtoolInspectorTest, BuildSaveLoadAndCount) {
  std::ofstream(dir_ / "s.txt") << Utf8(
      u8"wait screen contains выбрать записи\n"
      u8"key Ins\nwait screen contains Добавить новое условие\nkey Enter\n"
      u8"wait screen contains равно\nkey Down\n"
      u8"key Ctrl+Right\nkey Ctrl+Right\nkey Ctrl+Right\nkey Ctrl+Right\nkey Ctrl+Right\nkey Ctrl+Right\n"
      u8"key Enter\nwait screen contains Значение\ntext 2\nkey Enter\n"
      u8"wait screen contains равно значение 2\ndump\n"
      u8"text С\nwait screen contains Сохранение запроса\nkey Enter\nwait file MORVINA.REQ\n"
      u8"key Up\nkey Ins\nwait screen contains Добавить новый список\nkey Down\nkey Enter\n"
      u8"wait screen contains все условия выполнены\n"
      u8"text О\nwait screen contains Загрузка запроса\nkey Enter\nwait idle\n"
      u8"key Tab\nkey Space\n");
  ToolProcess ui("reqtool", {"ui", zst_, "/SHOW:inspector", "/SCRIPT:" + (dir_ / "s.txt"), "/DUMP:" + dir_.path()},
                 {dir_.path()});
  const std::string out = ui.Rest();
  EXPECT_EQ(ui.Wait(), 0) << out;
  EXPECT_EQ(out, Utf8(u8"принят\n*  выбрать записи, для которых все условия выполнены\n1  поле КодЛица равно 2\n"
                      u8"записей: 1\n"));
  EXPECT_EQ(File(dir_ / "screen.txt"),
            File(std::string(VT_SOURCE_DIR) + "/tests/requests/golden/reqtool_inspector.txt"));
  platform::FileInfo info;
  EXPECT_EQ(platform::GetEnv().GetFileInfo(dir_ / "MORVINA.REQ", &info), 0u);
}

// A request of three levels made by keys through every kind of element (the logic of the root
// and of a list, a list's link path, the node menu, a condition's field, operation, value, kind
// of limit and kind of condition, a grouping condition's group field and join), stored, its
// middle branch deleted, loaded back: the lines built come back, and the records counted are
// those of the request loaded. tests/requests/reqtool_ui_tmux_test.sh plays the same script in a
// terminal.
TEST_F(ReqtoolInspectorTest, AThreeLevelRequestComesBackFromItsFile) {
  const std::string script = std::string(VT_SOURCE_DIR) + "/tests/requests/inspector_three_levels.txt";
  ToolProcess ui("reqtool", {"ui", zst_, "/SHOW:inspector", "/SCRIPT:" + script, "/DUMP:" + dir_.path()},
                 {dir_.path()});
  const std::string out = ui.Rest();
  EXPECT_EQ(ui.Wait(), 0) << out;
  EXPECT_EQ(out, Utf8(u8"принят\n"
                      u8"*  выбрать записи, для которых хотя бы одно из условий выполнено\n"
                      u8"1  в выборке Лица,Команды принтеров, в группе по КодЛица[Лица] поле Фамилия[Лица] "
                      u8"принимает разных значений от  параметра КодЛица до 2147483647\n"
                      u8"2  [+] для свойства [КодОтдела-Отделы] все условия выполнены\n"
                      u8"2.1  [+] [] ни одно из условий не выполнено\n"
                      u8"2.1.1  поле Название совпадает (без уч. рег.) 'Ск*'\n"
                      // The parameter has no value: only Сидоров, of no department like "Ск*".
                      u8"записей: 1\n"));
  EXPECT_EQ(File(dir_ / "screen.txt"),
            File(std::string(VT_SOURCE_DIR) + "/tests/requests/golden/reqtool_three_levels.txt"));
}

// Cancelled, the editor leaves the new request empty: every record is kept.
TEST_F(ReqtoolInspectorTest, CancelKeepsEveryRecord) {
  std::ofstream(dir_ / "s.txt") << Utf8(
      u8"wait screen contains выбрать записи\nkey Ins\nwait screen contains Добавить новое условие\nkey Enter\n"
      u8"wait screen contains равно\nkey Esc\n");
  ToolProcess ui("reqtool", {"ui", zst_, "/SHOW:inspector", "/SCRIPT:" + (dir_ / "s.txt")}, {dir_.path()});
  const std::string out = ui.Rest();
  EXPECT_EQ(ui.Wait(), 0) << out;
  EXPECT_EQ(out, Utf8(u8"отказ\n*  выбрать записи, для которых все условия выполнены\nзаписей: 3\n"));
}

}  // namespace
}  // namespace requests::testing
