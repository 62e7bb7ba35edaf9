// Diagram display files: any bytes as a ".SHW" read through the resource file and the display
// settings' loader, and the settings written back when they load. Whatever the bytes, the answer
// is the settings or the file's or stream's error.
#include <cstdint>
#include <memory>

#include "core/exceptions.h"
#include "core/file_streams.h"
#include "forms/forms_init.h"
#include "forms/show_res.h"
#include "fuzz/core_support.h"
#include "platform/testing/memory_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  static const bool started = (forms::InitForms(), true);
  (void)started;
  if (size > (1 << 16)) return 0;
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  try {
    {
      core::tDosStream s("F.SHW", core::kStreamCreateMode);
      if (size > 0) s.WriteRaw(data, size);
    }
    std::unique_ptr<forms::tShowRes> settings;
    if (forms::OpenShowFile("F.SHW", 64, settings) && settings) {
      (void)settings->Valid();
      forms::OpenShowFile("G.SHW", 15360, settings);
    }
  } catch (const std::exception&) {
    // The file's or the stream's error: the answer to damaged bytes.
  }
  return 0;
}
