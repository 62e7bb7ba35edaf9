// Joins over result-set field lists, the parameters their requests see, and their copies.
#include "requests/request_tree.h"
#include "requests/rs_list.h"

namespace requests {

namespace {

// Opens the tables of a field list, narrows them and links them depth first into one joiner,
// leaving the table pointers in the list by item index. fnJoin uses those pointers to turn a join
// field number into a result column, so it needs the joiner of the latest CreateJoinByRSList still
// alive. ParamFI answers parameter questions from the items' requests, putting the root's own
// record fields before the parameters it passes on to. CopyRSList clones a list and gives the
// cloned requests the new list's parameter function.
constexpr uint32_t kFieldAlwaysPresent = 0x200000;

// A new table object of the description's table (none when it cannot be opened).
dblayer::TAZnTable* OpenTable(dblayer::TSubSchema* table) {
  if (table == nullptr) return nullptr;
  dblayer::tASubd* db = dblayer::GetOwnDataBase(table);
  if (db == nullptr) return nullptr;
  core::Owned<dblayer::tTable> opened(db->GetSubNotVirtTable(table->GetSubSchemaName()));
  // The opened object stays owned until the cast succeeds, so a table of another class is freed on
  // return.
  auto* zn = dynamic_cast<dblayer::TAZnTable*>(opened.get());
  if (zn == nullptr) return nullptr;
  opened.release();
  return zn;
}

// The item's request narrows its table: the records it leaves stay.
void NarrowByRequest(tRSItem* item, dblayer::TAZnTable* table) {
  auto* request = dynamic_cast<tRequest*>(item->Request());
  // An item without a valid request leaves its table as it is instead of emptying it.
  if (request == nullptr || !request->ValidateRequest()) return;
  SetPtr set(dblayer::DBTableToRel(table));
  request->Apply(set);
  if (set != nullptr) dblayer::FilterTable(set.get(), table);
}

// The state of one depth-first walk. `tables` refers to the list's own join_tables_, so what is
// stored here shows in JoinTables at once; the joiner stays owned here, so a failed build frees
// it.
struct JoinBuild {
  tRSCollection* list;
  dblayer::tSAB* set;
  std::vector<dblayer::TAZnTable*>& tables;
  core::Owned<dblayer::tJoiner> joiner;

