// AVL trees: the balance invariant under random inserts and deletes against a sorted model,
// enumerators that keep their place while the tree changes, deleted nodes kept until the last
// enumerator lets go, finding with flags, and the errors.
#include "core/avl_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "runtime_fixture.h"

namespace core {
namespace {

struct Rec {
  int32_t key;
  int32_t data;
};

// How often each item (key, data) was released.
using FreedItems = std::map<std::pair<int, int>, int>;

// Tells the tree how to compare, measure and release Rec items, and counts each release. The
// by_reference flag must match the tree's: a copied item lies in the tree's own memory and must
// not be deleted here, while a referenced one is a heap record that would leak if it were not.
class RecAdapter : public tTreeDataAdapter {
 public:
  RecAdapter(FreedItems* freed, bool by_reference, bool duplicates = false)
      : tTreeDataAdapter(duplicates), freed_(freed), by_reference_(by_reference) {}

  // Receives addresses of keys, as KeyOf gives them, not of records. Two comparisons give -1, 0 or
  // 1 where subtracting far-apart keys could overflow.
  int CompareKeys(const void* a, const void* b) override {
    int x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
    return (x > y) - (x < y);
  }
  // Orders items whose keys are equal, so it gets whole records; two with equal key and data are
  // the same item to the tree.
  int CompareData(const void* a, const void* b) override {
    int x = static_cast<const Rec*>(a)->data, y = static_cast<const Rec*>(b)->data;
    return (x > y) - (x < y);
  }
  uint32_t ItemLen(const void*) override { return sizeof(Rec); }
  const void* KeyOf(const void* item) override { return &static_cast<const Rec*>(item)->key; }
  void FreeItem(void* item) override {
    auto* rec = static_cast<Rec*>(item);
    ++(*freed_)[{rec->key, rec->data}];
    if (by_reference_) delete rec;
  }

 private:
  FreedItems* freed_;
  bool by_reference_;
};

int KeyAt(void* item) {
  return static_cast<Rec*>(item)->key;
}

class AvlTreeTest : public testing_support::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    InitNamedEvents();
  }
  void TearDown() override {
    DisposeObject(tree_);
    DoneNamedEvents();
    RuntimeTest::TearDown();
  }

  void MakeTree(bool by_reference, bool duplicates = false) {
    by_reference_ = by_reference;
    // The adapter is left to the tree and shares its by_reference setting. It counts into freed_,
    // which therefore has to outlive the tree.
    tree_ = new tAVLTree(by_reference, new RecAdapter(&freed_, by_reference, duplicates));
  }
  // The item to hand to Insert: a heap record the tree keeps, or a record it copies.
  void* Item(int key, int data = 0) {
    if (by_reference_) return new Rec{key, data};
    // One scratch record is enough because the tree has its own copy by the time Insert returns;
    // the next call overwrites it.
    scratch_ = Rec{key, data};
    return &scratch_;
  }
  tAVLNode* Add(int key, int data = 0) { return tree_->Insert(Item(key, data)); }
  int NodeKey(tAVLNode* node) { return KeyAt(tree_->Helper()->ItemOf(node)); }

  // Checks heights, balance marks and order below `node`; appends the keys in order.
  int Check(tAVLNode* node, std::vector<int>& keys) {
    // The result is the height, 0 for an empty subtree. Balance is right minus left, so a node
    // with only a left leaf has -1 and height 2.
    if (node == nullptr) return 0;
    EXPECT_FALSE(node->Removed);
    int left = Check(node->Left, keys);
    keys.push_back(NodeKey(node));
    int right = Check(node->Right, keys);
    EXPECT_EQ(node->Balance, right - left) << "at key " << NodeKey(node);
    EXPECT_LE(std::abs(right - left), 1) << "at key " << NodeKey(node);
    return std::max(left, right) + 1;
  }
  // The tree is balanced and holds exactly the model's keys.
  void CheckAgainst(const std::set<int>& model) {
    std::vector<int> keys;
    Check(tree_->Root(), keys);
    // A failed ASSERT leaves only this helper, which is why the long runs wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    ASSERT_EQ(keys, std::vector<int>(model.begin(), model.end()));
  }
  // The key must be present. The enumerator holds the deleted node, so the item is released when
  // the enumerator is disposed of, not by Delete.
  void Remove(int key) {
    tTreeEnumerator* e = tree_->Find(kFindEqual, &key);
    ASSERT_NE(e, nullptr) << key;
    tree_->Delete(e);
    DisposeObject(e);
  }

