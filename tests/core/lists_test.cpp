// The general list and the list of texts: growth, index errors, duplicate policies of sorted
// lists, release by item type, notifications, text forms and name lookups.
#include "core/lists.h"
#include "core/object_free_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_fixture.h"

namespace core {
namespace {

class ListsTest : public testing_support::RuntimeTest {};

// Puts a number into the reference itself. Such a value points at nothing and must not be released
// as an object.
void* V(uintptr_t v) {
  return reinterpret_cast<void*>(v);
}

// Integers in the references, compared by value.
class IntList : public tList {
 public:
  IntList() { SetItemType(TypeInfoInteger()); }
};

std::vector<int> Items(tList& l) {
  std::vector<int> r;
  for (int32_t i = 0; i < l.Count(); ++i)
    r.push_back(static_cast<int>(reinterpret_cast<intptr_t>(l.Get(i))));
  return r;
}

std::vector<std::string> Names(tList& l) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < l.Count(); ++i) r.push_back(l.GetName(i));
  return r;
}

TEST_F(ListsTest, CapacityGrowsByFourEightThenSixteen) {
  IntList l;
  l.Duplicates = dupAccept;
  std::vector<int32_t> caps;
  for (int i = 0; i < 50; ++i) {
    l.Add(V(i));
    // Notes a capacity only when it changes. The step follows the size: 4 up to 8, then 8 to reach
    // 16, then 16 each time.
    if (caps.empty() || caps.back() != l.Capacity()) caps.push_back(l.Capacity());
  }
  EXPECT_EQ(caps, (std::vector<int32_t>{4, 8, 16, 32, 48, 64}));
  l.FreeAll();
}

TEST_F(ListsTest, IndexErrors) {
  IntList l;
  l.Add(V(1));
  EXPECT_EQ(l.Insert(1, V(2)), 1);  // at count appends
  try {
    // Two items are in the list now, so 2 is the highest index Insert takes, while Get below
    // already refuses it.
    l.Insert(3, V(3));
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Индекс списка вне границ");
  }
  EXPECT_THROW(l.Get(-1), EListError);
  EXPECT_THROW(l.Get(2), EListError);
  // Capacity may not fall below the two items held.
  EXPECT_THROW(l.SetCapacity(1), EListError);
  EXPECT_THROW(l.SetCount(kMaxListSize + 1), EListError);
  EXPECT_THROW(l.AddName(V(5), "x"), EListError);  // not named
  l.FreeAll();
}

TEST_F(ListsTest, SortedListUnderEachDuplicatePolicy) {
  struct Case {
    tDuplicates policy;
    std::vector<int> items;
    int32_t second_insert;
    bool raises;
  };
  // Each row adds a second 5 to 1, 5, 9. Ignoring it returns the index of the one already there,
  // accepting it puts the new one in front of the old, so both give 1. In the raising row the -1
  // is not looked at.
  for (const Case& c :
       {Case{dupIgnore, {1, 5, 9}, 1, false}, Case{dupAccept, {1, 5, 5, 9}, 1, false},
        Case{dupError, {1, 5, 9}, -1, true}}) {
    IntList l;
    l.Duplicates = c.policy;
    l.SetFlags(lfSorted, true);
    // Fed in falling order, so each item has to go in front of those already there.
    for (int v : {9, 5, 1}) l.Add(V(v));
    if (c.raises) {
      try {
        l.Add(V(5));
        FAIL();
      } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "Невозможно повторение строк в списке");
      }
    } else {
      EXPECT_EQ(l.Add(V(5)), c.second_insert);
    }
    // Checked after the exception too: the refused item must leave the list as it was.
    EXPECT_EQ(Items(l), c.items);
    int32_t at = -1;
    EXPECT_TRUE(l.Search(V(5), at));
    EXPECT_EQ(at, 1);  // the first of equal keys
    l.FreeAll();
  }
}

TEST_F(ListsTest, SwitchingSortedOnSortsAndCompareMethodDecides) {
  struct Desc : TObject {
    int Cmp(const void* a, const void* b) {
      auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
      return x > y ? -1 : (x < y ? 1 : 0);
    }
  } desc;
  IntList l;
  for (int v : {3, 8, 1, 8, 4}) l.Add(V(v));
  EXPECT_EQ(Items(l), (std::vector<int>{3, 8, 1, 4}));  // dupIgnore by reference
  // The method is set before the flag because switching the flag on sorts at once. The search by
  // IndexOf then has to use the same falling order, in which 3 is at index 2.
  l.CompareMethod = tListSortCompare::Of<&Desc::Cmp>(&desc);
  l.SetFlags(lfSorted, true);
  EXPECT_EQ(Items(l), (std::vector<int>{8, 4, 3, 1}));
  EXPECT_EQ(l.IndexOf(V(3)), 2);
  l.FreeAll();
}

TEST_F(ListsTest, DeleteKeepsTheItemAtFreeReleasesItTemporalNever) {
  // Static, because a member of a local class cannot use an automatic variable of the function
  // around it.
  static int freed = 0;
  struct Counted : TObject {
    ~Counted() override { ++freed; }
  };
  freed = 0;
  auto* l = new tList;
  l->SetItemType(ClassTypeInfo(TObject::StaticClass()));
  auto* a = new Counted;
  l->Add(a);
  l->Add(new Counted);
  l->Add(new Counted);
  // Delete only takes the item out, so the first object is the test's again and is deleted below.
  // AtFree releases the second, and disposing of the list the third.
  l->Delete(0);
  EXPECT_EQ(freed, 0);
  l->AtFree(0);
  EXPECT_EQ(freed, 1);
  DisposeObject(l);
  EXPECT_EQ(freed, 2);
  delete a;

  freed = 0;
  auto* t = new tList;
  t->SetItemType(ClassTypeInfo(TObject::StaticClass()));
  t->SetFlags(lfTemporal, true);
  // An object on the stack: a release by the list would destroy something that was never
  // allocated. It is added twice to try both ways out, AtFree and the end of the list.
  Counted kept;
  t->Add(&kept);
  t->AtFree(0);
  t->Add(&kept);
  DisposeObject(t);
  EXPECT_EQ(freed, 0);
}

