// AVL trees: insertion and deletion with rebalancing along an explicit path, finding with
// flags, and enumerators that pin their node and path.
#include "core/avl_tree.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace core {

// Keeps items in a height-balanced binary tree ordered by key, then by data, and lets enumerators
// walk it while it changes. Nodes have no parent link: a path of steps from the root, each a node
// and the side taken, serves for rebalancing and for moving on. The tree and its enumerators share
// a counted node helper, which creates and frees nodes through the data adapter. An enumerator
// locks its current node and its path nodes, so a deleted node is only marked Removed and its
// memory stays until the last lock goes. Each structural change raises the tree's version, which
// tells an enumerator to check its path before the next move.
VT_DEFINE_CLASS(tTreeDataAdapter, tSObject, 0)
VT_DEFINE_CLASS(tNodeHelper, tSObject, 0)
VT_DEFINE_CLASS(tEnumerator, tSObject, 0)
VT_DEFINE_CLASS(tTreeEnumerator, tEnumerator, 0)
VT_DEFINE_CLASS(tAVLTree, tSObject, 0)

namespace {

constexpr const char* kNoPathNode =
    "tAVLTree: Невозможно построить путь.\r\nВ дереве не найден указанный узел.";

[[noreturn]] void TreeError(const char* text) {
  Raise(ETreeError(text));
}

uint8_t InverseDirection(uint8_t direction) {
  // Directions are 0 and 1 only. Any other value would pass through the XOR as another invalid
  // direction, so it raises instead.
  if (direction > 1)
    Raise(CreateFmt<ETreeError>("tAVLTree.InverseDirection: недопустимое направление поиска: %d.",
                                direction));
  return direction ^ 1;
}

// Returns the link itself by reference, so the same call reads a child or replaces it. One piece
// of code can then serve both mirror images of a rotation.
tAVLNode*& Child(tAVLNode* node, uint8_t dir) {
  return dir != 0 ? node->Right : node->Left;
}

struct Rebalanced {
  tAVLNode* root;  // the subtree's root afterwards
  bool goes_on;    // the subtree still grew (insertion) or still shrank (deletion)
};

// The subtree under `node` grew on side s (-1 left, +1 right).
Rebalanced AfterGrowth(tAVLNode* node, int8_t s) {
  // Balance is the right height minus the left. Growth on the lower side evens the node out and
  // leaves its height as it was, so the ancestors need no change.
  if (node->Balance == -s) {
    node->Balance = 0;
    return {node, false};
  }
  if (node->Balance == 0) {
    node->Balance = s;
    return {node, true};
  }
  const uint8_t side = s > 0 ? 1 : 0;
  tAVLNode* child = Child(node, side);
  // The outer grandchild's side grew, so one rotation is enough. Inserting 1, 2, 3 gives node 1
  // with child 2, both leaning right: 2 moves up with 1 on its left, and both balances become 0.
  // The subtree is back to its height before the insertion, so the walk stops.
  if (child->Balance == s) {
    Child(node, side) = Child(child, side ^ 1);
    Child(child, side ^ 1) = node;
    node->Balance = 0;
    child->Balance = 0;
    return {child, false};
  }
  // The inner grandchild's side grew, so the grandchild moves up between the two nodes. Inserting
  // 3, 1, 2 makes 2 the root over 1 and 3. Its two subtrees go to child and node, and its old
  // balance tells which of them received the shorter one.
  tAVLNode* grand = Child(child, side ^ 1);
  Child(child, side ^ 1) = Child(grand, side);
  Child(grand, side) = child;
  Child(node, side) = Child(grand, side ^ 1);
  Child(grand, side ^ 1) = node;
  node->Balance = grand->Balance == s ? -s : 0;
  child->Balance = grand->Balance == -s ? s : 0;
  grand->Balance = 0;
  return {grand, false};
}

// The side `shrunk` (0 left, 1 right) of the subtree under `node` lost a level.
Rebalanced AfterShrink(tAVLNode* node, uint8_t shrunk) {
  const int8_t b = shrunk == 0 ? 1 : -1;  // the side now higher
  // The side that shrank was the higher one, so the whole subtree is now a level lower and the
  // parent has to be adjusted too.
  if (node->Balance == -b) {
    node->Balance = 0;
    return {node, true};
  }
  if (node->Balance == 0) {
    node->Balance = b;
    return {node, false};
  }
  const uint8_t side = shrunk ^ 1;
  tAVLNode* child = Child(node, side);
  if (child->Balance != -b) {
    Child(node, side) = Child(child, shrunk);
    Child(child, shrunk) = node;
    // An even child occurs only in deletion. Take 2 with children 1 and 4, where 4 has 3 and 5,
    // and delete 1: 4 moves up, 2 keeps 3 and leans right, and 4 leans left. The height remains 3,
    // so the walk ends here.
    if (child->Balance == 0) {
      node->Balance = b;
      child->Balance = -b;
      return {child, false};
    }
    node->Balance = 0;
    child->Balance = 0;
    return {child, true};
  }
  tAVLNode* grand = Child(child, shrunk);
  Child(child, shrunk) = Child(grand, side);
  Child(grand, side) = child;
  Child(node, side) = Child(grand, shrunk);
  Child(grand, shrunk) = node;
  // The grandchild's shorter subtree goes to node if the grandchild leaned to the higher side b,
  // or to child if it leaned the other way. Whichever receives it leans away from it.
  node->Balance = grand->Balance == b ? -b : 0;
  child->Balance = grand->Balance == -b ? b : 0;
  grand->Balance = 0;
  return {grand, true};
}

// Runs every step even when one raises; the first exception goes on afterwards.
class FirstError {
 public:
  template <class F>
  void Run(F&& step) {
    try {
      step();
    } catch (...) {
      // Later exceptions are dropped, so the caller sees the one that came first.
      if (!error_) error_ = std::current_exception();
    }
  }
  void Rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
};

}  // namespace

