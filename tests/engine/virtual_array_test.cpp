#include "engine/virtual_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/crc32.h"
#include "core/exceptions.h"
#include "engine/context.h"
#include "engine/key_compare.h"
#include "engine/runtime.h"
#include "platform/env.h"
#include "platform/memory_info.h"
#include "tests/engine/memory_engine.h"

namespace engine {
namespace {

// Temporary files go to a scratch work directory that must be empty after every test.
class VirtualArray : public ::testing::Test {
 protected:
  void SetUp() override { SetEngineWorkDirectory(dir_.path()); }
  void TearDown() override {
    EXPECT_EQ(Entries(), 0u) << "temporary files left behind";
    SetEngineWorkDirectory("");
  }
  size_t Entries() {
    std::vector<platform::DirEntry> entries;
    platform::GetEnv().ListDirectory(dir_.path(), &entries);
    return entries.size();
  }
  static tCmpMethod IntOrder() {
    tCmpMethod m;
    amBuildKeyRank(kFtLongInt, 4, m);
    return m;
  }
  static std::vector<int32_t> Shuffled(size_t n, uint32_t seed) {
    std::vector<int32_t> v(n);
    std::mt19937 rng(seed);
    for (auto& x : v) x = static_cast<int32_t>(rng() % 5000) - 2500;  // with duplicates
    return v;
  }
  testing::MemoryEngine memory_;
  platform::ScopedEnv scoped_{&memory_.memory};
  testing::Scratch dir_{"/mem/TEMP"};
};

TEST_F(VirtualArray, VileInMemoryAndInFile) {
  for (uint32_t flags : {1u, kVileWantFile | 1u}) {
    tVile d;
    ASSERT_EQ(amCreateVile(d, 100, 4, flags, 0), 0);
    EXPECT_EQ(d.InFile(), flags != 1u);
    EXPECT_EQ(Entries(), d.InFile() ? 1u : 0u);
    EXPECT_EQ(d.size, 400);
    const char text[] = "0123456789";
    EXPECT_EQ(amWritePosVile(d, 390, text, 10), 10);
    int32_t avail = 0;
    const uint8_t* at = nullptr;
    for (int64_t off : {-10, 10}) {
      EXPECT_EQ(amSeekVile(d, off, 2, &at, avail), 390);
      ASSERT_EQ(avail, 10);
      EXPECT_EQ(std::memcmp(at, text, 10), 0);
    }
    EXPECT_EQ(amSeekVile(d, 1000, 0, &at, avail), 400);  // clamped
    EXPECT_EQ(avail, 0);
    char back[10];
    EXPECT_EQ(amReadPosVile(d, 395, back, 10), 5);  // only what the size holds
    EXPECT_EQ(std::memcmp(back, "56789", 5), 0);
    ASSERT_EQ(amSizeVile(d, 203), 0);
    EXPECT_EQ(d.size, 200);
    ASSERT_EQ(amZeroVile(d), 0);
    tVile copy;
    ASSERT_EQ(amCopyVile(copy, d, 1), 0);
    EXPECT_EQ(copy.size, 200);
    amDeleteVile(copy);
    if (d.InFile()) {  // closed and reopened by name in the work directory
      amCloseVile(d);
      ASSERT_EQ(amOpenVile(d, 64, 1), 0);
      EXPECT_EQ(amReadPosVile(d, 0, back, 4), 4);
    }
    amDeleteVile(d);
  }
}

// A temporary array stays in memory while the budget less the heap in use holds it with a
// buffer per way; past that it goes to a file. What fits within the least memory left is kept
// in memory however full the heap is.
TEST_F(VirtualArray, MemoryOrFileFollowsWhatTheBudgetLeaves) {
  constexpr uint32_t kItems = 25600;  // 102400 bytes
  constexpr int64_t kBytes = kItems * 4;
  struct Case {
    uint32_t ways;
    int64_t over;  // the budget: the heap in use, what the array needs, and this
    bool in_file;
  } cases[] = {
      {100, 256 * 1024, false},
      {100, -256 * 1024, true},
      {1, -int64_t{kMinMemoLeft}, false},  // the least left holds it: the heap is not asked
  };
  tContext context;
  tContext* const saved = CurrentContext();
  SetCurrentContext(&context);
  for (const Case& c : cases) {
    const int64_t needs = (65536 + 32) * int64_t{c.ways} + kBytes;
    const int64_t heap = static_cast<int64_t>(platform::HeapBytesInUse());
    context.memory_budget = static_cast<uint32_t>(std::max<int64_t>(heap + needs + c.over, 6 * (kBytes + 32)));
    tVile d;
    ASSERT_EQ(amCreateVile(d, kItems, 4, c.ways, 0), 0) << c.ways << " " << c.over;
    EXPECT_EQ(d.InFile(), c.in_file) << c.ways << " " << c.over;
    EXPECT_EQ(Entries(), c.in_file ? 1u : 0u);
    amDeleteVile(d);
  }
  SetCurrentContext(saved);
}

TEST_F(VirtualArray, VileEdgeCases) {
  tVile d;
  EXPECT_EQ(amCreateVile(d, 10, 0, 1, 0), -88);
  ASSERT_EQ(amCreateVile(d, 0, 8, 1, 0), 0);  // open, empty, no buffer
  EXPECT_TRUE(d.IsOpen());
  EXPECT_TRUE(d.flags & kVileNoBuffer);
  char b[8];
  EXPECT_EQ(amReadVile(d, b, 8, nullptr), 0);
  int32_t written = 0;
  d.position = kMaxVileBytes - 4;
  EXPECT_EQ(amWriteVile(d, b, 8, written), -102);
  EXPECT_EQ(written, 0);
  amDeleteVile(d);
  EXPECT_EQ(amCreateVile(d, 0x40000000, 4, 1, 0), -102);
}

TEST_F(VirtualArray, MergeOfSortedPartsEqualsSort) {
  const tCmpMethod order = IntOrder();
  for (size_t parts : {2, 7, 20, 70}) {
    const uint32_t part_items = 50;
    std::vector<int32_t> v = Shuffled(parts * part_items - 13, static_cast<uint32_t>(parts));
    for (size_t p = 0; p < parts; ++p) {
      auto b = v.begin() + p * part_items;
      std::sort(b, std::min(v.end(), b + part_items));
    }
    tVile src, dest;
    ASSERT_EQ(amCreateVile(src, static_cast<uint32_t>(v.size()), 4, kVileWantFile | 1, 0), 0);
    ASSERT_EQ(amWritePosVile(src, 0, v.data(), static_cast<int32_t>(v.size() * 4)),
              static_cast<int32_t>(v.size() * 4));
    ASSERT_EQ(ammergevileparts(src, part_items, order, dest), 0);
    std::vector<int32_t> out(v.size());
    ASSERT_EQ(amReadPosVile(dest, 0, out.data(), static_cast<int32_t>(out.size() * 4)),
              static_cast<int32_t>(out.size() * 4));
    std::sort(v.begin(), v.end());
    EXPECT_EQ(out, v) << parts;
    amDeleteVile(src);
    amDeleteVile(dest);
  }
}

TEST_F(VirtualArray, FileBackedSortEqualsInMemorySort) {
  // Without an engine context the in-memory limit is 65536 bytes: 400 KB go to a file.
  std::vector<int32_t> v = Shuffled(100000, 7);
  {
    std::unique_ptr<tVArray> a = CreateVA(static_cast<int64_t>(v.size()), 4);
    EXPECT_EQ(Entries(), 1u);
    a->StartScan(kScanWrite, 0);
    for (int32_t x : v) a->PutNext(&x);
    a->FlushBuf();
    a->SetCompare(IntOrder());
    a->TEST_SetRunLimit(4096);  // 98 runs: two merge passes
    a->Sort();
    EXPECT_EQ(a->TEST_MergePasses(), 2);
    std::sort(v.begin(), v.end());
    a->StartScan(kScanRead, 0);
    std::vector<int32_t> out;
    while (const uint8_t* p = a->GetNext()) {
      int32_t x;
      std::memcpy(&x, p, 4);
      out.push_back(x);
    }
    EXPECT_EQ(out, v);
  }
}

TEST_F(VirtualArray, SortWithoutMergeAndSingleItem) {
  std::vector<int32_t> v = Shuffled(1000, 3);
  std::unique_ptr<tVArray> a = CreateVA(static_cast<int64_t>(v.size()), 4);
  a->StartScan(kScanWrite, 0);
  for (int32_t x : v) a->PutNext(&x);
  a->SetCompare(IntOrder());
  a->Sort();  // one run covers the array
  EXPECT_EQ(a->TEST_MergePasses(), 0);

  static int calls = 0;
  tCmpMethod counting{[](intptr_t, const void*, const void*) { return ++calls, 0; }, 0};
  std::unique_ptr<tVArray> one = CreateVA(1, 4);
  one->SetCompare(counting);
  one->Sort();
  EXPECT_EQ(calls, 0);
}

// A stream in memory reads zeros wherever nothing was written: in a gap a write left behind
// the end, and in what a shrink cut off and a growth brought back.
TEST_F(VirtualArray, MemoryStreamReadsZerosWhereNothingWasWritten) {
  std::unique_ptr<tVAStream> s = MakeMemoryStream();
  const std::vector<uint8_t> ones(100, 1);
  s->Write(0, ones.data(), ones.size());
  s->Write(1000, ones.data(), 10);  // a gap of 900 bytes
  EXPECT_EQ(s->Size(), 1010);
  std::vector<uint8_t> got(1010);
  s->Read(0, got.data(), got.size());
  EXPECT_EQ(std::count(got.begin(), got.end(), 0), 900);
  EXPECT_EQ(std::count(got.begin() + 100, got.begin() + 1000, 0), 900);
  s->SetSize(50);
  s->SetSize(200000);
  got.resize(200000);
  s->Read(0, got.data(), got.size());
  EXPECT_EQ(std::count(got.begin(), got.begin() + 50, 1), 50);
  EXPECT_EQ(std::count(got.begin() + 50, got.end(), 0), 200000 - 50);
  EXPECT_THROW(s->Read(199999, got.data(), 2), std::exception);
}

// A larger buffer asked for in the middle of a write scan takes effect at the next load: the
// items put meanwhile stay inside the buffer they were put in.
TEST_F(VirtualArray, ABufferSizeChangedMidScanIsNeverWrittenPast) {
  std::unique_ptr<tVArray> a = CreateVA(4);
  a->StartScan(kScanWrite, 0);
  int32_t next = 0;
  auto put = [&](int64_t n) {
    uint8_t* slots = a->PutPacket(n);
    for (int64_t i = 0; i < n; ++i, ++next) std::memcpy(slots + i * 4, &next, 4);
  };
  put(8192);
  put(8192);  // the default buffer is full
  a->SetPreferredBuffer(1u << 20);
  put(8192);
  put(1);
  a->FlushBuf();
  ASSERT_EQ(a->Count(), next);
  for (int32_t i : {0, 16383, 16384, next - 1}) {
    int32_t got = -1;
    a->ReadItem(i, &got);
    EXPECT_EQ(got, i);
  }
}

TEST_F(VirtualArray, ScansBackwardCrcAndStaleNumber) {
  std::unique_ptr<tVArray> a = CreateVA(4);  // an empty array over a temporary file
  a->EnableCrc();
  a->StartScan(kScanWrite, 0);
  EXPECT_THROW(a->GetCurNum(), core::EError);
  for (int32_t x = 1; x <= 5; ++x) a->PutNext(&x);
  EXPECT_EQ(a->GetCurNum(), 4);
  a->FlushBuf();
  const std::vector<int32_t> data{1, 2, 3, 4, 5};
  EXPECT_EQ(a->Crc(), core::UpDateCRC(0, data.data(), 20));
  a->SetReverse(true);
  a->StartScan(kScanRead, 5);
  std::vector<int32_t> back;
  while (const uint8_t* p = a->GetNext()) back.push_back(p[0]);
  EXPECT_EQ(back, (std::vector<int32_t>{5, 4, 3, 2, 1}));
  a->SetReverse(false);
  a->StartScan(kScanRead, 3);
  a->GetNext();
  a->Truncate();
  EXPECT_EQ(a->Count(), 4);
}

TEST_F(VirtualArray, FindValue) {
  std::unique_ptr<tVArray> a = CreateVA(4, 4);
  a->StartScan(kScanWrite, 0);
  for (int32_t x : {1, 3, 3, 5}) a->PutNext(&x);
  a->SetCompare(IntOrder());
  struct Case {
    int32_t key;
    int result;
    int64_t low, high;
  };
  for (const Case& c : {Case{3, 0, 1, 3}, Case{4, 1, 2, 3}, Case{0, 2, 0, 0}, Case{6, 3, 4, 4},
                        Case{1, 0, 0, 1}, Case{5, 0, 3, 4}}) {
    int64_t low = -1, high = -1;
    EXPECT_EQ(a->FindValue(&c.key, true, high, low, true), c.result) << c.key;
    EXPECT_EQ(low, c.low) << c.key;
    EXPECT_EQ(high, c.high) << c.key;
  }
  int32_t bad = 9;
  a->StartScan(kScanWrite, 0);
  a->PutNext(&bad);
  int64_t low, high;
  int32_t key = 3;
  EXPECT_EQ(a->FindValue(&key, true, high, low, true), -15);
}

}  // namespace
}  // namespace engine
