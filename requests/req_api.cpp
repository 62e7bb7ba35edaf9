// The registry of special request kinds and the small routines of the procedural interface.
#include "requests/req_api.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "cellui/cellui.h"
#include "core/core.h"

namespace requests {

namespace {
// Builds, copies, merges, applies and edits request trees for callers of the procedural interface.
// Conditions may be made before their root: CreateRequest gathers them in a chain, and
// CreateRootReq moves them into a new root. CopyReq duplicates a tree through a stream, and both
// AttachRequest and the conversions between roots and subrequests work on such copies.
// GetReqProperty and GetLimProperty flatten a node or limit into a plain struct, and their Set
// counterparts write an altered struct back. Half-built objects sit in core::Owned until a tree or
// the caller takes them, because core::RaiseLogged can leave at many points.
std::vector<tUserReqInfo>& Registry() {
  static std::vector<tUserReqInfo> kinds;
  return kinds;
}
}  // namespace

// The first registration of an id wins: a repeated one changes neither the name nor the value.
void RegisterUserReq(std::string_view id, std::string_view name, int32_t value) {
  auto& kinds = Registry();
  const bool known = std::any_of(kinds.begin(), kinds.end(),
                                 [&](const tUserReqInfo& k) { return k.Id == id; });
  if (!known) kinds.push_back({std::string(id), std::string(name), value});
}

// Hands out the live list, so a later registration or clearing can invalidate references to its
// elements.
const std::vector<tUserReqInfo>& RegisteredUserReqs() { return Registry(); }

void ClearUserReqRegistry() { Registry().clear(); }

// Limits without kLfRecalc keep the value they have; a null limit is accepted.
void ReCalcLimit(tLimit* limit) {
  if (limit != nullptr && (limit->Flags() & kLfRecalc) != 0) limit->ReCalc();
}

void ReCalcLimits(tRequest* tree) {
  if (tree == nullptr) return;
  tree->ForEachLimit([](tLimit*& slot, tRequest* node) {
    // A special request is visited with an empty slot. It is sent an event to recalculate itself,
    // and the ReCalcLimit call that follows ignores the null.
    if (auto* user = dynamic_cast<tUserReq*>(node); user != nullptr && slot == nullptr)
      core::SendEvent(user, kEvUserReqReCalc, nullptr);
    ReCalcLimit(slot);
    return true;
  });
}

// Asks once per change: Asked lives in the event shared by the whole walk, so after one consent
// later uses pass silently. A refusal sets Result to 0, which the walk's caller reads as the
// answer. The tail must bring its own leading space.
bool ConfirmParamChange(tEvent_CanChangeParam& e, const char* tail) {
  if (e.Asked != 0) return true;
  const std::string text =
      std::string(e.Mode == kParamDelete ? "Удаляемый" : "Изменяемый") + tail;
  if (core::MessageBox(text, cellui::mfConfirmation | cellui::mfOKButton |
                                 cellui::mfCancelButton) != cellui::cmOK) {
    e.Result = 0;
    return false;
  }
  e.Asked = 1;
  return true;
}

}  // namespace requests

// Building ---------------------------------------------------------------------------------------

