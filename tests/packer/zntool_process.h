// zntool of this build run as another station, with pipes on its standard input and output.
#ifndef TESTS_PACKER_ZNTOOL_PROCESS_H_
#define TESTS_PACKER_ZNTOOL_PROCESS_H_

#include <string>
#include <utility>
#include <vector>

#include "tests/tools/tool_process.h"

namespace packer::testing {

class ZnToolProcess : public tools::testing::ToolProcess {
 public:
  explicit ZnToolProcess(std::vector<std::string> args)
      : ToolProcess("zntool", std::move(args)) {}
};

}  // namespace packer::testing

#endif  // TESTS_PACKER_ZNTOOL_PROCESS_H_
