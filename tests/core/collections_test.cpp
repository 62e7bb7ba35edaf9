// Collections: index errors, growth and overflow, sorted insertion with and without
// duplicates, and the stream form of each kind against fixed bytes.
#include "core/collections.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "object_stream_fixture.h"

namespace core {
namespace {

using testing_support::Bytes;
using testing_support::Cat;
using testing_support::kPlainHeader;
using testing_support::ShortText;
using testing_support::TestItem;
using testing_support::VectorStream;

class CollectionsTest : public testing_support::ObjectStreamTest {
 protected:
  void TearDown() override {
    // Taken by reference because DisposeObject sets the pointer it is given to nil, so no slot is
    // left pointing at a freed collection.
    for (tSObject*& o : owned_) DisposeObject(o);
    ObjectStreamTest::TearDown();
  }
  // Freed with the test, items and all.
  template <class C>
  C& Owned(C* collection) {
    owned_.push_back(collection);
    return *collection;
  }
  std::vector<tSObject*> owned_;

  // Puts the collection into a new stream and reads it back; the caller owns the copy.
  template <class C>
  C* RoundTrip(C& collection, Bytes* bytes = nullptr) {
    VectorStream s;
    s.Put(&collection);
    // Copied before the read, so callers compare exactly what Put wrote.
    if (bytes) *bytes = s.bytes();
    s.Seek(0);
    tSObject* loaded = s.Get();
    // Ending at the very end of the stream shows that loading consumed as many bytes as storing
    // produced.
    EXPECT_EQ(s.GetPos(), s.GetSize());
    auto* typed = dynamic_cast<C*>(loaded);
    EXPECT_NE(typed, nullptr);
    return typed;
  }
};

// Takes a plain function pointer, so the lambdas passed in cannot capture and get the collection
// as their argument. When nothing is raised the result is empty, which fails the comparison with
// the expected message.
std::string MessageOf(void (*f)(tCollection&), tCollection& c) {
  try {
    f(c);
  } catch (const ECollectionException& e) {
    return e.Message();
  }
  return "";
}

TEST_F(CollectionsTest, IndexChecksAndAppend) {
  auto& c = Owned(new tCollection(4, 4));
  c.AtInsert(0, new TestItem(1));
  c.AtInsert(c.Count(), new TestItem(2));  // at Count: appends
  EXPECT_EQ(static_cast<TestItem*>(c.At(1))->value, 2);
  EXPECT_EQ(MessageOf([](tCollection& x) { x.At(x.Count()); }, c),
            "Индекс коллекции (2) вне границ");
  // Insertion accepts the index equal to Count but nothing beyond it: with two items, 3 is the
  // first index refused.
  EXPECT_EQ(MessageOf([](tCollection& x) { x.AtInsert(3, nullptr); }, c),
            "Индекс коллекции (3) вне границ");
  TestItem stranger;
  // The made-up pointer 8 is not among the items, so the index reported is the -1 of a failed
  // search.
  EXPECT_EQ(MessageOf([](tCollection& x) { x.Delete(reinterpret_cast<void*>(8)); }, c),
            "Индекс коллекции (-1) вне границ");
  EXPECT_EQ(c.IndexOf(&stranger), -1);
  void* first = c.At(0);
  c.AtDelete(0);  // hands the item back
  delete static_cast<TestItem*>(first);
  // Unlike AtDelete, this frees the item as well. The second item has moved down to index 0 by
  // now.
  c.AtFree(0);
  EXPECT_EQ(c.Count(), 0);
}

// Records the order of frees; the item numbered `fail_at` raises instead of being freed.
class FreeOrder : public tCollection {
 public:
  explicit FreeOrder(int fail_at = -1) : tCollection(4, 4), fail_at_(fail_at) {}
  // The items are small numbers carried in the pointer itself (see Item), so they are only
  // recorded and must not be dereferenced or freed.
  void FreeItem(void* item) override {
    const auto n = static_cast<int>(reinterpret_cast<intptr_t>(item));
    if (n == fail_at_) {
      // Disarmed before the raise, so the same object raises only once and a second FreeAll can
      // run to its end.
      fail_at_ = -1;
      Raise(EError("не освобождается"));
    }
    freed.push_back(n);
    seen_count.push_back(Count());
  }
  std::vector<int> freed;
  std::vector<int> seen_count;