namespace requests {

namespace {

// The longest field name addReqRec looks up.
constexpr size_t kNameChars = 10;

// A logic code packs two bits: 1 for OR and 2 for negation. So 0 is AND, 1 is OR, 2 is a negated
// AND and 3 is a negated OR.
uint8_t OperationOf(int code) { return (code & 1) != 0 ? kOpOr : kOpAnd; }
bool NegationOf(int code) { return code > 1; }

// Operations that stand without any bound; for them nNewRequestTrans does not look at the first
// value.
bool NeedsFirstValue(int operation) {
  return !(operation == kOpPresent || operation == kOpAbsent || operation == kOpUnique ||
           operation == kOpMin || operation == kOpMax);
}

[[noreturn]] void RaiseTrans(const char* what) {
  core::RaiseLogged(core::Format("Неверный вызов \"nNewRequestTrans\", %s. Обратитесь к разработчику.",
                                 what));
}
constexpr const char* kBadType = "неверный тип параметра границы";

bool IsTextType(uint8_t type) {
  return type == dblayer::ftAsciz || type == dblayer::ftMemo || type == dblayer::ftString;
}
// A range test, so it depends on the numeric type codes being contiguous from ftShortInt up to 18,
// the code ValueBytes passes with given.Real.
bool IsNumberType(uint8_t type) { return type >= dblayer::ftShortInt && type <= 18; }

// The value in the limit's representation (type and length); raises the type text.
std::vector<uint8_t> ValueBytes(const tReqValue& given, uint8_t type, uint32_t length) {
  // Zero-filled and never shorter than 17 bytes, so the fixed-size copies below fit even for a
  // limit of length 0 or 1.
  std::vector<uint8_t> out(std::max<uint32_t>(length, 16) + 1, 0);
  // Brings a number of type `from` into the limit's type. Dates, times and booleans are written by
  // hand; the rest goes through NumericConvert, and a target that is not numeric raises.
  auto number = [&](const void* value, uint8_t from) {
    if (type == dblayer::ftDate || type == dblayer::ftPeriod) {
      // Dates and periods come as 16-bit integers, times as 32-bit ones.
      const int64_t v = static_cast<int64_t>(dblayer::Ext(value, from));
      // Keeps the low 16 bits: 65537 becomes 1.
      const uint16_t day = static_cast<uint16_t>(v);
      std::memcpy(out.data(), &day, 2);
    } else if (type == dblayer::ftTime) {
      const int32_t t = static_cast<int32_t>(dblayer::Ext(value, from));
      std::memcpy(out.data(), &t, 4);
    } else if (type == dblayer::ftBoolean) {
      out[0] = dblayer::Ext(value, from) != 0 ? 1 : 0;
    } else if (!IsNumberType(type) || !dblayer::NumericConvert(value, from, out.data(), type)) {
      RaiseTrans(kBadType);
    }
  };
  auto text = [&](const std::string& s) {
    if (!IsTextType(type) && type != dblayer::ftChar) RaiseTrans(kBadType);
    if (type == dblayer::ftChar) {
      // A character limit takes the first byte of the text, and an empty text gives 0.
      out[0] = s.empty() ? 0 : static_cast<uint8_t>(s[0]);
      return;
    }
    // StrConvert is given a length-prefixed string, whose length byte limits it to 255: "abc"
    // becomes 3, 'a', 'b', 'c', and a text of 300 bytes is cut to 255.
    std::string shortstr(1, static_cast<char>(std::min<size_t>(s.size(), 255)));
    shortstr += s.substr(0, 255);
    // Grown before the conversion, so that the whole text and a terminator have room; it is never
    // shrunk below the first size.
    out.resize(std::max<size_t>(out.size(), s.size() + 2), 0);
    if (!dblayer::StrConvert(shortstr.data(), dblayer::ftString, out.data(),
                             static_cast<int32_t>(length), type))
      RaiseTrans(kBadType);
  };
  switch (given.Tag) {
    case kArgInteger: number(&given.Int, dblayer::ftLongInt); break;
    case kArgBoolean: {
      // Reduced to exactly 0 or 1, since the tag's integer may hold another nonzero value.
      const uint8_t b = given.Int != 0 ? 1 : 0;
      number(&b, dblayer::ftByte);
      break;
    }
    case kArgExtended: number(&given.Real, 18); break;
    case kArgString: text(given.Text); break;
    case kArgPointer:
      // A raw pointer is not converted: the caller must supply `length` readable bytes already in
      // the limit's type.
      if (given.Ptr == nullptr) RaiseTrans(kBadType);
      std::memcpy(out.data(), given.Ptr, length);
      break;
    case kArgVariant: {
      // The variant's content is tried type by type and sent down the same number or text path as
      // a plain argument. Content of none of these types raises.
      const core::Variant& v = given.Var;
      if (const int32_t* i = v.AsInteger()) {
        number(i, dblayer::ftLongInt);
      } else if (const int64_t* l = v.AsInt64()) {
        number(l, 16);
      } else if (const double* d = v.AsDouble()) {
        number(d, 17);
      } else if (const bool* b = v.AsBool()) {
        const uint8_t byte = *b ? 1 : 0;
        number(&byte, dblayer::ftByte);
      } else if (const std::string* s = v.AsString()) {
        text(*s);
      } else {
        RaiseTrans(kBadType);
      }
      break;
    }
    default: RaiseTrans(kBadType);
  }
  return out;
}

// A new parameter record holding the fields of both, with their values.
dblayer::tMemRecord* MergedParams(dblayer::tIARecord* a, dblayer::tIARecord* b) {
  // At least one of the two records must exist, since the names of the new one come from `a` or,
  // without it, from `b`.
  const int na = a != nullptr ? a->FieldNum() : 0;
  const int nb = b != nullptr ? b->FieldNum() : 0;
  core::Owned<dblayer::tMemRecord> merged(new dblayer::tMemRecord(
      na + nb, a != nullptr ? a->DataFName() : b->DataFName(), a != nullptr ? a->DataName() : b->DataName()));
  // Fields are defined first, then the storage is allocated, and values go in last, as they need
  // both the layout and the memory.
  for (int n = 1; n <= na; ++n) merged->CopyFieldDef(*a, n);
  for (int n = 1; n <= nb; ++n) merged->CopyFieldDef(*b, n);
  merged->AllocateRecord();
  std::vector<uint8_t> value;
  auto copy = [&](dblayer::tIARecord* from, int n, int to) {
    // The buffer is cleared for each field and has at least 10 bytes; a field of 20 gets 22.
    value.assign(std::max<size_t>(from->FieldLen(n), 8) + 2, 0);
    from->GetField(n, value.data());
    merged->SetField(to, value.data());
  };
  for (int n = 1; n <= na; ++n) copy(a, n, n);
  // The second record's fields follow the first's: with two fields in `a`, field 1 of `b` becomes
  // field 3.
  for (int n = 1; n <= nb; ++n) copy(b, n, na + n);
  return merged.release();
}

// Moves the children of `from` into `into`, in their order, at the end.
void MoveChildren(tLogicReq* from, tLogicReq* into) {
  while (!from->Children().empty()) into->InsertBefore(from->Children().front(), nullptr);
}

}  // namespace

// The caller owns the root returned. Setup runs while core::Owned still holds it, so a failure
// there frees it.
tRootReq* NewRootReq(dblayer::TSubSchema* table, int code) {
  core::Owned<tRootReq> root(new tRootReq(table, OperationOf(code)));
  root->SetNegation(NegationOf(code));
  root->Setup();
  return root.release();
}

tLogicReq* NewLogicReq(tLogicReq* owner, dblayer::PTransInfo path, int code) {
  core::Owned<tLogicReq> node(new tLogicReq(OperationOf(code), NegationOf(code)));
  node->SetUpTransfer(std::move(path));
  // With an owner the node belongs to the tree and the returned pointer is just a reference to it;
  // without one the caller owns it. The release comes after Insert, so a failed insertion still
  // frees the node.
  if (owner != nullptr) owner->Insert(node.get());
  return node.release();
}

tLimitReq* nNewRequestTrans(tRootReq* root, int operation, dblayer::PTransInfo path,
                            const std::vector<tReqValue>& values, std::string_view field,
                            std::string_view table_name) {
  const std::string tname(table_name);
  // The table is looked up in the database of the root's own table; without a root or its table
  // the lookup gets a null database.
  dblayer::tASubd* db =
      root != nullptr && root->GetTable() != nullptr ? dblayer::GetOwnDataBase(root->GetTable()) : nullptr;
  dblayer::TSubSchema* table = dblayer::GetTableDescr(db, tname);
  if (table == nullptr)
    core::RaiseLogged(core::Format("Не найден описатель таблицы \"%s\".", tname.c_str()));
  // An empty field name leaves number 0, a condition without a field, whose type and spec are then
  // taken as 0.
  int number = 0;
  if (!field.empty()) {
    number = FieldNumEx(table, field);
    if (number < 1)
      core::RaiseLogged(core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".",
                                     std::string(field).c_str(), tname.c_str()));
  }
  const bool first = NeedsFirstValue(operation);
  const bool second = HasSecondValue(operation);
  // The count of values is checked before `make` indexes them. An operation with a second bound
  // reads values[1] for it.
  if (first && values.empty()) RaiseTrans("не указана нижняя граница");
  if (second && values.size() < 2) RaiseTrans("не указана верхняя граница");
  const uint8_t field_type = number > 0 ? dblayer::FieldType(table, number) & 0x7F : 0;
  const uint32_t field_spec = number > 0 ? dblayer::FieldSpec(table, number) : 0;
  // Builds one bound: the operation and the field decide its type and spec, and the value is then
  // converted to that form.
  auto make = [&](const tReqValue& value, bool is_first) -> tLimit* {
    const uint8_t type = LimitType(operation, field_type, is_first);
    uint32_t spec = LimitSpec(operation, type, field_spec, is_first);
    // A fallback when the operation prescribes no spec. Matching takes 255, a text or code bound
    // of the field's own type takes the field's spec, other text takes 255, and the remaining
    // types take 0.
    if (spec == kNoSpec) {
      if (operation == kOpMatchCase || operation == kOpMatchNoCase)
        spec = 255;
      else if ((IsTextType(type) || type == dblayer::ftCode) && type == field_type)
        spec = field_spec;
      else if (IsTextType(type))
        spec = 255;
      else
        spec = 0;
    }
    // The size is in the low 16 bits of the spec; addReqRec shows the upper half carrying the
    // decimals.
    const uint32_t length = dblayer::fSizeOf(type, spec & 0xFFFF);
    const std::vector<uint8_t> bytes = ValueBytes(value, type, length);
    return new tLimit(is_first ? 0 : kLfSecond, bytes.data(), spec, type);
  };
  // Held by owners, so that a bad second value, which raises, does not leak the first bound.
  core::Owned<tLimit> low(first ? make(values[0], true) : nullptr);
  core::Owned<tLimit> high(second ? make(values[1], false) : nullptr);
  core::Owned<tLimitReq> condition(new tLimitReq(static_cast<uint8_t>(operation), number,
                                                 low.release(), high.release()));
  // The path is attached before the condition joins the tree, so Insert sees it complete.
  condition->SetUpTransfer(std::move(path));
  if (root != nullptr) root->Insert(condition.get());
  return condition.release();
}