TEST_F(ListsTest, LongTextItemsAndValues) {
  auto* l = new tList;
  l->SetItemType(TypeInfoLongString());
  l->SetFlags(lfNamed, true);
  l->PutValue("Имя", "первое");
  // A name already present has its value replaced, so three calls leave two items.
  l->PutValue("Имя", "второе");  // the first copy is released
  l->PutValue("Другое", "x");
  EXPECT_EQ(l->Count(), 2);
  EXPECT_EQ(l->GetValue("ИМЯ"), "второе");  // names are case-blind by default
  EXPECT_EQ(l->GetValue("нет"), "");
  DisposeObject(l);
}

TEST_F(ListsTest, NotificationsOnlyOutsideUpdates) {
  struct Counter : TObject {
    void Changed(TObject*) { ++changes; }
    int changes = 0;
  } counter;
  IntList l;
  l.OnChange = tNotifyEvent::Of<&Counter::Changed>(&counter);
  l.Add(V(1));
  // One Add may notify more than once, so the number is noted and not fixed. After that the two
  // adds inside the update must give exactly one more call, made by EndUpdate.
  int after_add = counter.changes;
  EXPECT_GE(after_add, 1);
  l.BeginUpdate();
  l.Add(V(2));
  l.Add(V(3));
  EXPECT_EQ(counter.changes, after_add);
  l.EndUpdate();
  EXPECT_EQ(counter.changes, after_add + 1);
  l.FreeAll();
}

TEST_F(ListsTest, FreeingAListClearsItsHandlersBeforeItsDestruction) {
  struct Watch : TObject {
    void Changed(TObject*) { ++calls; }
    int calls = 0;
  } watch;
  static bool handler_at_done = true;
  struct Probe : IntList {
    void Done() override {
      // Read before the inherited Done, so it shows what was cleared before destruction began and
      // not what Done itself clears.
      handler_at_done = static_cast<bool>(OnChange);
      IntList::Done();
    }
  };
  // The hook is process-wide: it has to be in place before the object is disposed of, and is
  // removed straight after so that other tests run without it.
  InstallObjectFreeHook();
  auto* l = new Probe;
  l->OnChange = tNotifyEvent::Of<&Watch::Changed>(&watch);
  l->Add(V(1));
  // The Add above has already notified; from here on only calls made by the disposal count.
  watch.calls = 0;
  DisposeObject(l);
  RemoveObjectFreeHook();
  EXPECT_FALSE(handler_at_done);
  EXPECT_EQ(watch.calls, 0);
  std::vector<const PropInfo*> methods;
  // The mask has a single bit, so only properties of the method kind are listed. A new event
  // property in tStrings changes this number.
  EXPECT_EQ(GetPropListEx(tStrings::StaticClass(), 1u << tkMethod, methods), 4);
  EXPECT_STREQ(methods[0]->name, "OnChange");
}

TEST_F(ListsTest, NamedListsSortedByNameAndPutNameResorts) {
  tList l;
  l.Duplicates = dupAccept;
  l.SetFlags(lfSortedByName, true);
  // All three items hold the same null reference, so only the names set them apart. The order
  // ignores case: the capital letter does not bring "Яблоко" to the front.
  for (const char* n : {"груша", "Яблоко", "айва"}) l.AddName(nullptr, n);
  EXPECT_EQ(Names(l), (std::vector<std::string>{"айва", "груша", "Яблоко"}));
  EXPECT_EQ(l.IndexOfName("ГРУША"), 1);
  // Renaming the first item moves it to the end, since "ящик" sorts after "Яблоко". Indexes taken
  // before PutName may therefore no longer hold.
  l.PutName(0, "ящик");
  EXPECT_EQ(Names(l), (std::vector<std::string>{"груша", "Яблоко", "ящик"}));
  // A beginning of the name is enough here, in either case, unlike IndexOfName, which is given the
  // whole name.
  EXPECT_EQ(l.GetByNameLikeThat("гр", 0), 0);
  EXPECT_EQ(l.GetByNameLikeThat("ябл", 0), 1);
  // Returns the index the item had before it was removed.
  EXPECT_EQ(l.RemoveByName("ЯЩИК"), 2);
  EXPECT_EQ(l.Count(), 2);
}

TEST_F(ListsTest, StringsTextForms) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    std::string back;
  };
  // CR LF, a lone CR and a lone LF each end a line, and the text is given back with CR LF
  // throughout. An ending at the very end starts no further line, so "\r\n" is one empty line and
  // an empty text is none. Equal lines are kept.
  for (const Case& c : {Case{"a\r\n\r\nb\r\n", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
                        Case{"a\rb\nc", {"a", "b", "c"}, "a\r\nb\r\nc\r\n"}, Case{"", {}, ""},
                        Case{"\r\n", {""}, "\r\n"}, Case{"x\r\nx\r\n", {"x", "x"}, "x\r\nx\r\n"}}) {
    tStrings s;
    s.SetTextStr(c.text);
    EXPECT_EQ(Names(s), c.lines) << c.text;
    EXPECT_EQ(s.GetTextStr(), c.back);
  }
}

}  // namespace
}  // namespace core
