// zntool run as another process by the engine tests, in the test's directory (also its work
// and transaction directory): a station that answers a line for each command, or a run to its
// end. Its standard error stays the test's: the output is what zntool prints as its answer.
#ifndef TESTS_ENGINE_ZNTOOL_PROCESS_H_
#define TESTS_ENGINE_ZNTOOL_PROCESS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/tool_process.h"

namespace engine::testing {

class ZntoolProcess : public tools::testing::ToolProcess {
 public:
  ZntoolProcess(const std::string& dir, const std::vector<std::string>& args)
      : ToolProcess("zntool", WithDirectories(dir, args), {.directory = dir, .errors_apart = true}) {}

  // Its exit code; a pack or a copy under load may take long to end.
  uint32_t Wait() { return static_cast<uint32_t>(ToolProcess::Wait(tools::testing::kRestDeadlineMillis)); }

 private:
  static std::vector<std::string> WithDirectories(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--temp", dir, "--trans", dir};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

// zntool serving as station `name` until its input ends.
class Station : public ZntoolProcess {
 public:
  Station(const std::string& dir, const std::string& name, std::vector<std::string> options = {})
      : ZntoolProcess(dir, WithStation(std::move(options), name)) {
    EXPECT_EQ(Line(), "ready");
  }

 private:
  static std::vector<std::string> WithStation(std::vector<std::string> options,
                                              const std::string& name) {
    options.push_back("station");
    options.push_back(name);
    return options;
  }
};

// Runs zntool in `dir` to its end; its exit code and standard output.
inline std::pair<uint32_t, std::string> RunZntool(const std::string& dir,
                                                  std::vector<std::string> args) {
  ZntoolProcess tool(dir, args);
  tool.EndInput();
  std::string text = tool.Rest();
  return {tool.Wait(), text};
}

}  // namespace engine::testing

#endif  // TESTS_ENGINE_ZNTOOL_PROCESS_H_