 private:
  int fail_at_;
};

void* Item(int n) {
  // Widened to pointer size first; FreeItem reverses the two casts to get the number back.
  return reinterpret_cast<void*>(static_cast<intptr_t>(n));
}

TEST_F(CollectionsTest, FreeAllFreesFirstToLastAndKeepsWhatARaiseLeft) {
  FreeOrder all;
  for (int i = 1; i <= 5; ++i) all.Insert(Item(i));
  all.FreeAll();
  EXPECT_EQ(all.freed, (std::vector<int>{1, 2, 3, 4, 5}));
  // Count already reads 0 during the first FreeItem: the collection is emptied before any item is
  // freed, so a FreeItem that looks at it meets no half-freed items.
  EXPECT_EQ(all.seen_count, (std::vector<int>(5, 0)));
  EXPECT_EQ(all.Count(), 0);

  // The item that raised is gone; the ones after it stay owned, in front of any added since.
  FreeOrder failing(3);
  for (int i = 1; i <= 5; ++i) failing.Insert(Item(i));
  EXPECT_THROW(failing.FreeAll(), EError);
  EXPECT_EQ(failing.freed, (std::vector<int>{1, 2}));
  ASSERT_EQ(failing.Count(), 2);
  EXPECT_EQ(failing.At(0), Item(4));
  EXPECT_EQ(failing.At(1), Item(5));
  failing.FreeAll();
  // 3 is absent because the raise came before it was recorded, and the second pass did not meet it
  // again.
  EXPECT_EQ(failing.freed, (std::vector<int>{1, 2, 4, 5}));
}

TEST_F(CollectionsTest, OverflowWithoutDelta) {
  // Limit 2 with a delta of 0 leaves no way to grow. The collection's own address serves as a
  // handy non-nil item.
  tTempCollection c(2, 0);
  c.Insert(&c);
  c.Insert(&c);
  try {
    c.Insert(&c);
    FAIL();
  } catch (const ECollectionException& e) {
    EXPECT_STREQ(e.what(), "Переполнение коллекции");
  }
  EXPECT_EQ(c.Count(), 2);
}

TEST_F(CollectionsTest, GrowthSteps) {
  struct Case {
    // The growth step depends on the limit. 4 and 1024 grow by delta; 2000 grows by a sixteenth,
    // 125, unless delta is larger, as 200 is; 8000 grows by 256 and not by its sixteenth, 500;
    // 16378 is cut off at the maximum of 16380.
    int16_t limit, delta, grown;
  } cases[] = {{4, 4, 8},       {1024, 4, 1028},   {2000, 4, 2125},
               {8000, 4, 8256}, {2000, 200, 2200}, {16378, 256, 16380}};
  for (const Case& k : cases) {
    tTempCollection c(k.limit, k.delta);
    // One insertion more than the limit, so the last one finds the collection full and makes it
    // grow exactly once.
    for (int i = 0; i <= k.limit; ++i) c.Insert(&c);
    EXPECT_EQ(c.Limit(), k.grown) << k.limit;
  }
  tTempCollection full(kMaxCollectionSize, 16);
  for (int i = 0; i < kMaxCollectionSize; ++i) full.Insert(&full);
  EXPECT_THROW(full.Insert(&full), ECollectionException);
}

// Sorted by the item's first byte.
class ByteCollection : public tSortedCollection {
 public:
  ByteCollection() : tSortedCollection(8, 8) {}
  int Compare(const void* a, const void* b) override {
    // Both bytes are promoted to int before subtracting, so 1 against 3 gives -2 and does not wrap
    // round.
    return *static_cast<const uint8_t*>(a) - *static_cast<const uint8_t*>(b);
  }
  // The items are local variables of the test, so there is nothing to free.
  void FreeItem(void*) override {}
};

TEST_F(CollectionsTest, SortedInsertWithAndWithoutDuplicates) {
  uint8_t a1 = 1, b1 = 2, b2 = 2, b3 = 2, c1 = 3;
  ByteCollection unique;
  unique.Insert(&c1);
  unique.Insert(&a1);
  EXPECT_EQ(unique.Insert(&b1), 1);
  EXPECT_EQ(unique.Insert(&b2), -1);  // the equal key keeps the place
  EXPECT_EQ(unique.Count(), 3);
  EXPECT_EQ(unique.IndexOf(&b2), 1);  // finds the key, not the pointer

  ByteCollection dup;
  dup.SetDuplicates(true);
  // Step by step: c1; b1 c1; a1 b1 c1; a1 b2 b1 c1; a1 b3 b2 b1 c1.
  for (uint8_t* p : {&c1, &b1, &a1, &b2, &b3}) dup.Insert(p);
  // Each new equal key goes before the equal ones.
  EXPECT_EQ(dup.At(1), &b3);
  EXPECT_EQ(dup.At(2), &b2);
  EXPECT_EQ(dup.At(3), &b1);
  // With duplicates allowed, IndexOf goes on past equal keys to the pointer itself, while Search
  // below stops at the first equal key, index 1.
  EXPECT_EQ(dup.IndexOf(&b1), 3);
  EXPECT_EQ(dup.IndexOf(&b2), 2);
  int index = -1;
  EXPECT_TRUE(dup.Search(&b1, index));
  EXPECT_EQ(index, 1);
  uint8_t missing = 9;
  EXPECT_FALSE(dup.Search(&missing, index));
  // For a missing key, Search gives the place where it would be inserted: 9 is greater than all
  // five items, so 5.
  EXPECT_EQ(index, 5);
}

TEST_F(CollectionsTest, StringCollectionStoredForm) {
  auto& c = Owned(new tStringCollection(4, 2));
  c.Insert(const_cast<uint8_t*>(NewShortStr("b")));
  c.Insert(const_cast<uint8_t*>(NewShortStr("a")));
  c.Insert(const_cast<uint8_t*>(EmptyShortStr()));
  Bytes bytes;
  auto* copy = RoundTrip(c, &bytes);
  // After the name come Count 3, Limit 4 and Delta 2 as 16-bit values, then the strings in sorted
  // order, each behind a length byte. The empty string is therefore a lone 0.
  EXPECT_EQ(bytes, Cat({kPlainHeader,
                        {0xFF, 0xFF},
                        ShortText("tStringCollection"),
                        {3, 0, 4, 0, 2, 0, 0, 1, 'a', 1, 'b', 0}}));
  ASSERT_EQ(copy->Count(), 3);
  // Compared by pointer: an empty string loads as the shared constant, not as a new allocation.
  EXPECT_EQ(copy->At(0), EmptyShortStr());
  EXPECT_EQ(ShortStrView(static_cast<PString>(copy->At(2))), "b");
  EXPECT_EQ(copy->Limit(), 4);
  EXPECT_EQ(copy->Delta(), 2);
  EXPECT_FALSE(copy->Duplicates());
  tSObject* o = copy;
  DisposeObject(o);
}

TEST_F(CollectionsTest, ObjectCollectionStoredForm) {
  auto& c = Owned(new tCollection(2, 1));
  c.Insert(new TestItem(7));
  c.Insert(nullptr);
  Bytes bytes;
  auto* copy = RoundTrip(c, &bytes);
  // Each item is stored as an object of its own, with marker, name and body, and a nil item as two
  // zero bytes.
  EXPECT_EQ(bytes, Cat({kPlainHeader,
                        {0xFF, 0xFF},
                        ShortText("tCollection"),
                        {2, 0, 2, 0, 1, 0},
                        {0xFF, 0xFF},
                        ShortText("TestItem"),
                        {7, 0, 0, 0},
                        {0, 0}}));
  EXPECT_EQ(static_cast<TestItem*>(copy->At(0))->value, 7);
  EXPECT_EQ(copy->At(1), nullptr);
  tSObject* o = copy;
  DisposeObject(o);
}

TEST_F(CollectionsTest, StoredCountBeyondLimitIsRefused) {
  // The counts are signed 16-bit values, low byte first: Count 3 against Limit 2, then 32767 for
  // both, then a Count of -1.
  struct Case {
    Bytes counts;  // Count, Limit, Delta
    const char* message;
  } cases[] = {
      {{3, 0, 2, 0, 0, 0}, "Переполнение коллекции"},
      {{0xFF, 0x7F, 0xFF, 0x7F, 0, 0}, "Переполнение коллекции"},  // past 16380
      {{0xFF, 0xFF, 0, 0, 0, 0}, "Индекс коллекции (-1) вне границ"},
  };
  for (const Case& k : cases) {
    // The 64 spare zeros keep the stream from running out, so the refusal has to come from the
    // counts.
    VectorStream s(Cat({{0xFF, 0xFF}, ShortText("tCollection"), k.counts, Bytes(64, 0)}));
    try {
      s.Get();
      ADD_FAILURE() << k.message;
    } catch (const ECollectionException& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
  }
}

TEST_F(CollectionsTest, StrCollection) {
  auto& c = Owned(new tStrCollection(2, 2));
  c.Insert(strdup("xy"));
  c.Insert(strdup("ab"));
  Bytes bytes;
  auto* copy = RoundTrip(c, &bytes);
  // Skips 8 bytes of header, 2 of marker and 15 of name with its length. Strings here have a
  // 16-bit length and no stored terminator; loading puts the terminator back, as the next check
  // needs.
  EXPECT_EQ(Bytes(bytes.begin() + 25, bytes.end()),
            Bytes({2, 0, 2, 0, 2, 0, 2, 0, 'a', 'b', 2, 0, 'x', 'y', 0}));
  EXPECT_STREQ(static_cast<char*>(copy->At(1)), "xy");
  tSObject* o = copy;
  DisposeObject(o);
}

// A record: 2 bytes of data, then the key.
struct KeyedRec {
  uint16_t data;
  uint8_t key[10];
};

// Builds a record as two data bytes, low byte first, then a length byte and the key. `room` must
// be at least 3 plus the key's length: 7 for the four letters of "бета".
void* NewKeyed(uint16_t data, std::string_view key, size_t room) {
  auto* p = static_cast<uint8_t*>(std::calloc(1, room));
  p[0] = static_cast<uint8_t>(data);
  p[1] = static_cast<uint8_t>(data >> 8);
  p[2] = static_cast<uint8_t>(key.size());
  std::memcpy(p + 3, key.data(), key.size());
  return p;
}

TEST_F(CollectionsTest, KeyedRecordsIgnoreCaseAndStoreUpToTheKey) {
  // Item size 0 and key offset 2: the key begins behind the two data bytes, where NewKeyed puts
  // it.
  auto& c = Owned(new tNRCollection(4, 0, 2, 4));
  c.Insert(NewKeyed(0x0102, "бета", 7));
  c.Insert(NewKeyed(0x0304, "АЛЬФА", 8));
  // Search takes a bare key, length byte first, and not a whole record, so the two data bytes are
  // left out.
  uint8_t probe[] = {5, 0xA0, 0xAB, 0xEC, 0xE4, 0xA0};  // "альфа" in CP866
  int index = -1;
  EXPECT_TRUE(c.Search(probe, index));
  EXPECT_EQ(index, 0);
  Bytes bytes;
  auto* copy = RoundTrip(c, &bytes);
  EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.end()),
            Cat({{0, 0, 2, 0},  // item size and key offset differ: both stored
                 {2, 0, 4, 0, 4, 0},
                 {4, 3},
                 ShortText("АЛЬФА"),
                 {2, 1},
                 ShortText("бета"),
                 {0}}));
  EXPECT_EQ(copy->KeyOffset(), 2);
  EXPECT_EQ(ShortStrView(static_cast<PString>(copy->KeyOf(copy->At(1)))), "бета");
  tSObject* o = copy;
  DisposeObject(o);
}

TEST_F(CollectionsTest, KeyedRecordLongerThanItsItemSizeIsRefused) {
  // The item size is 6, but a key of 200 at offset 2 needs 2 + 1 + 200 = 203 bytes. The 220 bytes
  // that follow make sure the key could be read in full, so its length alone causes the refusal.
  VectorStream s(Cat({{0xFF, 0xFF},
                      ShortText("tNRCollection"),
                      {6, 0, 2, 0},
                      {1, 0, 1, 0, 1, 0},
                      {0, 0, 200},
                      Bytes(220, 'x'),
                      {0}}));
  EXPECT_THROW(s.Get(), ECollectionException);
}

TEST_F(CollectionsTest, FixedRecordsCarryTheirSizeBeforeTheFirst) {
  // Limit 2, record size 3, delta 1. The records have no terminator, so they are compared by their
  // three bytes.
  auto& c = Owned(new tRCollection(2, 3, 1));
  for (const char* r : {"abc", "def"}) {
    void* p = std::malloc(3);
    std::memcpy(p, r, 3);
    c.Insert(p);
  }
  Bytes bytes;
  auto* copy = RoundTrip(c, &bytes);
  EXPECT_EQ(Bytes(bytes.begin() + 23, bytes.end()),
            Bytes({2, 0, 2, 0, 1, 0, 3, 0, 'a', 'b', 'c', 'd', 'e', 'f'}));
  EXPECT_EQ(copy->RecordSize(), 3);
  EXPECT_EQ(std::memcmp(copy->At(1), "def", 3), 0);
  tSObject* o = copy;
  DisposeObject(o);
}

// A first record size of 0 loads as a nil item and the next size counts from there; stored
// again, the nil item is a zero record, not a read of nil.
TEST_F(CollectionsTest, NilFixedRecordIsStoredAsZeros) {
  VectorStream in(Cat({{0xFF, 0xFF},
                       ShortText("tRCollection"),
                       {2, 0, 2, 0, 1, 0},
                       {0, 0},
                       {3, 0, 'd', 'e', 'f'}}));
  tSObject* copy = in.Get();
  auto* c = dynamic_cast<tRCollection*>(copy);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->At(0), nullptr);
  VectorStream out;
  out.Put(c);
  const Bytes& bytes = out.bytes();
  // The last 14 bytes are 6 of counts, 2 of record size and two records of 3.
  EXPECT_EQ(Bytes(bytes.end() - 14, bytes.end()),
            Bytes({2, 0, 2, 0, 1, 0, 3, 0, 0, 0, 0, 'd', 'e', 'f'}));
  DisposeObject(copy);
}