// --- tTreeDataAdapter ----------------------------------------------------------------------

int tTreeDataAdapter::CompareData(const void*, const void*) {
  // The base adapter treats all data as equal. Unless this is overridden, a strict comparison of
  // two items with equal keys raises even when the adapter allows duplicates.
  return 0;
}
uint32_t tTreeDataAdapter::ItemLen(const void*) {
  return 0;
}
void tTreeDataAdapter::Repr(const void*, std::string& text) {
  text.clear();
}
void tTreeDataAdapter::FreeItem(void*) {}

// --- tNodeHelper ---------------------------------------------------------------------------

tNodeHelper::tNodeHelper(bool by_reference, tTreeDataAdapter* adapter)
    : adapter_(adapter), by_reference_(by_reference) {}

tNodeHelper::~tNodeHelper() {
  if (adapter_ != nullptr) {
    try {
      DisposeObject(adapter_);
    } catch (...) {
    }
  }
}

void tNodeHelper::Done() {
  DisposeObject(adapter_);
}

tAVLNode* tNodeHelper::CreateNode(void* item) {
  // By reference, the node's data area holds just the item pointer. Otherwise it holds a copy of
  // ItemLen bytes, and a zero length is refused.
  size_t length = sizeof(void*);
  if (!by_reference_) {
    length = adapter_->ItemLen(item);
    if (length == 0)
      TreeError("tNodeHelper.CreateNode: попытка создания узла с нулевым размером области данных.");
  }
  void* block = std::calloc(1, tAVLNode::kDataOffset + length);
  if (block == nullptr) throw std::bad_alloc();
  // The node is built in a calloc block because its data follows the header in the same
  // allocation. It must therefore be released with std::free and not with delete.
  tAVLNode* node = new (block) tAVLNode;
  if (by_reference_)
    std::memcpy(node->Data(), &item, sizeof item);
  else
    std::memcpy(node->Data(), item, length);
  return node;
}

void* tNodeHelper::ItemOf(tAVLNode* node) const {
  if (!by_reference_) return node->Data();
  void* item;
  // The pointer was stored as raw bytes in the data area, so it is copied out the same way it was
  // copied in.
  std::memcpy(&item, node->Data(), sizeof item);
  return item;
}

