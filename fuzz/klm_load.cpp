// Program files as hosts load them through the outside-call hook: a runner made in a slot,
// the file loaded (as a module or, by its first bytes, a library), the error information
// asked, the source line of every code word looked up, the runner freed. Whatever the bytes,
// the answer is "Неверная версия файла" or another numbered load error, never a crash.
#include <cstdint>
#include <string>

#include "cellui/outside_call.h"
#include "core/exceptions.h"
#include "core/file_streams.h"
#include "forms/forms.h"
#include "fuzz/core_support.h"
#include "platform/testing/memory_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  if (size > (1 << 18)) return 0;
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  static const bool installed = (forms::InstallProcApp(), true);
  (void)installed;
  const char* name = size > 0 && data[0] == 46 ? "f.kll" : "F.KLM";
  {
    core::tDosStream s(name, core::kStreamCreateMode);
    if (size > 0) s.WriteRaw(data, size);
  }
  void* slot = nullptr;
  uint16_t flags = 0;
  if (cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafCreate, &slot, &flags) != 0) return 0;
  std::string path = name;
  try {
    cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafLoad, &slot, &path);
    auto* p = static_cast<forms::TAppProc*>(slot);
    std::string file;
    uint16_t line = 0;
    for (size_t word = 0; word * 2 < p->CodeSegment().size() && word < 0x10000; ++word)
      p->GetDebugInfo(static_cast<uint16_t>(word), file, line);
  } catch (const core::Exception&) {
    // A numbered load error: the answer to a damaged file.
  }
  forms::tAafErrorInfo info;
  cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafErrorInfo, &slot, &info);
  cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafDispose, &slot, nullptr);
  return 0;
}
