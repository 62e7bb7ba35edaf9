// Database description files: the version tag, then the description (fields of every kind,
// tables and their fields, aliases, projects) read from a file; what was read is written
// again, so that every loaded reference is followed.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/memory_stream.h"
#include "dblayer/dblayer.h"
#include "fuzz/core_support.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDbLayer();
  const std::string file = fuzz::FreshDir("schema") + "/BASE.ZST";
  fuzz::WriteWholeFile(file, data, size);
  try {
    dblayer::Owned<dblayer::TSchemaDef> def = dblayer::SchemaDefRead(file);
    core::tRamStream again(0, 4096);
    dblayer::SchemaDefToStream(*def, &again);
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  return 0;
}
