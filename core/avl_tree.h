// Height-balanced (AVL) search trees whose items are described by a pluggable data adapter,
// with enumerators that walk the tree in order and stay valid while the tree changes.
//
// Every node an enumerator stands on, and every node of its path from the root, is pinned by
// the node's lock count. Deleting a node detaches it and marks it removed; its memory and item
// are released only when the last enumerator lets go, so no enumerator is ever left with a
// dangling node. The node helper (adapter plus by-reference flag) is counted by the tree and by
// every enumerator, so an enumerator can still release its nodes after the tree is gone.
//
// A tree is used by one thread; the lock counts keep nodes alive, they are not thread locks.
#ifndef CORE_AVL_TREE_H_
#define CORE_AVL_TREE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/sobject.h"

namespace core {

VT_DECLARE_EXCEPTION(ETreeError, EError);

// Describes the items of a tree: their keys, their order and how they are released.
class tTreeDataAdapter : public tSObject {
  VT_CLASS(tTreeDataAdapter)
 public:
  explicit tTreeDataAdapter(bool duplicates = false) : duplicates_(duplicates) {}

  // Orders two items whose keys are equal; 0 here.
  virtual int CompareData(const void* a, const void* b);
  // <0, 0, >0 as key a sorts before, with or after key b.
  virtual int CompareKeys(const void* a, const void* b) = 0;
  // The size of an item that the tree copies into its node; 0 here.
  virtual uint32_t ItemLen(const void* item);
  virtual const void* KeyOf(const void* item) = 0;
  // A text for the item; empty here.
  virtual void Repr(const void* item, std::string& text);
  // Releases an item whose node is freed; nothing here.
  virtual void FreeItem(void* item);

  // Whether items with equal keys (and different data) may both be kept.
  bool Duplicates() const { return duplicates_; }

 private:
  bool duplicates_;
};

// One node per item, a single block: the header below and then the item (its reference, or a
// copy of its bytes). In memory only.
struct tAVLNode {
  int8_t Balance = 0;  // -1: the left side is one level higher; +1: the right side is
  bool Removed = false;
  // Enumerators pinning the node. A field of its own, 32 bits wide, so that no number of
  // enumerators can spill into the balance or the removed mark.
  uint32_t Locks = 0;
  tAVLNode* Left = nullptr;
  tAVLNode* Right = nullptr;

  static constexpr size_t kDataOffset = 32;  // keeps copied items 16-byte aligned
  void* Data() { return reinterpret_cast<char*>(this) + kDataOffset; }
};

// The adapter (owned) and the by-reference flag, shared by a tree and its enumerators and
// freed, with its adapter, when the last of them lets go.
class tNodeHelper : public tSObject {
  VT_CLASS(tNodeHelper)
 public:
  // Takes the adapter.
  tNodeHelper(bool by_reference, tTreeDataAdapter* adapter);
  ~tNodeHelper() override;
  void Done() override;

  tTreeDataAdapter* Adapter() const { return adapter_; }
  bool ByReference() const { return by_reference_; }

  // A zero-filled node holding the item: its reference, or a copy of ItemLen bytes.
  tAVLNode* CreateNode(void* item);
  // The item of a node: the reference, or the address of the copy.
  void* ItemOf(tAVLNode* node) const;
  // FreeItem of the node's item through the adapter, then the node's memory.
  void FreeNode(tAVLNode* node);
  // Pins a node; unpinning a removed node to no locks frees it.
  static void Lock(tAVLNode* node) { ++node->Locks; }
  void Unlock(tAVLNode* node);

  void AddRef() { ++references_; }
  // Frees the helper when the count drops to 0.
  static void Release(tNodeHelper*& helper);

 private:
  tTreeDataAdapter* adapter_;
  int32_t references_ = 1;
  bool by_reference_;
};

// One step of a path: the node and the side taken from it.
struct tTreeStep {
  tAVLNode* Node;
  uint8_t Dir;  // 0 left, 1 right
};
// The steps from the root down to the parent of a node.
using tTreePath = std::vector<tTreeStep>;

class tEnumerator : public tSObject {
  VT_CLASS(tEnumerator)
 public:
  // The current item, null without one.
  virtual void* GetItem() = 0;
  // Whether it moved: direction 0 to the next item, 1 to the previous one.
  virtual bool Next(uint8_t direction) = 0;
};

class tAVLTree;

class tTreeEnumerator : public tEnumerator {
  VT_CLASS(tTreeEnumerator)
 public:
  // A tree is required; the enumerator stands on no node.
  explicit tTreeEnumerator(tAVLTree* tree);
  ~tTreeEnumerator() override;
  // Clears, then releases the node helper.
  void Done() override;

