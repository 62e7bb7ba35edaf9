// The subordinate walk and the selection by moments through it.
#include "dblayer/sub_scan.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/object_base.h"
#include "core/owned.h"
#include "dblayer/date_select.h"
#include "dblayer/db_api.h"
#include "dblayer/dbms.h"
#include "dblayer/schema.h"
#include "dblayer/tab_select.h"
#include "dblayer/table_access.h"
#include "dblayer/zn_table.h"

namespace dblayer {

namespace {

// Walks depth first from a selection of one table to the tables whose link fields refer to its
// main key, and uses that walk to select master records by moments of their own or of their
// subordinates. The steps go out as events: a visit prepares a table, the prepared table has its
// candidates searched for links, and those with links are visited in turn. One tScanParam carries
// one visit, and a Stop left set in it climbs back and ends the walk. SelectWithSubTables attaches
// two handler objects, one limiting the links followed, the other keeping a stack of partial
// selections along the path.
tScanParam& Param(core::tEventCall& call) { return *static_cast<tScanParam*>(call.Data); }

std::string Cut(std::string text, size_t n) {
  if (text.size() > n) text.resize(n);
  return text;
}

// The caller gets a selection of its own to dispose. A copy of another type is disposed here and
// null comes back, so callers test the result.
TTabSelect1* CopySelection(TTabSelect1* table) {
  tTable* copy = table->CopyTable();
  auto* s = dynamic_cast<TTabSelect1*>(copy);
  if (s == nullptr) core::DisposeObject(copy);
  return s;
}

// Joins preparation to descent: once a table is ready, the subordinate event goes to the scanner
// with default_ProcessSubord as its fallback. This function is itself the fallback of an
// application event, so a handler there can take its place.
void DefaultTablePrepared(core::tEventCall& call) {
  tScanParam& p = Param(call);
  core::SendEventEx(p.Scanner, kEvScanProcessSubord, &p,
                    core::tEventHandler::Of<&tSubScanner::default_ProcessSubord>(p.Scanner));
}

}  // namespace

// --- Scanner -------------------------------------------------------------------------------------

void tSubScanner::Done() {
  DoneLDBMS();
  tSObject::Done();
}

// Runs one whole walk. The start table goes out without master, links or key field (-1), and the
// databases are closed on each way out, also when a step throws. A stop comes back as false, an
// exception is passed on.
bool tSubScanner::ProcessTable(TTabSelect1* table) {
  if (table == nullptr) return false;
  try {
    bool ok = false;
    if (InitLDBMS(table)) {
      tScanParam param;
      FillEventParam(param, nullptr, table, nullptr, GetOwnTableDescr(table), -1);
      ok = SendProcessTable(param);
    }
    DoneLDBMS();
    return ok;
  } catch (...) {
    DoneLDBMS();
    throw;
  }
}

// Sets working_ to the table's own database and full_ to one describing the whole of it. Without a
// current project both point to the same object. On false, ProcessTable skips the walk.
bool tSubScanner::InitLDBMS(TTabSelect1* table) {
  working_ = GetOwnDataBase(static_cast<core::TObject*>(table));
  if (working_ == nullptr || working_->Schema() == nullptr) return false;
  TSchemaDef* schema = working_->Schema();
  if (schema->CurrentProject().empty()) {
    full_ = working_;
  } else {
    // A database opened under a project sees only its tables: the whole description is read
    // again beside it.
    std::string path(schema->GetDataBasePath());
    // A path "base" becomes "base/" before the name is added, one that already ends in a separator
    // stays as it is, and an empty path leaves the bare file name.
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    full_ = DataBaseOpen(path + std::string(schema->GetDataBaseName()) + ".zst", false);
  }
  return full_ != nullptr;
}

void tSubScanner::DoneLDBMS() {
  // full_ is disposed only if InitLDBMS opened it; when it equals working_ it is the table's own
  // database and must outlive the walk. Clearing the pointer lets the later call from Done do
  // nothing.
  if (full_ != nullptr && full_ != working_) core::DisposeObject(full_);
  full_ = nullptr;
}

bool tSubScanner::SendProcessTable(tScanParam& param) {
  core::SendEventEx(this, kEvScanProcessTable, &param,
                    core::tEventHandler::Of<&tSubScanner::default_ProcessTable>(this));
  return param.Stop == 0;
}

void tSubScanner::FillEventParam(tScanParam& param, TTabSelect1* master, TTabSelect1* table,
                                 std::vector<int>* link_fields, TSubSchema* sub_schema,
                                 int16_t key_field) {
  param = tScanParam{};
  param.Scanner = this;
  param.Master = master;
  param.Table = table;
  param.LinkFields = link_fields;
  param.SubSchema = sub_schema;
  param.KeyField = key_field;
}

// Keeps the sub-schema on the path for the length of the visit. If A links to B and B back to A,
// the second visit to A finds it in active_ and returns with Stop clear, so the walk goes on with
// the next candidate.
void tSubScanner::default_ProcessTable(core::tEventCall& call) {
  tScanParam& p = Param(call);
  if (p.Stop != 0) return;
  // A table already on the path closes a cycle of links.
  if (std::find(active_.begin(), active_.end(), p.SubSchema) != active_.end()) return;
  active_.push_back(p.SubSchema);
  // Noted before the preparation fills p.Table, because afterwards a borrowed table and one made
  // for this visit look alike, and only the latter may be disposed here.
  const bool given = p.Table != nullptr;
  auto clean_up = [&] {
    if (!given && p.Table != nullptr) {
      core::DisposeObject(p.Table);
      p.Table = nullptr;
    }
    active_.erase(std::find(active_.begin(), active_.end(), p.SubSchema));
  };
  try {
    core::SendEventEx(this, kEvScanPrepareTable, &p,
                      core::tEventHandler::Of<&tSubScanner::default_PrepareTable>(this));
    if (p.Stop == 0)
      core::SendEventEx(core::GetAppEventList(), kEvScanTablePrepared, &p,
                        core::Proc2EventHandler(&DefaultTablePrepared));
  } catch (...) {
    clean_up();
    throw;
  }
  clean_up();
}

bool tSubScanner::TransferByKey(tScanParam& param, uint8_t mode, size_t index,
                                const std::string& key) {
  const std::string link = Cut(FieldName(param.Table, (*param.LinkFields)[index]), 10);
  if (link.empty()) return false;
  param.Table->TransferPrim(mode, key, param.Master, link);
  return true;
}

// Makes the selection for a subordinate table. It starts empty and takes one transfer per link
// field, so links {3, 5} mean two transfers that add to each other. Without a master the empty
// selection is complemented instead. A table that came with the parameter is left alone.
void tSubScanner::default_PrepareTable(core::tEventCall& call) {
  tScanParam& p = Param(call);
  if (p.Stop != 0 || p.Table != nullptr) return;
  // Stays set when the preparation gives up: that ends the walk.
  p.Stop = 1;
  if (p.SubSchema == nullptr) return;
  if (p.Master != nullptr && (p.KeyField < 1 || p.LinkFields == nullptr || p.LinkFields->empty()))
    return;
  tASubd* database = GetOwnDataBase(p.SubSchema);
  if (database == nullptr) return;
  tTable* empty = database->GetSubEmptyTable(p.SubSchema->GetSubSchemaName());
  p.Table = dynamic_cast<TTabSelect1*>(empty);
  if (p.Table == nullptr) {
    core::DisposeObject(empty);
    return;
  }
  if (p.Master != nullptr) {
    const std::string key = Cut(FieldName(p.Master, p.KeyField), 10);
    if (key.empty()) return;
    for (size_t i = 0; i < p.LinkFields->size(); ++i)
      if (!TransferByKey(p, 2, i, key)) return;
  } else {
    p.Table->Complement();
  }
  p.Stop = 0;
}

void tSubScanner::default_ProcessSubord(core::tEventCall& call) {
  tScanParam& p = Param(call);
  if (p.Stop != 0 || p.SubSchema == nullptr || full_ == nullptr) return;
  // A table without a main key has nothing for others to refer to. The return leaves Stop clear,
  // so only the descent ends here and the walk continues.
  const int key = FieldByFlag(p.SubSchema, kFieldMain, 1);
  if (key <= 0 || key == 0xFFFF) return;
  // Set for the length of the loop and cleared at its end, so that an early return or an exception
  // leaves this visit marked as stopped for the level above.
  p.Stop = 1;
  std::vector<int> links;
  const std::string own = Cut(std::string(p.SubSchema->GetSubSchemaName()), 8);
  TSchemaDef* full = full_->Schema();
  for (int i = 0; i < full->GetSubSchemasNumber(); ++i) {
    TSubSchema* candidate = full->FindSubSchemaIndex(i);
    // The table itself is recognised by name, not by address, because a separately opened full_
    // has sub-schema objects of its own for the same tables.
    if (candidate == nullptr || candidate->GetSubSchemaName() == own) continue;
    // A table known to the working database is walked through that database; one outside the
    // project keeps the sub-schema of full_ and is opened from there.
    if (full_ != working_)
      if (TSubSchema* w = working_->Schema()->FindSubSchemaAddr(candidate->GetSubSchemaName()))
        candidate = w;
    tScanParam sub;
    FillEventParam(sub, p.Table, nullptr, &links, candidate, static_cast<int16_t>(key));
    core::SendEventEx(this, kEvScanSubordKeys, &sub,
                      core::tEventHandler::Of<&tSubScanner::default_SubordKeys>(this));
    // A stop below climbs back through the walk.
    if (sub.Stop == 0 && !links.empty() && !SendProcessTable(sub)) return;
    // The list is shared by address with each candidate's parameter, so numbers left in it would
    // be taken for link fields of the next table.
    links.clear();
  }
  p.Stop = 0;
}

void tSubScanner::default_SubordKeys(core::tEventCall& call) {
  core::SendEventEx(core::GetAppEventList(), kEvGetSubordKeys, call.Data,
                    core::Proc2EventHandler(&default_GetSubordKeys));
}

// Appends the candidate's key-part fields whose class equals the class of the master's key field.
// If fields 2 and 5 match, the list becomes {2, 5}; with no match it stays empty and
// default_ProcessSubord does not visit the candidate.
void default_GetSubordKeys(core::tEventCall& call) {
  tScanParam& p = Param(call);
  if (p.Master == nullptr || p.SubSchema == nullptr || p.LinkFields == nullptr) return;
  const std::string key_class = Cut(FieldClass(p.Master, p.KeyField), 10);
  const int count = FieldCount(p.SubSchema);
  for (int n = 1; n <= count; ++n)
    if ((FieldFlag(p.SubSchema, n) & kFieldKey) != 0 && FieldClass(p.SubSchema, n) == key_class)
      p.LinkFields->push_back(n);
}

VT_DEFINE_CLASS(tSubScanner, core::tSObject, 0)

// --- Declared links ------------------------------------------------------------------------------

thScanEntities::thScanEntities(tSubScanner* scanner) {
  core::InstallEventHandler(scanner, kEvScanProcessTable,
                            core::tEventHandler::Of<&thScanEntities::hnd_ProcessTable>(this));
  core::InstallEventHandler(scanner, kEvScanProcessSubord,
                            core::tEventHandler::Of<&thScanEntities::hnd_ProcessSubord>(this));
  // The scanner's close event ends this object, so whoever creates it need not keep the pointer.
  core::InstallEventHandler(scanner, core::kEvClose,
                            core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
}

// The start table has no master and passes untouched. For a subordinate, marking the event as
// handled keeps the default visit from running, which leaves Stop clear and lets the walk go on.
void thScanEntities::hnd_ProcessTable(core::tEventCall& call) {
  tScanParam& p = Param(call);
  if (p.Master == nullptr) return;
  if (p.SubSchema == nullptr || (p.SubSchema->GetSubFlag() & kSubFlagNotScanned) != 0) {
    call.Handled = true;
    return;
  }
  // Only links declared as such lead to a subordinate.
  std::vector<int>& links = *p.LinkFields;
  // Runs backwards so that erasing does not shift the indices still to be tested. Links {2, 4, 7}
  // with only 4 declared shrink to {4}, and default_PrepareTable later sees this shortened list.
  for (size_t i = links.size(); i-- > 0;)
    if ((FieldFlag(p.SubSchema, links[i]) & (kFieldUnique | kFieldCascadeLink)) == 0)
      links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
  if (links.empty()) call.Handled = true;
}

void thScanEntities::hnd_ProcessSubord(core::tEventCall& call) {
  tScanParam& p = Param(call);
  if (p.SubSchema == nullptr || (p.SubSchema->GetSubFlag() & kSubFlagScanSubord) == 0)
    call.Handled = true;
}

VT_DEFINE_CLASS(thScanEntities, core::tSObject, 0)

// --- Selection by moments with subordinates ------------------------------------------------------

namespace {

struct Bound {
  uint16_t date = 0;
  int32_t time = 0;
};

}  // namespace

// Each table on the path with records has an entry; a child's findings are carried to its
// master's entry through the link fields once the child's own subordinates are done.
class thSelector : public core::tSObject {
  VT_CLASS(thSelector)
 public:
  explicit thSelector(tSubScanner* scanner = nullptr) {
    if (scanner == nullptr) return;
    core::InstallEventHandler(scanner, core::kEvClose,
                              core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
    core::InstallEventHandler(scanner, kEvScanProcessTable,
                              core::tEventHandler::Of<&thSelector::hnd_ProcessTable>(this));
    core::InstallEventHandler(scanner, kEvScanProcessSubord,
                              core::tEventHandler::Of<&thSelector::hnd_ProcessSubord>(this));
  }
  // Frees what a walk cut short has left: selections still in stack entries and results nobody
  // took. TakeA and TakeB clear the members, so a result handed over is not disposed here.
  void Done() override {
    while (!stack_.empty()) FreeTop(true);
    core::DisposeObject(result_a_);
    core::DisposeObject(result_b_);
    result_a_ = result_b_ = nullptr;
    tSObject::Done();
  }

  uint8_t mask = 0;
  // The parts still being gathered. hnd_ProcessTable lowers these flags for one subordinate visit
  // when the master needs no more of a part.
  bool want_a = false;
  bool want_b = false;
  Bound bound_a, bound_b;

  TTabSelect1* TakeA() { return std::exchange(result_a_, nullptr); }
  TTabSelect1* TakeB() { return std::exchange(result_b_, nullptr); }

 private:
  struct Entry {
    TTabSelect1* a = nullptr;
    TTabSelect1* b = nullptr;
    // Set when a child reached this table through more than one link field. CarryToParent then
    // cuts the parts back to the table's own selection.
    bool mark = false;
    int32_t count = 0;
    // True once a part holds the table's whole selection, and also for a part nobody wants, so
    // both flags together mean that nothing is needed from below.
    bool a_full = false;
    bool b_full = false;
  };

  void FreeTop(bool with_selections) {
    if (with_selections) {
      core::DisposeObject(stack_.back().a);
      core::DisposeObject(stack_.back().b);
    }
    stack_.pop_back();
  }

  bool DoSelect(TTabSelect1* selection, int kind, const Bound& bound) {
    bool found = false;
    if (!intSelectByDateTime(selection, mask, kind, found, bound.date, bound.time)) return false;
    // Without any chosen date field the table's own records never qualify.
    if (!found) selection->ChangeResetClearBCB(GetEmptyBCB(selection->TableHandle()));
    return true;
  }

  // One part of a new entry; false when the copy or the selection failed.
  bool MakePart(TTabSelect1* table, int kind, const Bound& bound, int32_t count,
                TTabSelect1*& part, bool& full) {
    // The part refers to the entry's own pointer, so a copy made before a failed or throwing
    // selection is still found and disposed by hnd_ProcessSubord.
    part = CopySelection(table);
    if (part == nullptr || !DoSelect(part, kind, bound)) return false;
    full = part->tItemNum() == count;
    return true;
  }

  // Narrows the search below to the parts the master still lacks: with a_full set and b_full
  // clear, only part B is gathered there. The flags are shared by the whole walk, so they are put
  // back afterwards, also on an exception, for the next sibling.
  void hnd_ProcessTable(core::tEventCall& call) {
    if (stack_.empty()) return;
    const bool a = want_a, b = want_b;
    // A master already whole for a part needs no more of it from below.
    if (stack_.back().a_full) want_a = false;
    if (stack_.back().b_full) want_b = false;
    if (!want_a && !want_b) {
      call.Handled = true;
    } else {
      try {
        core::PassEvent(call);
      } catch (...) {
        want_a = a;
        want_b = b;
        throw;
      }
    }
    want_a = a;
    want_b = b;
  }

  void hnd_ProcessSubord(core::tEventCall& call) {
    tScanParam& p = Param(call);
    if (p.Stop != 0) return;
    // An empty selection has no subordinates to look at. At the start table the empty copies still
    // have to become the results, since SelectWithSubTables takes them after the walk.
    if (p.Table->tItemNum() == 0) {
      if (stack_.empty()) {
        if (want_a) result_a_ = CopySelection(p.Table);
        if (want_b) result_b_ = CopySelection(p.Table);
      }
      call.Handled = true;
      return;
    }
    Entry entry;
    entry.count = p.Table->tItemNum();
    entry.a_full = entry.b_full = true;
    bool made = true;
    try {
      if (want_a) made = MakePart(p.Table, 3, bound_a, entry.count, entry.a, entry.a_full);
      if (made && want_b) made = MakePart(p.Table, 4, bound_b, entry.count, entry.b, entry.b_full);
    } catch (...) {
      core::DisposeObject(entry.a);
      core::DisposeObject(entry.b);
      throw;
    }
    if (!made) {
      core::DisposeObject(entry.a);
      core::DisposeObject(entry.b);
      p.Stop = 1;
      call.Handled = true;
      return;
    }
    // From here the stack entry owns the selections. Deeper visits push further entries and may
    // move the vector's storage, so the code below goes through stack_.back() and not through a
    // kept reference.
    stack_.push_back(entry);
    try {
      if (entry.a_full && entry.b_full)
        call.Handled = true;
      else
        core::PassEvent(call);
      if (p.Stop == 0) CarryToParent(p);
    } catch (...) {
      FreeTop(true);
      throw;
    }
    // The entry of the start table gives its selections to the results and is dropped without
    // disposing them; a subordinate's entry has already been carried to its parent and goes
    // entirely.
    if (stack_.size() == 1) {
      result_a_ = stack_.back().a;
      result_b_ = stack_.back().b;
      FreeTop(false);
    } else {
      FreeTop(true);
    }
  }

  // Adds to the parent's parts those records whose key appears in a link field of the child's
  // found records. Stop is set meanwhile, so an exception leaves the visit stopped.
  void CarryToParent(tScanParam& p) {
    p.Stop = 1;
    Entry& top = stack_.back();
    Entry* parent = stack_.size() > 1 ? &stack_[stack_.size() - 2] : nullptr;
    // Several link fields may bring in master records outside the master's selection.
    if (top.mark) {
      if (top.a != nullptr) top.a->LogicOper(engine::kLogicAnd, p.Table);
      if (top.b != nullptr) top.b->LogicOper(engine::kLogicAnd, p.Table);
    }
    if (parent != nullptr) {
      if (p.LinkFields != nullptr && p.LinkFields->size() > 1) parent->mark = true;
      const std::string key = Cut(FieldName(p.Master, p.KeyField), 10);
      auto carry = [&](TTabSelect1* to, TTabSelect1* from, bool& full) {
        if (to == nullptr || from == nullptr) return;
        for (int link : *p.LinkFields)
          to->TransferPrim(2, Cut(FieldName(p.Table, link), 10), from, key);
        // If the parent has 10 records, 4 of them found earlier, and the child brings the other 6,
        // the part is full and later siblings skip it. With mark set the number may include
        // outside records, so equal counts prove nothing.
        if (to->tItemNum() == parent->count && !parent->mark) full = true;
      };
      carry(parent->a, top.a, parent->a_full);
      carry(parent->b, top.b, parent->b_full);
    }
    p.Stop = 0;
  }

  std::vector<Entry> stack_;
  TTabSelect1* result_a_ = nullptr;
  TTabSelect1* result_b_ = nullptr;
};

VT_DEFINE_CLASS(thSelector, core::tSObject, 0)

bool SelectWithSubTables(TTabSelect1* table, int code, uint8_t mask, uint16_t date1,
                         int32_t time1, uint16_t date2, int32_t time2) {
  int a_bound = 0, b_bound = 0;
  if (table == nullptr || !NeedSelects(code, a_bound, b_bound)) return false;
  // Declared in this order so that the start goes before the scanner.
  core::Owned<tSubScanner> scanner;
  core::Owned<TTabSelect1> start(CopySelection(table));
  if (start == nullptr) return false;
  scanner.reset(new tSubScanner);
  new thScanEntities(scanner.get());
  auto* selector = new thSelector(scanner.get());
  selector->mask = mask;
  // NeedSelects gives an index for each part: 1 takes the first moment, 2 the second, and 0 means
  // the part is not wanted and gets an empty bound.
  const Bound bounds[3] = {{}, {date1, time1}, {date2, time2}};
  selector->want_a = a_bound != 0;
  selector->want_b = b_bound != 0;
  selector->bound_a = bounds[a_bound];
  selector->bound_b = bounds[b_bound];
  bool ok = false;
  // The partial selections are taken while the scanner is alive, because the selector closes
  // together with it and disposes whatever it still holds.
  if (scanner->ProcessTable(start.get()))
    ok = SelectFromGESelect(table, code, selector->TakeA(), selector->TakeB());
  core::DisposeObject(start);
  core::DisposeObject(scanner);
  return ok;
}

}  // namespace dblayer