  FreedItems freed_;
  tAVLTree* tree_ = nullptr;
  bool by_reference_ = false;
  Rec scratch_{};
};

// Passes only for an ETreeError with exactly this text; an exception of another type leaves the
// helper and fails the test by itself.
template <class F>
void ExpectTreeError(F&& action, const char* message) {
  try {
    action();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const ETreeError& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

TEST_F(AvlTreeTest, OneTwoThreeRotateToTwoAtTheRoot) {
  MakeTree(false);
  // Adding 3 brings the balance of node 1 to 2, past the allowed 1, and a single left rotation
  // lifts 2 to the root.
  for (int key : {1, 2, 3}) Add(key);
  tAVLNode* root = tree_->Root();
  EXPECT_EQ(NodeKey(root), 2);
  EXPECT_EQ(NodeKey(root->Left), 1);
  EXPECT_EQ(NodeKey(root->Right), 3);
  for (tAVLNode* n : {root, root->Left, root->Right}) EXPECT_EQ(n->Balance, 0);
}

// A seeded random run of inserts and deletes, checked against a sorted model after every
// step; a deleted item is released at once (its enumerator is gone), the rest with the tree.
class AvlRandomRun : public AvlTreeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AvlRandomRun, KeepsTheInvariantAndTheModelsOrder) {
  MakeTree(GetParam());
  std::mt19937 random(20240506);
  std::uniform_int_distribution<int> pick(0, 299);
  std::set<int> model;
  for (int step = 0; step < 4000; ++step) {
    // A key already present is removed and a new one is added, so the tree settles at about half
    // of the 300 keys and both paths run about equally often.
    int key = pick(random);
    if (model.contains(key)) {
      Remove(key);
      model.erase(key);
      ASSERT_EQ((freed_[{key, 0}]), 1) << "step " << step;
      freed_.clear();
    } else {
      Add(key);
      model.insert(key);
      ASSERT_TRUE(freed_.empty()) << "step " << step;
    }
    ASSERT_NO_FATAL_FAILURE(CheckAgainst(model)) << "step " << step;
  }
  ASSERT_FALSE(model.empty());
  DisposeObject(tree_);
  EXPECT_EQ(freed_.size(), model.size());
  for (const auto& [item, count] : freed_) EXPECT_EQ(count, 1) << item.first;
}

INSTANTIATE_TEST_SUITE_P(CopiedAndByReference, AvlRandomRun, ::testing::Bool());

// Enumerators parked on items keep their place while other items come and go around them:
// each step moves one of them and compares with the model's neighbour.
TEST_F(AvlTreeTest, ParkedEnumeratorsFollowTheModelWhileTheTreeChanges) {
  MakeTree(false);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, 199);
  std::set<int> model;
  for (int i = 0; i < 80; ++i) {
    int key = pick(random);
    if (model.insert(key).second) Add(key);
  }
  FreedItems removed;
  std::vector<tTreeEnumerator*> parked;
  for (int i = 0; i < 6; ++i) {
    int key = *std::next(model.begin(), static_cast<long>(random() % model.size()));
    parked.push_back(tree_->Find(kFindEqual, &key));
  }
  auto parked_on = [&](int key) {
    return std::any_of(parked.begin(), parked.end(),
                       [&](tTreeEnumerator* e) { return KeyAt(e->GetItem()) == key; });
  };
  for (int step = 0; step < 3000; ++step) {
    int key = pick(random);
    if (!model.contains(key)) {
      Add(key);
      model.insert(key);
    } else if (!parked_on(key)) {
      // Parked items are left alone because Next can't walk on from a deleted node; a pick that
      // hits one changes nothing in this step.
      Remove(key);
      model.erase(key);
      ++removed[{key, 0}];
    }
    // The six take turns, so the tree goes through six steps of possible changes between two moves
    // of the same one.
    tTreeEnumerator* e = parked[step % parked.size()];
    const int at = KeyAt(e->GetItem());
    // 0 goes to the next greater key, 1 to the next smaller.
    const uint8_t direction = random() % 2;
    std::optional<int> expected;
    auto it = model.find(at);
    if (direction == 0 && std::next(it) != model.end()) expected = *std::next(it);
    if (direction == 1 && it != model.begin()) expected = *std::prev(it);
    ASSERT_EQ(e->Next(direction), expected.has_value()) << "step " << step;
    // At either end Next returns false and stays on the item, hence value_or(at).
    ASSERT_EQ(KeyAt(e->GetItem()), expected.value_or(at)) << "step " << step;
    ASSERT_NO_FATAL_FAILURE(CheckAgainst(model)) << "step " << step;
  }
  // A removed node on a parked enumerator's path lives until that path is rebuilt; once the
  // enumerators are gone every removed item has been released exactly once.
  for (tTreeEnumerator* e : parked) DisposeObject(e);
  // Compared while the tree still stands, so an item wrongly released from it would show up here;
  // a key removed twice has to count 2.
  EXPECT_EQ(freed_, removed);
}

