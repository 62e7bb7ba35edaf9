// Tests that drive dbltool open over a database of their own: the description made by dbltool
// from its source lines in the scratch directory, programs opened on it as stations, and the
// questions and answers of their commands.
#ifndef TESTS_DBLAYER_TOOL_DB_FIXTURE_H_
#define TESTS_DBLAYER_TOOL_DB_FIXTURE_H_

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/dblayer/dblayer_fixture.h"
#include "tests/tools/tool_process.h"

namespace dblayer::testing {

using tools::testing::kLineDeadlineMillis;

// dbltool of this build on pipes, or another program of it when one is named.
class ToolProcess : public tools::testing::ToolProcess {
 public:
  using tools::testing::ToolProcess::ToolProcess;
  explicit ToolProcess(std::vector<std::string> args)
      : tools::testing::ToolProcess("dbltool", std::move(args)) {}
};

class ToolDbTest : public DbLayerTest {
 protected:
  // `zst_` becomes `name` in the scratch directory, made by dbltool from the source lines,
  // which are kept beside it as `source_name`.
  void MakeDescription(const std::string& name, const std::string& source,
                       const std::string& source_name = "spec.txt") {
    zst_ = dir_ / name;
    std::ofstream(dir_ / source_name) << source;
    ToolProcess make({"zst-create", zst_, dir_ / source_name});
    ASSERT_EQ(make.Wait(), 0);
  }
  // A dbltool with the database open as the station.
  std::unique_ptr<ToolProcess> Open(const std::string& station) {
    auto p = std::make_unique<ToolProcess>(std::vector<std::string>{"open", zst_, "--station", station});
    EXPECT_TRUE(p->Expect("opened")) << p->seen_;
    return p;
  }
  static std::string Ask(ToolProcess& p, const std::string& command) { return p.Ask(command); }
  static std::vector<std::string> List(ToolProcess& p, const std::string& command) { return p.List(command); }

  std::string zst_;
};

}  // namespace dblayer::testing

#endif  // TESTS_DBLAYER_TOOL_DB_FIXTURE_H_
