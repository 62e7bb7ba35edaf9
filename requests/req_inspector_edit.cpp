// The request editor's element editors: the logic of a list, its link path, the field,
// operation and kind of a condition, the kind and value of each limit, and the fitting of the
// limits to the operation and field a condition has after a change.
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/core.h"
#include "requests/field_pickers.h"
#include "requests/kind_dlg_support.h"
#include "requests/kind_editors.h"
#include "requests/rec_dialogs.h"
#include "requests/rel_limit_dialog.h"
#include "requests/req_api.h"
#include "requests/req_inspector.h"
#include "requests/req_sel_editor.h"
#include "requests/tbd_names.h"
#include "requests/texts.h"

namespace requests {

using cellui::tRect;

namespace {

// Turns an edit of one marked element into a change of the node behind it. EditItem finds the node
// and element under the cursor, lets a short-lived tEditor or a member of the view change the
// node, and then resets the tree and refreshes the view. Changes to a condition's field, operation
// or kind end in CorrectLimits, which drops, keeps or remakes the limits and the sub-request to
// suit the operation. NeededLimit gives the type and length a limit must have, and the correction,
// the menu of limit kinds and the making of new limits all rely on it.
const std::pair<uint32_t, const char*> kInspectorTexts[] = {
    {1024, "Добавить новое условие"},  {1025, "Добавить новый список"},  {1027, "Развернуть список"},
    {1028, "Свернуть список"},         {1029, "Удалить"},                {1030, "Сдвинуть список вправо"},
    {1031, "Сдвинуть список влево"},   {1040, "Добавить новое условие"}, {1041, "Добавить новый список"},
    {1043, "Удалить"},                 {1044, "Сдвинуть условие вправо"}, {1045, "Сдвинуть условие влево"},
    {1220, "принимает разных значений"}, {1221, "не принимает разных значений"}, {1222, "минимально"},
    {1223, "максимально"},             {1280, "поле"},                   {1281, "группа полей"},
    {1282, "свойство"},                {1283, "в группе по"},
};

// First of four consecutive texts. The chosen menu index is the offset from this base, so the
// order 1280 to 1283 must match cases 0 to 3 in CondKind; the four texts from 1220 are tied to
// kChoice in Operation in the same way.
constexpr uint32_t kStrCondKind = 1280;
constexpr uint32_t kStrGroupFunc = 1220;
// These two field flags admit kOpSound and kOpOSK; AllowedOperations and CorrectLimitOp must test
// the same bits, or a menu choice could be undone by the next field change.
constexpr uint32_t kFieldSoundFlag = 0x800000;
constexpr uint32_t kFieldOSKFlag = 0x10000000;
// Serves both as the length given to patterns and as the bound below which ShortField accepts a
// field.
constexpr uint16_t kLongField = 255;
// The largest 32-bit value, used as the default upper repeat count, so that a new range starting
// at 2 has no practical upper end.
constexpr int32_t kRepeatsHigh = 2147483647;
// Type masks hold one bit per type number, as in `1u << type` in EditLinkLimit. The second mask
// lacks bit 5 (0x20) and is used where a group field is involved.
constexpr uint32_t kAllButLists = 0x37FFFE;
constexpr uint32_t kAllButListsAndMemo = 0x37FFDE;

void Error(const std::string& text) { core::MessageBox(text, cellui::mfError | cellui::mfOKButton); }

// Type 22 shares the length rules of ftCode here, but the code operations in AllowedOperations are
// offered for ftCode alone.
bool IsCode(uint8_t type) { return type == dblayer::ftCode || type == 22; }

dblayer::TSubSchema* FieldTable(tLimitReq* c) { return c->GetTable(); }

uint8_t FieldTypeOf(tLimitReq* c) {
  dblayer::TSubSchema* t = FieldTable(c);
  // Conditions over a field list or a property have field -1, so the number is checked against 1
  // to the field count; outside it, or without a table, the answer is 0. The two functions below
  // keep the same guard.
  return t != nullptr && c->Field() >= 1 && c->Field() <= t->GetFieldsNumber() ? dblayer::FieldType(t, c->Field()) : 0;
}
uint32_t FieldSpecOf(tLimitReq* c) {
  dblayer::TSubSchema* t = FieldTable(c);
  return t != nullptr && c->Field() >= 1 && c->Field() <= t->GetFieldsNumber() ? dblayer::FieldSpec(t, c->Field()) : 0;
}
uint32_t FieldFlagOf(tLimitReq* c) {
  dblayer::TSubSchema* t = FieldTable(c);
  return t != nullptr && c->Field() >= 1 && c->Field() <= t->GetFieldsNumber() ? dblayer::FieldFlag(t, c->Field()) : 0;
}

bool LongText(tLimitReq* c) {
  return c->Field() >= 1 && (FieldTypeOf(c) == dblayer::ftMemo || IsTBDField(FieldTable(c), c->Field()));
}

// The request parameters of the type (the parameter record's field names).
std::vector<std::string> ParamsOfType(tRootReq* root, uint8_t type) {
  std::vector<std::string> out;
  // Without a root or a parameter record the loop does not start and the list is empty.
  dblayer::tMemRecord* rec = root != nullptr ? root->ParamRec() : nullptr;
  for (int n = 1; rec != nullptr && n <= rec->FieldNum(); ++n)
    if (rec->FieldType(n) == type) out.push_back(rec->FieldName(n));
  return out;
}

// Operation 5 needs both limits, operation 2 the first alone and operation 23 none. Each operation
// in NeedsSecond is also in NeedsFirst; CorrectLimits overrides both for group conditions.
bool NeedsFirst(int op) { return (op >= 1 && op <= 22) || (op >= 25 && op <= 28) || op == 30; }
bool NeedsSecond(int op) { return op == 1 || op == 5 || op == 8 || op == 11 || op == 25 || op == 26 || op == 28; }

// The type and value length a limit of the condition needs.
void NeededLimit(tLimitReq* c, bool first, uint8_t& type, uint32_t& spec) {
  const int op = c->Operation();
  const uint8_t ftype = FieldTypeOf(c);
  type = LimitType(op, ftype, first);
  spec = LimitSpec(op, type, FieldSpecOf(c), first);
  // A spec that LimitSpec settles is final. Otherwise patterns get 255, and a text or code limit
  // gets the field's own spec when the types agree and 255 when they differ; other types need no
  // length and get 0.
  if (spec != kNoSpec) return;
  if (op == kOpMatchCase || op == kOpMatchNoCase)
    spec = kLongField;
  else if (type == dblayer::ftAsciz || IsCode(type))
    spec = type == ftype ? FieldSpecOf(c) : kLongField;
  else
    spec = 0;
}

tLimit* ValueLimit(uint16_t flags, uint8_t type, uint32_t spec, int32_t number) {
  // The low word of the spec is the length. The 8 spare bytes give room for the 4-byte number even
  // when the type is smaller: a 1-byte type gets a 9-byte buffer. With number 0 the value is all
  // zeros, an empty text or a zero.
  std::vector<uint8_t> zero(size_t(dblayer::fSizeOf(type, spec & 0xFFFF)) + 8, 0);
  std::memcpy(zero.data(), &number, sizeof number);
  return NewVLimit(flags, type, spec, zero.data());
}

// Fits one limit of the condition; the slot's limit is kept, remade or replaced.
void CorrectLimit(tLimitReq* c, bool first, uint16_t flags) {
  tLimit* limit = first ? c->First() : c->Second();
  const uint16_t second_flag = first ? 0 : kLfSecond;
  const int op = c->Operation();
  uint8_t type = 0;
  uint32_t spec = 0;
  NeededLimit(c, first, type, spec);
  const bool group_count = op == kOpRepeats || op == kOpNoRepeats;
  // A limit that is missing or marked kLfNotSetUp goes straight on to be replaced; a set-up limit
  // gets the chance to stay.
  if (limit != nullptr && (limit->Flags() & kLfNotSetUp) == 0) {
    // Parameters, links and relative dates that are set up stay as they are; the type and length
    // tests below are for plain values.
    if (limit->Kind() != kLimitValue) return;
    // A zero low word means that the operation asks for no particular length, so any stored length
    // is accepted.
    const uint32_t want = (spec & 0xFFFF) != 0 ? spec : 0;
    const bool length_fits = want == 0 || (limit->Spec() & 0xFFFF) == (want & 0xFFFF);
    if (limit->Type() == type && length_fits) {
      if (!group_count) return;
      int32_t value = 0;
      if (limit->GetValueAddr() != nullptr) std::memcpy(&value, limit->GetValueAddr(), sizeof value);
      // A repeat count below 2 is not kept even if its type fits: a first limit of 1 becomes 2,
      // and a second limit of 1 becomes kRepeatsHigh.
      if (value >= 2) return;
    }
  }
  const bool list_op = op == kOpInList || op == kOpNotInList;
  tRootReq* root = c->GetRoot();
  if (list_op) {
    // List operations start with the first matching link; when no link fits or kRiLinks is off,
    // the code goes on to an ordinary zero value.
    std::vector<tLinkInfo*> links = inspector::MatchingLinks(root, type, flags);
    if (!links.empty()) {
      tLimit* made = NewLLLimit(second_flag, links.front(), inspector::LinkField(links.front(), type));
      first ? c->SetFirst(made) : c->SetSecond(made);
      return;
    }
  }
  tLimit* made = group_count ? ValueLimit(second_flag, type, spec, first ? 2 : kRepeatsHigh)
                             : ValueLimit(second_flag, type, spec, 0);
  first ? c->SetFirst(made) : c->SetSecond(made);
}

std::vector<std::string> Texts(uint32_t base, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(inspector::Text(base + uint32_t(i)));
  return out;
}

// The first field of the table shorter than 255 characters, from `after` + 1; -1 when none.
int ShortField(dblayer::TSubSchema* table, int after = 0, int except = -1) {
  // For field lengths 300, 20 and 10 the first call gives 2, and a call with `except` 2 gives 3.
  // Passing the last result as `after` continues the search from there.
  for (int f = after + 1; table != nullptr && f <= table->GetFieldsNumber(); ++f)
    if (f != except && dblayer::FieldLength(table, f) < kLongField) return f;
  return -1;
}

// The path of a property condition over the table: to the first other offered table of its
// database holding a field of the same class as one of the table's fields, fields in order.
dblayer::PTransInfo PropertyPath(dblayer::TSubSchema* table) {
  if (table == nullptr) return nullptr;
  struct Search {
    dblayer::TSubSchema* from;
    dblayer::PTransInfo found;
  } search{table, nullptr};
  dblayer::tASubd* db = dblayer::GetOwnDataBase(table);
  if (db == nullptr) db = dblayer::GetMainSUBD();
  if (db == nullptr) return nullptr;
  dblayer::ForEachTableDescr(
      db,
      [](dblayer::TSubSchema* other, void* arg) {
        auto* s = static_cast<Search*>(arg);
        // The walk goes on over the remaining tables after a match, so this test keeps the first
        // result from being overwritten.
        if (s->found != nullptr || other == s->from || !TableOffered(other)) return;
        for (int f = 1; f <= s->from->GetFieldsNumber(); ++f) {
          const std::string cls = dblayer::FieldClass(s->from, f);
          // Fields without a class are skipped, since two empty names would otherwise count as
          // equal.
          if (cls.empty()) continue;
          for (int g = 1; g <= other->GetFieldsNumber(); ++g)
            if (dblayer::NameCompare(dblayer::FieldClass(other, g), cls) == 0) {
              // The two steps describe one link: it leaves the starting table through field f and
              // enters the other table through field g.
              s->found = dblayer::NewTransInfo(2);
              s->found->steps[0].table = s->from;
              s->found->steps[0].outgoing = int16_t(f);
              s->found->steps[1].table = other;
              s->found->steps[1].incoming = int16_t(g);
              return;
            }
        }
      },
      &search);
  // A member of a local object is not moved by a plain return, hence the explicit move of the
  // path.
  return std::move(search.found);
}

// Limits, conditions and lists, each by element.
class tEditor {
 public:
  // Lives for one edit in EditItem and owns neither the view nor the node. Each editing method
  // casts the node to the type it works on, and returns false without a change when the node is of
  // another type.
  tEditor(tReqInspector& v, tRequest* node, const tRect& at) : v_(v), node_(node), at_(at) {}

