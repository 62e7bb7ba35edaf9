// Applying a request tree to a record set.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "requests/pattern_rows.h"
#include "requests/request_tree.h"
#include "requests/tbd_names.h"

namespace requests {

namespace {

// Combines `other` into `into` by a logic operation (1 and, 2 or); `into` none takes a copy.
void Combine(SetPtr& into, int operation, dblayer::tSAB* other) {
  if (other == nullptr) return;
  if (into == nullptr) {
    into.reset(dblayer::CopyRelTable(other));
    return;
  }
  into->LogicOper(operation, other);
}

void Complement(SetPtr& set) {
  if (set != nullptr) set->LogicOper(0, nullptr);
}

// A set that holds its rows knows their count: read it without an entry into the engine,
// which is the dearer part of a small request. The whole table (no rows held) is counted.
bool Empty(const SetPtr& set) {
  if (set == nullptr) return false;
  if (const engine::tReqResult* rows = set->Result()) return rows->row_count == 0;
  return set->ItemNum() == 0;
}

// The 32-bit integer of a limit's value.
int32_t IntValue(const void* value, const tLimit* limit) {
  int32_t v = 0;
  if (value != nullptr) std::memcpy(&v, value, std::min<size_t>(4, limit->ValueSize()));
  return v;
}

}  // namespace

SetPtr AllRecords(dblayer::TSubSchema* table) {
  if (table == nullptr) return nullptr;
  // An open table's handler is the one its database would find by the name: take it without
  // looking the name up.
  if (auto* open = dynamic_cast<dblayer::TZnHandler*>(table->Handler()))
    return SetPtr(new dblayer::tSAB(nullptr, open->GetHandle(), open));
  dblayer::tASubd* db = dblayer::GetOwnDataBase(table);
  if (db == nullptr) return nullptr;
  // A fresh whole-table object already; a copy of it would leave the original in the
  // handler's list.
  return SetPtr(dblayer::GetRelTableFromName(db, table->GetSubSchemaName()));
}

void tRequest::ApplyTransfer(SetPtr& set, SetPtr own) {
  const int operation = OwnerOperation();
  if (path_ == nullptr) {
    if (set != nullptr)
      Combine(set, operation, own.get());
    else
      set = std::move(own);
    return;
  }
  const auto& steps = path_->steps;
  for (size_t k = steps.size() - 1; k >= 1 && own != nullptr && !Empty(own); --k) {
    SetPtr target;
    int mode = kOpAnd;
    if (k == 1 && set != nullptr) {
      target = std::move(set);
      mode = operation;
    } else {
      target = AllRecords(steps[k - 1].table);
      if (target == nullptr) return;
    }
    target->Transfer(mode, steps[k - 1].outgoing, own.get(), steps[k].incoming);
    if (k == 1) {
      set = std::move(target);
      return;
    }
    own = std::move(target);
  }
  // The own set ran empty before reaching the first table.
  if (operation == kOpOr && set != nullptr) return;
  if (set == nullptr) set = AllRecords(steps.front().table);
  if (set != nullptr) dblayer::MakeEmpty(set.get());
}

bool tLogicReq::Apply(SetPtr& set) {
  const bool root_and = owner_ == nullptr && GetRoot() == this && operation_ == kOpAnd;
  const bool in_place = path_ == nullptr && negation_ == 0 && set != nullptr && !children_.empty() &&
                        ((owner_ != nullptr && owner_->Operation() == kOpAnd) || root_and);
  const bool uniting = in_place && operation_ == kOpOr && children_.size() > 1;
  SetPtr work;
  int32_t given = 0;
  if (in_place) {
    work = std::move(set);
    if (uniting) given = work->ItemNum();
  }
  // A few children, the usual case, are ordered on the stack; two take one comparison.
  constexpr size_t kFewChildren = 4;
  tRequest* few[kFewChildren];
  std::vector<tRequest*> many;
  const size_t count = children_.size();
  tRequest** order = few;
  if (count > kFewChildren) {
    many = children_;
    order = many.data();
  } else {
    std::copy(children_.begin(), children_.end(), few);
  }
  if (operation_ == kOpAnd && count == 2) {
    if (CompareReq(order[1], order[0]) < 0) std::swap(order[0], order[1]);
  } else if (operation_ == kOpAnd && count > 2) {
    std::stable_sort(order, order + count, [](tRequest* a, tRequest* b) { return CompareReq(a, b) < 0; });
  }
  // In place, every child narrows the set it is given.
  const uint8_t saved = operation_;
  if (in_place) operation_ = kOpAnd;
  bool result = false;
  SetPtr united;
  try {
    for (size_t k = 0; k < count; ++k) {
      tRequest* child = order[k];
      if (uniting) {
        SetPtr copy(dblayer::CopyRelTable(work.get()));
        const bool effect = child->Apply(work);
        if (effect) {
          result = true;
          Combine(united, kOpOr, work.get());
        }
        work = std::move(copy);
        if (effect && united != nullptr && united->ItemNum() >= given) break;
        continue;
      }
      const bool effect = child->Apply(work);
      result = result || effect;
      if (saved == kOpAnd && effect && k + 1 < count && Empty(work)) break;
    }
  } catch (...) {
    operation_ = saved;
    throw;
  }
  operation_ = saved;
  if (in_place) {
    set = uniting && united != nullptr ? std::move(united) : std::move(work);
    return result;
  }
  if (work == nullptr && path_ == nullptr) return result;
  if (work == nullptr) work = AllRecords(GetTable());
  if (negation_ != 0) Complement(work);
  ApplyTransfer(set, std::move(work));
  return result || path_ != nullptr;
}

bool tRootReq::Apply(SetPtr& set) {
  if (gparam_) gparam_.Ask(project::kGpStart);
  return tLogicReq::Apply(set);
}

SetPtr tRootReq::GetResult() {
  SetPtr set = AllRecords(table_);
  Apply(set);
  if (set == nullptr) set = AllRecords(table_);
  return set;
}

SetPtr GetReqResult(tRequest* request) {
  if (request == nullptr) return nullptr;
  auto* root = dynamic_cast<tRootReq*>(request);
  if (root == nullptr)
    core::RaiseLogged(core::Format("GetReqResult: Некорректный тип запроса - \"%s\". Запрос должен быть корневым.",
                                   request->ClassName()));
  // A list value may name a root request; one that reaches itself again would never end.
  thread_local std::vector<tRootReq*> running;
  if (std::find(running.begin(), running.end(), root) != running.end())
    core::RaiseLogged("GetReqResult: Запрос использует свой результат в качестве списка.");
  running.push_back(root);
  struct Leave {
    ~Leave() { running.pop_back(); }
  } leave;
  return root->GetResult();
}

bool tLimitReq::ApplyPropertyOp(SetPtr& set) {
  SetPtr all = AllRecords(GetTable());
  if (all == nullptr) return false;
  if (operation_ == kOpPresent) {
    ApplyTransfer(set, std::move(all));
    return true;
  }
  SetPtr linked;
  tLogicReq* owner = owner_;
  // Carried as under an "and" owner, into a set of its own.
  owner_ = nullptr;
  try {
    ApplyTransfer(linked, std::move(all));
  } catch (...) {
    owner_ = owner;
    throw;
  }
  owner_ = owner;
  Complement(linked);
  if (set != nullptr)
    Combine(set, OwnerOperation(), linked.get());
  else
    set = std::move(linked);
  return true;
}

void tLimitReq::TBDSelect(SetPtr& work, int mode, const void* pattern) {
  dblayer::TSubSchema* table = GetTable();
  // Without the fields that address the stored text there is nothing to search: say so rather
  // than keep every record.
  if (!dblayer::SubContainsBinData(*table))
    core::RaiseLogged(core::Format("Поиск в тексте таблицы \"%s\" не выполняется.",
                                   std::string(table->GetSubSchemaName()).c_str()));
  const auto* text = static_cast<const char*>(pattern);
  const std::string mask(text, strnlen(text, first_->ValueSize()));
  dblayer::TBDMaskSelect(work.get(), mode, table, mask, operation_ == kOpMatchNoCase);
}

void tLimitReq::NarrowToLinked(dblayer::tSAB* work, dblayer::tSAB* given) {
  // Only for the costly reads of long texts, under an "and", one step between unique keys:
  // then the records linked to the given ones are few, and the others cannot matter.
  if (path_ == nullptr || path_->steps.size() != 2 || OwnerOperation() != kOpAnd) return;
  dblayer::TSubSchema* table = GetTable();
  const bool long_text = IsTBDField(table, field_) || (field_ > 0 && (dblayer::FieldType(table, field_) & 0x7F) == dblayer::ftMemo);
  if (!long_text) return;
  const auto& from = path_->steps[0];
  const auto& to = path_->steps[1];
  const auto unique = [](dblayer::TSubSchema* t, int f) {
    return t != nullptr && f > 0 && (dblayer::FieldFlag(t, f) & (dblayer::kFieldKey | dblayer::kFieldUnique)) ==
                                        (dblayer::kFieldKey | dblayer::kFieldUnique);
  };
  if (!unique(from.table, from.outgoing) || !unique(to.table, to.incoming)) return;
  work->Transfer(kOpAnd, to.incoming, given, from.outgoing);
}

bool tLimitReq::Apply(SetPtr& set) {
  // A linked window without a record matches nothing.
  for (tLimit* limit : {first_, second_}) {
    if (limit == nullptr) continue;
    limit->ReCalc();
    if ((limit->Flags() & kLfNoLinkRecord) != 0) {
      SetPtr none = AllRecords(GetTable());
      if (none != nullptr) dblayer::MakeEmpty(none.get());
      ApplyTransfer(set, std::move(none));
      return true;
    }
  }
  const void* first = first_ != nullptr ? first_->GetValueAddr() : nullptr;
  const void* second = second_ != nullptr ? second_->GetValueAddr() : nullptr;
  // A condition whose value is not given is left out.
  if ((first_ != nullptr && first == nullptr) || (second_ != nullptr && second == nullptr)) return false;
  const int op = operation_;
  // A user test read from a file or typed is data: the engine would call it. Left out.
  if (op == kOpUser && !IsProgramTest(first_)) return false;
  if (op == kOpPresent || op == kOpAbsent) return ApplyPropertyOp(set);
  dblayer::TSubSchema* table = GetTable();
  // The working set and how the condition combines with it.
  SetPtr work;
  int mode = kOpAnd;
  core::Owned<dblayer::tJoiner> joiner;
  if (HasSubRequest(op) && Joined()) {
    joiner = PrepareJoin(set, work);
  } else if (HasSubRequest(op)) {
    if (sub_ != nullptr) sub_->Apply(work);
    if (work == nullptr) work = AllRecords(table);
  } else if (path_ == nullptr && set != nullptr) {
    work = std::move(set);
    mode = OwnerOperation();
  } else {
    work = AllRecords(table);
    if (work != nullptr && set != nullptr && field_list_ == nullptr) NarrowToLinked(work.get(), set.get());
  }
  if (work == nullptr) return false;
  if (joiner != nullptr || group_field_ > 0) {
    ApplyGroupOp(joiner.get(), work, first, second);
  } else if (op == kOpInList || op == kOpNotInList) {
    // The list is a record set, or a root request whose result is taken now.
    auto* object = static_cast<core::TObject*>(const_cast<void*>(first));
    SetPtr computed;
    dblayer::tSAB* list = nullptr;
    if (auto* root = dynamic_cast<tRootReq*>(object)) {
      computed = GetReqResult(root);
      list = computed.get();
    } else {
      list = dynamic_cast<dblayer::tSAB*>(object);
    }
    if (list == nullptr) core::Raise(dblayer::EDBException(1, std::string(table->GetSubSchemaName())));
    auto combine = [&](SetPtr& into, int how) {
      const int list_field = first_->ListField().empty() ? 0 : FieldNumEx(first_->SetTable(), first_->ListField());
      if (list_field > 0)
        into->Transfer(how, field_, list, list_field);
      else
        into->LogicOper(how, list);
    };
    if (op == kOpInList) {
      combine(work, mode);
    } else {
      SetPtr listed = AllRecords(table);
      combine(listed, kOpAnd);
      Complement(listed);
      Combine(work, mode, listed.get());
    }
  } else if (op == kOpRepeats || op == kOpNoRepeats || op == kOpUnique) {
    std::vector<int> fields;
    if (field_list_ != nullptr)
      for (int16_t f : field_list_->fields) fields.push_back(f);
    else
      fields.push_back(field_);
    if (op == kOpUnique) {
      dblayer::gSelect(work.get(), kOpAnd, op, fields, nullptr, nullptr);
    } else {
      // Bounds the wrong way round: nothing repeats, so every record "does not repeat".
      const int32_t low = std::max(1, IntValue(first, first_));
      const int32_t high = IntValue(second, second_);
      dblayer::gSelect(work.get(), kOpAnd, op, fields, &low, &high);
    }
  } else if (op == kOpMin || op == kOpMax) {
    dblayer::Select(work.get(), kOpAnd, op, field_, nullptr, nullptr);
  } else if (IsTBDField(table, field_)) {
    TBDSelect(work, mode, first);
  } else if (field_list_ != nullptr) {
    std::vector<int> fields(field_list_->fields.begin(), field_list_->fields.end());
    dblayer::gSelect(work.get(), mode, op, fields, first, second);
  } else if (op == kOpMatchCase || op == kOpMatchNoCase) {
    // Compiled once and kept with the condition while the pattern stays the same.
    const auto* text = static_cast<const char*>(first);
    const std::string_view pattern(text, strnlen(text, first_->ValueSize()));
    // Narrowing the few records a key kept, the pattern reads them rather than select again.
    const tRowsPattern direct = op == kOpMatchNoCase && mode == kOpAnd &&
                                        (dblayer::FieldType(table, field_) & 0x7F) == dblayer::ftAsciz
                                    ? TestPatternOnRows(work.get(), field_, pattern)
                                    : tRowsPattern::kUndecided;
    if (direct == tRowsPattern::kNoRow) {
      dblayer::MakeEmpty(work.get());
    } else if (direct == tRowsPattern::kUndecided) {
      if (mask_ == nullptr || !mask_->Same(op, field_, pattern))
        mask_ = std::make_unique<dblayer::tSABMask>(op, field_, pattern);
      work->Select(mode, *mask_);
    }
  } else if (op == dblayer::kSabSound || op == dblayer::kSabOSK) {
    // The layer's entry finds the companion field these compare.
    dblayer::Select(work.get(), mode, op, field_, first, second);
  } else {
    work->Select(mode, op, field_, first, second);
  }
  ApplyTransfer(set, std::move(work));
  return true;
}

bool tUserReq::Apply(SetPtr& set) {
  tEvent_UserReqApply payload;
  if (path_ == nullptr) payload.Set = std::move(set);
  core::SendEvent(this, kEvUserReqApply, &payload);
  if (path_ == nullptr) {
    set = std::move(payload.Set);
  } else if (payload.Error == 0) {
    ApplyTransfer(set, std::move(payload.Set));
    return true;
  }
  if (payload.Error != 0) core::RaiseLogged("Ошибка исполнения спец. запроса.");
  return payload.Result != 0;
}

}  // namespace requests
