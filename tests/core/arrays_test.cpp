// Pointer arrays and the dictionary: growth limits, the overflow and index messages, sorted
// insertion with and without duplicates, and the numbering of interned texts.
#include "core/arrays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_fixture.h"

namespace core {
namespace {

class ArraysTest : public testing_support::RuntimeTest {};

// Values held in the references themselves: nothing to free.
class ValueArray : public tArray {
 public:
  using tArray::tArray;
  void FreeItem(void*) override {}
};

// Makes a slot value out of a number; it is never dereferenced, and V(0) stores a null like any
// other value.
void* V(uintptr_t v) {
  return reinterpret_cast<void*>(v);
}

TEST_F(ArraysTest, GrowsByDeltaWhileSmallAndBySixteenthAboveOneThousand) {
  ValueArray a(5, 5);
  std::vector<int> limits;
  for (int i = 0; i < 16; ++i) {
    a.Insert(V(i));
    // Notes a limit only when it changes: the 6th, 11th and 16th insertions each find the array
    // full and add 5.
    if (limits.empty() || limits.back() != a.Limit()) limits.push_back(a.Limit());
  }
  EXPECT_EQ(limits, (std::vector<int>{5, 10, 15, 20}));

  ValueArray big(2048, 5);
  for (int i = 0; i < 2048; ++i) big.Insert(V(i));
  // The array is full at 2048, so this insertion grows it by 2048 / 16 = 128 instead of the delta
  // of 5.
  big.Insert(V(1));
  EXPECT_EQ(big.Limit(), 2048 + 128);
  big.FreeAll();
}

TEST_F(ArraysTest, TheInsertionPastTheLastSlotOverflows) {
  ValueArray a(kMaxArrayLimit, 5);
  for (int i = 0; i < kMaxArrayLimit; ++i) a.Insert(V(i));
  try {
    // The array was created at the greatest limit and is full, so it can't grow; the refused
    // insertion must leave the count as it was.
    a.Insert(V(0));
    FAIL() << "no overflow";
  } catch (const ECollectionException& e) {
    EXPECT_STREQ(e.what(), "Переполнение коллекции");
  }
  EXPECT_EQ(a.Count(), kMaxArrayLimit);
  a.FreeAll();
}

TEST_F(ArraysTest, IndexErrorsNameTheIndex) {
  ValueArray a(5, 5);
  a.Insert(V(7));
  // With one item only index 0 is valid; these are its two neighbours.
  for (int index : {-1, 1}) {
    try {
      a.At(index);
      FAIL() << index;
    } catch (const ECollectionException& e) {
      EXPECT_EQ(e.Message(), Format("Индекс коллекции (%d) вне границ", index));
    }
  }
  EXPECT_THROW(a.AtInsert(2, V(1)), ECollectionException);
  EXPECT_THROW(a.Delete(V(99)), ECollectionException);  // absent: index -1
  EXPECT_EQ(ECollectionException(-3, 0).Message(), "");
  a.FreeAll();
}

TEST_F(ArraysTest, FreeingTheArrayFreesItsObjects) {
  static int freed = 0;
  struct Counted : TObject {
    ~Counted() override { ++freed; }
  };
  freed = 0;
  auto* a = new tArray(2, 2);
  a->Insert(new Counted);
  a->Insert(new Counted);
  // AtFree takes the object out as well as freeing it: the later disposal brings the count to 2,
  // not 3.
  a->AtFree(0);
  EXPECT_EQ(freed, 1);
  DisposeObject(a);
  EXPECT_EQ(freed, 2);
}

TEST_F(ArraysTest, SortedStringArrayWithAndWithoutDuplicates) {
  struct Case {
    bool duplicates;
    std::vector<std::string> expected;
    std::vector<int> indexes;
  };
  // Equal keys go before the equal ones; without duplicates the second "b" is refused.
  for (const Case& c : {Case{false, {"B", "a", "b"}, {0, 0, 1, -1, 1}},
                        Case{true, {"B", "a", "b", "b"}, {0, 0, 1, 2, 1}}}) {
    auto* s = new tStringArray(2, 2, c.duplicates);
    std::vector<int> indexes;
    // Capitals sort before small letters: B goes in front of b, and a between them at 1. The
    // second b gets -1 when refused, or 2, the place of the first b, which moves up.
    for (const char* t : {"b", "B", "a", "b"}) indexes.push_back(s->Add(t));
    indexes.push_back(s->IndexOf(s->At(1)));
    std::vector<std::string> texts;
    for (int i = 0; i < s->Count(); ++i) texts.emplace_back(s->Get(i));
    EXPECT_EQ(texts, c.expected);
    EXPECT_EQ(indexes, c.indexes);
    DisposeObject(s);
  }
}

TEST_F(ArraysTest, DictionaryNumbersTextsFromOneCaseSensitively) {
  auto* d = new tDictionary;
  EXPECT_EQ(d->RegisterItem("9XPB7LCKW"), 1);
  EXPECT_EQ(d->RegisterItem("abc"), 2);
  EXPECT_EQ(d->RegisterItem("ABC"), 3);
  EXPECT_EQ(d->RegisterItem("abc"), 2);
  EXPECT_EQ(d->RegisterItem("9XPB7LCKW"), 1);
  EXPECT_EQ(d->Find("ABC"), 3);
  EXPECT_EQ(d->Find("Abc"), 0);
  // Numbers run from 1 to 3 here; 0 is what Find returns for an unknown text, and looking up Abc
  // did not add it.
  EXPECT_EQ(d->GetItemAsPtr(0), nullptr);
  EXPECT_EQ(d->GetItemAsPtr(4), nullptr);
  EXPECT_EQ(d->GetItem(3), "ABC");
  EXPECT_EQ(d->GetItem(9), "");
  for (int i = 0; i < 40; ++i) d->RegisterItem("id" + std::to_string(i));
  // id0 got number 4 after the three texts above, so id17 has 4 + 17 = 21 and keeps it.
  EXPECT_EQ(d->RegisterItem("id17"), 3 + 18);
  DisposeObject(d);
}

}  // namespace
}  // namespace core