  // False when the item's table cannot be opened.
  bool AddItem(int index) {
    tRSItem* item = list->Item(index);
    core::Owned<dblayer::TAZnTable> table(OpenTable(item->GetTableDescr()));
    if (table == nullptr) return false;
    if (index == 0 && set != nullptr) dblayer::FilterTable(set, table.get());
    // Narrowing comes after the caller's set is applied and before the joiner takes the table over
    // below.
    NarrowByRequest(item, table.get());
    if (joiner == nullptr) {
      // The first item starts the joiner with its table alone, so its path plays no part in the
      // join.
      joiner.reset(new dblayer::tJoiner(table.release()));
    } else {
      joiner->AddTransInfoEx(item->Path(), table.release(), false);
    }
    dblayer::TAZnTable* own = joiner->LastTable();
    tables[index] = own;
    for (int i = 0; i < list->Count(); ++i) {
      if (i == index || list->Item(i)->OwnerItem() != item) continue;
      if (!AddItem(i)) return false;
      // The recursion may end deep in the child's subtree. Without this step the next child would
      // be linked from there and not from this item's table.
      joiner->SetLastTable(own);
    }
    return true;
  }
};

}  // namespace

dblayer::tJoiner* CreateJoinByRSList(tRSCollection* list, dblayer::tSAB* set) {
  if (list == nullptr) return nullptr;
  // Done before the early return, so that a list too short for a join keeps no pointers from an
  // earlier one.
  list->join_tables_.assign(static_cast<size_t>(list->Count()), nullptr);
  if (list->Count() <= 1) return nullptr;
  JoinBuild build{list, set, list->join_tables_, {}};
  bool built = false;
  try {
    built = build.AddItem(0);
  } catch (...) {
    // The joiner goes away as the exception leaves, and its tables with it, so the pointers
    // gathered so far must not stay in the list.
    list->join_tables_.assign(static_cast<size_t>(list->Count()), nullptr);
    throw;
  }
  if (!built || build.joiner == nullptr) {
    list->join_tables_.assign(static_cast<size_t>(list->Count()), nullptr);
    return nullptr;
  }
  return build.joiner.release();
}

int fnJoin(dblayer::tJoiner* joiner, const tRSCollection* list, int n) {
  const int item = JTableNo(list, n);
  // JTableNo gives 0 for a missing list, so the list is used just when it exists. The size check
  // covers a list that was never joined or has grown since.
  if (joiner == nullptr || item == 0 || static_cast<size_t>(item) > list->JoinTables().size()) return -1;
  dblayer::TAZnTable* table = list->JoinTables()[static_cast<size_t>(item - 1)];
  if (table == nullptr) return -1;
  return joiner->JoinResult()->fnFromIndex(table->TableHandle(), JFieldNo(list, n));
}

void SetLinksToRSList(tLinker* linker, tRSCollection* list) {
  if (list == nullptr) return;
  list->SetLinker(linker);
  // The cast passes over items with no request or with one that is not a root.
  for (int i = 0; i < list->Count(); ++i)
    if (auto* root = dynamic_cast<tRootReq*>(list->Item(i)->Request())) root->SetLinker(linker);
}

void SetParamsToRSList(tRSCollection* list) {
  if (list == nullptr) return;
  for (int i = 0; i < list->Count(); ++i)
    if (auto* root = dynamic_cast<tRootReq*>(list->Item(i)->Request())) root->SetGParam(list->ParamProc());
}

void tRSCollection::ParamFI(void* user_data, int code, std::string_view name, int32_t number,
                            project::tGParamReply& reply) {
  auto* list = static_cast<tRSCollection*>(user_data);
  auto* root = list != nullptr ? dynamic_cast<tRootReq*>(list->RootRequest()) : nullptr;
  if (root == nullptr) return;
  dblayer::tMemRecord* record = root->ParamRec();
  const int own = record != nullptr ? record->FieldNum() : 0;
  const project::tGParamProc& next = root->GParam();
  auto pass = [&](int32_t n) {
    if (next) reply = next.Ask(code, name, n);
  };
  switch (code) {
    case project::kGpCount:
      pass(number);
      reply.Number += own;
      return;
    case project::kGpNumber: {
      // The outer parameters are asked first, and an own field answers just when they give no
      // number. With 3 own fields, an outer number 2 is returned as 5.
      pass(number);
      if (reply.Number > 0) {
        reply.Number += own;
        return;
      }
      const int n = own > 0 ? record->FieldFromName(name) : 0;
      if (n > 0) reply.Number = n;
      return;
    }
    case project::kGpName:
    case project::kGpName2:
    case project::kGpAddress:
    case project::kGpType:
    case project::kGpSpec:
    case project::kGpFlags:
      break;
    default:
      pass(number);
      return;
  }
  // The questions about one parameter, by its number, else by its name.
  int n = number;
  // Without a number the name decides: own fields first, then the outer parameters, whose number
  // is shifted by `own` to fit the common numbering.
  if (n <= 0 && !name.empty() && own > 0) {
    const int by_name = record->FieldFromName(name);
    if (by_name > 0) {
      n = by_name;
    } else if (next) {
      const int32_t theirs = next.Ask(project::kGpNumber, name).Number;
      if (theirs > 0) n = theirs + own;
    }
  }
  if (n <= 0 || n > own) {
    // With 3 own fields, number 5 goes on as 2. Without a record `own` is 0 and the questions all
    // leave here, so the record is not touched below.
    pass(n > own ? n - own : number);
    return;
  }
  switch (code) {
    case project::kGpName:
    case project::kGpName2: reply.Name = record->FieldSelfName(n); return;
    case project::kGpAddress: {
      // A field without data answers with a null address unless its flags mark it as always
      // present.
      const bool always = (record->FieldSpecific(n) & kFieldAlwaysPresent) != 0;
      reply.Address = always || record->DataExist(n) ? record->GetFieldAddr(n) : nullptr;
      return;
    }
    case project::kGpType: reply.Number = record->FieldType(n) & 0x7F; return;
    case project::kGpSpec: reply.Number = static_cast<int32_t>(dblayer::FieldSpec(record, n)); return;
    case project::kGpFlags: reply.Number = static_cast<int32_t>(record->FieldSpecific(n)); return;
    default: return;
  }
}

namespace {

// A copy of a request through its stored form.
core::tSObject* CopyRequest(core::tSObject* request) {
  if (request == nullptr) return nullptr;
  core::tRamStream stream(0, 4096);
  stream.Put(request);
  stream.Seek(0);
  return stream.Get();
}

}  // namespace

tRSCollection* CopyRSList(const tRSCollection* list) {
  if (list == nullptr || list->Count() == 0) return nullptr;
  core::Owned<tRSCollection> copy(new tRSCollection());
  // A list does not own its root or linker, so the copy shares them.
  copy->SetRootRequest(list->RootRequest());
  copy->SetLinker(list->Linker());
  // In the list's own order, which the join field numbers follow; owners map by index.
  for (int index = 0; index < list->Count(); ++index) {
    const tRSItem* from = list->Item(index);
    auto* item = new tRSItem();
    copy->Insert(item);
    item->SetName(from->Name());
    if (from->Path() != nullptr) item->SetPath(dblayer::CopyTransInfo(from->Path()));
    item->SetReq(CopyRequest(from->Request()));
    const int owner = from->OwnerItem() != nullptr ? const_cast<tRSCollection*>(list)->IndexOf(from->OwnerItem()) : -1;
    // An owner can be mapped only when its copy already exists, that is, when it stands earlier in
    // the list; otherwise the item is left without one.
    if (owner >= 0 && owner < index) item->SetOwnerItem(copy->Item(owner));
  }
  SetParamsToRSList(copy.get());
  return copy.release();
}

}  // namespace requests
