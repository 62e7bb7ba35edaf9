// The database data provider of report runs.
#include "reportwriter/db_provider.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "core/res_strings.h"
#include "reportwriter/node_refs.h"
#include "requests/requests.h"

namespace reportwriter {

// Feeds a report node with records from the database by answering the events of the node's state.
// Preparing builds a request that ties the node to its parent. Each build then fills one reusable
// selection, either by a key search for a single record or from a computed set, and the scan
// events walk it. Set questions climb from node to parent until they reach the ancestor asked
// about, and come back down narrowed at each level; totals use the same path. Preparing has to
// come before building, and the built set stays until the data is freed.
VT_DEFINE_CLASS(tFDZNBuilder, core::tSObject, 0)

namespace {

// The texts of the request operations, by their string numbers from here.
constexpr uint32_t kOperationTexts = 1536;
// The link kinds double as offsets into the operation texts and, for the two subordinate ones, as
// the operation handed to Select.
constexpr uint8_t kLinkInList = 21;
constexpr uint8_t kLinkNotInList = 22;
constexpr uint8_t kLinkSubordinate = 15;
constexpr uint8_t kLinkSubordinateEq = 16;
// A value-set limit whose set is lent: the limit frees its own copy.
constexpr uint16_t kLimitLentSet = 0x40;
// A field whose value finds one record by a key search.
constexpr uint32_t kFlagUniqueKey = 0x4000;

using SetPtr = core::Owned<dblayer::tSAB>;

// The steps count the tables at both ends of the path: 2 is a plain link from parent to node, 3 or
// more go through tables in between, and 0 means the node has no path.
int PathSteps(const tFDItem* node) {
  return node->TransInfo() != nullptr ? static_cast<int>(node->TransInfo()->steps.size()) : 0;
}

// A set the caller may keep: the answer itself, or a copy of a shared one.
SetPtr Take(tEvent_GetNodeSet& ask) {
  // The set is cleared in the question, so a Release that runs later cannot free what the caller
  // has just been given.
  dblayer::tSAB* set = ask.Set;
  ask.Set = nullptr;
  if (set == nullptr) return nullptr;
  return SetPtr(ask.Shared ? dblayer::CopyRelTable(set) : set);
}

// A shared set is only forgotten, since its lender still owns it, while a request belongs to the
// asker in every case. Both pointers end null, so a second call does nothing.
void Release(tEvent_GetNodeSet& ask) {
  if (ask.Set != nullptr && !ask.Shared) core::DisposeObject(ask.Set);
  ask.Set = nullptr;
  if (ask.Request != nullptr) core::DisposeObject(ask.Request);
  ask.Request = nullptr;
}

int32_t Count(dblayer::tSAB* set) { return set != nullptr ? set->ItemNum() : 0; }

// Kind 15, for example, reads string 1536 + 15 = 1551.
std::string OperationText(uint8_t kind) { return core::LoadResString(core::ResString(kOperationTexts + kind)); }

}  // namespace

// The pointer is not kept here: the constructor hangs the new object on the state's events, and
// the state's close event leads to its CloseSelf. A call without data creates nothing.
void hnd_RWFExecPrepareNodeExecZN(core::tEventCall& call) {
  if (auto* state = static_cast<tFDItemDS*>(call.Data)) new tFDZNBuilder(state);
}

tFDZNBuilder::tFDZNBuilder(tFDItemDS* state) : state_(state) {
  using H = core::tEventHandler;
  const auto on = [&](const char* id, H handler) { core::InstallEventHandler(state, id, handler); };
  on(kEvGetDataAddr, H::Of<&tFDZNBuilder::hnd_GetDataAddr>(this));
  on(kEvBuildDataPrepare, H::Of<&tFDZNBuilder::hnd_BuildDataPrepare>(this));
  on(kEvGetNodeSet, H::Of<&tFDZNBuilder::hnd_GetNodeSet>(this));
  on(kEvSortSet, H::Of<&tFDZNBuilder::hnd_SortSet>(this));
  on(kEvBuildData, H::Of<&tFDZNBuilder::hnd_BuildData>(this));
  on(kEvCalcAggr, H::Of<&tFDZNBuilder::hnd_CalcAggr>(this));
  on(kEvItemScan, H::Of<&tFDZNBuilder::hnd_ItemScan>(this));
  on(kEvItemNum, H::Of<&tFDZNBuilder::hnd_ItemNum>(this));
  on(kEvGetRowId, H::Of<&tFDZNBuilder::hnd_GetRowId>(this));
  on(kEvFreeData, H::Of<&tFDZNBuilder::hnd_FreeData>(this));
  on(core::kEvClose, H::Of<&core::tSObject::CloseSelf>(this));
}

void tFDZNBuilder::Done() {
  // Each goes even when another one's release fails: nothing of the database is left open.
  const auto release = [](auto*& object) {
    try {
      core::DisposeObject(object);
    } catch (const std::exception& e) {
      core::LogPrintLn(e.what());
    }
    // Cleared after a failed release too, so nothing can dispose of the same object again.
    object = nullptr;
  };
  release(OwnSet);
  release(RootReq);
  release(NodeSet);
  release(Selection);
  tSObject::Done();
}

// A fresh AND request over the node's table, owned by the caller. The parameter support has to be
// installed before the request is evaluated, because the link limits name values held by upper
// nodes.
requests::tRootReq* tFDZNBuilder::CreateRoot() const {
  tFDItem* node = state_->Node;
  core::Owned<requests::tRootReq> root(requests::NewRootReq(node->Table(), requests::kCodeAnd));
  InstallChiefNodesParamsSupport(node, root.get());
  return root.release();
}

// Adds the node's own condition to a root. With changing parameters the request itself goes in and
// is worked out anew at each evaluation; otherwise the result already held in OwnSet goes in as a
// ready list. A node without a request adds nothing.
void tFDZNBuilder::AddFDItemReq(requests::tRootReq*& root) const {
  tFDItem* node = state_->Node;
  if (node->Request() != nullptr) {
    if (node->Flags & kNodeChangingParam) {
      requests::tRootReq* copy = requests::CopyReq(node->Request());
      InstallChiefNodesParamsSupport(node, copy);
      try {
        requests::AttachRequest(copy, root, requests::kCodeAnd);
      } catch (...) {
        // Until the attachment succeeds the copy belongs to this method; afterwards it goes with
        // the root.
        core::DisposeObject(copy);
        throw;
      }
    } else if (OwnSet != nullptr) {
      // The limit gets a copy, so OwnSet remains available to later requests and to OwnOrAll.
      requests::NewRequest(root, kLinkInList, nullptr, nullptr,
                           requests::NewVSetLimit(kLimitLentSet, node->Table(), "", dblayer::CopyRelTable(OwnSet)), 0);
    }
  }
  requests::ReSetRequest(root);
}

// The node's records before any link to its parent, as a set the caller owns. The prepared set is
// the cheapest source and comes first; the request is evaluated on the spot only when preparing
// left no set, as it does for changing parameters.
dblayer::tSAB* tFDZNBuilder::OwnOrAll() const {
  tFDItem* node = state_->Node;
  if (node->Table() == nullptr) return nullptr;
  if (OwnSet != nullptr) return dblayer::CopyRelTable(OwnSet);
  if (node->Request() != nullptr) return requests::GetReqResult(node->Request()).release();
  return dblayer::fGetRecRelTable(node->Table());
}

// Preparing --------------------------------------------------------------------------------------

void tFDZNBuilder::hnd_BuildDataPrepare(core::tEventCall& call) {
  call.Handled = true;
  tFDItem* node = state_->Node;
  if (node->Table() == nullptr) return;
  const int steps = PathSteps(node);
  // Only a first guess: a key search needs a two-step path and no further limits on the node. The
  // link kind and the key field are tested below, once the path has been read.
  Direct = node->Request() == nullptr && !(node->Flags & kNodeOuterLimit) && steps == 2;
  // Preparing may run again on the same state, so the previous request goes first.
  core::DisposeObject(RootReq);
  RootReq = CreateRoot();
  if (steps > 1) {
    const dblayer::tTransInfo& path = *node->TransInfo();
    dblayer::TSubSchema* parent_table = path.steps[0].table;
    const std::string parent_field = dblayer::FieldName(parent_table, path.steps[0].outgoing);
    const int node_field = path.steps[1].incoming;
    requests::tLimit* limit;
    // A comparing link needs one value, so its parameter is the parent's field: a field named Code
    // gives "Code(1)". The list kinds compare with a whole set, so they name the node parameter
    // instead, which hnd_GetDataAddr answers with the node's set.
    if (node->LinkKind != kLinkInList && node->LinkKind != kLinkNotInList) {
      LinkParam = parent_field + "(1)";
      limit = requests::NewGPLimit(0, LinkParam);
    } else {
      LinkParam = std::string(kNodeParam) + "(1)";
      limit = requests::NewGPSetLimit(0, parent_field, LinkParam);
    }
    dblayer::PTransInfo reversed = steps >= 3 ? GetInvertTransInfo(&path, 2) : nullptr;
    // Read before the path is moved into the request, as the pointer is null afterwards.
    const bool through = reversed != nullptr;
    requests::NewRequest(RootReq, node->LinkKind, std::move(reversed), nullptr, limit, node_field);
    // The key search stays on only for an equality link straight into a field that identifies one
    // record; otherwise the request is used.
    Direct = Direct && !through && node->LinkKind == kLinkEqual &&
             (dblayer::FieldFlag(path.steps[1].table, node_field) & kFlagUniqueKey) != 0;
  } else {
    Direct = 0;
  }
  // Without changing parameters the node's own condition gives the same records throughout, so it
  // is evaluated once here. This has to precede AddFDItemReq, which puts OwnSet into the root.
  if (!(node->Flags & kNodeChangingParam)) {
    core::DisposeObject(OwnSet);
    OwnSet = node->Request() != nullptr ? requests::GetReqResult(node->Request()).release()
                                        : dblayer::fGetRecRelTable(node->Table());
  }
  AddFDItemReq(RootReq);
}

// Building ----------------------------------------------------------------------------------------

void tFDZNBuilder::hnd_BuildData(core::tEventCall& call) {
  call.Handled = true;
  tFDItem* node = state_->Node;
  dblayer::TSubSchema* table = node->Table();
  if (table == nullptr) {
    state_->Record = nullptr;
    return;
  }
  // The selection is made once and kept between builds; later calls only exchange the records it
  // shows.
  if (Selection == nullptr) {
    dblayer::tASubd* db = dblayer::GetOwnDataBase(table);
    core::Owned<dblayer::tTable> empty(db != nullptr ? db->GetSubEmptyTable(table->GetSubSchemaName()) : nullptr);
    // When the cast fails, the owner frees the table on return. When it succeeds, ownership passes
    // to Selection below.
    auto* selection = dynamic_cast<dblayer::tTabSelect*>(empty.get());
    if (selection == nullptr) {
      state_->Record = nullptr;
      return;
    }
    empty.release();
    Selection = selection;
    Selection->BuildVirtual(1, 1000);
    // A key search finds its record among those the selection shows: every record the node
    // may deliver.
    if (Direct) {
      // A set without a result bitmap stands for the whole table, so all records are marked
      // instead of copying a bitmap.
      if (OwnSet == nullptr || OwnSet->Result() == nullptr) {
        Selection->ChangeResetClearBCB(dblayer::GetAllRecBCB(Selection->TableHandle()));
        Selection->MarkAllRecords();
      } else {
        dblayer::ResultPtr copy;
        OwnSet->SetError(engine::znCopyResults(copy, OwnSet->Result()));
        Selection->ChangeResetClearBCB(std::move(copy));
      }
    }
  }
  // From here on the work is repeated at each build, since the upper records may have changed.
  Selection->ClearDomain();
  if (Direct) {
    const int node_field = node->TransInfo()->steps[1].incoming;
    project::tGParamReply reply;
    GlobalParamFI(node, project::kGpAddress, LinkParam, -1, reply);
    const tUpLinkInfo up = GetUpLinkInfo(LinkParam, node);
    auto* upper = up.Node != nullptr ? static_cast<tFDItemDS*>(up.Node->DataState) : nullptr;
    // A null link field has an address but no usable key, so it is treated like a missing parent
    // record.
    const bool null = upper != nullptr && upper->Record != nullptr && dblayer::FieldIsNull(upper->Record, up.Field);
    if (reply.Address == nullptr || null)
      core::RaiseLogged(core::Format("Не удалось найти ведущую запись.\rУзел \"%s\", поле связи \"%s\". ",
                                     node->GetVName().c_str(), LinkParam.c_str()));
    // The key in the room of the node's field: a shorter parent field is never read past.
    const uint32_t room = Selection->Rec()->FieldLen(node_field);
    const uint32_t given = up.Node != nullptr ? dblayer::FieldLength(up.Table, up.Field) : room;
    // The buffer is zero-filled and larger than the field. With a room of 4 and a parent field of
    // 2 bytes, 2 bytes are copied into 32 and the rest stays zero; with a room of 40 and a parent
    // field of 60, only 40 are copied.
    std::vector<uint8_t> key(std::max<uint32_t>(room, 16) + 16, 0);
    std::memcpy(key.data(), reply.Address, std::min(room, given));
    // Zero stands for no record found, and negative answers are folded into it. HasRec lets
    // hnd_ItemScan deliver the record exactly once.
    FoundRow = std::max(Selection->GetFromKey(node_field, key.data()), 0);
    HasRec = FoundRow > 0;
  } else {
    // The state asks about itself and insists on a set, which leads to the first branch of
    // hnd_GetNodeSet.
    tEvent_GetNodeSet ask{state_, state_, 1};
    core::SendEvent(state_, kEvGetNodeSet, &ask);
    if (ask.Request != nullptr) core::DisposeObject(ask.Request);
    Selection->UnSort();
    if (ask.Set != nullptr) {
      // The selection shows a copy: the set stays as it is for the node's parameter.
      dblayer::ResultPtr copy;
      if (ask.Set->Result() == nullptr) {
        copy = dblayer::GetAllRecBCB(Selection->TableHandle());
      } else {
        ask.Set->BeforeResultsModify();
        ask.Set->SetError(engine::znCopyResults(copy, ask.Set->Result()));
      }
      Selection->ChangeResetClearBCB(std::move(copy));
    } else {
      dblayer::MakeEmpty(Selection);
    }
    // A set that is not shared becomes the builder's own NodeSet, which later questions borrow. A
    // shared answer is left with its owner.
    if (!ask.Shared && ask.Set != NodeSet) {
      core::DisposeObject(NodeSet);
      NodeSet = ask.Set;
    }
    // Sorting follows the exchange of records, and the move to the top follows sorting, so the
    // scan starts at the first row in the final order.
    tEvent_SortSet sort{state_, Selection};
    core::SendEvent(state_, kEvSortSet, &sort);
    Selection->tGoTop();
    // The set stays as built while the node's records are delivered.
    rows_ = Selection->tItemNum();
  }
  // The record is the selection's single buffer: its contents change with each scanned row while
  // the pointer stays the same.
  state_->Record = Selection->Rec();
}

// Applies the node's sort fields, whose sign travels separately from the number: the list 3, -5
// sets field 3 with false and field 5 with true. Fields beyond what the table can sort by are
// dropped, and a table of one row or none is left alone.
void tFDZNBuilder::hnd_SortSet(core::tEventCall& call) {
  call.Handled = true;
  auto* sort = static_cast<tEvent_SortSet*>(call.Data);
  tFDItem* node = sort->State->Node;
  dblayer::TTabSelect1* t = sort->Table;
  const dblayer::tFieldList* fields = node->SortFields();
  if (t == nullptr || fields == nullptr || fields->fields.empty() || t->tItemNum() <= 1) return;
  const size_t n = std::min(static_cast<size_t>(std::max(t->CalcNumSortField(), 0)), fields->fields.size());
  t->UnSort();
  for (size_t i = 0; i < n; ++i) {
    const int16_t f = fields->fields[i];
    t->SetSortFieldByNum(f < 0 ? -f : f, f < 0);
  }
  t->Sort();
}

// Scanning ------------------------------------------------------------------------------------------

void tFDZNBuilder::hnd_ItemScan(core::tEventCall& call) {
  call.Handled = true;
  auto* scan = static_cast<tEvent_ItemScan*>(call.Data);
  if (Direct) {
    if (HasRec) {
      scan->None = 0;
      scan->Last = 1;
      // The single record is used up, so the next call reports the end and clears FoundRow, after
      // which the count and the row id are zero.
      HasRec = 0;
    } else {
      FoundRow = 0;
      scan->None = 1;
    }
    return;
  }
  // ItemScan leaves the position one past the row it read. With 3 rows, the third call starts at 3
  // and ends at 4, which sets Last; a fourth call finds 4 > 3 and reports none.
  if (Selection != nullptr && Selection->tGetPos() <= rows_) {
    Selection->ItemScan();
    scan->None = 0;
    scan->Last = Selection->tGetPos() > rows_;
    return;
  }
  // The table-less root delivers one pseudo-record, so that its lines print once.
  tFDItem* node = state_->Node;
  // Every node with a table or an owner ends here with None set; the root without a table passes
  // once, while RecNo is still 0.
  scan->None = node->Table() != nullptr || node->Owner() != nullptr || state_->RecNo > 0 ? 1 : 0;
  scan->Last = 1;
}

void tFDZNBuilder::hnd_ItemNum(core::tEventCall& call) {
  call.Handled = true;
  auto* num = static_cast<tEvent_ItemNum*>(call.Data);
  // After a key search the selection still shows all the records that were searched, so its own
  // count would be wrong here.
  if (Direct)
    num->Count = FoundRow > 0 ? 1 : 0;
  else
    num->Count = Selection != nullptr ? Selection->tItemNum() : 0;
}

void tFDZNBuilder::hnd_GetRowId(core::tEventCall& call) {
  call.Handled = true;
  auto* id = static_cast<tEvent_GetRowId*>(call.Data);
  if (Direct) {
    id->RowId = FoundRow;
    return;
  }
  if (Selection == nullptr) return;
  // The scan has already moved past the current record, so the position goes back by one for the
  // conversion and is then restored. Otherwise the id would be that of the next row and the scan
  // would lose its place.
  const int32_t at = Selection->tGetPos();
  Selection->tGotoNum(at - 1);
  id->RowId = std::max(Selection->ConvPosToFiz(), 0);
  Selection->tGotoNum(at);
}

// Drops what belongs to the current upper record. The selection, the request and OwnSet stay for
// the next build, and the null NodeSet makes the next question evaluate the request again.
void tFDZNBuilder::hnd_FreeData(core::tEventCall& call) {
  call.Handled = true;
  core::DisposeObject(NodeSet);
  NodeSet = nullptr;
  HasRec = 0;
  FoundRow = 0;
  rows_ = 0;
}

void tFDZNBuilder::hnd_GetDataAddr(core::tEventCall& call) {
  call.Handled = true;
  auto* ask = static_cast<tEvent_GetDataAddr*>(call.Data);
  dblayer::TSubSchema* table = state_->Node->Table();
  if (table == nullptr) return;
  // Fields count from 1, and the number just after the last one stands for the node's set: in a
  // table of 12 fields, 13 gives NodeSet. Other numbers out of range leave the address as it was.
  if (ask->Field == dblayer::FieldCount(table) + 1) {
    ask->Address = NodeSet;
    return;
  }
  if (Selection == nullptr || ask->Field < 1 || ask->Field > Selection->Rec()->FieldNum()) return;
  dblayer::tIARecord* rec = Selection->Rec();
  // This points into the live record, so the value behind it changes with the next scanned row.
  auto* address = static_cast<uint8_t*>(rec->GetFieldAddr(ask->Field));
  const uint8_t type = rec->FieldType(ask->Field) & 0x7F;
  // Texts end inside their room whatever the record holds.
  if (address != nullptr && (type == dblayer::ftAsciz || type == dblayer::ftMemo || type == dblayer::ftBinary) &&
      rec->FieldLen(ask->Field) > 0)
    address[rec->FieldLen(ask->Field) - 1] = 0;
  ask->Address = address;
}

// Sets ------------------------------------------------------------------------------------------------

void tFDZNBuilder::AskUpper(tEvent_GetNodeSet& ask) const {
  // One step up: a parent that is not the target passes the question on through its own handler,
  // and the target answers with a set of one record. The set stays null when the target has no
  // current record.
  tFDItemDS* parent = ask.State;
  if (parent == nullptr) return;
  if (parent != ask.Target) {
    core::SendEvent(parent, kEvGetNodeSet, &ask);
    return;
  }
  // The ancestor itself: the records below it belong to its current record alone.
  dblayer::TSubSchema* table = parent->Node->Table();
  if (table == nullptr || parent->RecNo == 0) return;
  const int32_t row = parent->GetRowId();
  if (row <= 0) return;
  SetPtr all(dblayer::GetRecRelTable(table));
  if (all == nullptr) return;
  // The row number, compared through field 0, leaves just the current record in the set.
  all->Select(engine::kLogicAnd, 2, 0, &row, nullptr);
  ask.Set = all.release();
}

// Answers which records of this node lie under the target's current record. The answer is a set, a
// lent set marked Shared, or, when the asker does not insist on a set, a request. An answer left
// empty means no records.
void tFDZNBuilder::hnd_GetNodeSet(core::tEventCall& call) {
  call.Handled = true;
  auto* e = static_cast<tEvent_GetNodeSet*>(call.Data);
  tFDItem* node = state_->Node;
  if (node->Owner() == nullptr || node->Table() == nullptr) return;
  tFDItemDS* parent = state_->ParentState();
  if (e->Target == state_) {
    if (NodeSet != nullptr) {
      e->Set = NodeSet;
      e->Shared = 1;
    } else if (parent != nullptr && parent->RecNo == 0) {
      // Without a current parent record the link parameter has no value, so the answer is an empty
      // set and the request is not run.
      SetPtr none(dblayer::fGetRecRelTable(node->Table()));
      if (none != nullptr) dblayer::MakeEmpty(none.get());
      e->Set = none.release();
    } else if (RootReq != nullptr) {
      SetPtr set = requests::GetReqResult(RootReq);
      // A request reads its whole table: the records the run may see (an outside selection
      // in force, a hook of the running form) narrow it here.
      if (set != nullptr) {
        SetPtr seen(dblayer::fGetRecRelTable(node->Table()));
        if (seen != nullptr && !seen->WholeTable()) set->LogicOper(engine::kLogicAnd, seen.get());
      }
      e->Set = set.release();
    }
    return;
  }
  const int steps = PathSteps(node);
  // Without a path to follow, the node's own records are the base. They are narrowed by the upper
  // set only when both belong to the same table, as record sets of different tables cannot be
  // intersected.
  if (steps <= 1) {
    if (e->NeedSet) {
      SetPtr set(OwnOrAll());
      if (Count(set.get()) > 0) {
        tEvent_GetNodeSet up{parent, e->Target, 1};
        AskUpper(up);
        if (up.Set != nullptr && up.Set->TableHandle() == set->TableHandle()) set->LogicOper(engine::kLogicAnd, up.Set);
        Release(up);
      }
      e->Set = set.release();
    } else {
      requests::tRootReq* root = CreateRoot();
      try {
        AddFDItemReq(root);
      } catch (...) {
        core::DisposeObject(root);
        throw;
      }
      e->Request = root;
    }
    return;
  }
  const dblayer::tTransInfo& path = *node->TransInfo();
  tEvent_GetNodeSet up{parent, e->Target, e->NeedSet};
  AskUpper(up);
  // Releases the upper answer on every way out, exceptions included. A set handed to Take is
  // already cleared there and is not freed twice.
  struct Drop {
    tEvent_GetNodeSet& up;
    ~Drop() { Release(up); }
  } drop{up};
  // A request answered is taken at once: the question is about the records as they stand.
  SetPtr upper;
  if (up.Request != nullptr) {
    upper = requests::GetReqResult(up.Request);
  } else {
    upper = Take(up);
  }
  if (upper == nullptr) return;
  const bool has_records = Count(upper.get()) > 0;
  if (up.Request == nullptr && !has_records) return;
  // A request is built when the upper answer was one, when the asker accepts one, or when changing
  // parameters need a fresh evaluation. Otherwise the sets are carried along the path directly.
  if (up.Request != nullptr || !e->NeedSet || (node->Flags & kNodeChangingParam)) {
    requests::tRootReq* root = CreateRoot();
    core::Owned<requests::tRootReq> owned(root);
    dblayer::TSubSchema* parent_table = path.steps[0].table;
    requests::NewRequest(root, kLinkInList, steps >= 3 ? GetInvertTransInfo(&path, 2) : nullptr, nullptr,
                         requests::NewVSetLimit(0, parent_table, dblayer::FieldName(parent_table, path.steps[0].outgoing),
                                                upper.release()),
                         path.steps[1].incoming);
    AddFDItemReq(root);
    // AddFDItemReq takes the pointer by reference and may replace it, so the owner is aimed again
    // at whatever root now holds.
    owned.release();
    owned.reset(root);
    if (e->NeedSet)
      e->Set = requests::GetReqResult(owned.get()).release();
    else
      e->Request = owned.release();
    return;
  }
  // Along the path step by step, from the parent's table to the node's.
  SetPtr current = std::move(upper);
  // With 3 steps, the first pass carries the parent's records into the middle table and the second
  // into the node's table. Only the last target starts from the node's own records.
  for (int i = 1; i < steps; ++i) {
    SetPtr target(i == steps - 1 ? OwnOrAll() : dblayer::fGetRecRelTable(path.steps[static_cast<size_t>(i)].table));
    if (target == nullptr) return;
    const int field = path.steps[static_cast<size_t>(i)].incoming;
    const int from = path.steps[static_cast<size_t>(i) - 1].outgoing;
    // The link kind describes the parent's end of the path, so it applies to the first pass; the
    // later passes join by equal values.
    if (i == 1)
      TransferEx(target.get(), field, from, node->LinkKind, current.get());
    else
      target->Transfer(engine::kLogicAnd, field, current.get(), from);
    current = std::move(target);
    if (Count(current.get()) == 0) break;
  }
  e->Set = current.release();
}

// Narrows the target by one link. Equality and list membership are the same transfer between sets,
// the subordinate kinds go through the codes, and other kinds raise an error.
void tFDZNBuilder::TransferEx(dblayer::tSAB* target, int target_field, int source_field, uint8_t kind,
                              dblayer::tSAB* source) const {
  switch (kind) {
    case kLinkEqual:
    case kLinkInList: target->Transfer(engine::kLogicAnd, target_field, source, source_field); return;
    case kLinkSubordinate:
    case kLinkSubordinateEq: TransferCode(target, target_field, source_field, kind, source); return;
    default:
      core::RaiseLogged(core::Format("Уточнение подчинённой выборки. Операция не поддерживается. Операция: \"%s\".",
                                     OperationText(kind).c_str()));
  }
}

// The codes of the target below a code of the source (or equal to one, kind 16): the target
// narrowed to the union of the code-tree selections of the source's distinct codes.
void tFDZNBuilder::TransferCode(dblayer::tSAB* target, int target_field, int source_field, uint8_t kind,
                                dblayer::tSAB* source) const {
  if (kind != kLinkSubordinate && kind != kLinkSubordinateEq)
    core::RaiseLogged(core::Format("Построение подчинённой выборки по коду. Операция не поддерживается. Операция: \"%s\".",
                                   OperationText(kind).c_str()));
  if (Count(target) == 0) return;
  // With no codes in the source, nothing can lie below them, so the target becomes empty.
  if (Count(source) == 0) {
    dblayer::MakeEmpty(target);
    return;
  }
  // The codes have to be read from actual records, so the source's table is opened and limited to
  // the source set.
  dblayer::tASubd* db = dblayer::GetOwnDataBase(source);
  if (db == nullptr) db = dblayer::GetOwnDataBase(state_->Node->Table());
  core::Owned<dblayer::tTable> table(db != nullptr ? db->GetSubNotVirtTable(source->TableName()) : nullptr);
  auto* z = dynamic_cast<dblayer::TAZnTable*>(table.get());
  if (z == nullptr) core::Raise(dblayer::EDBException(1, source->TableName()));
  dblayer::FilterTable(source, z);
  const uint32_t length = dblayer::FieldLength(source, source_field);
  // The set removes duplicates: 500 source records sharing 12 codes lead to 12 selections.
  std::set<std::vector<uint8_t>> codes;
  for (int32_t i = 1; i <= z->tItemNum(); ++i) {
    z->ItemGet(i);
    std::vector<uint8_t> code(length + 1, 0);
    z->Rec()->GetField(source_field, code.data());
    code.resize(length);
    codes.insert(std::move(code));
  }
  // The union starts as an emptied copy of the target, so it belongs to the same table and can be
  // combined with it.
  SetPtr found(dblayer::CopyRelTable(target));
  dblayer::MakeEmpty(found.get());
  for (const std::vector<uint8_t>& code : codes) {
    std::vector<uint8_t> value(code);
    // The value is padded with zeros to the longer of the two fields plus one byte: a code of 6
    // bytes for a target field of 10 takes 11.
    value.resize(std::max<size_t>(dblayer::FieldLength(target, target_field), code.size()) + 1, 0);
    // Each selection starts from the full target and not from the previous part, otherwise the
    // codes would narrow one another instead of adding up.
    SetPtr part(dblayer::CopyRelTable(target));
    part->Select(engine::kLogicAnd, kind, target_field, value.data(), nullptr);
    found->LogicOper(engine::kLogicOr, part.get());
  }
  target->LogicOper(engine::kLogicAnd, found.get());
}

// Totals ------------------------------------------------------------------------------------------------

void tFDZNBuilder::hnd_CalcAggr(core::tEventCall& call) {
  call.Handled = true;
  auto* agg = static_cast<tEvent_CalcAggr*>(call.Data);
  dblayer::TSubSchema* table = state_->Node->Table();
  if (table == nullptr || agg->Field == 0 || agg->Value == nullptr) return;
  tEvent_GetNodeSet ask{state_, agg->Managing, 1};
  core::SendEvent(state_, kEvGetNodeSet, &ask);
  struct Drop {
    tEvent_GetNodeSet& ask;
    ~Drop() { Release(ask); }
  } drop{ask};
  if (Count(ask.Set) == 0) return;
  std::vector<uint8_t> out;
  dblayer::FieldFun(ask.Set, agg->Field, agg->Kind, out);
  // The result's type can differ from the field's, so the room is measured for the result. The
  // copy takes the smaller size: 8 bytes of result for a room of 4 writes 4.
  const uint8_t type = dblayer::FieldFunType(dblayer::FieldType(table, agg->Field), agg->Kind);
  const size_t room = dblayer::fSizeOf(type, dblayer::FieldLength(table, agg->Field));
  std::memcpy(agg->Value, out.data(), std::min(out.size(), room));
}

}  // namespace reportwriter
