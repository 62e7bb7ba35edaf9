// The network configuration ".NET": every version's layout is read and its values made
// current, so that clamping and moving old values forward meet the damaged bytes too.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "dblayer/dblayer.h"
#include "fuzz/core_support.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDbLayer();
  const std::string file = fuzz::FreshDir("netcnf") + "/VETLAN.NET";
  if (!fuzz::WriteWholeFile(file, data, size)) return 0;
  try {
    core::Owned<dblayer::tMemRecord> record = dblayer::GetNetConfigureFrom(file);
    if (record) dblayer::ActualizeNetConfigure(*record);
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  dblayer::ResetNetValues();
  return 0;
}
