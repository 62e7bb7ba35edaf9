// The paged cache over a stream: slot choice and weights, reloads and write-back on eviction,
// runs written in page order, write-through, unwrapping, messages, and failures that must
// surface on Flush and only be logged when the wrapper is freed.
#include "core/stream_cache.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/file_streams.h"
#include "core/part_stream.h"
#include "object_stream_fixture.h"
#include "tests/platform/test_support.h"

namespace core::testing_support {
namespace {

using platform::testing::TempDir;

// Records where each write lands.
class RecordingStream : public VectorStream {
 public:
  using VectorStream::VectorStream;
  // Notes each write as a pair of start position and length, so a test can check both which pages
  // reached the base and in what order.
  void Write(const void* buffer, uint16_t count) override {
    // The position has to be taken before the inherited Write runs, because that call moves it.
    written.emplace_back(GetPos(), count);
    VectorStream::Write(buffer, count);
  }
  std::vector<std::pair<int32_t, int32_t>> written;
};

// Values run upward from the seed and wrap at 256. Pattern(20, 0) equals the first 20 bytes of
// Pattern(64, 0), which the truncation test relies on.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
  return b;
}

class StreamCacheTest : public ObjectStreamTest {
 protected:
  // A wrapper of `pages` cache pages of 16 bytes over `base`, which stays ours.
  static tVAStream* Wrap(tStream* base, int32_t pages) {
    // BuildStream replaces the variable it is given with the wrapper, so it works on a local copy
    // and the base pointer stays as it was.
    tStream* stream = base;
    BuildStream(stream, pages, 16);
    // The bases are locals of the tests. Without this bit, freeing the wrapper would also free an
    // object that was not allocated with new.
    stream->SetStreamMode(kVABaseNotOwned);
    return static_cast<tVAStream*>(stream);
  }
  // The pointer is passed by value, so the caller's copy is not cleared and must not be used
  // afterwards.
  static void Free(tVAStream* va) { DisposeObject(va); }
};

TEST_F(StreamCacheTest, SlotsPickTheLightestAndHalveWeightsWhenTheCounterWraps) {
  tLRU lru(3, 0);
  int32_t slot = -1;
  // Wanted answers true when the page is in no slot yet. With equal weights the first slot is
  // offered.
  EXPECT_TRUE(lru.Wanted(5, slot));
  EXPECT_EQ(slot, 0);
  for (int i = 0; i < 4; ++i) lru.AccessAccepted(0, 5);
  lru.AccessAccepted(1, 6);
  lru.AccessAccepted(1, 6);
  lru.AccessAccepted(2, 7);
  // Page 6 already sits in slot 1, so nothing has to be loaded and its own slot comes back.
  EXPECT_FALSE(lru.Wanted(6, slot));
  EXPECT_EQ(slot, 1);
  // Page 8 is in no slot. The weights are 4, 2 and 1, so slot 2 is the one to reuse.
  EXPECT_TRUE(lru.Wanted(8, slot));
  EXPECT_EQ(slot, 2);

  lru.TEST_SetCounter(0xFFFF);
  lru.AccessAccepted(1, 6);
  EXPECT_EQ(lru.Counter(), 0x8000);
  // Four accesses halved give 2. Slot 2 below had a single access, and integer halving takes it to
  // 0.
  EXPECT_EQ(lru.GetWeight(0), 2);
  EXPECT_EQ(lru.GetWeight(1), 2);  // halved to 1, then this access
  EXPECT_EQ(lru.GetWeight(2), 0);
  lru.AccessAccepted(1, 6);
  EXPECT_EQ(lru.Counter(), 0x8001);

  // Emptying a slot counts no access.
  lru.AccessAccepted(0, -1);
  EXPECT_EQ(lru.GetResID(0), -1);
  EXPECT_EQ(lru.Counter(), 0x8001);

  // With 1 as the second argument the weight follows the counter, not the number of accesses: one
  // access past 0xFFFF gives 0x8000, where counting would give 1.
  tLRU timed(2, 1);
  timed.TEST_SetCounter(0xFFFF);
  timed.AccessAccepted(0, 1);
  EXPECT_EQ(timed.GetWeight(0), 0x8000);
}

TEST_F(StreamCacheTest, SlotCountOutsideItsRangeIsRefused) {
  // These are the values just outside the accepted range, which runs from 1 to 8190.
  for (int32_t count : {0, 8191}) {
    try {
      tLRU lru(count, 0);
      ADD_FAILURE() << count;
    } catch (const EError& e) {
      EXPECT_EQ(e.Message(), Format("Недоступное количество ресурсов - %d", count));
    }
  }
  tLRU lru(8190, 0);
  lru.AccessAccepted(3, 9);
  // Reinitialising with an unchanged count still empties the slots.
  lru.ReInit(8190);
  EXPECT_EQ(lru.GetResID(3), -1);
}

TEST_F(StreamCacheTest, OneCachePageReloadsAndWritesBackBeforeReuse) {
  RecordingStream base(Pattern(64, 0));
  tVAStream* va = Wrap(&base, 1);
  va->Seek(0);
  va->ReadU8();
  const int reads = base.reads;
  // Offset 16 is in page 1 and offset 1 in page 0. With one slot each move pushes the other page
  // out, hence two more base reads.
  va->Seek(16);
  va->ReadU8();
  va->Seek(1);
  va->ReadU8();
  EXPECT_EQ(base.reads, reads + 2);

  va->Seek(2);
  va->WriteU8(0xEE);
  EXPECT_EQ(base.bytes()[2], 2);  // held in the cache
  EXPECT_TRUE(base.written.empty());
  // Offset 20 needs the single slot, so the changed page 0 must go to the base first. It goes as a
  // whole page, 16 bytes at 0, though one byte changed.
  va->Seek(20);
  va->ReadU8();
  EXPECT_EQ(base.bytes()[2], 0xEE);
  EXPECT_EQ(base.written, (std::vector<std::pair<int32_t, int32_t>>{{0, 16}}));
  Free(va);
}

TEST_F(StreamCacheTest, EvictingTheLastOfARunWritesTheRunInPageOrder) {
  RecordingStream base(Pattern(80, 0));
  tVAStream* va = Wrap(&base, 3);
  const Bytes data = Pattern(48, 100);
  va->Seek(0);
  va->WriteRaw(data.data(), data.size());  // pages 0, 1 and 2, dirty
  // Reading pages 0 and 1 again raises their weights, which makes page 2 the one to evict.
  va->Seek(0);
  va->ReadU8();
  va->Seek(16);
  va->ReadU8();  // page 2 is now the lightest
  // Offset 64 lies in page 4, which has no slot. Evicting page 2 also writes the dirty pages 0 and
  // 1 before it, so the base sees ascending positions.
  va->Seek(64);
  va->ReadU8();
  EXPECT_EQ(base.written, (std::vector<std::pair<int32_t, int32_t>>{{0, 16}, {16, 16}, {32, 16}}));
  EXPECT_EQ(Bytes(base.bytes().begin(), base.bytes().begin() + 48), data);
  Free(va);
}

TEST_F(StreamCacheTest, GrowingPastTheBaseReachesItOnFlush) {
  RecordingStream base(Pattern(20, 0));
  tVAStream* va = Wrap(&base, 2);
  // Four bytes at 30 end at 34 and straddle pages 1 and 2. The size becomes 34, which takes three
  // pages of 16, while the base keeps its 20 bytes until Flush.
  va->Seek(30);
  va->WriteU32(0x44332211);
  EXPECT_EQ(va->GetSize(), 34);
  EXPECT_EQ(va->PageCount(), 3);
  EXPECT_EQ(base.GetSize(), 20);
  va->Flush();
  ASSERT_EQ(base.GetSize(), 34);
  // The gap from 20 to 29 is filled with ten zeros, and the number follows with its low byte
  // first.
  EXPECT_EQ(Bytes(base.bytes().begin() + 20, base.bytes().end()),
            Cat({Bytes(10, 0), {0x11, 0x22, 0x33, 0x44}}));
  Free(va);
}

TEST_F(StreamCacheTest, WriteThroughReachesTheBaseAtOnce) {
  VectorStream base(Pattern(40, 0));
  tVAStream* va = Wrap(&base, 2);
  va->SetStreamMode(kVABaseNotOwned | kVAWriteThrough);
  // This read brings page 0 into the cache. Otherwise the last read could be served from the base
  // and would say nothing about the cached copy.
  va->Seek(5);
  EXPECT_EQ(va->ReadU8(), 5);
  va->Seek(5);
  va->WriteU8(0x99);
  EXPECT_EQ(base.bytes()[5], 0x99);
  va->Seek(5);
  EXPECT_EQ(va->ReadU8(), 0x99);  // the cached copy was rewritten too
  Free(va);
}

TEST_F(StreamCacheTest, ObjectsThroughTheCacheOverAFile) {
  TempDir dir;
  const std::string name = dir / "cached.dat";
  tStream* stream = new tDosStream(name, kStreamCreateMode);
  BuildStream(stream, 4, 32);
  ASSERT_TRUE(IsVirtualStream(stream));
  auto* list = new tCollection(8, 8);
  for (int i = 0; i < 40; ++i) list->Insert(new TestItem(i * 1000));
  stream->Put(list);
  // Unwrapping puts the file stream back into the variable, with the cached data already written,
  // as the size check shows.
  DevirtualizeStream(stream);
  ASSERT_FALSE(IsVirtualStream(stream));
  auto* file = dynamic_cast<tDosStream*>(stream);
  ASSERT_NE(file, nullptr);
  // After 8 leading bytes the list takes a 2-byte mark, a 12-byte name and 6 bytes of fields. Each
  // item takes 2 + 9 + 4 = 15, so the total is 628.
  EXPECT_EQ(file->GetSize(), 8 + 2 + 12 + 6 + 40 * 15);
  DisposeObject(stream);

  stream = new tDosStream(name, kOpenReadShareAll);
  // The 628 bytes span 40 pages of 16 while two are held, so reading the list keeps replacing
  // pages.
  BuildStream(stream, 2, 16);
  tSObject* object = stream->Get();
  auto* back = dynamic_cast<tCollection*>(object);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Count(), 40);
  EXPECT_EQ(static_cast<TestItem*>(back->At(39))->value, 39000);
  DisposeObject(object);
  DisposeObject(stream);
  DisposeObject(list);
}

