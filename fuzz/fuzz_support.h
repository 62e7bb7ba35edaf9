// What the fuzz targets share: whole files through the platform Env, a scratch directory of
// the process, and one started engine over it. A target that writes files works under its own
// subdirectory of the scratch directory and empties it after each input.
#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
// Creates or replaces the file; false when that fails.
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);

// A directory of this process under the system's temporary directory, made on first use and
// removed with everything in it when the process ends.
const std::string& ScratchDir();
// A subdirectory of the scratch directory, made when missing and emptied when present.
std::string FreshDir(const std::string& name);

// Starts the engine once per process: transactions on, station "FUZZ", its temporary and
// transaction directories in the scratch directory, no shared page cache.
void StartEngine();

}  // namespace fuzz

#endif  // FUZZ_FUZZ_SUPPORT_H_
