// The registry of objects: a tree of named nodes whose leaves are typed data items, kept by a
// storage that a higher layer supplies (a registry file, a database table). Every node,
// selection and storage operation is a named event on the object with the storage's own
// method as the default handler, so other units can watch or intercept it. On top: typed
// items, paths, and objects and object lists stored into nodes and loaded back.
//
// One outermost store or load owns an enumerator attached to its node; nested stores and
// loads in that subtree find it through an event and share it. The enumerator owns every node
// object it opened and frees them when it ends. Single-threaded.
#ifndef CORE_OBJECT_REGISTRY_H_
#define CORE_OBJECT_REGISTRY_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/collections.h"
#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/object_graph.h"
#include "core/sobject.h"

namespace core {

VT_DECLARE_EXCEPTION(ERegException, ESException);

// Node operations.
inline constexpr const char* kEvRegOpenNode = "495BMLQIQ";
inline constexpr const char* kEvRegOpenNodeByPhysNum = "G2H24RB0J";
inline constexpr const char* kEvRegNew = "1TQIT03UQ";
inline constexpr const char* kEvRegGetLocation = "4LWPSS8SI";
inline constexpr const char* kEvRegFindItemDef = "5O6WBBRLU";
inline constexpr const char* kEvRegCopy = "6DPONOS5E";
inline constexpr const char* kEvRegRename = "60YAHI9VM";
inline constexpr const char* kEvRegDelete = "6QH2TVAF6";
inline constexpr const char* kEvRegGetData = "7FZV68AYQ";
inline constexpr const char* kEvRegPutData = "7SR9CET8I";
inline constexpr const char* kEvRegGetStream = "85INILBIA";
inline constexpr const char* kEvRegPutStream = "8IA1ORTS2";
inline constexpr const char* kEvRegCreateSnapshot = "738H01SOY";
// Selection and storage operations.
inline constexpr const char* kEvRegSelGetCount = "4YO3YYR2A";
inline constexpr const char* kEvRegSelGetItemDef = "5BFI559C2";
inline constexpr const char* kEvRegSelTouch = "E02SHP7TV";
inline constexpr const char* kEvRegGetItemDefByPhysNum = "G3HHDYB7";
inline constexpr const char* kEvRegGetRegNode = "BFB4Y13IC";
// Persistence of objects.
inline constexpr const char* kEvRegGetStoreEnumerator = "D9NUPGWN7";
inline constexpr const char* kEvRegGetLoadEnumerator = "DMF8VNEWZ";
inline constexpr const char* kEvRegStoreObject = "F7N6RYJ7";  // on the application object
inline constexpr const char* kEvRegLoadObject = "RZ1CYGSZ";   // on the application object
inline constexpr const char* kEvRegGetHandlers = "7WPT4DRYR";
inline constexpr const char* kEvRegLoaded = "I60T6NXFN";

// Item type codes, as storages keep them.
inline constexpr const char* kRegTypeInteger = "F2LYZ2A2Q";  // 4 bytes
inline constexpr const char* kRegTypeAscii = "G4W5HLSW2";    // the text's bytes, at most 255

// Reserved names.
inline constexpr const char* kRegClassName = "__#ClassName#__";
inline constexpr const char* kRegHandlers = "__#Handlers#__";
inline constexpr const char* kRegRefs = "__#Refs#__";

class tRegNode;
class tRegSelection;
class tRegStorage;

// An item as the storage describes it. With data, `Data` holds the item's bytes from
// position 0; the definition owns that stream and frees it.
struct tRegItemDef {
  tRegItemDef() = default;
  tRegItemDef(const tRegItemDef&) = delete;
  tRegItemDef& operator=(const tRegItemDef&) = delete;
  ~tRegItemDef();
  // Frees the data stream.
  void FreeData();