TEST_F(AvlTreeTest, DeletedNodeStaysReadableUntilTheLastEnumeratorLetsGo) {
  MakeTree(true);
  for (int key = 1; key <= 9; ++key) Add(key);
  int five = 5;
  tTreeEnumerator* a = tree_->Find(kFindEqual, &five);
  tTreeEnumerator* b = tree_->Find(kFindEqual, &five);
  // Takes the node out of the tree at once, though a and b both still hold it.
  tree_->Delete(a);
  CheckAgainst({1, 2, 3, 4, 6, 7, 8, 9});
  EXPECT_FALSE(tree_->Exists(&five));
  EXPECT_EQ(KeyAt(a->GetItem()), 5);
  EXPECT_EQ(KeyAt(b->GetItem()), 5);
  // Moving needs the path from the root to the node, and a removed node has none.
  ExpectTreeError([&] { a->Next(0); },
                  "tAVLTree: Невозможно построить путь.\r\nВ дереве не найден указанный узел.");
  tree_->Delete(b);  // already removed: left alone
  DisposeObject(a);
  EXPECT_TRUE(freed_.empty());
  // b is the last holder, so letting go of the node releases the item; disposing of the emptied
  // enumerator must not release it again.
  b->Clear();
  EXPECT_EQ((freed_[{5, 0}]), 1);
  EXPECT_EQ(freed_.size(), 1u);
  DisposeObject(b);
  EXPECT_EQ((freed_[{5, 0}]), 1);
}

TEST_F(AvlTreeTest, EnumeratorOutlivesItsTree) {
  MakeTree(false);
  for (int key : {1, 2, 3}) Add(key);
  int two = 2;
  tTreeEnumerator* e = tree_->Find(kFindEqual, &two);
  DisposeObject(tree_);
  EXPECT_EQ(e->Tree(), nullptr);
  EXPECT_EQ(freed_.size(), 2u);  // 1 and 3; 2 is held
  EXPECT_EQ(KeyAt(e->GetItem()), 2);
  ExpectTreeError([&] { e->Next(0); }, "tTreeEnumerator: Дерево не существует. Id = 6.");
  // The missing tree is noticed before the null node; with a living tree the same call complains
  // about the node.
  ExpectTreeError([&] { e->SetNode(nullptr); }, "tTreeEnumerator: Дерево не существует. Id = 3.");
  DisposeObject(e);
  EXPECT_EQ((freed_[{2, 0}]), 1);
}

// More than 8191 enumerators on one node: a 13-bit count beside the balance would wrap; the
// count has a field of its own, so the balance, the removal and the release stay right.
TEST_F(AvlTreeTest, LockCountBeyondThirteenBitsKeepsTheNodeIntact) {
  MakeTree(false);
  for (int key = 1; key <= 7; ++key) Add(key);
  // Seven keys added in ascending order make a full tree with 4 at the root.
  tAVLNode* root = tree_->Root();
  int root_key = NodeKey(root);
  std::vector<tTreeEnumerator*> many;
  for (int i = 0; i < 8200; ++i) many.push_back(tree_->Find(kFindEqual, &root_key));
  EXPECT_EQ(root->Locks, 8200u);
  CheckAgainst({1, 2, 3, 4, 5, 6, 7});
  // Takes out the root while 8200 enumerators hold it; the root pointer stays valid as long as one
  // of them does.
  tree_->Delete(many[0]);
  CheckAgainst({1, 2, 3, 5, 6, 7});
  EXPECT_TRUE(root->Removed);
  // Stops one short: the last enumerator alone has to keep the item alive.
  for (size_t i = 0; i + 1 < many.size(); ++i) DisposeObject(many[i]);
  EXPECT_TRUE(freed_.empty());
  EXPECT_EQ(KeyAt(many.back()->GetItem()), root_key);
  DisposeObject(many.back());
  EXPECT_EQ((freed_[{root_key, 0}]), 1);
}

