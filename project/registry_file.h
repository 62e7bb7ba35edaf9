// The registry in one binary stream, normally a registry exchange file. The whole tree is held
// in memory; the stream only grows: a put appends the value at once, a commit appends a whole
// new tree and then rewrites the 4-byte root position at offset 0, and a rollback cuts the
// stream back to its size at the last commit.
//
// Stored form (little-endian): the root position; then value records {type code byte, 4-byte
// size, bytes} and element records {[3, 4-byte length, name] | name position, kind byte 1 node
// or 2 leaf, then a node's children and the byte 4, or a leaf's 4-byte value position}. A
// name's text is written once and referred back to by the position of its length field.
#ifndef PROJECT_REGISTRY_FILE_H_
#define PROJECT_REGISTRY_FILE_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/avl_tree.h"
#include "core/object_registry.h"
#include "core/object_stream.h"

namespace project {

// The storage attached to a stream answers it on the stream.
inline constexpr const char* kEvFindBFStreamHandler = "HK7C4BGCJ";
// Deepest nesting a registry file may have.
inline constexpr int kBFRegMaxDepth = 1024;

// Copy policies when an item of the source meets one of its name in the target.
inline constexpr uint8_t kRegCopyCancel = 0;
inline constexpr uint8_t kRegCopySkip = 1;
inline constexpr uint8_t kRegCopyReplace = 2;

// Flags of FindItemDef and of a selection's GetItemDef (the with-data byte of the events).
inline constexpr uint8_t kRegWithStream = 1;
inline constexpr uint8_t kRegWithPhysNum = 2;

class tBFRegNode;
class tBFRegSelection;

struct tBFName {
  std::string Text;
  int32_t Pos = 0;  // of its length field in the stream; 0: not written yet
  int32_t Uses = 0;
};

struct tBFElement {
  tBFName* Name = nullptr;
  int32_t Refs = 0;  // nodes and selections standing on it
  bool Deleted = false;
  uint32_t PhysNum = 0;
  tBFElement* Parent = nullptr;
  bool IsNode = false;
  std::vector<tBFElement*> Children;  // ordered by name
  int32_t ValuePos = 0;
};

class tBFRegStorage : public core::tRegStorage {
  VT_CLASS(tBFRegStorage)
 public:
  // Attaches itself to the stream and goes when it closes. A stream of fewer than 4 bytes
  // becomes an empty registry (changed); any other is loaded.
  explicit tBFRegStorage(core::tStream* stream);
  // Commits (rolling back when that fails, the error passing on), then frees the tree.
  void Done() override;

  void hnd_GetItemDefByPhysNum(core::tEventCall& call) override;
  void hnd_GetRegNode(core::tEventCall& call) override;

  // Appends the tree when anything changed and points the root position at it.
  void Commit();
  // Cuts the stream back to the last commit and loads it again.
  void RollBack();
  // Reads the tree of the root position; a damaged stream is refused whole.
  void LoadData();

  core::tStream* Stream() const { return stream_; }
  tBFElement* Root() const { return root_; }
  bool Changed() const { return changed_; }
  int32_t CommittedSize() const { return committed_size_; }

  // For the nodes and selections of this storage.
  void Ref(tBFElement* e) { ++e->Refs; }
  void Unref(tBFElement*& e);
  tBFName* AcquireName(std::string_view text);
  void ReleaseName(tBFName*& name);
  tBFElement* FindChild(tBFElement* node, std::string_view name) const;
  void InsertChild(tBFElement* node, tBFElement* child);
  void DetachChild(tBFElement* child);
  // Removes the subtree; elements still referenced are freed with their last reference.
  void DeleteSubtree(tBFElement* e);
  tBFElement* NewElement(std::string_view name, bool node);
  void IndexElement(tBFElement* e);
  tBFElement* ByPhysNum(uint32_t number, bool& indexed);
  void SetChanged() { changed_ = true; }
  // Value record of a leaf: its code and size, checked against the stream.
  void ReadValueHead(int32_t pos, uint8_t& code, int32_t& size);
  // Fills the definition of an element; the value stream when asked.
  void FillDef(tBFElement* e, bool with_stream, bool with_phys, core::tRegItemDef& def);
  // Appends a value record for a leaf `name` of `node` (made or replaced).
  bool Put(tBFElement* node, std::string_view name, std::string_view type_id, core::tStream* src,
           const void* buffer, int32_t size);
  // The damaged-stream refusal.
  [[noreturn]] void RaiseDamaged();
  // Nodes and selections of the storage; the storage lets them go when it goes, and they
  // refuse every operation after that.
  void Attach(tBFRegNode* node) { nodes_.insert(node); }
  void Detach(tBFRegNode* node) { nodes_.erase(node); }
  void Attach(tBFRegSelection* selection) { selections_.insert(selection); }
  void Detach(tBFRegSelection* selection) { selections_.erase(selection); }