  bool Logic() {
    auto* list = dynamic_cast<tLogicReq*>(node_);
    if (list == nullptr) return false;
    // The logic changes the meaning of the whole branch, so a single node in it that the session
    // may not change is enough to refuse.
    if (Protected(list)) {
      Error(kMsgNoChange);
      return false;
    }
    // The menu index combines two bits: 1 for "or" and 2 for negation. A negated "or" list is
    // entry 3; choosing entry 2 gives a negated "and", as the two lines after the menu take the
    // index apart again.
    const int current = (list->Negation() ? 2 : 0) + (list->Operation() == kOpOr ? 1 : 0);
    const int chosen = kinds::PopList(at_, Texts(kStrLogicAnd, 4), current);
    if (chosen < 0 || chosen == current) return false;
    list->SetOperation(chosen % 2 == 1 ? kOpOr : kOpAnd);
    list->SetNegation(chosen >= 2);
    return true;
  }

  bool Path() {
    auto* list = dynamic_cast<tLogicReq*>(node_);
    // A list without an owner has no table from which a path could start.
    if (list == nullptr || list->Owner() == nullptr) return false;
    // Nodes inside the list chose their fields in the table its path leads to, so the path may
    // change while the list is empty.
    if (!list->Children().empty()) {
      Error(kMsgNoChange);
      return false;
    }
    dblayer::PTransInfo path = SelectTableFrom(list->Owner()->GetTable(), at_, 1, list->Path());
    if (path == nullptr) return false;
    list->SetUpTransfer(std::move(path));
    return true;
  }