void tNodeHelper::FreeNode(tAVLNode* node) {
  try {
    adapter_->FreeItem(ItemOf(node));
  } catch (...) {
    // The node's memory goes even when the adapter fails to free the item. The exception still
    // reaches the caller.
    std::free(node);
    throw;
  }
  std::free(node);
}

void tNodeHelper::Unlock(tAVLNode* node) {
  if (node->Locks > 0) --node->Locks;
  // The last unlock frees a node that was removed while pinned. A node still in the tree merely
  // loses a lock.
  if (node->Removed && node->Locks == 0) FreeNode(node);
}

void tNodeHelper::Release(tNodeHelper*& helper) {
  tNodeHelper* h = helper;
  // The holder's pointer is cleared before anything can raise, so a second Release or a later
  // destructor finds null and does nothing.
  helper = nullptr;
  if (h != nullptr && --h->references_ == 0) DisposeObject(h);
}

// --- tTreeEnumerator -----------------------------------------------------------------------

tTreeEnumerator::tTreeEnumerator(tAVLTree* tree) : tree_(tree), helper_(nullptr) {
  if (tree == nullptr) TreeError("tTreeEnumerator: Дерево не существует. Id = 1.");
  helper_ = tree->Helper();
  // The enumerator's own reference keeps the helper, and with it the adapter, usable after the
  // tree has closed. Its pinned nodes can then still be unlocked and freed.
  helper_->AddRef();
  InstallEventHandler(tree, kEvClose, tEventHandler::Of<&tTreeEnumerator::TreeClosed>(this));
}

tTreeEnumerator::~tTreeEnumerator() {
  if (helper_ != nullptr) {
    try {
      Clear();
    } catch (...) {
    }
    try {
      tNodeHelper::Release(helper_);
    } catch (...) {
    }
  }
}

void tTreeEnumerator::Done() {
  FirstError error;
  error.Run([this] { Clear(); });
  error.Run([this] { tNodeHelper::Release(helper_); });
  error.Rethrow();
}

void tTreeEnumerator::TreeClosed(tEventCall&) {
  // Moving and assigning raise from now on, but GetItem still works because the current node
  // remains pinned.
  tree_ = nullptr;
}

void* tTreeEnumerator::GetItem() {
  return node_ != nullptr ? helper_->ItemOf(node_) : nullptr;
}

void tTreeEnumerator::AssignNode(tAVLNode* node, tTreePath path) {
  if (tree_ == nullptr) TreeError("tTreeEnumerator: Дерево не существует. Id = 2.");
  // The new node and path are pinned before the old ones are let go, so that what the two
  // share is never left unpinned in between.
  for (const tTreeStep& step : path) tNodeHelper::Lock(step.Node);
  tNodeHelper::Lock(node);
  Clear();
  node_ = node;
  path_ = std::move(path);
  version_ = tree_->Version();
}

void tTreeEnumerator::SetNode(tAVLNode* node) {
  if (tree_ == nullptr) TreeError("tTreeEnumerator: Дерево не существует. Id = 3.");
  AssignNode(node, tree_->BuildPath(node));
}

void tTreeEnumerator::ReleasePath() {
  // The path is emptied before the unlocking starts, so an exception can't leave steps behind that
  // would be unlocked twice.
  tTreePath path = std::move(path_);
  path_.clear();
  FirstError error;
  for (const tTreeStep& step : path) error.Run([&] { helper_->Unlock(step.Node); });
  error.Rethrow();
}

void tTreeEnumerator::Clear() {
  tAVLNode* node = node_;
  node_ = nullptr;
  FirstError error;
  error.Run([this] { ReleasePath(); });
  if (node != nullptr) error.Run([&] { helper_->Unlock(node); });
  error.Rethrow();
}