TEST_F(StreamCacheTest, UnwrappingAPlainStreamChangesNothing) {
  VectorStream plain;
  tStream* stream = &plain;
  EXPECT_FALSE(IsVirtualStream(stream));
  EXPECT_FALSE(IsVirtualStream(nullptr));
  DevirtualizeStream(stream);
  EXPECT_EQ(stream, &plain);
}

TEST_F(StreamCacheTest, FailedBuildLeavesTheBaseInTheVariable) {
  VectorStream base;
  tStream* stream = &base;
  // The variable must still hold the base after a failure, or the caller would lose the stream it
  // has to free.
  EXPECT_EQ(StatusOf([&] { BuildStream(stream, 2, 0); }), stInitError);
  EXPECT_EQ(stream, &base);
  // 9000 exceeds the 8190 slots allowed, and this surfaces as EError, not as a stream status.
  EXPECT_THROW(BuildStream(stream, 9000, 1), EError);
  EXPECT_EQ(stream, &base);
  tStream* none = nullptr;
  EXPECT_THROW(BuildStream(none, 2, 16), EError);
  EXPECT_EQ(none, nullptr);
}

TEST_F(StreamCacheTest, FlushRaisesAndFreeingOnlyLogs) {
  VectorStream data(Pattern(32, 0));
  auto* part = new tPartStream(&data, 32, 0);  // read-only, owned by the wrapper
  tStream* stream = part;
  BuildStream(stream, 2, 16);
  stream->Seek(3);
  // The byte goes into the cache, so this call succeeds. The read-only base refuses it when Flush
  // tries to write the page.
  stream->WriteU8(1);
  EXPECT_EQ(StatusOf([&] { stream->Flush(); }), stWriteError);
  // Cleared so that whatever the log holds below comes from the freeing.
  log_.clear();
  DisposeObject(stream);
  EXPECT_EQ(stream, nullptr);
  EXPECT_FALSE(log_.empty());
  EXPECT_EQ(data.bytes(), Pattern(32, 0));
}

