// The older binary-data storages: the input is a version-2 lock file (its first 1028 bytes,
// given the CRC they need) followed by volume 0, and the whole input is also read as a one-file
// storage. The lock file's sizes give the resources asked for, so damaged offsets and sizes are
// read too.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/exceptions.h"
#include "core/file_streams.h"
#include "dblayer/dblayer.h"
#include "fuzz/core_support.h"
#include "fuzz/fuzz_support.h"
#include "packer/old_bin_data.h"

namespace {

int32_t At(const uint8_t* data, size_t size, size_t offset) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{offset + i < size ? data[offset + i] : uint8_t{0}} << (8 * i);
  return static_cast<int32_t>(v);
}

void ReadOut(core::tStream& stream, int32_t count) {
  uint8_t buffer[4096];
  count = std::min(count, stream.GetSize() - stream.GetPos());
  while (count > 0) {
    const auto part = static_cast<uint16_t>(std::min<int32_t>(count, sizeof buffer));
    stream.ReadRaw(buffer, part);
    count -= part;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDbLayer();
  const std::string dir = fuzz::FreshDir("old_bin_data");
  const std::string lock = dir + "/DOCS.ZVL";
  // The lock file is the first 1028 bytes, filled up with zeros, under its own CRC: a mutated
  // lock file whose CRC no longer matches would stop every input at the check.
  const size_t lock_size = std::min<size_t>(size, packer::kBinData4LockFileSize);
  std::vector<uint8_t> lock_bytes(data, data + lock_size);
  lock_bytes.resize(packer::kBinData4LockFileSize, 0);
  const uint32_t crc = core::UpDateCRC(0xFFFFFFFF, &lock_bytes[4], lock_bytes.size() - 4);
  for (int b = 0; b < 4; ++b) lock_bytes[size_t(b)] = uint8_t(crc >> (8 * b));
  if (!fuzz::WriteWholeFile(lock, lock_bytes.data(), lock_bytes.size())) return 0;
  if (!fuzz::WriteWholeFile(dir + "/DOCS.z00", data + lock_size, size - lock_size)) return 0;
  if (!fuzz::WriteWholeFile(dir + "/DOCS.ZBD", data, size)) return 0;
  try {
    packer::tBinData4Storage storage;
    storage.Reset(lock, (size & 1) != 0);
    storage.SetVirtual(true);
    for (int k = 0; k < 8; ++k) {
      try {
        uint8_t header[3] = {};
        const int32_t start = At(data, size, 4 + 8 * static_cast<size_t>(k));
        const int32_t stored = At(data, size, 8 + 8 * static_cast<size_t>(k));
        core::tStream* s = storage.GetExistentStream(k % 3, start, header);
        if (s != nullptr) ReadOut(*s, stored - 3);
      } catch (const core::Exception&) {
        // A clear refusal is the answer to damaged input.
      }
    }
  } catch (const core::Exception&) {
  }
  try {
    core::tDosStream zbd(dir + "/DOCS.ZBD", core::kOpenReadShareAll);
    if (packer::CheckOldOneFileBinDataFileHeader(&zbd))
      for (int k = 0; k < 8; ++k) {
        try {
          const packer::tOldResource r = packer::GetOldOneFileResource(
              zbd, At(data, size, 6 + 8 * static_cast<size_t>(k)), At(data, size, 10 + 8 * static_cast<size_t>(k)));
          ReadOut(zbd, r.data_size);
        } catch (const core::Exception&) {
        }
      }
  } catch (const core::Exception&) {
  }
  return 0;
}