void tTreeEnumerator::CheckPath() {
  // With an unchanged version the stored path still holds, and the walk from the root is skipped.
  if (version_ == tree_->Version()) return;
  tAVLNode* at = tree_->Root();
  bool leads = true;
  for (const tTreeStep& step : path_) {
    // Only the addresses are compared until a step is known to match, so child links are followed
    // through live nodes of the tree alone.
    if (step.Node != at) {
      leads = false;
      break;
    }
    at = Child(at, step.Dir);
  }
  if (!leads || at != node_ || node_->Removed) {
    // For a removed node BuildPath raises, so an enumerator can't move on from an item that has
    // been deleted.
    tTreePath rebuilt = tree_->BuildPath(node_);
    for (const tTreeStep& step : rebuilt) tNodeHelper::Lock(step.Node);
    try {
      ReleasePath();
    } catch (...) {
      // The rebuilt steps are already locked, so they must become the path even when releasing the
      // old ones raised. Otherwise nobody would unlock them.
      path_ = std::move(rebuilt);
      throw;
    }
    path_ = std::move(rebuilt);
  }
  version_ = tree_->Version();
}

bool tTreeEnumerator::Next(uint8_t direction) {
  if (tree_ == nullptr) TreeError("tTreeEnumerator: Дерево не существует. Id = 6.");
  if (direction > 1)
    Raise(CreateFmt<ETreeError>("tAVLTree.Next: недопустимое направление поиска: %d.", direction));
  if (node_ == nullptr) return false;
  CheckPath();
  // Direction 0 moves to greater items and 1 to smaller ones, so the side to look at is the
  // opposite of the direction's number.
  const uint8_t toward = direction == 0 ? 1 : 0;  // the side the next item lies on
  if (tAVLNode* child = Child(node_, toward)) {
    // Down into that side, then as far as possible the other way; the current node becomes a
    // step of the path and keeps its pin.
    path_.push_back({node_, toward});
    tAVLNode* at = child;
    tNodeHelper::Lock(at);
    const uint8_t back = InverseDirection(toward);
    while (tAVLNode* further = Child(at, back)) {
      path_.push_back({at, back});
      at = further;
      tNodeHelper::Lock(at);
    }
    node_ = at;
    return true;
  }
  // Up past every step taken toward that side; the step before them leads to the next node.
  size_t depth = path_.size();
  while (depth > 0 && path_[depth - 1].Dir == toward) --depth;
  // No step leads back, so this is the last item that way. The enumerator stays on it. In a tree
  // of 20 over 10 and 30, moving up from 30 ends here, while from 10 the left step leads to 20.
  if (depth == 0) return false;
  tAVLNode* next = path_[depth - 1].Node;
  tAVLNode* left = node_;
  // The next node keeps the lock it had as a path step and becomes the current node. Only the
  // steps below it and the node being left are unlocked, after the new position is in place.
  tTreePath dropped(path_.begin() + depth, path_.end());
  path_.resize(depth - 1);
  node_ = next;
  FirstError error;
  for (const tTreeStep& step : dropped) error.Run([&] { helper_->Unlock(step.Node); });
  error.Run([&] { helper_->Unlock(left); });
  error.Rethrow();
  return true;
}

// --- tAVLTree ------------------------------------------------------------------------------

tAVLTree::tAVLTree(bool by_reference, tTreeDataAdapter* adapter)
    : helper_(new tNodeHelper(by_reference, adapter)) {}

tAVLTree::~tAVLTree() {
  if (helper_ != nullptr) {
    try {
      Clear();
    } catch (...) {
    }
    try {
      tNodeHelper::Release(helper_);
    } catch (...) {
    }
  }
}

void tAVLTree::Done() {
  FirstError error;
  error.Run([this] { Clear(); });
  error.Run([this] { tNodeHelper::Release(helper_); });
  error.Rethrow();
}

void tAVLTree::SetParams(bool by_reference, tTreeDataAdapter* adapter) {
  // The new helper is made first, so a failure here leaves the tree as it was. The old nodes are
  // then cleared with the old helper, which enumerators may keep using for their pinned nodes.
  tNodeHelper* fresh = new tNodeHelper(by_reference, adapter);
  FirstError error;
  error.Run([this] { Clear(); });
  error.Run([this] { tNodeHelper::Release(helper_); });
  helper_ = fresh;
  error.Rethrow();
}

