// The RTF template report over a template and a data file kept in memory: the input up to
// its first byte 0 is the template, the rest the data file. Every answer is one of the
// generator's codes; a crash, a hang or a read past the text is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/fonts.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "print/print.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  platform::WriteWholeFile(env, "/T.RTF", input.substr(0, split));
  platform::WriteWholeFile(env, "/D.TXT",
                           split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
  int32_t lines = 0;
  const int32_t code = print::rtf_CreateReport("/D.TXT", "/T.RTF", "/R.RTF", &lines);
  if (code != 0 && code != print::kRtfErrDataFormat && code != print::kRtfErrStructure) std::abort();
  // A font file the template named is known to the process until fontconfig lets go.
  platform::ReleaseFontCaches();
  return 0;
}