  std::string Name;
  std::string TypeCode;
  uint32_t Value1 = 0;  // the storage's own
  uint32_t Value2 = 0;
  tStream* Data = nullptr;
};

// Payloads of the node events, in slot order. Strings are CP866.
struct tEvent_RegOpenNode {
  std::string Name;
  uint8_t Create = 0;
  uint8_t Opened = 0;  // out
};
struct tEvent_RegOpenNodeByPhysNum {
  uint32_t Number = 0;
  uint8_t Opened = 0;  // out
};
// In: a node object to reuse or none; out: the node object of the child, none when the child
// is missing and not to be created. The caller owns a new node object.
struct tEvent_RegNew {
  tRegNode* Node = nullptr;
  std::string Name;
  uint8_t Create = 0;
};
struct tEvent_RegGetLocation {
  std::string Path;  // out, "\A\B"
};
struct tEvent_RegFindItemDef {
  std::string Name;
  tRegItemDef* Def = nullptr;
  uint8_t NotFound = 0;  // out
  uint8_t WithData = 0;
};
struct tEvent_RegCopy {
  tRegNode* Target = nullptr;
  uint8_t Flag = 0;
};
struct tEvent_RegRename {
  std::string OldName;
  std::string NewName;
};
struct tEvent_RegDelete {
  std::string Name;
};
struct tEvent_RegData {
  std::string ItemName;
  std::string TypeCode;
  void* Buffer = nullptr;
  uint32_t Size = 0;
};
struct tEvent_RegStream {
  std::string ItemName;
  std::string TypeCode;
  tStream* Stream = nullptr;
};
struct tEvent_RegCreateSnapshot {
  tRegSelection* Selection = nullptr;  // out; the caller owns it
};
struct tEvent_RegGetCount {
  int32_t Count = 0;  // out
};
struct tEvent_RegGetItemDef {
  int32_t Index = 0;
  uint8_t WithData = 0;
  tRegItemDef* Def = nullptr;
};
struct tEvent_RegGetItemDefByPhysNum {
  uint32_t Number = 0;
  uint8_t WithData = 0;
  tRegItemDef* Def = nullptr;
};
struct tEvent_RegGetRegNode {
  tRegNode* Node = nullptr;  // out; the caller owns it
};

// One node of a storage. The hnd_ methods are the storage's; the wrappers send the events.
class tRegNode : public tSObject {
  VT_CLASS(tRegNode)
 public:
  static constexpr int kOperations = 13;

  explicit tRegNode(tRegStorage* storage) : storage_(storage) {}

  // Keeps the cached event infos of the operations up to date.
  void EventListChange(std::string_view id, tEventInfo* info) override;

  virtual void hnd_OpenNode(tEventCall& call) = 0;
  virtual void hnd_OpenNodeByPhysNum(tEventCall& call) = 0;
  virtual void hnd_New(tEventCall& call) = 0;
  virtual void hnd_GetLocation(tEventCall& call) = 0;
  virtual void hnd_FindItemDef(tEventCall& call) = 0;
  virtual void hnd_Copy(tEventCall& call) = 0;
  virtual void hnd_Rename(tEventCall& call) = 0;
  // Removes the child node or the item of the name; a missing name is no error.
  virtual void hnd_Delete(tEventCall& call) = 0;
  virtual void hnd_GetData(tEventCall& call) = 0;
  virtual void hnd_PutData(tEventCall& call) = 0;
  virtual void hnd_GetStream(tEventCall& call) = 0;
  virtual void hnd_PutStream(tEventCall& call) = 0;
  virtual void hnd_CreateSnapshot(tEventCall& call) = 0;