  bool Field(uint16_t flags) {
    auto* c = dynamic_cast<tLimitReq*>(node_);
    if (c == nullptr || c->Owner() == nullptr) return false;
    dblayer::TSubSchema* table = c->Owner()->GetTable();
    tRSCollection* join = c->SubRequest() != nullptr ? c->SubRequest()->RSList() : nullptr;
    if (c->FieldList() != nullptr && join != nullptr && join->Count() > 1) {
      // The fields of the sub-request's join.
      dblayer::PFieldList fields = NewFieldListCopy(c->FieldList());
      if (!SelectRQSFields(join, fields, at_, true)) return false;
      c->SetFieldList(std::move(fields));
      if (c->GroupField() > 0 && !inspector::GroupLengthFits(c)) ChooseGroupFieldAgain(c);
    } else if (c->FieldList() != nullptr) {
      dblayer::PTransInfo path = dblayer::CopyTransInfo(c->Path());
      dblayer::PFieldList fields = NewFieldListCopy(c->FieldList());
      tFieldFilters filters;
      // With a group field present the narrower mask applies to the listed fields too.
      filters.Types = c->GroupField() > 0 ? kAllButListsAndMemo : kAllButLists;
      if (!SelectFTFrom(path, fields, table, at_, 0x9590, filters)) return false;
      if (fields == nullptr || fields->fields.empty()) return false;
      c->SetUpTransfer(std::move(path));
      c->SetFieldList(std::move(fields));
      // The path may now lead to another table, where the old group number would name a different
      // field, so the group field is picked anew without testing the old one.
      if (c->GroupField() > 0) ChooseGroupFieldAgain(c);
    } else {
      tFieldFilters filters;
      // The current field is preselected when there is no path; with one the picker gets -1 and
      // the path itself.
      dblayer::PTransInfo path = SelectFieldFrom(table, c->Path() == nullptr ? c->Field() : -1, at_, filters, c->Path());
      if (path == nullptr || path->steps.empty()) return false;
      // The last step's outgoing field is the chosen one, and it must be read before the path is
      // moved into the condition.
      const int field = path->steps.back().outgoing;
      c->SetUpTransfer(std::move(path));
      c->SetField(field);
    }
    c->Setup();
    // The operation is repaired before the limits, because their number, type and length all
    // follow from it.
    if (c->Invalid()) {
      inspector::CorrectLimitOp(c, flags);
      c->Setup();
    }
    inspector::CorrectLimits(c, flags);
    return true;
  }

  bool Operation(uint16_t flags) {
    auto* c = dynamic_cast<tLimitReq*>(node_);
    if (c == nullptr) return false;
    if (c->GroupField() > 0 && c->FieldList() != nullptr) {
      // Group conditions show function and operation as one choice: distinct is 0 or 1 depending
      // on the operation, the minimum is 2 and the maximum 3, in the order of kChoice below.
      int current = c->GroupFunction() == kGroupDistinct ? (c->Operation() == kOpNoRepeats ? 1 : 0)
                    : c->GroupFunction() == kGroupMin ? 2
                                                      : 3;
      const int chosen = kinds::PopList(at_, Texts(kStrGroupFunc, 4), current);
      if (chosen < 0) return false;
      static const std::pair<uint8_t, uint8_t> kChoice[] = {
          {kGroupDistinct, kOpRepeats}, {kGroupDistinct, kOpNoRepeats}, {kGroupMin, kOpRepeats}, {kGroupMax, kOpRepeats}};
      c->SetGroup(c->GroupField(), kChoice[chosen].first);
      c->SetOperation(kChoice[chosen].second);
      // Minimum and maximum groups have no limits; CorrectLimits applies the same rule when it
      // meets such a condition later.
      if (kChoice[chosen].first != kGroupDistinct) {
        c->SetFirst(nullptr);
        c->SetSecond(nullptr);
        return true;
      }
      inspector::CorrectLimits(c, flags);
      return true;
    }
    const std::vector<int> ops = inspector::AllowedOperations(c);
    if (ops.empty()) return false;
    std::vector<std::string> texts;
    int current = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
      texts.push_back(RequestText(kStrEditorOperation + uint32_t(op2st(ops[i]))));
      // When the present operation is not among those offered, `current` stays 0 and the menu
      // starts at its first entry.
      if (ops[i] == c->Operation()) current = int(i);
    }
    const int chosen = kinds::PopList(at_, texts, current);
    if (chosen < 0 || ops[size_t(chosen)] == c->Operation()) return false;
    const int op = ops[size_t(chosen)];
    c->SetOperation(uint8_t(op));
    // A pattern takes the text it had, at the pattern's length.
    if ((op == kOpMatchCase || op == kOpMatchNoCase) && c->First() != nullptr && c->First()->Kind() == kLimitValue &&
        (c->First()->Spec() & 0xFFFF) != kLongField) {
      // At most 255 bytes are copied into 256 zeroed ones, so the text stays terminated. This has
      // to come before CorrectLimits, which would replace a value of unfitting length with an
      // empty one.
      std::vector<uint8_t> text(kLongField + 1, 0);
      const void* old = c->First()->GetValueAddr();
      if (old != nullptr) std::memcpy(text.data(), old, std::min<size_t>(c->First()->ValueSize(), kLongField));
      c->SetFirst(NewVLimit(0, dblayer::ftAsciz, kLongField, text.data()));
    }
    c->Setup();
    inspector::CorrectLimits(c, flags);
    return true;
  }

  bool CondKind(uint16_t flags) {
    auto* c = dynamic_cast<tLimitReq*>(node_);
    if (c == nullptr) return false;
    const int op = c->Operation();
    int current = 0;
    // Kinds are told apart by operation first, then by field list: 2 is a property, 3 a list with
    // group field and sub-request, 1 a list without them, 0 a single field.
    if (op == kOpPresent || op == kOpAbsent || op == kOpUnique)
      current = 2;
    else if (c->FieldList() != nullptr)
      current = c->GroupField() > 0 && c->SubRequest() != nullptr ? 3 : 1;
    const int chosen = kinds::PopList(at_, Texts(kStrCondKind, 4), current);
    if (chosen == current) return false;
    // Leaving the menu keeps the kind but still fits the limits, and the method then reports a
    // change.
    if (chosen < 0) {
      inspector::CorrectLimits(c, flags);
      return true;
    }
    // The path is dropped or rebuilt below, so the new kind starts from the table where the old
    // path began and not from the one it led to.
    dblayer::TSubSchema* table = c->Path() != nullptr && !c->Path()->steps.empty() ? c->Path()->steps.front().table
                                                                                 : c->GetTable();
    switch (chosen) {
      case 0: {
        dblayer::PTransInfo path = dblayer::NewTransInfo(1);
        path->steps[0].table = table;
        c->SetUpTransfer(nullptr);
        c->SetOperation(kOpEqual);
        c->SetField(1);
        c->SetFieldList(nullptr);
        c->SetGroup(-1, 0);
        c->SetSubRequest(nullptr);
        c->SetSecond(nullptr);
        break;
      }
      case 1:
      case 3: {
        const int f1 = ShortField(table);
        const int f2 = chosen == 3 ? ShortField(table, 0, f1) : -1;
        // A grouped list needs two different short fields, one to list and one to group by. The
        // check comes before the first change, so a failure leaves the condition whole.
        if (f1 < 0 || (chosen == 3 && f2 < 0)) return false;
        c->SetOperation(kOpRepeats);
        dblayer::PFieldList list = dblayer::NewFieldList(table, 1);
        list->fields[0] = int16_t(f1);
        c->SetFieldList(std::move(list));
        c->SetGroup(chosen == 3 ? f2 : -1, chosen == 3 ? kGroupDistinct : 0);
        if (c->Path() != nullptr) {
          c->SetUpTransfer(nullptr);
          if (c->SubRequest() != nullptr) c->SubRequest()->SetRSList(nullptr);
        }
        // Field -1 says that the condition has no single field; FieldTypeOf and its companions
        // then answer 0.
        c->SetField(-1);
        break;
      }
      case 2: {
        // A property: a link from the condition's table to the first other table offered that
        // has a field of the same class as one of its fields.
        dblayer::PTransInfo path = PropertyPath(table);
        // Without a linked table the method returns before anything in the condition is touched.
        if (path == nullptr) return false;
        c->SetOperation(kOpPresent);
        c->SetFieldList(nullptr);
        c->SetGroup(-1, 0);
        c->SetFirst(nullptr);
        c->SetSecond(nullptr);
        c->SetSubRequest(nullptr);
        c->SetUpTransfer(std::move(path));
        c->SetField(-1);
        break;
      }
    }
    c->Setup();
    inspector::CorrectLimits(c, flags);
    return true;
  }

