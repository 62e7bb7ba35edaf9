// Paged and virtual streams: the slot table's choice and aging, the cache that keeps written
// pages until a flush, the one-pass write of a run of dirty pages, write-through, truncation,
// and a long random run checked against a plain string.
#include "core/paged_streams.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "tests/platform/test_support.h"

namespace core::Objects2 {
namespace {

using platform::testing::TempDir;

// Records the position and size of every write.
class RecordingStream : public tMemoryStream {
 public:
  int32_t Write(const void* buffer, int32_t count) override {
    writes.emplace_back(position_, count);
    return tMemoryStream::Write(buffer, count);
  }
  std::string Text() { return std::string(static_cast<char*>(Memory()), GetSize()); }
  std::vector<std::pair<int32_t, int32_t>> writes;
};

std::unique_ptr<tStream> Cache(int32_t bytes) {
  auto cache = std::make_unique<tMemoryStream>();
  cache->SetSize(bytes);
  return cache;
}

TEST(LRU, WantedFindsThePageOrTheLeastUsedSlot) {
  tLRU lru(3, 0);
  int32_t slot = 0;
  EXPECT_TRUE(lru.Wanted(7, slot));
  EXPECT_EQ(slot, 0);  // all unused: the first
  lru.AccessAccepted(0, 7);
  lru.AccessAccepted(0, 7);
  lru.AccessAccepted(1, 8);
  lru.AccessAccepted(2, 9);
  lru.AccessAccepted(2, 9);
  EXPECT_FALSE(lru.Wanted(8, slot));
  EXPECT_EQ(slot, 1);
  EXPECT_TRUE(lru.Wanted(10, slot));
  EXPECT_EQ(slot, 1);  // used once
  lru.AccessAccepted(1, -1);
  EXPECT_EQ(lru.GetResID(1), -1);
  EXPECT_EQ(lru.GetUse(1), 0);
  EXPECT_EQ(lru.GetResID(3), -1);
  EXPECT_EQ(lru.GetResFlag(-1), -1);
  lru.SetResFlag(5, 1);  // out of range: nothing

  lru.SetFrozen(true);
  lru.SetCount(10);
  EXPECT_EQ(lru.Count(), 3);
  lru.SetFrozen(false);
  lru.SetCount(2);
  EXPECT_EQ(lru.Count(), 2);
  EXPECT_EQ(lru.GetResID(0), -1);
  EXPECT_EQ(lru.Clock(), 0);
}

TEST(LRU, ClockLimitHalvesUseValuesBeforeCounting) {
  tLRU counting(3, 0);
  for (int i = 0; i < 5; ++i) counting.AccessAccepted(0, 1);
  for (int i = 0; i < 3; ++i) counting.AccessAccepted(1, 2);
  counting.TEST_SetClock(INT32_MAX);
  counting.AccessAccepted(1, 2);
  EXPECT_EQ(counting.GetUse(0), 2);
  EXPECT_EQ(counting.GetUse(1), 2);  // 3 halved, then counted
  EXPECT_EQ(counting.GetUse(2), 0);
  EXPECT_EQ(counting.Clock(), 4);  // the sum of the halved values, then advanced

  tLRU stamping(2, 1);
  stamping.AccessAccepted(0, 1);  // stamped 0
  stamping.AccessAccepted(1, 2);  // stamped 1
  stamping.AccessAccepted(1, 2);  // stamped 2
  EXPECT_EQ(stamping.GetUse(1), 2);
  stamping.TEST_SetClock(INT32_MAX);
  stamping.AccessAccepted(0, 1);
  EXPECT_EQ(stamping.GetUse(0), 1);  // the clock became the largest halved value
  EXPECT_EQ(stamping.GetUse(1), 1);
  EXPECT_EQ(stamping.Clock(), 2);
}

TEST(VAStream, WrittenBytesStayInTheCacheUntilFlush) {
  TempDir dir;
  auto* file = new tTempFileStream(dir.path(), kOpenCreateExclusive, "va");
  const std::string name = file->FileName();
  tStream* stream = file;
  ASSERT_TRUE(BuildStream(stream, 1, 65536, false, true));
  ASSERT_NE(stream, file);
  const std::string data(100, 'x');
  stream->SetPosition(0);
  stream->WriteBuffer(data.data(), 100);
  EXPECT_EQ(stream->GetSize(), 100);
  EXPECT_EQ(file->GetSize(), 0);
  EXPECT_EQ(stream->Seek(0, soFromEnd), 100);
  stream->Flush();
  EXPECT_EQ(file->GetSize(), 100);

  // Destruction writes what is left and frees the owned file (deleting the temporary).
  stream->SetPosition(100);
  stream->WriteBuffer("tail", 4);
  EXPECT_EQ(file->GetSize(), 100);
  delete stream;
  platform::FileInfo info;
  EXPECT_NE(platform::GetEnv().GetFileInfo(OsFileName(name), &info), 0);
}

TEST(VAStream, DestructionFlushesIntoABaseItDoesNotOwn) {
  tMemoryStream base;
  {
    tVAStream va(&base, 2, 8, Cache(16));
    va.WriteBuffer("0123456789", 10);
    EXPECT_EQ(base.GetSize(), 0);
  }
  EXPECT_EQ(std::string(static_cast<char*>(base.Memory()), base.GetSize()), "0123456789");
}

TEST(VAStream, ReadingAnUncachedPageWritesTheDirtyVictimFirst) {
  RecordingStream base;
  base.WriteString(std::string(16, 'a') + std::string(16, 'b'));
  base.writes.clear();
  tVAStream va(&base, 1, 16, Cache(16));
  va.SetPosition(2);
  va.WriteBuffer("XY", 2);
  EXPECT_TRUE(base.writes.empty());
  EXPECT_EQ(va.Slots().GetResFlag(0), 1);
  char got[4];
  va.SetPosition(20);
  va.ReadBuffer(got, 4);
  EXPECT_EQ(std::string(got, 4), "bbbb");
  ASSERT_EQ(base.writes.size(), 1u);
  EXPECT_EQ(base.writes[0], std::make_pair(0, 16));
  EXPECT_EQ(base.Text(), "aaXY" + std::string(12, 'a') + std::string(16, 'b'));
  EXPECT_EQ(va.Slots().GetResID(0), 1);
  EXPECT_EQ(va.Slots().GetResFlag(0), 0);
}

// Evicting page 2 writes the cached dirty pages 0 and 1 before it, ascending, in one pass.
TEST(VAStream, DirtyRunGoesOutInOneAscendingPass) {
  RecordingStream base;
  tVAStream va(&base, 3, 4, Cache(12));
  va.WriteBuffer("AAAABBBBCCCC", 12);  // pages 0, 1, 2 each used once
  va.SetPosition(0);
  va.WriteBuffer("a", 1);
  va.SetPosition(4);
  va.WriteBuffer("b", 1);
  va.SetPosition(12);
  va.WriteBuffer("DDDD", 4);  // page 3 takes the slot of page 2, the least used
  EXPECT_EQ(base.writes, (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {4, 4}, {8, 4}}));
  EXPECT_EQ(base.Text(), "aAAAbBBBCCCC");
  base.writes.clear();
  va.Flush();
  EXPECT_EQ(base.writes, (std::vector<std::pair<int32_t, int32_t>>{{12, 4}}));
  EXPECT_EQ(base.Text(), "aAAAbBBBCCCCDDDD");
}

TEST(VAStream, ReadAtTheSizeRaises) {
  tMemoryStream base;
  base.WriteString("abc");
  tVAStream va(&base, 1, 16, Cache(16));
  char c[4];
  va.SetPosition(0);
  EXPECT_EQ(va.Read(c, 3), 3);
  try {
    va.Read(c, 1);
    FAIL();
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Страница отсутствует");
  }
  va.SetPosition(1);
  EXPECT_THROW(va.ReadBuffer(c, 3), EStreamError);  // runs past the end
  EXPECT_EQ(va.Read(c, 0), 0);
}

TEST(VAStream, WriteThroughReachesTheBaseAtOnce) {
  tMemoryStream base;
  base.WriteString("0123456789abcdef");
  tVAStream va(&base, 1, 8, Cache(8), true);
  char got[3];
  va.SetPosition(1);
  va.ReadBuffer(got, 3);  // page 0 now cached
  va.SetPosition(2);
  va.WriteBuffer("XY", 2);
  va.SetPosition(9);
  va.WriteBuffer("Z", 1);  // page 1 is not cached and does not take the slot
  va.SetPosition(20);
  va.WriteBuffer("!", 1);  // beyond the end: the base grows at once
  EXPECT_EQ(std::string(static_cast<char*>(base.Memory()), base.GetSize()),
            std::string("01XY45678Zabcdef") + std::string(4, '\0') + "!");
  EXPECT_EQ(va.Slots().GetResID(0), 0);
  EXPECT_EQ(va.Slots().GetResFlag(0), 0);
  va.SetPosition(0);
  va.ReadBuffer(got, 3);
  EXPECT_EQ(std::string(got, 3), "01X");  // the cached copy took the write
  va.SetPosition(8);
  va.ReadBuffer(got, 3);
  EXPECT_EQ(std::string(got, 3), "8Za");
}

// A page made by writing past the end holds zeros where nothing was written, never the bytes
// of the page its slot held before.
TEST(VAStream, GapBytesAreZeroNotTheSlotsOldPage) {
  tMemoryStream base;
  tVAStream va(&base, 1, 8, Cache(8));
  va.WriteBuffer("AAAAAAAA", 8);
  va.SetPosition(20);
  va.WriteBuffer("BB", 2);
  EXPECT_EQ(va.GetSize(), 22);
  va.SetPosition(16);
  char got[6];
  va.ReadBuffer(got, 6);
  EXPECT_EQ(std::string(got, 6), std::string(4, '\0') + "BB");
  va.Flush();
  EXPECT_EQ(std::string(static_cast<char*>(base.Memory()), base.GetSize()),
            std::string(8, 'A') + std::string(12, '\0') + "BB");
}

TEST(VAStream, TruncateCutsTheBaseAndForgetsLaterPages) {
  tMemoryStream base;
  tVAStream va(&base, 4, 4, Cache(16));
  va.WriteBuffer("0123456789ABCDEF", 16);
  va.SetPosition(6);
  va.Truncate();
  EXPECT_EQ(va.GetSize(), 6);
  EXPECT_EQ(va.PageCount(), 2);
  EXPECT_EQ(va.LastFill(), 2);
  int cached = 0;
  for (int32_t slot = 0; slot < 4; ++slot) cached += va.Slots().GetResID(slot) >= 0;
  EXPECT_EQ(cached, 2);
  va.Flush();
  EXPECT_EQ(std::string(static_cast<char*>(base.Memory()), base.GetSize()), "012345");
}

// Cut inside a cached page, then written past the new end: the bytes between read back and
// reach the base as zeros, never as the cut ones. With and without write-through.
TEST(VAStream, BytesCutByTruncateDoNotComeBack) {
  for (bool through : {false, true}) {
    tMemoryStream base;
    tVAStream va(&base, 2, 8, Cache(16), through);
    va.WriteBuffer("ABCDEFGH", 8);
    va.SetPosition(0);
    char first = 0;
    va.ReadBuffer(&first, 1);  // page 0 is cached now, in either mode
    va.SetPosition(2);
    va.Truncate();
    va.SetPosition(6);
    va.WriteBuffer("xy", 2);
    va.SetPosition(0);
    char got[8];
    va.ReadBuffer(got, 8);
    EXPECT_EQ(std::string(got, 8), std::string("AB\0\0\0\0xy", 8)) << through;
    va.Flush();
    EXPECT_EQ(std::string(static_cast<char*>(base.Memory()), base.GetSize()),
              std::string("AB\0\0\0\0xy", 8))
        << through;
  }
}

TEST(VAStream, InvalidateTakesTheBaseAsItNowIs) {
  tMemoryStream base;
  tVAStream va(&base, 2, 4, Cache(8));
  va.WriteBuffer("abcdef", 6);
  va.InvalidateCache();  // dirty pages are written, not lost
  base.SetPosition(6);
  base.WriteString("ghij");
  base.SetPosition(3);
  va.InvalidateCache();
  EXPECT_EQ(va.GetPosition(), 3);
  EXPECT_EQ(va.GetSize(), 10);
  char got[7];
  va.ReadBuffer(got, 7);
  EXPECT_EQ(std::string(got, 7), "defghij");
}

// Answers message 0x400 by appending "!!" at its end and giving its size.
class AppendingStream : public tMemoryStream {
 public:
  void Dispatch(TMessage& message) override {
    if (message.Msg != 0x400) {
      tMemoryStream::Dispatch(message);
      return;
    }
    seen = std::string(static_cast<char*>(Memory()), GetSize());
    Seek(0, soFromEnd);
    WriteBuffer("!!", 2);
    message.Result = GetSize();
    message.Msg = 0;
  }
  std::string seen;
};

// A message the virtual stream does not handle reaches its base after the written pages do,
// and the cache then reads what the base holds.
TEST(VAStream, UnhandledMessagesGoToTheBase) {
  AppendingStream base;
  tVAStream va(&base, 2, 4, Cache(8));
  va.WriteBuffer("abcdef", 6);
  va.SetPosition(2);
  char got[2];
  va.ReadBuffer(got, 2);  // both pages cached, dirty
  EXPECT_EQ(base.GetSize(), 0);
  TMessage message;
  message.Msg = 0x400;
  va.Dispatch(message);
  EXPECT_EQ(base.seen, "abcdef");
  EXPECT_EQ(message.Msg, 0u);
  EXPECT_EQ(message.Result, 8);
  EXPECT_EQ(va.GetSize(), 8);
  EXPECT_EQ(va.GetPosition(), 8);  // where the base was left
  va.SetPosition(0);
  char all[8];
  va.ReadBuffer(all, 8);
  EXPECT_EQ(std::string(all, 8), "abcdef!!");

  TMessage other;
  other.Msg = 0x401;
  va.Dispatch(other);
  EXPECT_EQ(other.Msg, 0x401u);  // nobody took it
}

TEST(PGStream, GeometryFollowsTheSize) {
  tMemoryStream base;
  tVAStream va(&base, 1, 4, Cache(4));
  EXPECT_EQ(va.PageCount(), 1);
  EXPECT_EQ(va.LastFill(), 0);
  const std::pair<int32_t, std::pair<int32_t, int32_t>> cases[] = {
      {4, {1, 4}}, {5, {2, 1}}, {8, {2, 4}}, {9, {3, 1}}};
  for (const auto& [grow, want] : cases) {
    va.Expand(grow - va.GetSize());
    EXPECT_EQ(va.PageCount(), want.first) << grow;
    EXPECT_EQ(va.LastFill(), want.second) << grow;
  }
}

// Many small reads and writes at scattered places through three small slots, checked against
// a string; with and without write-through.
TEST(VAStream, RandomAccessMatchesAModel) {
  for (bool through : {false, true}) {
    tMemoryStream base;
    std::string model;
    {
      tVAStream va(&base, 3, 16, Cache(48), through);
      std::mt19937 rng(1234);
      for (int step = 0; step < 3000; ++step) {
        const int32_t size = static_cast<int32_t>(model.size());
        const int32_t at = static_cast<int32_t>(rng() % (size + 24));
        const int32_t n = 1 + static_cast<int32_t>(rng() % 40);
        va.SetPosition(at);
        if (rng() % 2 == 0 || size == 0) {
          std::string bytes(n, static_cast<char>('a' + step % 26));
          va.WriteBuffer(bytes.data(), n);
          if (model.size() < static_cast<size_t>(at + n)) model.resize(at + n, '\0');
          model.replace(at, n, bytes);
        } else if (at + n <= size) {
          std::string got(n, '?');
          va.ReadBuffer(got.data(), n);
          ASSERT_EQ(got, model.substr(at, n)) << step;
        }
        ASSERT_EQ(va.GetSize(), static_cast<int32_t>(model.size()));
      }
    }
    EXPECT_EQ(std::string(static_cast<char*>(base.Memory()), base.GetSize()), model) << through;
  }
}

}  // namespace
}  // namespace core::Objects2