  // Moves this node object to its child; whether it could.
  bool OpenNode(std::string_view name, bool create);
  bool OpenNodeByPhysNum(uint32_t number);
  // The node object of a child (see tEvent_RegNew); `node` in: one to reuse, out: the result.
  void New(tRegNode*& node, std::string_view name, bool create);
  std::string GetLocation();
  // Whether the item exists; `def` is filled when it does.
  bool FindItemDef(std::string_view name, tRegItemDef& def, bool with_data);
  void Copy(tRegNode* target, bool flag);
  void Rename(std::string_view old_name, std::string_view new_name);
  void Delete(std::string_view name);
  void GetData(std::string_view item_name, std::string_view type_code, uint32_t size, void* buffer);
  void PutData(std::string_view item_name, std::string_view type_code, uint32_t size,
               const void* buffer);
  void GetStream(std::string_view item_name, std::string_view type_code, tStream& stream);
  void PutStream(std::string_view item_name, std::string_view type_code, tStream& stream);
  // A new selection; the caller owns it.
  tRegSelection* CreateSnapshot();
  tRegStorage* GetStorage() const { return storage_; }

 private:
  void Send(int slot, void* data);

  tRegStorage* storage_;
  tEventInfo* infos_[kOperations] = {};
};

// The children and items of a node as they were when it was taken.
class tRegSelection : public tSObject {
  VT_CLASS(tRegSelection)
 public:
  virtual void hnd_GetCount(tEventCall& call) = 0;
  virtual void hnd_GetItemDef(tEventCall& call) = 0;
  virtual void hnd_Touch(tEventCall& call) = 0;

  int32_t GetCount();
  void GetItemDef(int32_t index, bool with_data, tRegItemDef& def);
  void Touch();
};

class tRegStorage : public tSObject {
  VT_CLASS(tRegStorage)
 public:
  virtual void hnd_GetItemDefByPhysNum(tEventCall& call) = 0;
  virtual void hnd_GetRegNode(tEventCall& call) = 0;

  void GetItemDefByPhysNum(uint32_t number, bool with_data, tRegItemDef& def);
  // The root node; the caller owns it.
  tRegNode* GetRegNode();
};

// Typed items ---------------------------------------------------------------------------------

int32_t ReadInteger(tRegNode* node, std::string_view name);
void WriteInteger(tRegNode* node, std::string_view name, int32_t value);
// A missing item raises ERegException "Нет элемента с именем <path>\<name>".
std::string ReadAscii(tRegNode* node, std::string_view name);
// Stores the text's first 255 bytes at most.
void WriteAscii(tRegNode* node, std::string_view name, std::string_view text);

// Paths ---------------------------------------------------------------------------------------

struct tRegPath {
  bool Relative = false;  // does not begin with a backslash
  std::vector<std::string> Components;
};
// Blanks trimmed from the path and its components; empty components skipped.
tRegPath ParseRegPath(std::string_view path);
// The path's components after those of the base, joined by backslashes, when the base's
// components lead the path's (compared case-sensitively); else the path unchanged.
std::string MakeRelativePath(std::string_view base, std::string_view path);
// The name an item of a list of `count` items has: its index in decimal, padded with zeros to
// the digits of `count`.
std::string RegListName(int index, int count);

// The class registered for streams under that name (ignoring case); null when none.
const TMetaClass* GetClassByName(std::string_view name);

// Enumerators ---------------------------------------------------------------------------------

class tRegEnumerator : public tSObject {
  VT_CLASS(tRegEnumerator)
 public:
  // Needs a node: none raises ERegException. Dies when that node object is closed.
  explicit tRegEnumerator(tRegNode* node);
  // Frees the node objects it opened.
  void Done() override;

  tRegNode* Node() const { return node_; }
  // The node object of a child of `node`, opened or created; kept until the enumerator ends.
  // Null when the child is missing and not to be created.
  tRegNode* NewReg(tRegNode* node, std::string_view name, bool create);
  virtual void Commit() = 0;

 protected:
  // Makes `node` answer as part of this enumerator's subtree.
  virtual void Attach(tRegNode* node) = 0;
  void HandleNew(tEventCall& call);

  tRegNode* node_;
  std::vector<tRegNode*> opened_;
};

class tRegStoreEnumerator : public tRegEnumerator {
  VT_CLASS(tRegStoreEnumerator)
 public:
  explicit tRegStoreEnumerator(tRegNode* node);

