// The project configuration file: its format told from its first bytes, an older format
// converted, then the configuration block and the project defaults read into the record, the
// window parameters (position and size records) taken both as start-up parameters and as the
// live screen's, and the packing options read out of the record and checked.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/project_info.h"
#include "core/system_hooks.h"
#include "fuzz/core_support.h"
#include "fuzz/dialog_support.h"
#include "fuzz/fuzz_support.h"
#include "packer/pack_options.h"
#include "project/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDbLayer();
  static const bool started = [] {
    core::TFileVersionInfo info;
    info.internal_name = info.project_name = "FUZZ";
    core::RegisterProgramVersionInfo(info);
    core::PrepareProjectInfo();
    // The live size goes to a headless screen; a message box is answered at once.
    fuzz::StartDesktop();
    core::SetMessageBoxHook([](const std::string&, uint16_t) { return 10; });
    project::InitProject();
    packer::InitPackOptions();
    return true;
  }();
  (void)started;
  const std::string name = fuzz::FreshDir("config_file") + "/FUZZ.CNF";
  if (!fuzz::WriteWholeFile(name, data, size)) return 0;
  try {
    project::InitConfigure();
    (void)project::CnfFileFormat(name);
    for (uint8_t part : {uint8_t{0}, uint8_t{2}}) {
      try {
        project::ReadConfig(name, part);
      } catch (const core::Exception&) {
        // A clear refusal is the answer to damaged input.
      }
    }
    if (project::tConfigRecord* record = project::ConfigRecord()) {
      const packer::tPackOptions options = packer::ReadPackOptions(*record);
      (void)packer::ValidatePackOptions(options);
    }
  } catch (const core::Exception&) {
  }
  return 0;
}