int tAVLTree::CompareItems(const void* a, const void* b, bool strict) {
  tTreeDataAdapter* adapter = GetDataAdapter();
  int c = adapter->CompareKeys(adapter->KeyOf(a), adapter->KeyOf(b));
  // Keys decide first and data breaks ties. In strict mode an equal key raises unless duplicates
  // are allowed, and fully equal items raise in either case.
  if (c != 0) return c;
  if (strict && !adapter->Duplicates())
    TreeError("Ошибка (tAVLTree): дублирование уникального ключа.");
  int d = adapter->CompareData(a, b);
  if (d == 0 && strict) TreeError("Ошибка (tAVLTree): дублирование элемента.");
  return d;
}

tAVLNode*& tAVLTree::Link(const tTreePath& path, size_t depth) {
  // Depth 0 is the root pointer, and depth d is the link taken by step d - 1. A rotation at step d
  // therefore writes its new root through Link(path, d).
  if (depth == 0) return root_;
  const tTreeStep& step = path[depth - 1];
  return Child(step.Node, step.Dir);
}

tAVLNode* tAVLTree::Insert(void* item) {
  tTreePath path;
  tAVLNode* at = root_;
  while (at != nullptr) {
    int c = CompareItems(item, helper_->ItemOf(at), true);
    if (c == 0)
      Raise(CreateFmt<ETreeError>(
          "tAVLTree.InsertNewNode.rAdd: недопустимый возврат ComapreItems: %d.", c));
    const uint8_t dir = c > 0 ? 1 : 0;
    path.push_back({at, dir});
    at = Child(at, dir);
  }
  // The node is created only after the descent, so a refused duplicate or a failed allocation
  // leaves the tree and its version unchanged.
  tAVLNode* node = helper_->CreateNode(item);
  Link(path, path.size()) = node;
  ++version_;
  for (size_t depth = path.size(); depth-- > 0;) {
    const tTreeStep& step = path[depth];
    Rebalanced r = AfterGrowth(step.Node, step.Dir != 0 ? 1 : -1);
    // The rotated subtree is hooked back in before the loop can stop, because its root may have
    // changed even when its height did not.
    Link(path, depth) = r.root;
    if (!r.goes_on) break;
  }
  return node;
}

tTreeEnumerator* tAVLTree::CheckedEnumerator(tEnumerator* enumerator) {
  auto* e = dynamic_cast<tTreeEnumerator*>(enumerator);
  // An enumerator of another class, on another tree or whose tree has closed counts as unusable,
  // and so does null.
  return e != nullptr && e->tree_ == this ? e : nullptr;
}

void tAVLTree::Insert(void* item, tEnumerator*& enumerator) {
  if (CheckedEnumerator(enumerator) == nullptr) {
    DisposeObject(enumerator);
    enumerator = CreateEnumerator();
  }
  tAVLNode* node = Insert(item);
  static_cast<tTreeEnumerator*>(enumerator)->AssignNode(node, BuildPath(node));
}

bool tAVLTree::Exists(const void* key) {
  tAVLNode* node;
  tTreePath path;
  return FindNode(kFindEqual, key, node, path);
}

tTreeEnumerator* tAVLTree::FindExact(const void* item) {
  tTreePath path;
  tAVLNode* at = root_;
  while (at != nullptr) {
    int c = CompareItems(item, helper_->ItemOf(at), false);
    if (c == 0) {
      tTreeEnumerator* e = CreateEnumerator();
      e->AssignNode(at, std::move(path));
      return e;
    }
    const uint8_t dir = c > 0 ? 1 : 0;
    path.push_back({at, dir});
    at = Child(at, dir);
  }
  return nullptr;
}