tLimitReq* nNewRequest(tRootReq* root, int operation, std::string_view table,
                       const std::vector<tReqValue>& values, std::string_view field) {
  return nNewRequestTrans(root, operation, nullptr, values, field, table);
}

int ExecRequest(tRequest* request, core::TObject* target) {
  // The result is 0 for a null request alone. Otherwise it is 1, even when the target is neither a
  // set nor a table and nothing was done.
  if (request == nullptr) return 0;
  auto* root = dynamic_cast<tRootReq*>(request);
  if (root == nullptr)
    core::RaiseLogged(core::Format(
        "ExecRequest: Некорректный тип запроса - \"%s\". Запрос должен быть корневым.",
        request->ClassName()));
  if (auto* set = dynamic_cast<dblayer::tSAB*>(target)) {
    // The request runs on a copy, and the target set is then intersected with what is left. If
    // Apply reports false or leaves no set, the target keeps its contents.
    SetPtr work(dblayer::CopyRelTable(set));
    if (root->Apply(work) && work != nullptr) set->LogicOper(kOpAnd, work.get());
    return 1;
  }
  if (auto* table = dynamic_cast<dblayer::TAZnTable*>(target)) {
    // A table is turned into a set of its records, the request narrows the set, and the table is
    // filtered by the outcome.
    SetPtr work(dblayer::DBTableToRel(table));
    if (root->Apply(work) && work != nullptr) dblayer::FilterTable(work.get(), table);
  }
  return 1;
}

tRootReq* CopyReq(tRootReq* root) {
  if (root == nullptr) return nullptr;
  // The stored form carries the whole tree by names, the special requests' data included.
  core::Owned<core::tStream> s(new core::tRamStream(1, 4096));
  s->Put(root);
  // The stream stands at its end after Put and must be rewound before the tree can be read back.
  s->Seek(0);
  core::Owned<core::tSObject> object(s->Get());
  // The object is released once it has proved to be a root; anything else is freed on the way out
  // and null returned.
  auto* copy = dynamic_cast<tRootReq*>(object.get());
  if (copy == nullptr) return nullptr;
  object.release();
  // The table, global parameters, linker and flags are taken from the source, so the copy refers
  // to the same table and linker. Setup follows, when these are in place.
  copy->SetTable(root->GetTable());
  copy->SetGParam(root->GParam());
  copy->SetLinker(root->Linker());
  copy->SetFlags(root->Flags());
  copy->Setup();
  return copy;
}

void AttachRequest(tRootReq* source, tRootReq*& destination, int code) {
  if (source == nullptr) core::RaiseLogged("Ошибка вставки запроса: некорректный запрос");
  // An empty destination takes the source itself, not a copy, and the code plays no part.
  if (destination == nullptr) {
    destination = source;
    return;
  }
  // Parameters of one name in both cannot be told apart.
  dblayer::tIARecord* own = destination->ParamRec();
  dblayer::tIARecord* added = source->ParamRec();
  if (own != nullptr && added != nullptr) {
    // Checked before anything is built, so a clash leaves both requests as they were. Names are
    // compared with NameCompare, not byte by byte.
    for (int a = 1; a <= added->FieldNum(); ++a)
      for (int b = 1; b <= own->FieldNum(); ++b)
        if (dblayer::NameCompare(added->FieldName(a), own->FieldName(b)) == 0)
          core::RaiseLogged(core::Format(
              "Не удалось объединить запросы. Запросы содержат параметры с одинаковыми именами - \"%s\".",
              added->FieldName(a).c_str()));
  }
  // The merge is carried out on copies; if any step raises, the originals are still intact and
  // owned by the caller.
  core::Owned<tRootReq> merged(CopyReq(destination));
  core::Owned<tRootReq> from(CopyReq(source));
  if (merged == nullptr || from == nullptr) core::RaiseLogged("Ошибка вставки запроса: некорректный запрос");
  const uint8_t operation = OperationOf(code);
  const bool negation = NegationOf(code);
  // A root whose operation or negation differs from the wanted one is first wrapped, so its
  // meaning survives as one child. Joining "a AND b" with "c OR d" by code 1 puts a AND b into a
  // nested node, and the result is (a AND b) OR c OR d.
  if (merged->Operation() != operation || merged->Negation() != negation) {
    auto* body = new tLogicReq(merged->Operation(), merged->Negation());
    MoveChildren(merged.get(), body);
    merged->Insert(body);
  }
  if (from->Operation() == operation && from->Negation() == negation) {
    // The same operation and negation need no nesting: the children are appended directly to the
    // merged root.
    MoveChildren(from.get(), merged.get());
  } else {
    auto* body = new tLogicReq(from->Operation(), from->Negation());
    MoveChildren(from.get(), body);
    merged->InsertBefore(body, nullptr);
  }
  // Set after the wrapping, because the nested node had to take over the former operation and
  // negation.
  merged->SetOperation(operation);
  merged->SetNegation(negation);
  // The combined record is complete before SetParamRec is called, since it is read from the record
  // being replaced. A source without parameters leaves the copy's record alone.
  if (added != nullptr) merged->SetParamRec(MergedParams(merged->ParamRec(), from->ParamRec()));
  merged->Setup();
  // The merge stands: the destination slot takes it, both former roots go.
  tRootReq* old = destination;
  destination = merged.release();
  // From here the former destination and `source` are gone: the caller must not use or free its
  // source pointer again.
  core::DisposeObject(old);
  core::DisposeObject(source);
}