TEST_F(AvlTreeTest, NextStopsAtEitherEnd) {
  MakeTree(false);
  for (int key : {10, 20, 30}) Add(key);
  tTreeEnumerator* e = tree_->Find(kFindLast, nullptr);
  EXPECT_EQ(KeyAt(e->GetItem()), 30);
  EXPECT_FALSE(e->Next(0));
  EXPECT_EQ(KeyAt(e->GetItem()), 30);
  EXPECT_TRUE(e->Next(1));
  EXPECT_TRUE(e->Next(1));
  EXPECT_EQ(KeyAt(e->GetItem()), 10);
  EXPECT_FALSE(e->Next(1));
  EXPECT_EQ(KeyAt(e->GetItem()), 10);
  ExpectTreeError([&] { e->Next(2); }, "tAVLTree.Next: недопустимое направление поиска: 2.");
  DisposeObject(e);
}

struct FindCase {
  uint8_t flags;
  int key;
  std::optional<int> found;
};

TEST_F(AvlTreeTest, FindWithFlags) {
  MakeTree(false);
  for (int key : {10, 20, 30, 40, 50}) Add(key);  // 20 (10, 40 (30, 50))
  // Without kFindFirst or kFindLast the first match met on the way down from the root wins: for
  // greater than 25 that is 40, reached from 20. With kFindFirst the smallest match, 30, is
  // returned.
  const FindCase cases[] = {
      {kFindEqual, 30, 30},
      {kFindEqual, 35, std::nullopt},
      {kFindLess | kFindFirst, 35, 10},  // the first node less than the key
      {kFindLess | kFindFirst, 10, std::nullopt},
      {kFindFirst, 0, 10},
      {kFindLast, 0, 50},
      {0, 0, 20},  // no condition: the root
      {kFindGreater, 25, 40},
      {kFindGreater | kFindFirst, 25, 30},
      {kFindLess | kFindLast, 35, 30},
      {kFindGreater | kFindLast, 60, std::nullopt},
  };
  for (const FindCase& c : cases) {
    tTreeEnumerator* e = tree_->Find(c.flags, &c.key);
    ASSERT_EQ(e != nullptr, c.found.has_value()) << int{c.flags} << " " << c.key;
    if (e == nullptr) continue;
    EXPECT_EQ(KeyAt(e->GetItem()), *c.found) << int{c.flags} << " " << c.key;
    // The path it got is the real one: it walks on from there.
    std::vector<int> rest;
    do rest.push_back(KeyAt(e->GetItem()));
    while (e->Next(0));
    // Keys lie 10 apart up to 50: from 20 the walk meets 20, 30, 40 and 50, and (50 - 20) / 10 + 1
    // = 4.
    EXPECT_EQ(rest.size(), static_cast<size_t>((50 - *c.found) / 10 + 1));
    DisposeObject(e);
  }
  tEnumerator* reused = nullptr;
  int forty = 40, missing = 41;
  // Find creates an enumerator when given a null one and then reuses it; a failed search empties
  // it and leaves it to the caller to dispose of.
  EXPECT_TRUE(tree_->Find(kFindEqual, &forty, reused));
  EXPECT_EQ(KeyAt(reused->GetItem()), 40);
  EXPECT_FALSE(tree_->Find(kFindEqual, &missing, reused));
  EXPECT_EQ(reused->GetItem(), nullptr);
  DisposeObject(reused);
}

TEST_F(AvlTreeTest, EqualKeysWithDuplicatesAllowed) {
  MakeTree(false, true);
  // CompareData puts the three in the order 1, 2, 3 whatever the order of insertion; an equal key
  // is refused only when its data is equal too.
  for (int data : {2, 1, 3}) Add(20, data);
  Add(10);
  Add(30);
  ExpectTreeError([&] { Add(20, 2); }, "Ошибка (tAVLTree): дублирование элемента.");
  int twenty = 20;
  tTreeEnumerator* first = tree_->Find(kFindEqual | kFindFirst, &twenty);
  tTreeEnumerator* last = tree_->Find(kFindEqual | kFindLast, &twenty);
  EXPECT_EQ(static_cast<Rec*>(first->GetItem())->data, 1);
  EXPECT_EQ(static_cast<Rec*>(last->GetItem())->data, 3);
  Rec probe{20, 2};
  tTreeEnumerator* exact = tree_->FindExact(&probe);
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(static_cast<Rec*>(exact->GetItem())->data, 2);
  probe.data = 9;
  EXPECT_EQ(tree_->FindExact(&probe), nullptr);
  for (tTreeEnumerator* e : {first, last, exact}) DisposeObject(e);
}