  bool LimitKind(bool first, uint16_t flags) {
    auto* c = dynamic_cast<tLimitReq*>(node_);
    if (c == nullptr) return false;
    const std::vector<int> kinds = inspector::EnabledLimitKinds(c, first, flags);
    tLimit* limit = first ? c->First() : c->Second();
    std::vector<std::string> texts;
    int current = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
      texts.push_back(RequestText(kStrLimitKind + uint32_t(kinds[i])));
      if (limit != nullptr && limit->Kind() == kinds[i]) current = int(i);
    }
    const int chosen = kinds::PopList(at_, texts, current);
    // Picking the kind the limit already has is no change, which keeps its present value from
    // being reset to a default.
    if (chosen < 0 || (limit != nullptr && limit->Kind() == kinds[size_t(chosen)])) return false;
    tLimit* made = CreateDefLimit(c, first, kinds[size_t(chosen)], flags);
    // No limit is made when, for instance, no parameter was found or added; the old limit then
    // stays in its slot.
    if (made == nullptr) return false;
    first ? c->SetFirst(made) : c->SetSecond(made);
    return true;
  }

  bool LimitValue(bool first, int code, uint16_t flags) {
    auto* c = dynamic_cast<tLimitReq*>(node_);
    if (c == nullptr) return false;
    tLimit* limit = first ? c->First() : c->Second();
    if (limit == nullptr) return false;
    switch (limit->Kind()) {
      case kLimitValue:
        return EditValue(c, limit, first);
      case kLimitRelative: {
        auto* rel = dynamic_cast<tRelLimit*>(limit);
        if (rel == nullptr) return false;
        tRelLimitRecord r;
        r.Anchor = int16_t(rel->Anchor());
        r.Start = rel->Start() ? 1 : 0;
        r.Unit = int16_t(rel->Unit());
        // The properties are read from the limit, edited through the dialog's record and written
        // back on acceptance, so cancelling leaves the limit as it was.
        tLimProperty p;
        GetLimProperty(rel, p);
        r.BaseKind = p.BaseKind;
        r.BaseDate = p.BaseDate;
        r.BaseParam = p.BaseName;
        r.Offset = p.Offset;
        r.OffsetKind = p.OffsetKind;
        r.OffsetParam = p.Name;
        if (!ExecRelLimitDialog(c->GetRoot(), flags, r)) return false;
        p.BaseKind = r.BaseKind;
        p.BaseDate = r.BaseDate;
        p.BaseName = r.BaseParam;
        p.Anchor = r.Anchor;
        p.Start = r.Start;
        p.Unit = r.Unit;
        p.Offset = r.Offset;
        p.OffsetKind = r.OffsetKind;
        p.Name = r.OffsetParam;
        SetLimProperty(rel, p);
        return true;
      }
      case kLimitParam: {
        auto* param = dynamic_cast<tParamLimit*>(limit);
        tRootReq* root = c->GetRoot();
        dblayer::tMemRecord* rec = root != nullptr ? root->ParamRec() : nullptr;
        if (param == nullptr || rec == nullptr) return false;
        std::vector<std::string> names = ParamsOfType(root, limit->Type());
        // A parameter name missing from the list gives a negative index, which std::max turns into
        // the first entry.
        const int chosen = kinds::PopList(at_, names, std::max(0, kinds::IndexOf(names, param->Name())));
        if (chosen < 0) return false;
        param->SetName(names[size_t(chosen)]);
        return true;
      }
      case kLimitLink: {
        auto* link = dynamic_cast<tLinkLimit*>(limit);
        // Codes 7 and 23 choose the link itself, the remaining link codes its field. Second-limit
        // codes are the first-limit codes plus 16, so 23 is 7 for the second limit.
        return link != nullptr && inspector::EditLinkLimit(link, code == 7 || code == 23, c->GetRoot(), flags, at_);
      }
      case kLimitGParam: {
        auto* gp = dynamic_cast<tGParamLimit*>(limit);
        if (gp == nullptr) return false;
        std::vector<std::string> names = GParamsOfType(c, limit->Type());
        if (names.empty()) return false;
        const int chosen = kinds::PopList(at_, names, std::max(0, kinds::IndexOf(names, gp->Name())));
        if (chosen < 0) return false;
        gp->SetName(names[size_t(chosen)]);
        return true;
      }
    }
    return false;
  }

 private:
  static dblayer::PFieldList NewFieldListCopy(const dblayer::tFieldList* list) {
    if (list == nullptr) return nullptr;
    // The copy belongs to the caller, so pickers can change it without touching the condition's
    // list.
    auto copy = std::make_unique<dblayer::tFieldList>();
    *copy = *list;
    return copy;
  }

  bool Protected(tLogicReq* list) const {
    bool found = !v_.Editable(list);
    list->ForBranch([&](tRequest* n) {
      if (!v_.Editable(n)) found = true;
    });
    return found;
  }

  // The group field tried again: the table's short fields in turn until the fields and it fit.
  static void ChooseGroupFieldAgain(tLimitReq* c) {
    dblayer::TSubSchema* table = c->GetTable();
    int tried = -1;
    for (int f = ShortField(table); f > 0; f = ShortField(table, f)) {
      tried = f;
      bool listed = false;
      uint32_t total = dblayer::FieldLength(table, f);
      for (int16_t n : c->FieldList()->fields) {
        // List entries may be negative, and the magnitude is the field number: with the list {3,
        // -5}, field 5 counts as listed and is passed over.
        if (std::abs(n) == f) listed = true;
        total += dblayer::FieldLength(table, std::abs(n));
      }
      if (!listed && total < 65518) break;
    }
    // If no field fits, `tried` holds the last short field looked at, or -1 when the table has
    // none; the group function is kept.
    c->SetGroup(tried, c->GroupFunction());
  }