bool CanChangeReqParam(tRequest* tree, std::string_view name, std::string_view new_name,
                       uint8_t new_type, uint16_t mode) {
  if (tree == nullptr) return true;
  // One event serves the whole walk: it carries the change to special requests and collects the
  // refusal and the user's consent.
  tEvent_CanChangeParam e;
  e.Name = std::string(name);
  e.NewName = std::string(new_name);
  e.NewType = new_type;
  e.Mode = mode;
  // A limit that uses the parameter: renamed, or replaced by a constant of its value now.
  auto react = [&](tLimit* limit, uint8_t suitable, tLimit*& replacement) -> bool {
    replacement = nullptr;
    auto* param = dynamic_cast<taParamLimit*>(limit);
    // Anything that is not a parameter limit of this name passes untouched, a null sublimit
    // included.
    if (param == nullptr || dblayer::NameCompare(param->Name(), name) != 0) return true;
    // In this mode the function is a plain question: the first use found sets Result to 0 and ends
    // the search, so false means "used". ReqLimitToRootReq relies on it.
    if (mode == kParamUsed) {
      e.Result = 0;
      return false;
    }
    // A new definition that still fits the place just renames the reference, without asking.
    if (mode == kParamChange && new_type == suitable) {
      param->SetName(new_name);
      return true;
    }
    if (!ConfirmParamChange(e, " параметр используется в запросе, продолжить?")) return false;
    // Stands in for a parameter that has no value address, so the constant is then all zero bytes.
    const uint8_t zero[16] = {};
    const void* value = param->GetValueAddr();
    // Of the old flags the constant keeps kLfSecond, which marks it as the upper bound.
    replacement = new tLimit(param->Flags() & kLfSecond, value != nullptr ? value : zero,
                             param->Spec(), param->Type());
    return true;
  };
  tree->ForEachLimit([&](tLimit*& slot, tRequest* node) -> bool {
    if (auto* user = dynamic_cast<tUserReq*>(node); user != nullptr && slot == nullptr) {
      // A special request has no slot to examine, so it judges the change itself and answers
      // through e.Result.
      core::SendEvent(user, kEvUserReqCanChange, &e);
      return e.Result != 0;
    }
    if (slot == nullptr) return true;
    tLimit* replacement = nullptr;
    if (auto* rel = dynamic_cast<tRelLimit*>(slot)) {
      // The base is a date, the offset a 16-bit number.
      for (int index = 0; index < 2; ++index) {
        if (!react(rel->GetSubLimit(index), index == 0 ? dblayer::ftDate : dblayer::ftInteger,
                   replacement))
          return false;
        if (replacement != nullptr) rel->SetSublimit(index, replacement);
      }
      return true;
    }
    // For a plain parameter limit the required type is the one it has now, so a changed type leads
    // to a constant rather than a rename.
    if (!react(slot, slot->Type(), replacement)) return false;
    if (replacement != nullptr) {
      // Disposed after react has built the constant, because the constant is made from the old
      // limit's value, flags and type.
      core::DisposeObject(slot);
      slot = replacement;
    }
    return true;
  });
  return e.Result != 0;
}

namespace {

// Calls `give` with the record's field and the value of every condition that defines one.
template <class F>
void ForEachDefault(dblayer::tIARecord* record, tRequest* request, F give) {
  auto* node = dynamic_cast<tLogicReq*>(request);
  // Conditions directly under a plain AND must all hold, so an equality there fixes the field's
  // value. Under OR or a negation it would not, and nothing is reported.
  if (record == nullptr || node == nullptr || node->Operation() != kOpAnd || node->Negation()) return;
  dblayer::TSubSchema* table = node->GetTable();
  for (tRequest* child : node->Children()) {
    auto* condition = dynamic_cast<tLimitReq*>(child);
    // A path leads to another table, so such a condition says nothing about this record's own
    // field.
    if (condition == nullptr || condition->Operation() != kOpEqual || condition->Path() != nullptr)
      continue;
    tLimit* value = condition->First();
    if (value == nullptr) continue;
    // Of the links, just those to a field count, and those flagged as having no linked record are
    // passed over.
    if (auto* link = dynamic_cast<tLinkLimit*>(value);
        link != nullptr && (link->LinkKind() != kLinkField || (link->Flags() & kLfNoLinkRecord) != 0))
      continue;
    // The condition's number belongs to the table, so it is turned into a name and looked up
    // again: the record may number its fields differently or lack this one.
    const int field = record->FieldFromName(FieldNameEx(table, condition->Field()));
    if (field < 1) continue;
    const void* bytes = value->GetValueAddr();
    if (bytes != nullptr) give(field, bytes, value);
  }
}

}  // namespace

// The first half of a pair: fields fixed by the request get a mark, which SetDefaultFields later
// requires. The result tells whether any field was marked.
bool MarkDefaultFields(dblayer::tIARecord* record, tRequest* request) {
  bool marked = false;
  ForEachDefault(record, request, [&](int field, const void*, tLimit*) {
    record->SetSpecific(field, record->FieldSpecific(field) | kFieldDefaultFromRequest);
    marked = true;
  });
  return marked;
}

void SetDefaultFields(dblayer::tIARecord* record, tRequest* request) {
  ForEachDefault(record, request, [&](int field, const void* bytes, tLimit* value) {
    // A field whose mark is absent keeps its value, even when the request fixes one.
    if ((record->FieldSpecific(field) & kFieldDefaultFromRequest) == 0) return;
    // Sized for the longer of the field and the value and zero-filled, so SetField does not read
    // past a shorter value: 4 bytes for a field of 20 get a buffer of 22.
    std::vector<uint8_t> buffer(std::max<size_t>(record->FieldLen(field), value->ValueSize()) + 2, 0);
    std::memcpy(buffer.data(), bytes, value->ValueSize());
    record->SetField(field, buffer.data());
  });
}

// The code is read as for NewRootReq. The caller owns the result, which has no condition yet.
tReqLimit* NewReqLimit(dblayer::TSubSchema* own_table, dblayer::PTransInfo path, int code) {
  core::Owned<tReqLimit> sub(new tReqLimit(OperationOf(code), NegationOf(code)));
  sub->SetOwnTable(own_table);
  sub->SetUpTransfer(std::move(path));
  return sub.release();
}

tLimitReq* NewRequest(tLogicReq* owner, int operation, dblayer::PTransInfo path, tLimit* second,
                      tLimit* first, int field) {
  // Both limits are taken over at once, so the caller must not free them even if this raises. The
  // second limit comes before the first in the parameter list.
  core::Owned<tLimit> low(first), high(second);
  // The path's last step names the field the condition tests, and SetReqProperty reads the number
  // back from there when a path is replaced.
  if (path != nullptr && !path->steps.empty()) path->steps.back().outgoing = static_cast<int16_t>(field);
  core::Owned<tLimitReq> condition(
      new tLimitReq(static_cast<uint8_t>(operation), field, low.release(), high.release()));
  condition->SetUpTransfer(std::move(path));
  if (owner != nullptr) owner->Insert(condition.get());
  return condition.release();
}

// Joins first_table to second_table by a pair of fields and, if given, continues with `then`. An
// unknown table gives null rather than raising.
dblayer::PTransInfo CreateTransInfo(std::string_view first_table, std::string_view first_field,
                                    std::string_view second_table, dblayer::PTransInfo then,
                                    std::string_view second_field) {
  dblayer::TSubSchema* a = dblayer::GetTableDescr(nullptr, std::string(first_table));
  dblayer::TSubSchema* b = dblayer::GetTableDescr(nullptr, std::string(second_table));
  if (a == nullptr || b == nullptr) return nullptr;
  // The continuation must begin at the table this step ends in, otherwise the two cannot be
  // joined.
  if (then != nullptr && (then->steps.empty() || then->steps.front().table != b)) return nullptr;
  dblayer::PTransInfo step = dblayer::NewTransInfo(2);
  step->steps[0].table = a;
  step->steps[0].outgoing = static_cast<int16_t>(FieldNumEx(a, first_field));
  step->steps[1].table = b;
  step->steps[1].incoming = static_cast<int16_t>(FieldNumEx(b, second_field));
  if (then == nullptr) return step;
  // A step from A to B followed by a path from B to C gives one path A, B, C. The joined path is
  // returned, and both pieces are freed with their holders.
  return dblayer::ConcatTransInfo(step.get(), then.get());
}

