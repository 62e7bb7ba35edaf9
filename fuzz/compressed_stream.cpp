// Compressed streams read back: the block header, inflate over the packed bytes (enciphered
// or plain), and the packed bytes' CRC. The first input byte's low bit says enciphered; the
// block follows. A plain header gets its CRC put right, so that the fuzzer gets past it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/compressed_streams.h"
#include "core/exceptions.h"
#include "fuzz/core_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::StartCore();
  const bool encipher = (data[0] & 1) != 0;
  std::vector<uint8_t> block(data + 1, data + size);
  if (!encipher && block.size() >= core::kZlibHeaderSize) {
    core::tZlibHeader header;
    header.Decode(*reinterpret_cast<const uint8_t(*)[core::kZlibHeaderSize]>(block.data()));
    if (header.State != 0) {
      header.HeaderCRC = header.ComputeHeaderCRC();
      header.Encode(*reinterpret_cast<uint8_t(*)[core::kZlibHeaderSize]>(block.data()));
    }
  }
  auto base = fuzz::StreamOf(block.data(), block.size());
  try {
    core::TDecompressionStream stream(base.get(), encipher);
    // Far past what the fuzzer's inputs inflate to, short of a memory blow-up.
    int32_t left = std::min(stream.GetSize(), int32_t{1} << 22);
    std::vector<uint8_t> out(4096);
    while (left > 0) {
      const auto n = static_cast<uint16_t>(std::min<int32_t>(left, 4096));
      stream.Read(out.data(), n);
      left -= n;
    }
    stream.CheckPackedCRC();
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  return 0;
}