TEST_F(CollectionsTest, FileCollectionOrderAndForm) {
  auto& c = Owned(new TFileCollection(4, 4));
  auto add = [&](const char* name, int32_t attr) {
    auto* r = new TSearchRec();
    r->Name = name;
    r->Attr = attr;
    // One more than 32 bits can hold, so a size cut to 32 bits would come back as 0.
    r->Size = 0x100000000;
    r->Time = 5;
    c.Insert(r);
  };
  add("..", faDirectory);
  add("ZETA", faDirectory);
  add("b.txt", 0);
  add("A.TXT", 0);
  Bytes bytes;
  auto* copy = RoundTrip(c, &bytes);
  std::string order;
  for (int i = 0; i < copy->Count(); ++i)
    order += static_cast<TSearchRec*>(copy->At(i))->Name + " ";
  // Files come before directories and ".." comes last, the exact reverse of the order of
  // insertion.
  EXPECT_EQ(order, "A.TXT b.txt ZETA .. ");
  EXPECT_EQ(static_cast<TSearchRec*>(copy->At(0))->Size, 0x100000000);
  // 32 skips 26 bytes of header, marker and name and 6 of counts. The first record then takes 22:
  // time 4, size 8, attributes 4, and the name with its length 6.
  EXPECT_EQ(Bytes(bytes.begin() + 32, bytes.begin() + 32 + 22),
            Cat({{5, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0}, ShortText("A.TXT")}));
  tSObject* o = copy;
  DisposeObject(o);
}

}  // namespace
}  // namespace core