void InsertReq(tLogicReq* owner, tRequest* request) {
  if (owner != nullptr && request != nullptr) owner->Insert(request);
}

// A null `before` puts the request at the end. Null owners and requests are ignored.
void InsertReqBefore(tLogicReq* owner, tRequest* request, tRequest* before) {
  if (owner != nullptr && request != nullptr) owner->InsertBefore(request, before);
}

void DeleteReq(tLogicReq* owner, tRequest* request) {
  if (owner != nullptr && request != nullptr) owner->Delete(request);
}

// Adds an equality between a table field and the record's current value of the field with the same
// name.
void addReqRec(tRootReq* root, dblayer::PTransInfo path, dblayer::tIARecord* record,
               std::string_view field) {
  if (root == nullptr || record == nullptr) return;
  // Names longer than ten characters are cut for both lookups, so CUSTOMERNAME is sought as
  // CUSTOMERNA.
  const std::string name(field.substr(0, kNameChars));
  const int n = record->FieldFromName(name);
  // The field belongs to the table the path ends in, or to the root's table without a path. It is
  // found before the path is moved away below.
  dblayer::TSubSchema* table =
      path != nullptr && !path->steps.empty() ? path->steps.back().table : root->GetTable();
  const int number = table != nullptr ? FieldNumEx(table, name) : -1;
  // The field must exist both in the record, which supplies the value, and in the table, which
  // supplies the condition's number.
  if (n < 1 || number < 1)
    core::RaiseLogged(core::Format(
        "Не могу создать запрос!\r[подсхема: %s; поле: %s]\rОбратитесь к администратору.",
        record->DataFName().c_str(), name.c_str()));
  const uint8_t type = record->FieldType(n) & 0x7F;
  // The length goes in the low 16 bits and the decimals above them: length 8 with 2 decimals gives
  // 131072 + 8 = 131080.
  const uint32_t spec = record->FieldLen(n) | (uint32_t{record->GetFieldDecimals(n)} << 16);
  NewRequest(root, kOpEqual, std::move(path), nullptr,
             new tLimit(0, record->GetFieldAddr(n), spec, type), number);
}

tLimit* NewVLimit(uint16_t flags, uint8_t type, uint32_t spec, const void* value) {
  return new tLimit(flags, value, spec, type);
}

tLimit* NewPLimit(uint16_t flags, std::string_view name) { return new tParamLimit(flags, name); }

tLimit* NewGPLimit(uint16_t flags, std::string_view name) { return new tGParamLimit(flags, name); }

// The sign is split off: an offset of -3 becomes an amount of 3 with the minus flag. No base is
// set, which GetLimProperty reports as BaseKind 0. ReCalc gives the limit its value before it is
// handed out.
tLimit* NewRLimit(uint16_t flags, bool start, int anchor, int16_t offset, int unit) {
  const int16_t magnitude = static_cast<int16_t>(offset < 0 ? -offset : offset);
  auto* amount = new tLimit(0, &magnitude, 2, dblayer::ftInteger);
  auto* limit = new tRelLimit(flags, amount, offset < 0, unit, anchor, start, dblayer::ftDate);
  limit->ReCalc();
  return limit;
}

std::string DrawReq(tRequest* request) {
  std::string text;
  if (request != nullptr) request->GetStrRepresentation(text);
  // Tildes are stripped from the text before it is returned.
  std::erase(text, '~');
  return text;
}

// Other kinds of node, and null, are left alone.
void GetReadyForEdit(tRequest* request) {
  if (auto* logic = dynamic_cast<tLogicReq*>(request)) logic->Enumerate();
}

void SetReqRPL(tRequest* request, uint8_t level) {
  // The level fills the upper byte of the flags and the lower byte stays: level 2 turns 0x0105
  // into 0x0205.
  if (request != nullptr)
    request->SetFlags(static_cast<uint16_t>((request->Flags() & 0x00FF) | (uint16_t{level} << 8)));
}

void ReSetRequest(tRequest* request) {
  if (request != nullptr) request->Setup();
}

void FreeReqHandle(tRequest*& request) {
  core::DisposeObject(request);
  // Cleared so the caller is not left holding a pointer to a disposed tree.
  request = nullptr;
}

tRootReq* ReqLimitToRootReq(tRequest* request) {
  if (request == nullptr) core::RaiseLogged("ReqLimitToRootReq: Запрос не задан.");
  auto* sub = dynamic_cast<tReqLimit*>(request);
  if (sub == nullptr)
    core::RaiseLogged(core::Format(
        "ReqLimitToRootReq: Некорректный тип запроса - \"%s\". Ожидается \"%s\".",
        request->ClassName(), tReqLimit::StaticClass()->name));
  // The children are lent to a root of the same table for the copy and come back.
  core::Owned<tRootReq> lender(new tRootReq(sub->GetTable(), sub->Operation()));
  lender->SetNegation(sub->Negation());
  // A separate list of the pointers, because each move takes a child out of the node being read.
  std::vector<tRequest*> children(sub->Children());
  for (tRequest* child : children) lender->InsertBefore(child, nullptr);
  core::Owned<tRootReq> copy;
  try {
    copy.reset(CopyReq(lender.get()));
  } catch (...) {
    // The children must be back before the lender is destroyed during unwinding, otherwise it
    // would take them with it.
    for (tRequest* child : children) sub->InsertBefore(child, nullptr);
    throw;
  }
  // The same return on the normal path, in the saved order.
  for (tRequest* child : children) sub->InsertBefore(child, nullptr);
  if (copy == nullptr) core::RaiseLogged("ReqLimitToRootReq: Запрос не задан.");
  tRootReq* from = sub->GetRoot();
  dblayer::tIARecord* params = from != nullptr ? from->ParamRec() : nullptr;
  // The subrequest draws on its root's parameters, so the new root gets a record of its own with
  // those it uses.
  if (params != nullptr) {
    std::vector<int> used;
    // kParamUsed makes this call a question that changes nothing, and false means the copy refers
    // to the parameter.
    for (int n = 1; n <= params->FieldNum(); ++n)
      if (!CanChangeReqParam(copy.get(), params->FieldName(n), {}, 0, kParamUsed)) used.push_back(n);
    if (!used.empty()) {
      core::Owned<dblayer::tMemRecord> own(
          new dblayer::tMemRecord(static_cast<int>(used.size()), params->DataFName(), params->DataName()));
      // The fields are renumbered from 1 in their old order: used parameters 2 and 5 become 1 and
      // 2, hence i + 1 as the target.
      for (int n : used) own->CopyFieldDef(*params, n);
      own->AllocateRecord();
      std::vector<uint8_t> value;
      for (size_t i = 0; i < used.size(); ++i) {
        value.assign(std::max<size_t>(params->FieldLen(used[i]), 8) + 2, 0);
        params->GetField(used[i], value.data());
        own->SetField(static_cast<int>(i + 1), value.data());
      }
      copy->SetParamRec(own.release());
    }
  }
  // Repeated because CopyReq ran its Setup before the parameter record was there.
  copy->Setup();
  return copy.release();
}

