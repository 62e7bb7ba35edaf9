// Report programs: a program file (its signature first) loaded through the runner and run, or
// any other bytes run as raw code with a data segment; every run under an instruction budget.
// Whatever the bytes, the answer is a numbered run-time error or a normal end.
#include <cstdint>
#include <vector>

#include "core/exceptions.h"
#include "core/file_streams.h"
#include "forms/forms.h"
#include "fuzz/core_support.h"
#include "platform/testing/memory_env.h"

namespace {

constexpr uint64_t kBudget = 20000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  if (size > (1 << 17)) return 0;
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  const bool file = size > 0 && (data[0] == 45 || data[0] == 46);
  try {
    forms::TAppProc p(forms::pfOwnTerminal);
    p.SetInstructionBudget(kBudget);
    if (file) {
      const char* name = size > 1 && (data[1] & 1) != 0 ? "F.KLL" : "F.KLM";
      {
        core::tDosStream s(name, core::kStreamCreateMode);
        if (size > 0) s.WriteRaw(data, size);
      }
      p.LoadProgram(name);
      p.ExecProgram(size > 2 ? data[2] % 8 : 0);
    } else {
      p.SetCode(std::vector<uint8_t>(data, data + size));
      p.ExecProgram(0);
    }
  } catch (const core::Exception&) {
    // A numbered run-time error or the runner's message: the answer to a bad program.
  }
  return 0;
}