bool tAVLTree::FindNode(uint8_t flags, const void* key, tAVLNode*& node, tTreePath& path) {
  tTreeDataAdapter* adapter = GetDataAdapter();
  const uint8_t condition = flags & (kFindEqual | kFindGreater | kFindLess);
  auto meets = [&](tAVLNode* n) {
    // With no condition flag every node qualifies, and the key is not looked at. The first or last
    // flag then leads to an end of the tree.
    if (condition == 0) return true;
    int c = adapter->CompareKeys(NodeKey(n), key);
    return ((flags & kFindEqual) && c == 0) || ((flags & kFindGreater) && c > 0) ||
           ((flags & kFindLess) && c < 0);
  };
  path.clear();
  tAVLNode* at = root_;
  if (condition != 0 && (flags & kFindEqual) == 0) {
    // Greater or less only: one way down from the root to the first node that meets it.
    const uint8_t dir =
        condition == kFindGreater || (condition != kFindLess && (flags & kFindLast)) ? 1 : 0;
    while (at != nullptr && !meets(at)) {
      path.push_back({at, dir});
      at = Child(at, dir);
    }
  } else if (condition != 0) {
    while (at != nullptr) {
      // The arguments are in the reverse order of those in meets, so here a positive result means
      // the key lies to the right.
      int c = adapter->CompareKeys(key, NodeKey(at));
      if (c == 0) break;
      const uint8_t dir = c > 0 ? 1 : 0;
      path.push_back({at, dir});
      at = Child(at, dir);
    }
  }
  if (at == nullptr) {
    path.clear();
    return false;
  }
  if (flags & (kFindFirst | kFindLast)) {
    // On toward the chosen end: each node that meets the condition is the new candidate,
    // any other sends the walk back the other way.
    const uint8_t chosen = (flags & kFindFirst) ? 0 : 1;
    tAVLNode* best = at;
    // Remembers how long the path was at the best node. Take 20 over 10 and 30, and look for the
    // first item greater than 15: 20 qualifies, 10 does not and has no right child, so the path is
    // cut back to length 0 and 20 is the answer.
    size_t kept = path.size();
    uint8_t dir = chosen;
    while (tAVLNode* next = Child(at, dir)) {
      path.push_back({at, dir});
      at = next;
      if (meets(at)) {
        best = at;
        kept = path.size();
        dir = chosen;
      } else {
        dir = InverseDirection(chosen);
      }
    }
    path.resize(kept);
    at = best;
  }
  node = at;
  return true;
}

tTreeEnumerator* tAVLTree::Find(uint8_t flags, const void* key) {
  tAVLNode* node;
  tTreePath path;
  if (!FindNode(flags, key, node, path)) return nullptr;
  tTreeEnumerator* e = CreateEnumerator();
  e->AssignNode(node, std::move(path));
  return e;
}

bool tAVLTree::Find(uint8_t flags, const void* key, tEnumerator*& enumerator) {
  tTreeEnumerator* e = nullptr;
  if (enumerator != nullptr) {
    e = dynamic_cast<tTreeEnumerator*>(enumerator);
    if (e == nullptr)
      TreeError(
          "Ошибка при поиске данных в дереве: курсор не предназначен для работы с деревом "
          "tAVLTree.");
    if (e->tree_ != this)
      TreeError("Ошибка при поиске данных в дереве: передан курсор на другое дерево.");
    // The old position goes before the search, so a miss leaves the caller's enumerator without a
    // current node. A null one is replaced by a new enumerator even when nothing is found.
    e->Clear();
  } else {
    e = CreateEnumerator();
    enumerator = e;
  }
  tAVLNode* node;
  tTreePath path;
  if (!FindNode(flags, key, node, path)) return false;
  e->AssignNode(node, std::move(path));
  return true;
}

tTreePath tAVLTree::BuildPath(tAVLNode* node) {
  if (node == nullptr) TreeError("tAVLTree: Невозможно построить путь.\r\nНе задан узел.");
  tTreePath path;
  if (node->Removed) TreeError(kNoPathNode);
  void* item = helper_->ItemOf(node);
  tAVLNode* at = root_;
  while (at != nullptr && at != node) {
    // Not strict: an equal item in another node means this node is not in the tree.
    int c = CompareItems(item, helper_->ItemOf(at), false);
    if (c == 0) break;
    const uint8_t dir = c > 0 ? 1 : 0;
    path.push_back({at, dir});
    at = Child(at, dir);
  }
  if (at != node) TreeError(kNoPathNode);
  return path;
}