  std::vector<std::string> GParamsOfType(tLimitReq* c, uint8_t type) {
    std::vector<std::string> out;
    tRootReq* root = c->GetRoot();
    const project::tGParamProc gp = root != nullptr ? root->GParam() : project::tGParamProc{};
    if (!gp) return out;
    // Global parameters are numbered from 1; each is first asked for its name by number and then
    // for its type by that name. Nameless ones are left out.
    const int count = gp.Ask(project::kGpCount).Number;
    for (int i = 1; i <= count; ++i) {
      const std::string name = gp.Ask(project::kGpName, {}, i).Name;
      if (!name.empty() && gp.Ask(project::kGpType, name).Number == type) out.push_back(name);
    }
    return out;
  }

  // Types and specifications that hold the same values: equal types, and for texts and codes
  // equal lengths or one of them open.
  static bool CompareTypeSpec(uint8_t type1, uint8_t type2, uint32_t spec1, uint32_t spec2) {
    if ((type1 & 0x7F) != (type2 & 0x7F)) return false;
    const uint8_t code = type1 & 0x7F;
    const bool sized = code == dblayer::ftAsciz || code == dblayer::ftMemo || code == dblayer::ftString ||
                       code == dblayer::ftCode || code == 22;
    // A text of length 20 goes with one of length 0 (open) or 20 but not with one of 30; for the
    // other types equal type codes are enough.
    return !sized || spec1 == 0 || spec2 == 0 || spec1 == spec2;
  }

  // The request parameter a new limit of the kind takes: the first of the type and its
  // sizes, else (when parameters may be added) a new one, named for what the limit
  // holds: "Маска" for a pattern, "Кол-во" for a repeat count, "Степень" for a sound-alike's
  // degree, otherwise the condition field's class, preset from that class. None: empty.
  static std::string SampleOwnParam(tLimitReq* c, bool first, uint8_t type, uint32_t spec, bool may_add) {
    tRootReq* root = c->GetRoot();
    if (root == nullptr) return {};
    auto find = [&](int from) -> std::string {
      // The record is read from the root at each call, so the last search in this method sees a
      // record that was replaced in between.
      dblayer::tMemRecord* rec = root->ParamRec();
      for (int n = std::max(from, 1); rec != nullptr && n <= rec->FieldNum(); ++n)
        if (CompareTypeSpec(type, rec->FieldType(n), spec, dblayer::FieldSpec(rec, n))) return rec->FieldName(n);
      return {};
    };
    std::string found = find(1);
    if (!found.empty() || !may_add) return found;
    const int op = c->Operation();
    std::string name;
    bool forced = false;
    if (op == kOpMatchCase || op == kOpMatchNoCase) {
      name = "Маска", forced = true;
    } else if (op == kOpRepeats || op == kOpNoRepeats) {
      name = "Кол-во", forced = true;
    } else if (op == kOpSound) {
      if (first) name = "Степень";
      forced = !first;
    } else {
      dblayer::TSubSchema* t = FieldTable(c);
      if (t != nullptr && c->Field() >= 1 && c->Field() <= t->GetFieldsNumber())
        name = dblayer::FieldClass(t, c->Field()).substr(0, 10);
    }
    dblayer::tMemRecord* old = root->ParamRec();
    // The old field count shows later whether the new record really has one more field at its end.
    const int before = old != nullptr ? old->FieldNum() : 0;
    // A fixed name, or no name at all, goes through AddParam with the type and size the limit
    // needs; a class name goes to AddField, which works from the class.
    dblayer::tIARecord* got = forced || name.empty()
                                  ? AddParam(old, name, name, "", type, spec != 0 ? spec : dblayer::FixedTypeWidth(type),
                                             dblayer::DefaultDisplayWidth(type))
                                  : AddField(old, name);
    // A null or unchanged record means that nothing was added, and the empty name makes
    // CreateDefLimit give no limit.
    if (got == nullptr || got == old) return {};
    root->SetParamRec(static_cast<dblayer::tMemRecord*>(got));
    // The parameter just made, when it is of the type (its length as the dialog set it).
    dblayer::tMemRecord* rec = root->ParamRec();
    // The type is compared again because the dialog may have given the parameter another one; in
    // that case the whole record is searched once more.
    if (rec != nullptr && rec->FieldNum() > before && (rec->FieldType(rec->FieldNum()) & 0x7F) == (type & 0x7F))
      return rec->FieldName(rec->FieldNum());
    return find(1);
  }

  tLimit* CreateDefLimit(tLimitReq* c, bool first, int kind, uint16_t flags) {
    const uint16_t lflags = first ? 0 : kLfSecond;
    uint8_t type = 0;
    uint32_t spec = 0;
    NeededLimit(c, first, type, spec);
    const int op = c->Operation();
    switch (kind) {
      case kLimitValue:
        return ValueLimit(lflags, type, spec, 0);
      case kLimitRelative:
        return NewRLimit(lflags, true, 2, 0, 2);
      case kLimitParam: {
        const std::string name = SampleOwnParam(c, first, type, spec, (flags & kRiAddParams) != 0);
        return name.empty() ? nullptr : NewPLimit(lflags, name);
      }
      case kLimitLink: {
        std::vector<tLinkInfo*> links = inspector::MatchingLinks(c->GetRoot(), type, flags);
        if (links.empty()) return nullptr;
        const std::string field = inspector::LinkField(links.front(), type);
        // List operations get the same list form of a link limit that CorrectLimit makes; the
        // other operations get the field form.
        return op == kOpInList || op == kOpNotInList ? NewLLLimit(lflags, links.front(), field)
                                                     : NewLFLimit(lflags, links.front(), field);
      }
      case kLimitGParam: {
        std::vector<std::string> names = GParamsOfType(c, type);
        return names.empty() ? nullptr : NewGPLimit(lflags, names.front());
      }
    }
    return nullptr;
  }

  bool EditValue(tLimitReq* c, tLimit* limit, bool first) {
    dblayer::tpSchemaField* cls = ValueClass(c, first);
    // Widening may put a new limit into the condition, so the pointer is taken anew and the old
    // one must not be used further.
    if (cls != nullptr) limit = WidenToClass(c, limit, first, *cls);
    const uint8_t type = limit->Type();
    const bool is_date = type == dblayer::ftDate;
    const uint16_t shown = type == dblayer::ftAsciz || IsCode(type) ? uint16_t(limit->Spec() & 0xFFFF)
                           : is_date                                 ? uint16_t(10)
                                                                     : dblayer::DefaultDisplayWidth(type);
    // A date is entered without its class, so ValueRecord falls back on its own field name and a
    // size of 10.
    core::Owned<dblayer::tMemRecord> rec(ValueRecord(limit, shown, is_date ? nullptr : cls));
    if (limit->GetValueAddr() != nullptr) rec->SetField(1, limit->GetValueAddr());
    // Cancelling skips the new value, but a widening done above remains, with its text unchanged.
    if (!EnterUserParam(rec.get(), "Значение")) return false;
    // The buffer has at least 9 zeroed bytes, so short types leave no stray bytes behind the
    // value.
    std::vector<uint8_t> value(std::max<size_t>(limit->ValueSize(), 8) + 1, 0);
    rec->GetField(1, value.data());
    tLimit* made = NewVLimit(first ? 0 : kLfSecond, type, limit->Spec(), value.data());
    first ? c->SetFirst(made) : c->SetSecond(made);
    return true;
  }