tReqLimit* RootReqToReqLimit(tRequest* request, tLimitReq* condition) {
  auto* root = dynamic_cast<tRootReq*>(request);
  if (root == nullptr) core::RaiseLogged("RootReqToReqLimit: Запрос не задан.");
  // The inverse of OperationOf and NegationOf: a negated OR gives 2 + 1 = 3.
  const int code = (root->Negation() ? 2 : 0) + (root->Operation() == kOpOr ? 1 : 0);
  core::Owned<tReqLimit> sub(NewReqLimit(nullptr, dblayer::CopyTransInfo(root->Path()), code));
  // The subrequest needs a table of its own when there is no condition or the condition's table is
  // a different one.
  if (condition == nullptr || condition->GetTable() != root->GetTable()) sub->SetOwnTable(root->GetTable());
  sub->SetCondition(condition);
  // The children are taken from a copy, so the root passed in stays whole and still belongs to the
  // caller.
  core::Owned<tRootReq> copy(CopyReq(root));
  if (copy != nullptr) MoveChildren(copy.get(), sub.get());
  return sub.release();
}

void GetReqProperty(tRequest* request, tReqProperty& p) {
  // Everything is reset first, so members that do not apply to this kind of node keep their
  // defaults. Pointers filled in below are the node's own, not copies; SetReqProperty tells a
  // changed member by comparing them.
  p = tReqProperty{};
  if (request == nullptr) return;
  p.Flags = request->Flags();
  p.Root = request->GetRoot();
  auto* sub = dynamic_cast<tReqLimit*>(request);
  // A subrequest hangs on a condition rather than in a list of children, so that condition is
  // reported as its owner.
  p.Owner = sub != nullptr ? static_cast<tRequest*>(sub->Condition()) : request->Owner();
  if (tLogicReq* owner = request->Owner()) {
    const auto& children = owner->Children();
    const auto at = std::find(children.begin(), children.end(), request);
    // The first child has no Previous and the last no Next, so these stay at their defaults.
    if (at != children.end() && at + 1 != children.end()) p.Next = *(at + 1);
    if (at != children.end() && at != children.begin()) p.Previous = *(at - 1);
  }
  if (p.Root != nullptr) {
    p.ParamRec = p.Root->ParamRec();
    p.GParam = p.Root->GParam();
    p.Linker = p.Root->Linker();
  }
  p.Table = request->GetTable();
  p.Path = request->Path();
  auto code = [](const tLogicReq* node) {
    return static_cast<uint8_t>((node->Negation() ? 2 : 0) + (node->Operation() == kOpOr ? 1 : 0));
  };
  if (auto* logic = dynamic_cast<tLogicReq*>(request)) {
    p.LogicCode = code(logic);
    if (!logic->Children().empty()) p.FieldNode = logic->Children().front();
  } else if (request->Owner() != nullptr) {
    // A node that is not logical reports the code of the node it sits in.
    p.LogicCode = code(request->Owner());
  }
  if (auto* sup = dynamic_cast<tSupLogicReq*>(request)) p.RSList = sup->RSList();
  if (dynamic_cast<tUserReq*>(request) != nullptr) p.FieldNode = request;
  if (auto* condition = dynamic_cast<tLimitReq*>(request)) {
    p.Field = condition->Field();
    // Without a table or with a field number below 1 the type and spec keep their defaults.
    if (p.Table != nullptr && p.Field > 0) {
      // Fields that IsTBDField recognises are presented as text of length 255, whatever their
      // stored type.
      const bool text = IsTBDField(p.Table, p.Field);
      p.FieldType = text ? dblayer::ftAsciz : dblayer::FieldType(p.Table, p.Field) & 0x7F;
      p.FieldSpec = text ? 255 : dblayer::FieldSpec(p.Table, p.Field);
    }
    p.FieldList = condition->FieldList();
    p.GroupField = static_cast<int16_t>(condition->GroupField());
    p.GroupFunction = condition->GroupFunction();
    p.Operation = condition->Operation();
    p.First = condition->First();
    p.Second = condition->Second();
    p.Sub = condition->SubRequest();
  }
}

// Expects a struct filled by GetReqProperty and then altered. Members are handled by node kind,
// and Setup runs at the end, once the node is consistent again.
void SetReqProperty(tRequest* request, tReqProperty& p) {
  if (request == nullptr) return;
  // Just the upper byte, the one SetReqRPL writes, is taken from the struct; the lower flags
  // cannot be changed this way.
  request->SetFlags(static_cast<uint16_t>((request->Flags() & 0x00FF) | (p.Flags & 0xFF00)));
  auto take_path = [&]() -> bool {
    // The same pointer means the path was not changed. Wrapping it in a second owner would then
    // free it twice.
    if (p.Path == request->Path()) return false;
    request->SetUpTransfer(dblayer::PTransInfo(p.Path));
    return true;
  };
  if (auto* sub = dynamic_cast<tReqLimit*>(request)) {
    // The struct's Owner is the condition here, mirroring GetReqProperty. This block does not end
    // the work: a subrequest is also a logic node and goes through the next one.
    sub->SetCondition(dynamic_cast<tLimitReq*>(p.Owner));
    if (p.RSList != sub->RSList()) sub->SetRSList(p.RSList);
  }
  if (auto* logic = dynamic_cast<tLogicReq*>(request)) {
    logic->SetOperation(OperationOf(p.LogicCode));
    logic->SetNegation(NegationOf(p.LogicCode));
    take_path();
  } else if (dynamic_cast<tUserReq*>(request) != nullptr) {
    take_path();
  } else if (auto* condition = dynamic_cast<tLimitReq*>(request)) {
    // Limits are compared by address, so one already held by the condition is not handed to it
    // again.
    if (p.First != condition->First()) condition->SetFirst(p.First);
    if (p.Second != condition->Second()) condition->SetSecond(p.Second);
    // Whatever limit ends up second must carry the flag, even if it was made as a first one.
    if (condition->Second() != nullptr)
      condition->Second()->SetFlags(condition->Second()->Flags() | kLfSecond);
    if (p.Sub != condition->SubRequest()) {
      condition->SetSubRequest(p.Sub);
      // The link has to run both ways, since a subrequest reaches its condition through this
      // pointer.
      if (p.Sub != nullptr) p.Sub->SetCondition(condition);
    }
    condition->SetOperation(p.Operation);
    // A new path decides the field anew: it is the outgoing field of the last step, or -1 when
    // there is no path.
    if (take_path()) {
      const dblayer::tTransInfo* path = condition->Path();
      condition->SetField(path != nullptr && !path->steps.empty() ? path->steps.back().outgoing : -1);
    }
    if (p.FieldList != condition->FieldList()) condition->SetFieldList(dblayer::PFieldList(p.FieldList));
    condition->SetGroup(p.GroupField, p.GroupFunction);
  }
  if (auto* root = dynamic_cast<tRootReq*>(request)) {
    root->SetLinker(p.Linker);
    root->SetGParam(p.GParam);
    root->SetParamRec(p.ParamRec);
    root->SetTable(p.Table);
  } else if (request->GetRoot() == nullptr && p.ParamRec != nullptr) {
    // A node outside a tree has no place for parameters.
    core::DisposeObject(p.ParamRec);
    // The record has been disposed of, so the struct must not keep pointing at it.
    p.ParamRec = nullptr;
  }
  request->Setup();
}