 private:
  void Answer(core::tEventCall& call);
  void FreeTree();
  void FreeElement(tBFElement* e);
  void WriteTree(tBFElement* e, std::string& out, int32_t base, std::vector<tBFName*>& written);

  core::tStream* stream_;
  tBFElement* root_ = nullptr;
  core::tAVLTree* names_ = nullptr;
  std::map<uint32_t, tBFElement*>* index_ = nullptr;  // made on first use
  uint32_t counter_ = 0;
  bool changed_ = false;
  int32_t committed_size_ = 0;
  bool attached_ = false;
  std::set<tBFRegNode*> nodes_;
  std::set<tBFRegSelection*> selections_;
};

class tBFRegNode : public core::tRegNode {
  VT_CLASS(tBFRegNode)
 public:
  // On the storage's root.
  explicit tBFRegNode(tBFRegStorage* storage);
  ~tBFRegNode() override;

  void hnd_OpenNode(core::tEventCall& call) override;
  void hnd_OpenNodeByPhysNum(core::tEventCall& call) override;
  void hnd_New(core::tEventCall& call) override;
  void hnd_GetLocation(core::tEventCall& call) override;
  void hnd_FindItemDef(core::tEventCall& call) override;
  // Copies the branch of the node in the payload into this node.
  void hnd_Copy(core::tEventCall& call) override;
  void hnd_Rename(core::tEventCall& call) override;
  void hnd_Delete(core::tEventCall& call) override;
  void hnd_GetData(core::tEventCall& call) override;
  void hnd_PutData(core::tEventCall& call) override;
  // With a stream in the payload, the value is copied into it; without, a new window onto
  // the value comes back, which the caller frees.
  void hnd_GetStream(core::tEventCall& call) override;
  void hnd_PutStream(core::tEventCall& call) override;
  void hnd_CreateSnapshot(core::tEventCall& call) override;

  tBFElement* Current() const { return current_; }
  void SetCurrent(tBFElement* e);
  tBFRegStorage* BF() const { return bf_; }
  // The storage goes: the node lets go of its element and of the storage.
  void StorageGone();

 private:
  void CheckAlive();
  std::string Location();
  void Open(std::string_view path, bool create);
  void CopyInto(core::tRegNode* source, uint8_t policy, int depth);

  tBFRegStorage* bf_;
  tBFElement* current_ = nullptr;
};

class tBFRegSelection : public core::tRegSelection {
  VT_CLASS(tBFRegSelection)
 public:
  tBFRegSelection(tBFRegStorage* storage, tBFElement* node);
  ~tBFRegSelection() override;

  void hnd_GetCount(core::tEventCall& call) override;
  void hnd_GetItemDef(core::tEventCall& call) override;
  void hnd_Touch(core::tEventCall& call) override;
  void StorageGone();

 private:
  struct Entry {
    bool IsNode = false;
    uint32_t PhysNum = 0;
    int32_t ValuePos = 0;
    tBFName* Name = nullptr;
  };
  void Release();

  tBFRegStorage* bf_;
  tBFElement* node_;
  std::vector<Entry> entries_;
};

// The operations whose flag byte carries more than one bit, sent as their events.
// Copies the branch of `source` into `target` under the policy.
void RegCopy(core::tRegNode* target, core::tRegNode* source, uint8_t policy);
// Whether the item exists; `flags` as kRegWithStream and kRegWithPhysNum.
bool RegFindItemDef(core::tRegNode* node, std::string_view name, core::tRegItemDef& def,
                    uint8_t flags);
void RegGetItemDef(core::tRegSelection* selection, int32_t index, uint8_t flags,
                   core::tRegItemDef& def);

// The storage attached to the stream, or null.
tBFRegStorage* FindBFStreamHandler(core::tStream* stream);
// A new node at the root of the stream's storage (made when the stream has none yet); the
// caller owns the node, the stream owns the storage.
core::tRegNode* CreateBFReg(core::tStream* stream);

}  // namespace project

#endif  // PROJECT_REGISTRY_FILE_H_