  void* GetItem() override;
  // The next (0) or previous (1) item; false, staying where it was, at the end. A path broken
  // by changes of the tree is rebuilt first; a node no longer in the tree raises.
  bool Next(uint8_t direction) override;
  // Builds the path to the node and stands on it.
  void SetNode(tAVLNode* node);
  // Lets go of the current node and its path.
  void Clear();

  tAVLTree* Tree() const { return tree_; }
  tAVLNode* Node() const { return node_; }

 private:
  friend class tAVLTree;
  void TreeClosed(tEventCall& call);
  // Stands on the node with the path given (built by the caller), pinning both.
  void AssignNode(tAVLNode* node, tTreePath path);
  // Makes sure the path leads from the root to the node, rebuilding it when it does not.
  void CheckPath();
  // Unpins the path only; the node stays pinned.
  void ReleasePath();

  tAVLTree* tree_;
  tAVLNode* node_ = nullptr;
  tTreePath path_;
  uint64_t version_ = 0;  // the tree's shape when the path was last known good
  tNodeHelper* helper_;
};

// Find flags.
inline constexpr uint8_t kFindFirst = 1;
inline constexpr uint8_t kFindLast = 2;
inline constexpr uint8_t kFindEqual = 4;
inline constexpr uint8_t kFindGreater = 8;
inline constexpr uint8_t kFindLess = 16;

class tAVLTree : public tSObject {
  VT_CLASS(tAVLTree)
 public:
  // An empty tree over the adapter, which it takes.
  tAVLTree(bool by_reference, tTreeDataAdapter* adapter);
  ~tAVLTree() override;
  // Clears, then releases the node helper.
  void Done() override;

  // Replaces the node helper. The nodes there are released first through the helper that
  // made them, since the new one may copy items where the old kept references.
  void SetParams(bool by_reference, tTreeDataAdapter* adapter);
  tTreeDataAdapter* GetDataAdapter() const { return helper_->Adapter(); }
  bool GetEmpty() const { return root_ == nullptr; }
  tAVLNode* Root() const { return root_; }
  tNodeHelper* Helper() const { return helper_; }

  // Inserts the item; an equal item (or key, without duplicates) raises.
  tAVLNode* Insert(void* item);
  // Inserts and sets the enumerator on the new node. An enumerator that is not a tree
  // enumerator of this tree is freed and a new one made.
  void Insert(void* item, tEnumerator*& enumerator);
  bool Exists(const void* key);
  // A new enumerator on the node with an equal item (keys, then data), or null.
  tTreeEnumerator* FindExact(const void* item);
  // A new enumerator on the node found, or null.
  tTreeEnumerator* Find(uint8_t flags, const void* key);
  // Whether found; a null enumerator is created, a given one is cleared first.
  bool Find(uint8_t flags, const void* key, tEnumerator*& enumerator);
  // Removes the enumerator's node; the enumerator keeps it, readable, until it lets go.
  void Delete(tEnumerator* enumerator);
  // Marks every node removed and frees those no enumerator holds.
  void Clear();
  tTreeEnumerator* CreateEnumerator();

  // Raises the path errors; the steps from the root to the node's parent.
  tTreePath BuildPath(tAVLNode* node);
  // Changes with every change of the tree's shape.
  uint64_t Version() const { return version_; }

 private:
  // Strict: equal items raise.
  int CompareItems(const void* a, const void* b, bool strict);
  const void* NodeKey(tAVLNode* node) { return GetDataAdapter()->KeyOf(helper_->ItemOf(node)); }
  // The link that holds the step's child, or the root for an empty path prefix.
  tAVLNode*& Link(const tTreePath& path, size_t depth);
  bool FindNode(uint8_t flags, const void* key, tAVLNode*& node, tTreePath& path);
  tTreeEnumerator* CheckedEnumerator(tEnumerator* enumerator);

  tAVLNode* root_ = nullptr;
  tNodeHelper* helper_;
  uint64_t version_ = 0;
};

}  // namespace core

#endif  // CORE_AVL_TREE_H_
