// The per-record steps of a pack's walk over the old records, on records shaped as the
// end-to-end fixture's (a 12-byte key, a 30-byte name, a 60-byte memo and numbers, 115 bytes):
// unpacking 100,000 packed records one after another as they lie in a data file, and the
// table cipher over a record's bytes and over a page. Meaningful only in a Release build.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/cipher.h"
#include "engine/key_compare.h"
#include "engine/record_packer.h"

namespace {

using engine::tPackField;

const std::vector<tPackField>& Layout() {
  static const std::vector<tPackField> fields = {
      {engine::kFtText, 12}, {engine::kFtText, 30},     {engine::kFtLongInt, 4},
      {engine::kFtWord, 2},  {engine::kFtText, 60},     {engine::kFtLongInt, 4},
      {engine::kFtLongInt, 4}, {engine::kFtLongInt, 4}, {engine::kFtLongInt, 4},
      {engine::kFtLongInt, 4}, {engine::kFtLongInt, 4}};
  return fields;
}

// `count` records packed one after another, then a record's length of other bytes.
std::vector<uint8_t> PackedRecords(const engine::tZDTRecUnPacker& packer, uint32_t count) {
  const uint32_t length = packer.RecordLength();
  std::vector<uint8_t> record(length), out(packer.MaxPacked()), file;
  for (uint32_t n = 1; n <= count; ++n) {
    std::fill(record.begin(), record.end(), ' ');
    engine::PutU24(record.data(), n);
    char key[16];
    std::snprintf(key, sizeof key, "K%07u", n);
    const std::string name = std::string("name of ") + key + " v0";
    std::string memo = std::string("memo 0 of ") + key;
    memo.append(n * 2654435761u % 40, static_cast<char>('a' + n % 26));
    std::copy(key, key + 8, record.begin() + 3);
    std::copy(name.begin(), name.end(), record.begin() + 15);
    engine::PutU32(&record[45], n * 7);
    std::copy(memo.begin(), memo.end(), record.begin() + 51);
    for (uint32_t at = 111; at + 4 <= length; at += 4) engine::PutU32(&record[at], n ^ at);
    const size_t size = packer.Pack(record.data(), out.data());
    file.insert(file.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
  }
  file.insert(file.end(), length, 0x5A);
  return file;
}

void BM_UnpackRecords(benchmark::State& state) {
  const engine::tZDTRecUnPacker packer(Layout(), nullptr, false);
  constexpr uint32_t kCount = 100000;
  const std::vector<uint8_t> file = PackedRecords(packer, kCount);
  std::vector<uint8_t> record(packer.RecordLength());
  for (auto _ : state) {
    const uint8_t* in = file.data();
    const uint8_t* const end = file.data() + file.size();
    for (uint32_t i = 0; i < kCount; ++i) {
      bool canonical = false;
      in += packer.Unpack(in, end, record.data(), canonical);
      benchmark::DoNotOptimize(record.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}
BENCHMARK(BM_UnpackRecords)->Unit(benchmark::kMillisecond);

void BM_CryptData(benchmark::State& state) {
  engine::tPswdKey key;
  engine::amPreparePswd(key, "secret");
  engine::tCipherState cipher;
  engine::amInitPswd(key, 7, 115, cipher);
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x41);
  for (auto _ : state) {
    engine::amCryptData(data.data(), 3, data.size(), cipher);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CryptData)->Arg(112)->Arg(4096);

}  // namespace