  // The class (schema field) of the condition's field, when the value follows it: not for
  // patterns, repeat counts or the second limit of a sound comparison, whose values are of
  // another kind than the field's.
  static dblayer::tpSchemaField* ValueClass(tLimitReq* c, bool first) {
    const int op = c->Operation();
    if (op == kOpMatchCase || op == kOpMatchNoCase || op == kOpRepeats || op == kOpNoRepeats) return nullptr;
    if (op == kOpSound && !first) return nullptr;
    dblayer::TSubSchema* t = FieldTable(c);
    if (t == nullptr || t->Owner() == nullptr || c->Field() < 1 || c->Field() > t->GetFieldsNumber()) return nullptr;
    const std::string name = dblayer::FieldClass(t, c->Field());
    return name.empty() ? nullptr : t->Owner()->FindFieldAddr(name);
  }

  // A text or code value shorter than its class takes the class's length, stored in the
  // condition at once (the text kept), so that every value of the class fits.
  static tLimit* WidenToClass(tLimitReq* c, tLimit* limit, bool first, const dblayer::tpSchemaField& cls) {
    const uint8_t type = limit->Type();
    if ((type != dblayer::ftAsciz && !IsCode(type)) || cls.GetFieldType() != type) return limit;
    const uint32_t length = cls.GetFieldSize();
    // A value is widened, not shortened. With length 10 and a class length of 30 the low word
    // becomes 30 and the high word is carried over: 0x0002000A turns into 0x0002001E.
    if (length <= (limit->Spec() & 0xFFFF)) return limit;
    std::vector<uint8_t> value(size_t(length) + 8, 0);
    if (limit->GetValueAddr() != nullptr)
      std::memcpy(value.data(), limit->GetValueAddr(), std::min<size_t>(limit->ValueSize(), length));
    tLimit* made = NewVLimit(first ? 0 : kLfSecond, type, (limit->Spec() & 0xFFFF0000u) | length, value.data());
    first ? c->SetFirst(made) : c->SetSecond(made);
    return made;
  }

  // The one-field record the value is entered in. Following a class, the field is named after
  // it and carries its display size, decimals, bounds and picture, so that the input makes the
  // class's checks; a code keeps its code information.
  static dblayer::tMemRecord* ValueRecord(tLimit* limit, uint16_t shown, dblayer::tpSchemaField* cls) {
    const uint8_t type = limit->Type();
    const uint8_t code = type & 0x7F;
    const uint32_t spec = limit->Spec();
    uint16_t size = dblayer::DefaultDisplayWidth(code);
    // The stored length of a text includes its final zero, so 21 gives an input of 20 characters;
    // 0 stays 0 and the result is capped at 255.
    if (code == dblayer::ftAsciz)
      size = uint16_t(std::min<uint32_t>(255, (spec & 0xFFFF) > 0 ? (spec & 0xFFFF) - 1 : 0));
    else if (code == dblayer::ftDate)
      size = 10;
    else if (code == dblayer::ftCode)
      size = uint16_t(spec & 0xFFFF);
    const std::string own = cls != nullptr ? std::string(cls->GetFieldName()) : code == dblayer::ftDate ? "Дата" : "";
    const std::string picture = cls != nullptr ? std::string(cls->GetFieldPicture()) : std::string();
    auto* rec = new dblayer::tMemRecord(1, "", "Значение");
    rec->AddField(type, size, own, "Значение", picture);
    rec->SetAlias(1, "ЗНАЧЕНИЕ", "Значение");
    uint16_t full = shown;
    // For types other than text and code, a class size above 0 replaces the display width from
    // EditValue; the result is capped at 255 because it is passed on as one byte.
    if (cls != nullptr && code != dblayer::ftAsciz && !IsCode(code) && cls->GetFieldSize() > 0) full = cls->GetFieldSize();
    rec->SetFullSize(1, uint8_t(std::min<uint16_t>(full, 255)));
    if (code == dblayer::ftSingle || code == dblayer::ftReal || code == dblayer::ftDouble || code == dblayer::ftExtended) {
      // For real types the high word of the spec carries the decimals, unless the class states its
      // own; for ftCode the same word is passed on as the code information.
      uint8_t decimals = uint8_t(spec >> 16);
      if (auto* real = dynamic_cast<dblayer::TpSchemaRealField*>(cls)) decimals = real->GetFieldDecimals();
      rec->SetDecimal(1, decimals);
    }
    rec->SetSpecific(1, kPfVisible | kPfTemplate);
    if (code == dblayer::ftCode) rec->SetInfo(1, uint16_t(spec >> 16));
    // Bounds apply when the class has the value's own type and gives at least one of them;
    // otherwise the converted bounds would not match the field's layout.
    if (auto* range = dynamic_cast<dblayer::TpSchemaDiapField*>(cls);
        range != nullptr && cls->GetFieldType() == type && (range->GetFieldLow() || range->GetFieldHigh())) {
      std::vector<uint8_t> low(size_t(cls->GetFieldLength()) + 8, 0), high(low.size(), 0);
      range->ConvertLow(low.data());
      range->ConvertHigh(high.data());
      rec->SetRange(1, low.data(), high.data());
    }
    // Storage is allocated after the field is fully described. The caller owns the record;
    // EditValue holds it in an Owned and fills in the old value.
    rec->AllocateRecord();
    return rec;
  }

  tReqInspector& v_;
  tRequest* node_;
  tRect at_;
};

}  // namespace

