// The station file "users.lst": a station registers in a file another station holds open, so
// the damaged bytes are read rather than made anew.
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/file_open.h"
#include "dblayer/dblayer.h"
#include "fuzz/core_support.h"
#include "fuzz/fuzz_support.h"
#include "platform/mounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDbLayer();
  const std::string dir = fuzz::FreshDir("stations");
  const std::string file = dir + "/users.lst";
  // The header names the directory the file belongs to; a seed cannot know this process's
  // scratch directory, so the name is put in, and the rest of the bytes are the fuzzer's.
  std::vector<uint8_t> bytes(data, data + size);
  const std::string own =
      core::SystemFileName(platform::NetworkName(core::OsFileName(dir)));
  if (bytes.size() >= dblayer::kStationHeaderSize && own.size() <= 255) {
    std::fill(bytes.begin() + dblayer::kStationPathOffset,
              bytes.begin() + dblayer::kStationHeaderSize, 0);
    bytes[dblayer::kStationPathOffset] = static_cast<uint8_t>(own.size());
    std::copy(own.begin(), own.end(), bytes.begin() + dblayer::kStationPathOffset + 1);
  }
  if (!fuzz::WriteWholeFile(file, bytes.data(), bytes.size())) return 0;
  core::FileHandle held = core::SFileOpen(file, core::kOpenReadWriteShareAll);
  uint8_t already = 0;
  try {
    dblayer::LogInZn(dir, "FUZZ", already);
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  dblayer::LogOutZN();
  if (held != core::kInvalidHandle) core::FileClose(held);
  return 0;
}
