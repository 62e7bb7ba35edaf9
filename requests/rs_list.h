// Result-set field lists: the tables of a join reached from a sub-request's table along link
// paths, each optionally narrowed by a request of its own. Grouping and uniqueness conditions
// run over such a join and name its fields by join field numbers: the fields of all items'
// tables numbered on in item order (item 1's fields 1 .. count1, item 2's count1 + 1 .. ).
//
// Stored forms (little-endian):
//   tRSItem        the name as a short string; the database name of the item's table (9 bytes,
//                  a length byte and up to 8 characters, padded with zeros); the link path
//                  (dblayer::WriteTransInfo); the item's request by Put.
//   tRSCollection  the collection (count, limit, delta, the items by Put); a 16-bit count and
//                  per item the 16-bit index of its owner item (-1 for none). When that count
//                  differs from the items read, the owner indexes are skipped.
#ifndef REQUESTS_RS_LIST_H_
#define REQUESTS_RS_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "dblayer/dblayer.h"
#include "project/request_params.h"
#include "requests/link_info.h"

namespace requests {

class tRSItem : public core::tSObject {
  VT_CLASS(tRSItem)
 public:
  tRSItem() = default;
  void Done() override;

  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  // Replaces (and frees) the item's request; the item takes the new one over.
  void SetReq(core::tSObject* request);
  core::tSObject* Request() const { return request_; }
  tRSItem* OwnerItem() const { return owner_; }
  void SetOwnerItem(tRSItem* owner) { owner_ = owner; }
  // From the owner item's table to this item's; the first item's holds its table alone.
  dblayer::tTransInfo* Path() const { return path_.get(); }
  void SetPath(dblayer::PTransInfo path) { path_ = std::move(path); }
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name) { name_ = std::string(name.substr(0, 255)); }
  // The item's table: the path's last; none without a path.
  dblayer::TSubSchema* GetTableDescr() const;

 private:
  core::tSObject* request_ = nullptr;  // owned
  tRSItem* owner_ = nullptr;
  dblayer::PTransInfo path_;
  std::string name_;
};

class tRSCollection : public core::tCollection {
  VT_CLASS(tRSCollection)
 public:
  tRSCollection() : tCollection(8, 8) {}

  // Stored by its class name only.
  int16_t StoreID() const override { return 0; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  // Refuses anything but items.
  void* GetItem(core::tStream& stream) override;

  tRSItem* Item(int index) const { return static_cast<tRSItem*>(At(index)); }
  core::tSObject* RootRequest() const { return root_; }
  void SetRootRequest(core::tSObject* root) { root_ = root; }
  tLinker* Linker() const { return linker_; }
  void SetLinker(tLinker* linker) { linker_ = linker; }
  // The items' tables in the last join, by item (none for an item the join did not reach);
  // the joiner that made them owns them, so they live as long as it does.
  const std::vector<dblayer::TAZnTable*>& JoinTables() const { return join_tables_; }

  // The parameters the items' requests see: the root's parameter record's fields numbered
  // from 1, then the root's global parameters (`user_data` is the list).
  static void ParamFI(void* user_data, int code, std::string_view name, int32_t number,
                      project::tGParamReply& reply);
  project::tGParamProc ParamProc() { return {&tRSCollection::ParamFI, this}; }

 private:
  friend dblayer::tJoiner* CreateJoinByRSList(tRSCollection* list, dblayer::tSAB* set);
  core::tSObject* root_ = nullptr;  // not owned
  tLinker* linker_ = nullptr;       // not owned
  std::vector<dblayer::TAZnTable*> join_tables_;
};

// The 1-based item of join field n and the field's number in that item's table; 0 for n of 0
// or less, a missing list or a number beyond the last table.
int JTableNo(const tRSCollection* list, int n);
int JFieldNo(const tRSCollection* list, int n);
// The field's name followed by "[", the item's name (its own, else its table's long name) and
// "]"; empty for an invalid number.
std::string rsFieldName(const tRSCollection* list, int n);
// The field's length; 0 for an invalid number.
uint32_t rsFieldLength(const tRSCollection* list, int n);
// The items' names, each followed by ","; when the next name would bring the text to 30
// characters or more, "..." ends it instead.
std::string rsListTBNames(const tRSCollection* list);

// A field condition's field list over a join (written after the condition's own data): the
// count (2), the database name (9) and table name (9) of the list's table, then per listed join
// field the 0-based item index (2) and, when it is not negative, the field's name in that
// item's table (11, padded with zeros). Reading turns each entry back into a join field
// number; a missing table or field is reported to the stream and its entries become -1.
void WriteRSFieldList(core::tStream& stream, const tRSCollection* list, const dblayer::tFieldList* fields,
                      dblayer::TSubSchema* table);
dblayer::PFieldList ReadRSFieldList(core::tStream& stream, const tRSCollection* list);
// The group field over a join: -1 (2) when there is none; else the item index (2) and, when it
// is not negative, the field's name (11) and the group function (2).
void WriteFieldFunc(core::tStream& stream, const tRSCollection* list, int group_field, uint8_t function);
void ReadFieldFunc(core::tStream& stream, const tRSCollection* list, int16_t& group_field, uint8_t& function);

// The join of the list's tables, depth first from the first item: the first item's table over
// the set's records (the whole table without a set), every other one opened by name and joined
// on along its path from its owner item's table; each item's request narrows its table first.
// None for a missing list, a list of one item, or a table that cannot be opened. The caller
// owns the joiner.
dblayer::tJoiner* CreateJoinByRSList(tRSCollection* list, dblayer::tSAB* set);
// The column of join field n in the joiner's result; -1 for an invalid number or a table the
// join did not reach.
int fnJoin(dblayer::tJoiner* joiner, const tRSCollection* list, int n);
// Every item's request gets the linker / the list's parameter function.
void SetLinksToRSList(tLinker* linker, tRSCollection* list);
void SetParamsToRSList(tRSCollection* list);
// A deep copy: items with copies of their paths, names and requests, owners following the
// copy; the copied roots ask the new list's parameter function. None for a missing or empty
// list.
tRSCollection* CopyRSList(const tRSCollection* list);

void InitRSListTypes();

}  // namespace requests

#endif  // REQUESTS_RS_LIST_H_