namespace inspector {

bool GroupLengthFits(tLimitReq* c) {
  if (c->FieldList() == nullptr) return true;
  tRSCollection* join = c->SubRequest() != nullptr ? c->SubRequest()->RSList() : nullptr;
  const bool joined = join != nullptr && join->Count() > 1;
  dblayer::TSubSchema* table = c->GetTable();
  auto length = [&](int f) -> uint32_t {
    if (f <= 0) return 0;
    // With a join of several tables the field numbers refer to the join, so the lengths must come
    // from it and not from the condition's table.
    return joined ? rsFieldLength(join, f) : dblayer::FieldLength(table, f);
  };
  // A group field of length 100 with listed fields of 60 and 40 totals 200 and fits. A missing
  // group field counts as 0, and a list naming the group field, with either sign, fails at once.
  uint32_t total = length(c->GroupField());
  for (int16_t n : c->FieldList()->fields) {
    const int f = std::abs(n);
    if (f == c->GroupField()) return false;
    total += length(f);
  }
  return total < 65518;
}

std::vector<tLinkInfo*> MatchingLinks(tRootReq* root, uint8_t type, uint16_t flags) {
  std::vector<tLinkInfo*> out;
  // Without kRiLinks the list is empty, which also keeps link limits out of the menus and the
  // defaults. Links keep the linker's order, and callers take the first as their default.
  if ((flags & kRiLinks) == 0 || root == nullptr || root->Linker() == nullptr) return out;
  for (tLinkInfo* link : *root->Linker())
    if (link != nullptr && !LinkField(link, type).empty()) out.push_back(link);
  return out;
}

std::string LinkField(tLinkInfo* link, uint8_t type) {
  // An empty result covers a null link, a link without a table and a table without such a field,
  // so MatchingLinks can use it as its test.
  for (int f = 1; link != nullptr && link->Table != nullptr && f <= link->Table->GetFieldsNumber(); ++f)
    if (dblayer::FieldType(link->Table, f) == type) return dblayer::FieldName(link->Table, f);
  return {};
}

bool EditLinkLimit(tLinkLimit* limit, bool choose_link, tRootReq* root, uint16_t flags, const tRect& at) {
  const uint8_t type = limit->Type();
  if (choose_link) {
    std::vector<tLinkInfo*> links = MatchingLinks(root, type, flags);
    std::vector<std::string> titles;
    int current = 0;
    for (size_t i = 0; i < links.size(); ++i) {
      titles.push_back(links[i]->Title);
      if (links[i] == limit->Link()) current = int(i);
    }
    const int chosen = kinds::PopList(at, titles, current);
    if (chosen < 0) return false;
    limit->SetLink(links[size_t(chosen)]);
    // The field name belongs to the old link's table, so it has to change together with the link.
    limit->SetName(LinkField(links[size_t(chosen)], type));
    return true;
  }
  dblayer::TSubSchema* table = limit->Link() != nullptr ? limit->Link()->Table : nullptr;
  if (table == nullptr) return false;
  tFieldFilters filters;
  filters.Types = 1u << type;
  // A stored name that the table does not have starts the picker at field 1; the filter admits
  // fields of the limit's type.
  const int field = SelectOwnFieldFrom(table, std::max(1, table->FindField(limit->FieldName())), at, filters);
  if (field < 1) return false;
  limit->SetName(dblayer::FieldName(table, field));
  return true;
}

const char* Text(uint32_t id) {
  // Numbers missing from the local table are looked up among the general request texts, so callers
  // need not know where a text is kept.
  for (const auto& [number, text] : kInspectorTexts)
    if (number == id) return text;
  return RequestText(id);
}

std::vector<int> AllowedOperations(tLimitReq* c) {
  std::vector<int> ops;
  // Grouped lists are not handled here: Operation deals with them before it asks for this list.
  if (c->FieldList() != nullptr && c->GroupField() <= 0) {
    ops = {kOpRepeats, kOpNoRepeats, kOpUnique};
  } else if (c->Field() < 1) {
    ops = {kOpPresent, kOpAbsent};
  } else if (LongText(c)) {
    ops = {kOpMatchCase, kOpMatchNoCase};
  } else {
    const bool code = FieldTypeOf(c) == dblayer::ftCode;
    for (int op = 1; op <= kOpLast; ++op) {
      // Presence and absence belong to properties, which have no field, and kOpUser is not offered
      // for a field.
      if (op == kOpPresent || op == kOpAbsent || op == kOpUser) continue;
      if (!code && op >= kOpCodeFirst && op <= kOpCodeLast) continue;
      if (op == kOpSound && (FieldFlagOf(c) & kFieldSoundFlag) == 0) continue;
      if (op == kOpOSK && (FieldFlagOf(c) & kFieldOSKFlag) == 0) continue;
      ops.push_back(op);
    }
  }
  // The menu follows the text numbers given by op2st, not the operation codes, so callers must map
  // a chosen index back through this vector.
  std::stable_sort(ops.begin(), ops.end(), [](int a, int b) { return op2st(a) < op2st(b); });
  // The list operations need a link to take their list from.
  tRootReq* root = c->GetRoot();
  const bool links = root != nullptr && root->Linker() != nullptr && !root->Linker()->empty();
  if (!links) ops.erase(std::remove_if(ops.begin(), ops.end(), [](int op) { return op == kOpInList || op == kOpNotInList; }), ops.end());
  return ops;
}

std::vector<int> EnabledLimitKinds(tLimitReq* c, bool first, uint16_t flags) {
  const int op = c->Operation();
  uint8_t type = 0;
  uint32_t spec = 0;
  NeededLimit(c, first, type, spec);
  tRootReq* root = c->GetRoot();
  // List operations take their values from a link, so no other kind is offered, whatever the flags
  // say.
  if (op == kOpInList || op == kOpNotInList) return {kLimitLink};
  std::vector<int> kinds;
  kinds.push_back(kLimitValue);
  if (type == dblayer::ftDate && op != kOpMatchCase && op != kOpMatchNoCase) kinds.push_back(kLimitRelative);
  // With kRiAddParams a parameter is offered even if none of the type exists, because
  // SampleOwnParam can add one; with kRiParams alone one must exist already.
  const bool params = (flags & kRiAddParams) != 0 || ((flags & kRiParams) != 0 && !ParamsOfType(root, type).empty());
  if (params) kinds.push_back(kLimitParam);
  if (!inspector::MatchingLinks(root, type, flags).empty()) kinds.push_back(kLimitLink);
  if ((flags & kRiGlobalParams) != 0 && root != nullptr && root->GParam()) {
    const project::tGParamProc gp = root->GParam();
    const int count = gp.Ask(project::kGpCount).Number;
    for (int i = 1; i <= count; ++i) {
      const std::string name = gp.Ask(project::kGpName, {}, i).Name;
      if (!name.empty() && gp.Ask(project::kGpType, name).Number == type) {
        kinds.push_back(kLimitGParam);
        // One global parameter of the type is enough to offer the kind; its name is settled when
        // the limit is made.
        break;
      }
    }
  }
  return kinds;
}

void CorrectLimitOp(tLimitReq* c, uint16_t flags) {
  const int op = c->Operation();
  if (c->Field() >= 1 && LongText(c)) {
    // Long texts accept the two match operations; anything else becomes the one that ignores case.
    if (op != kOpMatchCase && op != kOpMatchNoCase) c->SetOperation(kOpMatchNoCase);
    return;
  }
  if (c->Field() < 1 && c->FieldList() == nullptr) {
    // No field and no list means a property, which can just be present or absent.
    if (op != kOpPresent && op != kOpAbsent) c->SetOperation(kOpPresent);
    return;
  }
  // A field list keeps its operation; the checks below need a single field.
  if (c->Field() < 1) return;
  const uint32_t flag = FieldFlagOf(c);
  const bool list_op = op == kOpInList || op == kOpNotInList;
  // Operations the new field does not support fall back to equality: a sound comparison moved to a
  // field without the sound flag becomes kOpEqual.
  if (op == kOpPresent || op == kOpAbsent || (op >= kOpCodeFirst && op <= kOpCodeLast && FieldTypeOf(c) != dblayer::ftCode) ||
      (op == kOpSound && (flag & kFieldSoundFlag) == 0) || (op == kOpOSK && (flag & kFieldOSKFlag) == 0) ||
      (list_op && inspector::MatchingLinks(c->GetRoot(), FieldTypeOf(c), flags).empty()))
    c->SetOperation(kOpEqual);
}

void CorrectLimits(tLimitReq* c, uint16_t flags) {
  const int op = c->Operation();
  // The field list and the group go first, since the needs of the limits worked out below depend
  // on them.
  if (op != kOpRepeats && op != kOpNoRepeats && op != kOpUnique) c->SetFieldList(nullptr);
  if (op != kOpRepeats && op != kOpNoRepeats) c->SetGroup(-1, 0);
  bool first = NeedsFirst(op), second = NeedsSecond(op);
  if ((op == kOpRepeats || op == kOpNoRepeats) && c->GroupField() > 0)
    first = second = c->GroupFunction() == kGroupDistinct;
  // Setup runs before each limit is judged, because CorrectLimit reads the limit's kLfNotSetUp
  // flag and the condition's current table and field.
  c->Setup();
  if (!first)
    c->SetFirst(nullptr);
  else
    CorrectLimit(c, true, flags);
  c->Setup();
  if (!second)
    c->SetSecond(nullptr);
  else
    CorrectLimit(c, false, flags);
  if (op == kOpRepeats || op == kOpNoRepeats || op == kOpUnique || op == kOpMin || op == kOpMax) {
    // An existing sub-request is kept with its contents; a new one is an empty "and" list at the
    // session's own level, tied back to its condition. Operations outside this group lose theirs.
    if (c->SubRequest() == nullptr) {
      tReqLimit* sub = NewReqLimit(nullptr, nullptr, kCodeAnd);
      SetReqRPL(sub, SessionLevel());
      c->SetSubRequest(sub);
      sub->SetCondition(c);
    }
  } else {
    c->SetSubRequest(nullptr);
  }
  c->Setup();
}

}  // namespace inspector

