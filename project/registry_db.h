// The registry in a table of the project's database: one record per element (Id, ParentId,
// Name, TypeCode and the value as the record's binary data); the root is no record but the
// node of Id 0. Any table with that layout and a binary-data definition can serve; the
// registry is named by the table's name. Changes go through the table's data changer, each
// in a transaction over the table alone; a copy of a branch into the table plans every record
// first and then writes them in one transaction.
#ifndef PROJECT_REGISTRY_DB_H_
#define PROJECT_REGISTRY_DB_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_registry.h"
#include "core/owned.h"
#include "dblayer/dbms.h"
#include "dblayer/schema.h"
#include "dblayer/table.h"

namespace project {

// The storage attached to a table's description answers it there.
inline constexpr const char* kEvFindRegSubSchemaHandler = "JKOGJUVR6";

// Whether the description has the registry layout and a binary-data definition.
bool IsRegSubSchema(dblayer::TSubSchema* table);

class tDBRegNode;
class tDBRegNodeSelection;

// One record of a registry table.
struct tDBRegRec {
  int32_t Id = 0;
  int32_t ParentId = 0;
  std::string Name;
  uint8_t Code = 0;
  int32_t Phys = 0;  // the record's physical number
  int32_t Size = 0;
};

class tDBRegStorage : public core::tRegStorage {
  VT_CLASS(tDBRegStorage)
 public:
  tDBRegStorage(dblayer::tASubd* dbms, std::string_view name);
  void Done() override;

  void hnd_GetItemDefByPhysNum(core::tEventCall& call) override;
  void hnd_GetRegNode(core::tEventCall& call) override;

  // "\A\B" for the node of the Id; "\" for 0.
  std::string GetItemPath(int32_t id);
  // Makes or changes the element `name` under `parent`; the element's Id.
  int32_t PutItemData(int32_t parent, std::string_view name, core::tStream* stream,
                      std::string_view type_id);
  // Walks the parts from the node `id` at `location`; with `create` missing nodes are made.
  void StepForward(int32_t& id, std::string& location, const std::vector<std::string>& parts,
                   bool create, std::string_view path);

  // Record look-ups over the table as it is now, through its keys on Id and ParentId.
  std::vector<tDBRegRec> Children(int32_t parent);
  bool FindRec(int32_t parent, std::string_view name, tDBRegRec& rec);
  bool RecById(int32_t id, tDBRegRec& rec);
  bool RecByPhys(int32_t phys, tDBRegRec& rec);
  std::vector<tDBRegRec> AllRecs();
  // The record's value.
  core::Owned<core::tStream> ValueOf(const tDBRegRec& rec);
  void FillDef(const tDBRegRec& rec, uint8_t flags, core::tRegItemDef& def);
  void Rename(int32_t parent, std::string_view old_name, std::string_view new_name,
              const std::string& location);
  void DeleteRec(const tDBRegRec& rec);
  // Copies the source branch into the node `target`.
  void CopyInto(int32_t target, const std::string& location, core::tRegNode* source,
                uint8_t policy);

  dblayer::tASubd* Dbms() const { return dbms_; }
  const std::string& Name() const { return name_; }
  // Nodes and selections of the storage; they refuse every operation once it is gone.
  void Attach(core::tSObject* user) { users_.insert(user); }
  void Detach(core::tSObject* user) { users_.erase(user); }

 private:
  // A record a copy adds: the source item's physical number, the new Id and ParentId.
  struct tPlanned {
    uint32_t phys;
    int32_t id, parent;
    uint8_t code;
  };
  void Answer(core::tEventCall& call);
  core::Owned<dblayer::tTable> OpenTable();
  bool Keyed(dblayer::tTable& table, int field);
  // The records whose Id (field id_) or ParentId (field parent_) is the value.
  std::vector<tDBRegRec> WithValue(int field, int32_t value);
  int32_t LargestId();
  // Adds the planned records in one batch, their values read from `from`.
  void Append(dblayer::tTable& table, core::tRegStorage* from, const std::vector<tPlanned>& plan);
  tDBRegRec Read(dblayer::tTable& table, int32_t position);
  // Runs `body` in a transaction over the table with the time-out given.
  template <class Body>
  void InTransaction(int32_t timeout, Body&& body);

  dblayer::tASubd* dbms_;
  std::string name_;
  dblayer::TSubSchema* sub_ = nullptr;
  int id_ = 0, parent_ = 0, name_field_ = 0, code_ = 0;
  std::set<core::tSObject*> users_;
};

class tDBRegNode : public core::tRegNode {
  VT_CLASS(tDBRegNode)
 public:
  explicit tDBRegNode(tDBRegStorage* storage);
  ~tDBRegNode() override;
  void StorageGone() { db_ = nullptr; }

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
  void hnd_GetStream(core::tEventCall& call) override;
  void hnd_PutStream(core::tEventCall& call) override;
  void hnd_CreateSnapshot(core::tEventCall& call) override;

  int32_t Id() const { return id_; }
  std::string Location();
  void Open(std::string_view path, bool create);

 private:
  tDBRegRec ItemFor(const std::string& name, std::string_view type_id, const char* what);
  tDBRegStorage* Storage();

  tDBRegStorage* db_;
  int32_t id_ = 0;
  std::string location_;  // empty: not known yet
};

class tDBRegNodeSelection : public core::tRegSelection {
  VT_CLASS(tDBRegNodeSelection)
 public:
  tDBRegNodeSelection(tDBRegStorage* storage, int32_t id);
  ~tDBRegNodeSelection() override;
  void StorageGone() { db_ = nullptr; }

  void hnd_GetCount(core::tEventCall& call) override;
  void hnd_GetItemDef(core::tEventCall& call) override;
  void hnd_Touch(core::tEventCall& call) override;

 private:
  tDBRegStorage* db_;
  int32_t id_;
  bool taken_ = false;
  std::vector<tDBRegRec> children_;
};

// The storage attached to the table's description, or one made for it.
tDBRegStorage* GetDBRegStorage(dblayer::tASubd* dbms, std::string_view name);
// A new node at the root; the caller owns it.
core::tRegNode* CreateDBReg(dblayer::tASubd* dbms, std::string_view name);

}  // namespace project

#endif  // PROJECT_REGISTRY_DB_H_