class ForeignEnumerator : public tEnumerator {
 public:
  void* GetItem() override { return nullptr; }
  bool Next(uint8_t) override { return false; }
};

TEST_F(AvlTreeTest, Errors) {
  MakeTree(false);
  Add(1);
  ExpectTreeError([&] { Add(1); }, "Ошибка (tAVLTree): дублирование уникального ключа.");
  ExpectTreeError([] { tTreeEnumerator e(nullptr); },
                  "tTreeEnumerator: Дерево не существует. Id = 1.");
  // It lies on the stack, so Delete and Find have to refuse it without disposing of it; Insert, by
  // contrast, replaces a foreign one.
  ForeignEnumerator foreign;
  ExpectTreeError([&] { tree_->Delete(&foreign); },
                  "Ошибка.\r\nТолько tTreeEnumerator и его потомки могут использоваться для "
                  "удаления.\r\nОднако в процедуру удаления был передан объект другого "
                  "класса.\r\nОбратитесь к разработчику.");
  tEnumerator* as_base = &foreign;
  int one = 1;
  ExpectTreeError([&] { tree_->Find(kFindEqual, &one, as_base); },
                  "Ошибка при поиске данных в дереве: курсор не предназначен для работы с "
                  "деревом tAVLTree.");
  // Right class, wrong tree: Find accepts an enumerator only if it belongs to the tree being
  // searched.
  tAVLTree other(false, new RecAdapter(&freed_, false));
  tEnumerator* of_other = other.CreateEnumerator();
  ExpectTreeError([&] { tree_->Find(kFindEqual, &one, of_other); },
                  "Ошибка при поиске данных в дереве: передан курсор на другое дерево.");
  DisposeObject(of_other);
  tTreeEnumerator* e = tree_->CreateEnumerator();
  ExpectTreeError([&] { e->SetNode(nullptr); },
                  "tAVLTree: Невозможно построить путь.\r\nНе задан узел.");
  DisposeObject(e);

  // A copying tree needs items with a length.
  class NoLength : public RecAdapter {
   public:
    using RecAdapter::RecAdapter;
    uint32_t ItemLen(const void*) override { return 0; }
  };
  tAVLTree empty_items(false, new NoLength(&freed_, false));
  Rec rec{1, 0};
  ExpectTreeError(
      [&] { empty_items.Insert(&rec); },
      "tNodeHelper.CreateNode: попытка создания узла с нулевым размером области данных.");
  EXPECT_TRUE(empty_items.GetEmpty());
}

// New parameters release the nodes through the helper that made them: a copying tree's items
// are never taken for references.
TEST_F(AvlTreeTest, SetParamsReleasesTheOldNodesFirst) {
  MakeTree(false);
  for (int key : {1, 2}) Add(key);
  FreedItems later;
  tree_->SetParams(true, new RecAdapter(&later, true));
  EXPECT_TRUE(tree_->GetEmpty());
  EXPECT_EQ(freed_.size(), 2u);
  // Item has to hand out heap records from here on, because the new adapter deletes them.
  by_reference_ = true;
  Add(5);
  // Disposed of here, not in TearDown: the adapter counts into later, which ends with this test.
  DisposeObject(tree_);
  EXPECT_EQ((later[{5, 0}]), 1);
  EXPECT_EQ(later.size(), 1u);
}

TEST_F(AvlTreeTest, InsertSetsTheEnumeratorReplacingAForeignOne) {
  MakeTree(false);
  Add(1);
  // Insert swaps this object for a tTreeEnumerator, so it must be on the heap, and e has to be
  // read again afterwards.
  tEnumerator* e = new ForeignEnumerator;
  tree_->Insert(Item(2), e);
  auto* te = dynamic_cast<tTreeEnumerator*>(e);
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(KeyAt(te->GetItem()), 2);
  // An enumerator of the right class is kept and only moved to the new item.
  tree_->Insert(Item(3), e);
  EXPECT_EQ(e, te);
  EXPECT_EQ(KeyAt(e->GetItem()), 3);
  EXPECT_TRUE(e->Next(1));
  EXPECT_EQ(KeyAt(e->GetItem()), 2);
  DisposeObject(e);
}

}  // namespace
}  // namespace core
