// The project configuration file: its format told from its first bytes, an older format
// converted, then the configuration block and the project defaults read into the record.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/project_info.h"
#include "core/system_hooks.h"
#include "fuzz/core_support.h"
#include "fuzz/fuzz_support.h"
#include "project/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDbLayer();
  static const bool started = [] {
    core::SetMessageBoxHook([](const std::string&, uint16_t) { return 10; });
    core::TFileVersionInfo info;
    info.internal_name = info.project_name = "FUZZ";
    core::RegisterProgramVersionInfo(info);
    core::PrepareProjectInfo();
    project::InitProject();
    return true;
  }();
  (void)started;
  const std::string name = fuzz::FreshDir("config_file") + "/FUZZ.CNF";
  if (!fuzz::WriteWholeFile(name, data, size)) return 0;
  try {
    project::InitConfigure();
    (void)project::CnfFileFormat(name);
    project::ReadConfig(name, 2);
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  return 0;
}