void tAVLTree::Delete(tEnumerator* enumerator) {
  auto* e = dynamic_cast<tTreeEnumerator*>(enumerator);
  if (e == nullptr)
    TreeError(
        "Ошибка.\r\nТолько tTreeEnumerator и его потомки могут использоваться для удаления.\r\n"
        "Однако в процедуру удаления был передан объект другого класса.\r\n"
        "Обратитесь к разработчику.");
  tAVLNode* node = e->node_;
  // Having no current node, or one already deleted, is not an error: nothing happens.
  if (node == nullptr || node->Removed) return;

  tTreePath path = e->path_;
  {
    tAVLNode* at = root_;
    bool leads = true;
    for (const tTreeStep& step : path) {
      if (step.Node != at) {
        leads = false;
        break;
      }
      at = Child(at, step.Dir);
    }
    if (!leads || at != node) path = BuildPath(node);
  }
  // Nodes of a stale path may be removed ones that go now; the deletion goes on regardless.
  FirstError error;
  // The enumerator gives up its path but keeps its node locked, so the node survives its removal
  // below and its item can still be read.
  error.Run([e] { e->ReleasePath(); });

  const size_t depth = path.size();  // the node's own place is Link(path, depth)
  if (node->Left == nullptr || node->Right == nullptr) {
    Link(path, depth) = node->Left != nullptr ? node->Left : node->Right;
  } else {
    // The rightmost node of the left subtree takes the node's place, children and balance;
    // its own left child takes its old place.
    path.push_back({node, 0});
    tAVLNode* last = node->Left;
    while (last->Right != nullptr) {
      path.push_back({last, 1});
      last = last->Right;
    }
    // This must come before last->Left is overwritten. When last is the node's direct left child,
    // the link written is node->Left itself, and the next line hands last its own former left
    // child.
    Link(path, path.size()) = last->Left;
    last->Left = node->Left;
    last->Right = node->Right;
    last->Balance = node->Balance;
    Link(path, depth) = last;
    // The rebalancing walk must find the replacement where the node stood. Deleting 5 from 5 over
    // 2 and 8, where 2 has 1 and 3, puts 3 at the root. The path becomes 3 left, 2 right, and the
    // walk starts at 2.
    path[depth].Node = last;
  }
  node->Left = nullptr;
  node->Right = nullptr;
  node->Removed = true;
  ++version_;

  for (size_t at = path.size(); at-- > 0;) {
    const tTreeStep& step = path[at];
    Rebalanced r = AfterShrink(step.Node, step.Dir);
    Link(path, at) = r.root;
    if (!r.goes_on) break;
  }
  error.Rethrow();
}

void tAVLTree::Clear() {
  // An explicit list takes the place of recursion. The tree is detached first, so it already
  // counts as empty if freeing an item raises.
  std::vector<tAVLNode*> pending;
  if (root_ != nullptr) pending.push_back(root_);
  root_ = nullptr;
  ++version_;
  FirstError error;
  while (!pending.empty()) {
    tAVLNode* node = pending.back();
    pending.pop_back();
    if (node->Left != nullptr) pending.push_back(node->Left);
    if (node->Right != nullptr) pending.push_back(node->Right);
    node->Left = nullptr;
    node->Right = nullptr;
    node->Removed = true;
    // Pinned nodes are only marked here, and the last Unlock frees them. Their child links were
    // cleared because the neighbours may be gone by then.
    if (node->Locks == 0) error.Run([&] { helper_->FreeNode(node); });
  }
  error.Rethrow();
}

tTreeEnumerator* tAVLTree::CreateEnumerator() {
  return new tTreeEnumerator(this);
}

}  // namespace core