void GetLimProperty(tLimit* limit, tLimProperty& p) {
  // Starts from defaults, so a null limit gives an empty description rather than stale values.
  p = tLimProperty{};
  if (limit == nullptr) return;
  p.Kind = limit->Kind();
  p.Flags = limit->Flags();
  p.Size = limit->ValueSize();
  p.Value = limit->GetValueAddr();
  p.Spec = limit->Spec();
  p.Type = limit->Type();
  // For a link the field name set below takes this place.
  if (auto* param = dynamic_cast<taParamLimit*>(limit)) p.Name = param->Name();
  if (auto* link = dynamic_cast<tLinkLimit*>(limit)) {
    p.LinkKind = link->LinkKind();
    p.Link = link->Link();
    p.Name = link->FieldName();
  }
  auto* rel = dynamic_cast<tRelLimit*>(limit);
  // The rest describes relative limits; other kinds are complete by now.
  if (rel == nullptr) return;
  p.Anchor = static_cast<int16_t>(rel->Anchor());
  p.Start = rel->Start() ? 1 : 0;
  p.Unit = static_cast<int16_t>(rel->Unit());
  // Sublimit 0 is the base and 1 the offset. A missing base means today's date, kind 0; a constant
  // is 1, a request parameter 2 and a global parameter 3, the dialog's kRelBase codes.
  tLimit* base = rel->GetSubLimit(0);
  if (base == nullptr) {
    p.BaseKind = 0;
  } else if (auto* named = dynamic_cast<taParamLimit*>(base)) {
    p.BaseKind = base->Kind() == kLimitParam ? 2 : 3;
    p.BaseName = named->Name();
  } else if (base->Kind() == kLimitValue && typeid(*base) == typeid(tLimit)) {
    p.BaseKind = 1;
    // At most two bytes are copied, so a shorter value cannot be overread and a longer one cannot
    // overrun BaseDate.
    if (const void* v = base->GetValueAddr()) std::memcpy(&p.BaseDate, v, std::min<size_t>(2, base->ValueSize()));
  } else {
    core::RaiseLogged(core::Format(
        "Относительная граница запроса: Неверный тип базовой границы: \"%s\".", base->ClassName()));
  }
  tLimit* offset = rel->GetSubLimit(1);
  if (auto* named = dynamic_cast<taParamLimit*>(offset)) {
    p.OffsetKind = offset->Kind();
    // Name holds the offset's parameter, while the base's goes to BaseName, so both can be named
    // at once.
    p.Name = named->Name();
    // The amount lives in the parameter, so Offset carries the direction alone.
    p.Offset = rel->Minus() ? -1 : 1;
  } else if (offset != nullptr) {
    int16_t amount = 0;
    if (const void* v = offset->GetValueAddr()) std::memcpy(&amount, v, std::min<size_t>(2, offset->ValueSize()));
    // The sign and the amount are stored apart and joined here: an amount of 5 with the minus flag
    // gives -5.
    p.Offset = static_cast<int16_t>(rel->Minus() ? -amount : amount);
  }
}

}  // namespace requests

// Limits of sets and links, chains of conditions, walks and links ------------------------------

namespace requests {

namespace {

// The holder of conditions made before their root: its children are the chain, newest first.
class tReqChain : public tLogicReq {
 public:
  tReqChain() : tLogicReq(kOpAnd, false) {}
};

[[noreturn]] void RaiseNoTable(std::string_view name) {
  core::RaiseLogged(core::Format("Не найден описатель таблицы \"%s\".", std::string(name).c_str()));
}

// The chain holding the condition; none for a condition on its own. A condition inserted in a
// tree is no chain's.
tReqChain* ChainOf(tLimitReq* condition) {
  // Null is an answer here, not a failure: it tells the callers to handle the condition singly. An
  // owner other than a chain raises, so a condition in a finished tree cannot be pulled out of it.
  if (condition == nullptr || condition->Owner() == nullptr) return nullptr;
  auto* chain = dynamic_cast<tReqChain*>(condition->Owner());
  if (chain == nullptr) core::RaiseLogged("Ошибка вставки запроса: некорректный запрос");
  return chain;
}

}  // namespace

tLimit* NewVSetLimit(uint16_t flags, dblayer::TSubSchema* table, std::string_view list_field,
                     dblayer::tSAB* set) {
  // The set is taken over at once and is freed if making the limit fails.
  SetPtr owned(set);
  core::Owned<tLimit> limit(new tLimit(flags, nullptr, 0, 0));
  limit->SetSetValue(owned.release(), table, list_field);
  // Written again after the set value, so the flags that stand are those the caller asked for.
  limit->SetFlags(flags);
  return limit.release();
}

tLimit* NewGPSetLimit(uint16_t flags, std::string_view list_field, std::string_view name) {
  core::Owned<tLimit> limit(new tGParamLimit(flags, name));
  // The list field alone is given; the table and the set are null, and the limit is known by the
  // parameter's name.
  limit->SetListValue(nullptr, nullptr, list_field);
  return limit.release();
}

tLimit* NewLFLimit(uint16_t flags, tLinkInfo* link, std::string_view field) {
  return new tLinkLimit(flags, field, link, kLinkField);
}

tLimit* NewLLLimit(uint16_t flags, tLinkInfo* link, std::string_view field) {
  return new tLinkLimit(flags, field, link, kLinkSet);
}

tLimitReq* CreateRequest(dblayer::PTransInfo path, int operation, std::string_view table_name,
                         tLimitReq* previous, tLimit* second, tLimit* first,
                         std::string_view field) {
  // Both limits belong to this call from the start, so an unknown table or field frees them.
  core::Owned<tLimit> low(first), high(second);
  // Raises for a condition already in a tree, before anything new is built.
  tReqChain* chain = ChainOf(previous);
  dblayer::TSubSchema* table = dblayer::GetTableDescr(nullptr, std::string(table_name));
  if (table == nullptr) RaiseNoTable(table_name);
  int number = 0;
  if (!field.empty()) {
    number = FieldNumEx(table, field);
    if (number < 1)
      core::RaiseLogged(core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".",
                                     std::string(field).c_str(), std::string(table_name).c_str()));
  }
  core::Owned<tLimitReq> condition(
      NewRequest(nullptr, operation, std::move(path), high.release(), low.release(), number));
  if (previous != nullptr) {
    // A second condition is the first to need a chain. It goes in before `previous` is appended,
    // so three calls for a, b and c leave the order c, b, a.
    core::Owned<tReqChain> fresh;
    if (chain == nullptr) {
      fresh.reset(new tReqChain());
      chain = fresh.get();
    }
    chain->Insert(condition.get());
    if (fresh != nullptr) {
      fresh->InsertBefore(previous, nullptr);
      // No variable keeps the new chain: it is reached through its conditions' Owner, and
      // CreateRootReq or FreeReqChain disposes of it.
      fresh.release();
    }
  }
  return condition.release();
}