bool tReqInspector::EditSubRequest(tRequest* node) {
  auto* c = dynamic_cast<tLimitReq*>(node);
  // Only conditions that CorrectLimits gave a sub-request, or that came with one, can open the
  // selection editor.
  if (c == nullptr || c->SubRequest() == nullptr) return false;
  return ExecReqSelEditor(c, flags_);
}

bool tReqInspector::EditGroupField(tRequest* node, const tRect& at) {
  auto* c = dynamic_cast<tLimitReq*>(node);
  if (c == nullptr || c->FieldList() == nullptr) return false;
  dblayer::TSubSchema* table = c->GetTable();
  tFieldFilters filters;
  filters.Types = kAllButListsAndMemo;
  tRSCollection* join = c->SubRequest() != nullptr ? c->SubRequest()->RSList() : nullptr;
  if (join != nullptr && join->Count() > 1) {
    // A field of the join, chosen again until the fields and it fit.
    const int before = c->GroupField();
    // The chosen field is stored before it is tested, since GroupLengthFits reads it from the
    // condition; that is why cancelling has to restore the old one.
    for (;;) {
      int field = c->GroupField();
      if (!SelectRQSField(join, field, at)) {
        c->SetGroup(before, c->GroupFunction());
        return false;
      }
      c->SetGroup(field, c->GroupFunction());
      if (inspector::GroupLengthFits(c)) break;
    }
    c->Setup();
    if (c->Invalid()) {
      inspector::CorrectLimitOp(c, flags_);
      inspector::CorrectLimits(c, flags_);
    }
    return true;
  }
  // Here the field is tested before it is stored, so cancelling needs no restoring. A field that
  // is listed already, or brings the total to 65518 or more, opens the picker again.
  for (;;) {
    const int field = SelectOwnFieldFrom(table, std::max(1, c->GroupField()), at, filters);
    if (field < 1) return false;
    bool listed = false;
    uint32_t total = dblayer::FieldLength(table, field);
    for (int16_t n : c->FieldList()->fields) {
      if (std::abs(n) == field) listed = true;
      total += dblayer::FieldLength(table, std::abs(n));
    }
    if (listed || total >= 65518) continue;
    c->SetGroup(field, c->GroupFunction());
    c->Setup();
    if (c->Invalid()) {
      inspector::CorrectLimitOp(c, flags_);
      inspector::CorrectLimits(c, flags_);
    }
    return true;
  }
}

void tReqInspector::EditItem(bool double_click) {
  const int line = CurrentLine();
  if (line < 0 || line >= int(lines_.size())) return;
  tRect at;
  const int code = GetEditProperty(&at);
  // The cursor is on no element, so the tree is not reset either.
  if (code == 0) return;
  tRequest* node = lines_[size_t(line)];
  tEditor editor(*this, node, at);
  bool changed = false;
  switch (code) {
    case kElNumber:
      if (double_click && line > 0 && dynamic_cast<tLogicReq*>(node) != nullptr) {
        IsExpanded(line) ? CollapseBranch(line) : ExpandOneLevel(line);
      } else {
        NodeMenu(line, at);
      }
      changed = true;
      break;
    case kElLogic:
      changed = editor.Logic();
      break;
    case kElPath:
      changed = editor.Path();
      break;
    case kElField:
      changed = editor.Field(flags_);
      break;
    case kElOperation:
      changed = editor.Operation(flags_);
      break;
    // The second limit's codes 21 to 26 are those of the first, 5 to 10, plus 16.
    case 5: case 6: case 7: case 9: case 10:
      changed = editor.LimitValue(true, code, flags_);
      break;
    case 21: case 22: case 23: case 25: case 26:
      changed = editor.LimitValue(false, code, flags_);
      break;
    case kElFirstKind:
      changed = editor.LimitKind(true, flags_);
      break;
    case kElSecondKind:
      changed = editor.LimitKind(false, flags_);
      break;
    case kElSubRequest:
      changed = EditSubRequest(node);
      break;
    case kElCondKind:
      changed = editor.CondKind(flags_);
      break;
    case kElGroupField:
      changed = EditGroupField(node, at);
      break;
    default:
      if (auto* user = dynamic_cast<tUserReq*>(node)) {
        tEditReqRecord r;
        r.Request = user;
        r.Rect = at;
        // Positions past the node's own codes arrive with kElBeyond added: 0x83 is passed on as
        // item 3.
        r.Item = code > kElBeyond ? code - kElBeyond : code;
        r.Editor = this;
        changed = EditUserRequest(r);
      }
      break;
  }
  (void)changed;
  // Qualified because the member of the same name would hide the free function. It starts from
  // request_ and not from `node`, which the node menu may have deleted, and it runs even if
  // nothing changed.
  requests::ReSetRequest(request_);
  AfterEdit();
}

}  // namespace requests
