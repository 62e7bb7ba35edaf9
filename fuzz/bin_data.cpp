// The binary-data storage of a table: the input is a lock file (its first 1038 bytes, given
// the CRC they need) followed by volume 0, whose resource headers get their check bytes and
// data CRCs (see MakeConsistent). The storage is opened on them, every volume the
// lock file names is measured, and the resources of volume 0 are walked from its first one:
// each header read and checked, its data read out (through the page cache every other input)
// and its CRC counted. The whole input is also read as a volume switch's note.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/exceptions.h"
#include "dblayer/bin_data.h"
#include "fuzz/core_support.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kMaxResources = 64;
constexpr int32_t kCrcAt = dblayer::kBinDataSignatureSize;

void ReadOut(core::tStream& stream) {
  uint8_t buffer[4096];
  int32_t count = stream.GetSize() - stream.GetPos();
  while (count > 0) {
    const auto part = static_cast<uint16_t>(std::min<int32_t>(count, sizeof buffer));
    stream.ReadRaw(buffer, part);
    count -= part;
  }
}

// The resources of a volume one after another, as the packer walks them.
void WalkVolume(dblayer::tBinDataStorage& storage, int n) {
  const uint32_t size = storage.GetVolumeSize(n);
  uint32_t at = dblayer::kEmptyVolumeSize;
  for (int k = 0; k < kMaxResources && at < size; ++k) {
    dblayer::tBinResHeader header;
    dblayer::GetResourceHeader(*storage.GetVolumeStream(n, int32_t(at), false), header);
    if (header.length < uint32_t(dblayer::kResourceHeaderSize)) return;
    (void)storage.CrcOfResource(n, int32_t(at));
    core::Owned<core::tStream> data = storage.GetReadStream(n, int32_t(at));
    if (data != nullptr) ReadOut(*data);
    at += header.length;
  }
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{b[at + i]} << (8 * i);
  return v;
}
void PutU32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// What a mutation cannot keep right by chance is made right, as a storage that wrote the
// bytes would have: the lock file's size of volume 0 is the volume's own, and each resource
// header gets its check byte and the CRC of its data, unless its flags carry bit 7 (so that
// damaged headers are read too).
void MakeConsistent(std::vector<uint8_t>& lock, std::vector<uint8_t>& volume) {
  if (volume.size() < size_t(dblayer::kEmptyVolumeSize)) return;
  const uint32_t size = U32At(volume, dblayer::kBinDataSignatureSize);
  PutU32At(lock, kCrcAt + 4, size);
  size_t at = dblayer::kEmptyVolumeSize;
  for (int k = 0; k < kMaxResources && at + dblayer::kResourceHeaderSize <= volume.size(); ++k) {
    uint8_t (&header)[dblayer::kResourceHeaderSize] =
        *reinterpret_cast<uint8_t (*)[dblayer::kResourceHeaderSize]>(&volume[at]);
    const uint32_t length = U32At(volume, at + 6);
    if (length < uint32_t(dblayer::kResourceHeaderSize) || length > volume.size() - at) return;
    if ((header[14] & 0x80) == 0) {
      const uint32_t crc = core::UpDateCRC(0xFFFFFFFF, &volume[at + dblayer::kResourceHeaderSize],
                                           length - dblayer::kResourceHeaderSize);
      PutU32At(volume, at + 10, dblayer::StoredCRC(crc));
      header[15] = dblayer::HeaderRCV(header);
    }
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDbLayer();
  const std::string dir = fuzz::FreshDir("bin_data");
  const std::string lock = dir + "/DOCS.ZVL";
  const size_t lock_size = std::min<size_t>(size, dblayer::kBinDataLockFileSize);
  std::vector<uint8_t> lock_bytes(data, data + lock_size);
  lock_bytes.resize(dblayer::kBinDataLockFileSize, 0);
  std::vector<uint8_t> volume(data + lock_size, data + size);
  MakeConsistent(lock_bytes, volume);
  const uint32_t crc =
      core::UpDateCRC(0xFFFFFFFF, &lock_bytes[kCrcAt + 4], lock_bytes.size() - kCrcAt - 4);
  for (int b = 0; b < 4; ++b) lock_bytes[size_t(kCrcAt + b)] = uint8_t(crc >> (8 * b));
  if (!fuzz::WriteWholeFile(lock, lock_bytes.data(), lock_bytes.size())) return 0;
  if (!fuzz::WriteWholeFile(dblayer::GetPartName(lock, 0), volume.data(), volume.size())) return 0;
  if (!fuzz::WriteWholeFile(dblayer::SwitchNoteName(lock), data, size)) return 0;
  try {
    dblayer::tBinDataStorage storage;
    storage.SetCryptoKey("FUZZKEY");
    storage.Reset(lock, false, (size & 1) != 0);
    const bool cached = (size & 2) != 0;
    if (cached) storage.SetVirtual(true);
    for (int n : storage.GetNonEmptyVolumeNumbers1()) {
      try {
        WalkVolume(storage, n);
      } catch (const core::Exception&) {
        // A clear refusal is the answer to damaged input.
      }
    }
    if (cached) storage.ClearVirtual(true);
    storage.Close();
  } catch (const core::Exception&) {
  }
  try {
    dblayer::tSwitchNote note;
    (void)dblayer::ReadSwitchNote(lock, note);
  } catch (const core::Exception&) {
  }
  return 0;
}