TEST_F(StreamCacheTest, MessagesOfTheWrapper) {
  VectorStream base(Pattern(32, 0));
  tVAStream* va = Wrap(&base, 2);
  tMessage ask;
  ask.MessageId = kStreamMessageId;
  ask.Command = kCmdIsVirtual;
  va->Dispatch(ask);
  // A zero MessageId marks the message as consumed, and Extra carries the answer, 1 for yes.
  EXPECT_EQ(ask.MessageId, 0);
  EXPECT_EQ(ask.Extra, reinterpret_cast<void*>(uintptr_t{1}));

  va->Seek(0);
  va->WriteU8(0x77);
  tMessage drop;
  drop.MessageId = kStreamMessageId;
  drop.Command = kCmdDropCache;
  va->Dispatch(drop);
  EXPECT_EQ(drop.MessageId, 0);
  va->Flush();
  EXPECT_EQ(base.bytes()[0], 0);  // dropped, never written
  va->Seek(0);
  EXPECT_EQ(va->ReadU8(), 0);

  tMessage other;
  other.MessageId = kStreamMessageId;
  other.Command = 3;
  va->Dispatch(other);
  EXPECT_EQ(other.MessageId, kStreamMessageId);  // neither stream consumed it
  Free(va);
}

TEST_F(StreamCacheTest, AddressesInsideAndAtTheEnd) {
  VectorStream base(Pattern(40, 0), 64);
  tVAStream* va = Wrap(&base, 2);
  tAddrParam rec;
  // Page 2 starts at 32 and holds 8 elements, so from 35 there are 5 left.
  va->GetAddrParam(35, rec, 0);  // last page: 8 elements
  ASSERT_NE(rec.Address, nullptr);
  EXPECT_EQ(rec.Available, 5);
  EXPECT_EQ(*static_cast<uint8_t*>(rec.Address), 35);
  *static_cast<uint8_t*>(rec.Address) = 0xAB;
  // A store through the raw address bypasses Write, so the wrapper has to be told that one element
  // at 35 changed before Flush.
  va->VetlanNotify(35, 1);
  va->Flush();
  EXPECT_EQ(base.bytes()[35], 0xAB);

  va->GetAddrParam(38, rec, 2);  // reaches the end: the base answers
  EXPECT_EQ(rec.Address, base.bytes().data() + 38);
  Free(va);
}

