// The layer's streams over damaged bytes: the page cipher read at positions the input gives
// (and a round trip through it, which must give the same bytes back), the CRC-counting stream,
// and the empty stream's refusals.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/memory_stream.h"
#include "dblayer/bin_data.h"
#include "fuzz/core_support.h"

namespace {

// Reads the stream out from `at` in pieces of the given sizes.
std::vector<uint8_t> ReadFrom(core::tStream& s, int32_t at, const uint8_t* pieces, size_t count) {
  std::vector<uint8_t> out;
  s.Seek(at);
  for (size_t i = 0; s.GetPos() < s.GetSize(); ++i) {
    const int32_t piece = count == 0 ? 4096 : 1 + pieces[i % count] * 17;
    const auto part = static_cast<uint16_t>(std::min(piece, s.GetSize() - s.GetPos()));
    const size_t end = out.size();
    out.resize(end + part);
    s.Read(out.data() + end, part);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDbLayer();
  if (size < 10) return 0;
  // The key (8 bytes), the start, then the data.
  const std::string key(reinterpret_cast<const char*>(data), 8);
  const int32_t at = data[8];
  const uint8_t* body = data + 9;
  const size_t body_size = size - 9;
  try {
    auto inner = fuzz::StreamOf(body, body_size);
    dblayer::tCryptoStream plain(inner.get(), key, false);
    (void)ReadFrom(plain, std::min<int32_t>(at, int32_t(body_size)), data, 8);
    // Enciphered and deciphered again, the bytes come back as they were.
    core::tRamStream sealed(0, 4096);
    {
      dblayer::tCryptoStream writer(&sealed, key, true);
      writer.WriteRaw(body, body_size);
    }
    sealed.Seek(0);
    dblayer::tCryptoStream reader(&sealed, key, false);
    if (ReadFrom(reader, 0, nullptr, 0) != std::vector<uint8_t>(body, body + body_size))
      std::abort();
    dblayer::tCRCCountingStream counting(inner.get());
    counting.ResetCRC();
    (void)ReadFrom(counting, 0, data, 8);
    (void)counting.GetCRC();
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  try {
    dblayer::tEmptyStream empty;
    uint8_t byte = 0;
    empty.Seek(at);
    empty.Read(&byte, 1);
  } catch (const core::Exception&) {
  }
  return 0;
}