tRootReq* CreateRootReq(std::string_view table_name, int code, tLimitReq* last) {
  tReqChain* chain = ChainOf(last);
  // Looked up before anything is moved, so an unknown table leaves the chain with the caller.
  dblayer::TSubSchema* table = dblayer::GetTableDescr(nullptr, std::string(table_name));
  if (table == nullptr) RaiseNoTable(table_name);
  core::Owned<tRootReq> root(NewRootReq(table, code));
  if (chain != nullptr) {
    // The chain is emptied first and disposed of afterwards, so its conditions are not destroyed
    // with it. They keep the chain's order.
    MoveChildren(chain, root.get());
    core::DisposeObject(chain);
  } else if (last != nullptr) {
    root->Insert(last);
  }
  // A second run, because NewRootReq set the root up while it had no children.
  root->Setup();
  return root.release();
}

void FreeReqChain(tLimitReq*& last) {
  if (last == nullptr) return;
  if (tReqChain* chain = ChainOf(last)) {
    // This frees all the conditions of the chain, so pointers to the earlier ones become invalid
    // too, not just `last`.
    core::DisposeObject(chain);
  } else {
    core::DisposeObject(last);
  }
  last = nullptr;
}

void ForEach(tRequest* node, const std::function<void(tRequest*)>& visit) {
  if (auto* logic = dynamic_cast<tLogicReq*>(node)) logic->ForEach(visit);
}

void ForBranch(tRequest* node, const std::function<void(tRequest*)>& visit) {
  if (auto* logic = dynamic_cast<tLogicReq*>(node)) logic->ForBranch(visit);
}

// Gives the linker to the root, to its record-set list and to those of the nodes and subrequests
// met in the walk. Setup comes after them all.
void SetUpLinks(tRootReq* root, tLinker* linker) {
  if (root == nullptr) return;
  root->SetLinker(linker);
  SetLinksToRSList(linker, root->RSList());
  root->ForBranch([&](tRequest* node) {
    if (auto* sup = dynamic_cast<tSupLogicReq*>(node)) SetLinksToRSList(linker, sup->RSList());
    if (auto* condition = dynamic_cast<tLimitReq*>(node);
        condition != nullptr && condition->SubRequest() != nullptr)
      SetLinksToRSList(linker, condition->SubRequest()->RSList());
  });
  root->Setup();
}

// The counterpart of GetLimProperty: each kind of limit takes just the members that make sense for
// it, and the others are ignored.
void SetLimProperty(tLimit* limit, const tLimProperty& p) {
  if (limit == nullptr) return;
  // A link has no spec or parameter name to set, so its kind, target and field are the whole of
  // it.
  if (auto* link = dynamic_cast<tLinkLimit*>(limit)) {
    link->SetKind(p.LinkKind);
    link->SetLink(p.Link);
    link->SetName(p.Name);
    return;
  }
  if (auto* param = dynamic_cast<taParamLimit*>(limit)) {
    param->SetName(p.Name);
    return;
  }
  auto* rel = dynamic_cast<tRelLimit*>(limit);
  if (rel == nullptr) {
    // An external limit is pointed at the given value; any other constant changes its spec and not
    // its value here.
    if ((limit->Flags() & kLfExternal) != 0)
      limit->SetExternalValue(p.Value);
    else
      limit->SetSpec(p.Spec);
    return;
  }
  // A named limit of the wanted kind is renamed; anything else is replaced.
  auto named = [](tLimit* now, uint8_t kind, const std::string& name) -> tLimit* {
    if (auto* param = dynamic_cast<taParamLimit*>(now); param != nullptr && now->Kind() == kind) {
      param->SetName(name);
      return nullptr;
    }
    if (kind == kLimitParam) return new tParamLimit(0, name);
    return new tGParamLimit(0, name);
  };
  tLimit* base = rel->GetSubLimit(0);
  switch (p.BaseKind) {
    case 1: {
      // The exact type is compared, because parameter limits derive from tLimit too and must not
      // be overwritten as constants.
      const bool constant =
          base != nullptr && typeid(*base) == typeid(tLimit) && base->Type() == dblayer::ftDate;
      if (constant && !base->Buffer().empty()) {
        // An existing date constant is overwritten in place and stays the same object.
        std::memcpy(base->Buffer().data(), &p.BaseDate, std::min<size_t>(2, base->Buffer().size()));
      } else {
        rel->SetSublimit(0, new tLimit(0, &p.BaseDate, 0, dblayer::ftDate));
      }
      break;
    }
    case 2:
    case 3:
      if (tLimit* fresh = named(base, p.BaseKind == 2 ? kLimitParam : kLimitGParam, p.BaseName))
        rel->SetSublimit(0, fresh);
      break;
    default:
      // Kind 0 and unknown kinds mean today's date, which is a relative limit without a base.
      if (base != nullptr) rel->SetSublimit(0, nullptr);
      break;
  }
  // An offset of 0 counts as backwards, as it does in the dialog. For a parameter offset the sign
  // is all that Offset conveys.
  rel->SetShape(p.Start != 0, p.Anchor, p.Unit, p.Offset < 1);
  tLimit* offset = rel->GetSubLimit(1);
  if (p.OffsetKind == kLimitParam || p.OffsetKind == kLimitGParam) {
    if (tLimit* fresh = named(offset, p.OffsetKind, p.Name)) rel->SetSublimit(1, fresh);
  } else {
    // The limit stores the amount without its sign, which SetShape has just received: -5 is
    // written as 5.
    const int16_t magnitude = static_cast<int16_t>(p.Offset < 0 ? -p.Offset : p.Offset);
    // Two bytes must be there before they are overwritten; a limit of another kind, type or size
    // is replaced instead.
    const bool constant = offset != nullptr && typeid(*offset) == typeid(tLimit) &&
                          offset->Type() == dblayer::ftInteger && offset->Buffer().size() >= 2;
    if (constant)
      std::memcpy(offset->Buffer().data(), &magnitude, 2);
    else
      rel->SetSublimit(1, new tLimit(0, &magnitude, 2, dblayer::ftInteger));
  }
  // Last, so the value is worked out from the new base, shape and offset together.
  rel->ReCalc();
}

}  // namespace requests