TEST_F(StreamCacheTest, TruncateCutsTheBaseAndForgetsPagesBeyond) {
  VectorStream base(Pattern(64, 0));
  tVAStream* va = Wrap(&base, 4);
  va->Seek(50);
  va->WriteU8(0xCC);  // page 3, dirty
  va->Seek(20);
  // Cuts at the current position, 20, which leaves two pages. The dirty page 3 must be forgotten,
  // since writing it back would grow the base again.
  va->Truncate();
  EXPECT_EQ(va->GetSize(), 20);
  EXPECT_EQ(va->PageCount(), 2);
  va->Flush();
  EXPECT_EQ(base.bytes(), Pattern(20, 0));
  Free(va);
}

// Cut inside a cached page, then written past the new end: the elements between read back and
// reach the base as zeros, never as the cut ones.
TEST_F(StreamCacheTest, ElementsCutByTruncateDoNotComeBack) {
  for (uint16_t mode : {uint16_t{0}, kVAWriteThrough}) {
    VectorStream base(Pattern(16, 1));
    tVAStream* va = Wrap(&base, 2);
    va->SetStreamMode(kVABaseNotOwned | mode);
    va->Seek(0);
    EXPECT_EQ(va->ReadU8(), 1);  // page 0 is cached now
    va->Seek(4);
    va->Truncate();
    // The end is now 4, so writing at 10 leaves a gap of six elements inside a page that was
    // cached with the old values 5 to 10 there.
    va->Seek(10);
    va->WriteU8(0xEE);
    va->Seek(0);
    Bytes got(11);
    va->Read(got.data(), 11);
    const Bytes want = Cat({Pattern(4, 1), Bytes(6, 0), {0xEE}});
    EXPECT_EQ(got, want) << mode;
    va->Flush();
    EXPECT_EQ(base.bytes(), want) << mode;
    Free(va);
  }
}

}  // namespace
}  // namespace core::testing_support