  struct Record {
    uint32_t Id = 0;
    const TObject* Object = nullptr;
    bool Referenced = false;
    std::string Path;  // relative to the enumerator's node
  };
  // The object's record, new ones numbered from 1; the path is made relative.
  Record& ObjectStored(const TObject* object, std::string_view path);
  // Writes "__#Refs#__" anew with the referenced records.
  void Commit() override;
  const std::map<const TObject*, Record>& Records() const { return records_; }

 protected:
  void Attach(tRegNode* node) override;

 private:
  void Answer(tEventCall& call);

  std::map<const TObject*, Record> records_;
  std::string location_;
  uint32_t last_id_ = 0;
};

class tRegLoadEnumerator : public tRegEnumerator {
  VT_CLASS(tRegLoadEnumerator)
 public:
  // Reads "__#Refs#__" of the node when it is there.
  explicit tRegLoadEnumerator(tRegNode* node);

  struct Handler {
    std::string Id;
    tEventHandler Code;
  };
  struct Record {
    std::vector<tLoadEnumerator::Field> Refs;
    std::vector<Handler> Handlers;
    TObject* Object = nullptr;
    uint32_t Id = 0;
    std::string Path;
  };
  // The record of the path (relative to the enumerator's node) gets the object.
  void ObjectLoaded(TObject* object, std::string_view path);
  // Watches a loaded handler object until the commit.
  void WatchHandler(tSObject* object);
  // Fills the pending references, installs the pending handlers, sends "I60T6NXFN" (data:
  // the node) to each watched handler object still alive and then to itself.
  void Commit() override;
  const std::map<std::string, Record>& Records() const { return records_; }
  Record& RecordOf(std::string_view relative_path);

 protected:
  void Attach(tRegNode* node) override;

 private:
  void Answer(tEventCall& call);
  void HandlerClosed(tEventCall& call);

  std::map<std::string, Record> records_;
  std::string location_;
  std::vector<tSObject*> watched_;
};

// The enumerator answering on the object, or null.
tRegStoreEnumerator* GetRegStoreEnumerator(TObject* object);
tRegLoadEnumerator* GetRegLoadEnumerator(TObject* object);

// The enumerator attached to the node, or a new one that the call owns (`owned` set); the
// owner commits and frees it with the commit call.
tRegStoreEnumerator* RegPrepareStore(tRegNode* node, bool& owned);
void RegCommitStore(tRegNode* node, bool owned);
tRegLoadEnumerator* RegPrepareLoad(tRegNode* node, bool& owned);
void RegCommitLoad(tRegNode* node, bool owned);

// Objects in nodes ----------------------------------------------------------------------------

// The payloads of "F7N6RYJ7" and "RZ1CYGSZ".
struct tEvent_RegStoreObject {
  tRegNode* Node = nullptr;
  tSObject* Object = nullptr;
};
struct tEvent_RegLoadObject {
  tRegNode* Node = nullptr;
  tSObject* Result = nullptr;  // out; the caller owns it
};
// The payload of "7WPT4DRYR": objects that ride along with the object asked.
using tEvent_RegGetHandlers = std::vector<tSObject*>;

// Stores the object into the child `name` of `parent`: its class name, what its RegStore
// writes, and the handler objects that answer "7WPT4DRYR" for it.
void StoreObject(tRegNode* parent, std::string_view name, tSObject* object);
// The object stored in the child `name`; the caller owns it.
tSObject* LoadObject(tRegNode* parent, std::string_view name);
// The objects into the child `name` of `node`, each under its list name.
void StoreObjectList(tRegNode* node, std::string_view name, const std::vector<tSObject*>& objects);
// The objects of the child `name`, in list order; the caller owns them.
std::vector<tSObject*> LoadObjectList(tRegNode* node, std::string_view name);

}  // namespace core

#endif  // CORE_OBJECT_REGISTRY_H_
