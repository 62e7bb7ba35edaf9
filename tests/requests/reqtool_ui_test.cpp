// `reqtool ui` as another program over MORVINA made by dbltool: a headless scenario under a
// script, its screen against the golden dump and the choice it prints.
#include <fstream>

#include "platform/whole_files.h"
#include "tests/requests/requests_fixture.h"
#include "tests/tools/tool_process.h"

namespace requests::testing {
namespace {

using tools::testing::ToolProcess;

std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class ReqtoolUiTest : public RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    zst_ = dir_ / "MORVINA.ZST";
    ToolProcess make("dbltool", {"zst-create", zst_, std::string(VT_SOURCE_DIR) + "/tests/requests/morvina.spec"});
    ASSERT_EQ(make.Wait(), 0) << make.Rest();
  }
  static std::string File(const std::string& name) {
    std::string text;
    EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(), name, &text), 0u) << name;
    return text;
  }
  std::string zst_;
};

TEST_F(ReqtoolUiTest, FieldPickerScenarioHeadless) {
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

TEST_F(ReqtoolUiTest, WrongOptionsAreRefused) {
  ToolProcess ui("reqtool", {"ui", zst_}, {dir_.path()});
  EXPECT_EQ(ui.Wait(), 2);
  ToolProcess bad("reqtool", {"ui", zst_, "/SHOW:field", "/NOSUCH"}, {dir_.path()});
  EXPECT_EQ(bad.Wait(), 2);
}

}  // namespace
}  // namespace requests::testing
