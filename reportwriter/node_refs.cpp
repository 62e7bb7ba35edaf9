// The ancestors' parameters of node requests and the check of group totals.
#include "reportwriter/node_refs.h"

#include <vector>

#include "core/case_tables.h"
#include "core/format.h"
#include "requests/requests.h"
#include "core/res_strings.h"

namespace reportwriter {

namespace {

// The texts of the request operations, by their string numbers from here.
constexpr uint32_t kLinkKindTexts = 1536;

// Field numbers count from 1 here, so zero, negatives and anything from 0x8000 up mean that there
// is no such field.
bool Found(int n) { return n > 0 && n < 0x8000; }

// The ancestors with a table, nearest first, each with its number counted over all ancestors.
struct Ancestor {
  tFDItem* node;
  int number;
  int count;  // its table's fields and itself
};
// An ancestor without a table is left out but still uses up its number: with a tableless parent
// and a grandparent that has a table, the list holds the grandparent alone, as number 2. The
// numbers must agree with those GetUpLinkInfo counts, because ParamFI writes them into names that
// come back there.
std::vector<Ancestor> TableAncestors(const tFDItem* node) {
  std::vector<Ancestor> list;
  int number = 0;
  // The limit ends the climb even if the owner chain should loop.
  for (tFDItem* a = node != nullptr ? node->Owner() : nullptr; a != nullptr && number < core::kMaxCollectionSize; a = a->Owner()) {
    ++number;
    if (a->Table() != nullptr) list.push_back({a, number, dblayer::FieldCount(a->Table()) + 1});
  }
  return list;
}

int ParamCount(dblayer::tMemRecord* params) { return params != nullptr ? params->FieldNum() : 0; }

// The field of the parameter record of that name, -1 when none.
int ParamField(dblayer::tMemRecord* params, std::string_view name) {
  if (params == nullptr || name.empty()) return -1;
  const int n = params->FieldFromName(name);
  // Zero becomes -1 as well, so callers can test for a number above 0 and return the rest as
  // unknown.
  return n > 0 ? n : -1;
}

}  // namespace

// The text is read from its end: the last "(" before the closing ")" parts the name from the
// number, so a name may hold parentheses itself. "Sum(2)" gives the field "Sum" of the node's
// grandparent. Any other form, an ancestor without a table or an unknown field gives the empty
// result, which callers recognise by its null Node.
tUpLinkInfo GetUpLinkInfo(std::string_view text, const tFDItem* node) {
  tUpLinkInfo none;
  if (node == nullptr || text.size() < 3 || text.back() != ')') return none;
  const size_t open = text.rfind('(', text.size() - 2);
  if (open == std::string_view::npos || open == 0) return none;
  const std::string_view digits = text.substr(open + 1, text.size() - open - 2);
  // Five digits give at most 99999, so the number built below cannot overflow an int.
  if (digits.empty() || digits.size() > 5) return none;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return none;
    n = n * 10 + (c - '0');
  }
  const std::string_view name = text.substr(0, open);
  int number = 0;
  for (tFDItem* a = node->Owner(); a != nullptr && number < core::kMaxCollectionSize; a = a->Owner()) {
    // The count is raised before the comparison, so the parent is 1, and "(0)" or a number beyond
    // the root matches no ancestor and ends in the empty result.
    if (++number != n) continue;
    dblayer::TSubSchema* table = a->Table();
    if (table == nullptr) return none;
    const int f = dblayer::FieldNum(table, name);
    // The table's fields come first: a real field with the same name as kNodeParam hides the
    // ancestor's own parameter.
    if (Found(f)) return {a, table, f, n};
    if (core::SameText(name, kNodeParam)) return {a, table, dblayer::FieldCount(table) + 1, n};
    return none;
  }
  return none;
}

// The answer comes back inside the event's data, which lives on this stack frame, so a handler has
// to fill Address before SendEvent returns.
void* GetDataAddrFromDS(tFDItem* node, int field) {
  if (node == nullptr) return nullptr;
  tEvent_GetDataAddr data{node, static_cast<uint16_t>(field), nullptr};
  core::SendEvent(node->DataState, kEvGetDataAddr, &data);
  return data.Address;
}

// Questions by number see one list: the ancestors' fields, then the previous provider's
// parameters, then those of the form's record. Questions by name try an ancestor reference first,
// then the record, then the previous provider. A change to the numbering must be made in both
// kGpCount and kGpName, or the two would disagree.
void ParamFI(tFDCollection* nodes, tFDItem* node, int code, std::string_view name, int32_t number,
             const project::tGParamProc& previous, project::tGParamReply& reply) {
  dblayer::tMemRecord* params = nodes != nullptr ? nodes->Params() : nullptr;
  // The previous provider's reply replaces the whole reply; without such a provider the reply
  // stays as the caller passed it.
  const auto pass = [&](int c) {
    if (previous) reply = previous.Ask(c, name, number);
  };
  const std::vector<Ancestor> ancestors = TableAncestors(node);
  const int g_count = previous ? previous.Ask(project::kGpCount).Number : 0;
  switch (code) {
    case project::kGpCount: {
      int sum = ParamCount(params) + g_count;
      // Ancestors with 3 and 5 table fields add 4 + 6 = 10, each one's own parameter included.
      for (const Ancestor& a : ancestors) sum += a.count;
      reply.Number = sum;
      return;
    }
    case project::kGpNumber: {
      // A reference to an ancestor gets 1, which is not its place in the numbering of kGpName; the
      // address, type, spec and flags questions below resolve it again by its name.
      if (GetUpLinkInfo(name, node).Node != nullptr) {
        reply.Number = 1;
        return;
      }
      const int p = ParamField(params, name);
      if (p > 0) {
        reply.Number = p;
        return;
      }
      if (previous)
        pass(code);
      else
        reply.Number = p;
      return;
    }
    case project::kGpName:
    case project::kGpName2: {
      // With ancestors of 3 and 5 fields, number 4 is the first one's own parameter, "Узел(1)".
      // Number 6 loses the first one's 4 and becomes field 2 of the second, so its name ends in
      // "(2)" when both are direct ancestors 1 and 2.
      int r = number;
      for (const Ancestor& a : ancestors) {
        if (r >= 1 && r <= a.count) {
          const bool itself = r == a.count;
          // The kGpName form is the one GetUpLinkInfo can read back; the other form shows the
          // node's or table's name in place of the number.
          if (code == project::kGpName) {
            reply.Name = itself ? core::Format("Узел(%d)", a.number)
                                : dblayer::FieldName(a.node->Table(), r) + core::Format("(%d)", a.number);
          } else if (itself) {
            reply.Name = !a.node->Name.empty() ? a.node->Name : core::Format("Узел(%d)", a.number);
          } else {
            const std::string owner = !a.node->Name.empty() ? a.node->Name : std::string(a.node->Table()->GetSubSchemaName());
            reply.Name = dblayer::FieldName(a.node->Table(), r) + " (" + owner + ")";
          }
          return;
        }
        r -= a.count;
      }
      // The previous provider's parameters lie before the record's: with g_count 2, a remainder of
      // 3 is the record's field 1, while 1 and 2 go on to that provider.
      if (r - g_count >= 1 && r - g_count <= ParamCount(params)) {
        reply.Name = params->FieldName(r - g_count);
        return;
      }
      if (previous) reply = previous.Ask(project::kGpName, name, r);
      return;
    }
    default: break;
  }
  const tUpLinkInfo up = GetUpLinkInfo(name, node);
  const bool itself = up.Node != nullptr && up.Field == dblayer::FieldCount(up.Table) + 1;
  // The record is searched when the name is no ancestor reference, so a resolved reference hides a
  // record field of the same name.
  const int p = up.Node == nullptr ? ParamField(params, name) : -1;
  switch (code) {
    case project::kGpAddress:
      if (up.Node != nullptr) {
        reply.Address = GetDataAddrFromDS(up.Node, up.Field);
      } else if (p > 0) {
        // Technical fields and fields with this bit give their address even when they hold no
        // data; for others an empty field gives a null address.
        const bool always = TechnicalField(params->FieldName(p)) || (params->FieldSpecific(p) & 0x200000) != 0;
        reply.Address = always || params->DataExist(p) ? params->GetFieldAddr(p) : nullptr;
      } else {
        pass(code);
      }
      return;
    case project::kGpType:
      if (up.Node != nullptr)
        reply.Number = itself ? 0 : dblayer::FieldType(up.Table, up.Field) & 0xFF;
      else if (p > 0)
        reply.Number = params->FieldType(p) & 0xFF;
      else
        pass(code);
      return;
    case project::kGpSpec:
      if (up.Node != nullptr) {
        // The ancestor itself answers with its table in Address and leaves Number alone; a field
        // answers with its spec in Number.
        if (itself)
          reply.Address = up.Table;
        else
          reply.Number = static_cast<int32_t>(dblayer::FieldSpec(up.Table, up.Field));
      } else if (p > 0) {
        reply.Number = static_cast<int32_t>(dblayer::FieldSpec(params, p));
      } else {
        pass(code);
      }
      return;
    case project::kGpFlags:
      if (up.Node != nullptr)
        reply.Number = itself ? 0 : static_cast<int32_t>(dblayer::FieldFlag(up.Table, up.Field));
      else if (p > 0)
        reply.Number = static_cast<int32_t>(dblayer::FieldFlag(params, p));
      else
        pass(code);
      return;
    case project::kGpStart:
      // While the collection is running the answer is 0 and the previous provider is not asked.
      if (nodes != nullptr && nodes->Running)
        reply.Number = 0;
      else
        pass(code);
      return;
    default:
      pass(code);
      return;
  }
}

// The provider in force is fetched anew for each question, so one set after the installation is
// seen too.
void GlobalParamFI(void* user_data, int code, std::string_view name, int32_t number, project::tGParamReply& reply) {
  auto* node = static_cast<tFDItem*>(user_data);
  ParamFI(node != nullptr ? node->Collection() : nullptr, node, code, name, number, project::GetGParamProc(), reply);
}

// The request keeps the node as a bare pointer, so the node must live as long as the request may
// ask its provider. The properties are read, changed in one place and written back, which carries
// the others over. The request's former provider is replaced, not chained.
void InstallChiefNodesParamsSupport(tFDItem* node, requests::tRootReq* request) {
  if (request == nullptr) return;
  requests::tReqProperty property;
  requests::GetReqProperty(request, property);
  property.GParam = project::tGParamProc{&GlobalParamFI, node};
  requests::SetReqProperty(request, property);
}

// For a path of tables A, B, C and k = 2 the result has 3 - 2 + 1 = 2 steps, C then B. C's
// incoming field becomes its outgoing one, and B's outgoing field its incoming one; the outer ends
// get -1, as nothing is linked there.
dblayer::PTransInfo GetInvertTransInfo(const dblayer::tTransInfo* path, int k) {
  if (path == nullptr) return nullptr;
  const int count = static_cast<int>(path->steps.size());
  if (k < 1 || k > count) return nullptr;
  dblayer::PTransInfo result = dblayer::NewTransInfo(count - k + 1);
  for (int j = 0; j <= count - k; ++j) {
    const dblayer::TransStep& from = path->steps[static_cast<size_t>(count - 1 - j)];
    dblayer::TransStep& to = result->steps[static_cast<size_t>(j)];
    to.table = from.table;
    to.incoming = j == 0 ? -1 : from.outgoing;
    to.outgoing = j == count - k ? -1 : from.incoming;
  }
  return result;
}

// Group totals ----------------------------------------------------------------------------------

namespace {

struct tFindUpLink {
  project::tGParamProc previous;
  tFDItem* node = nullptr;
  const std::vector<tFDItem*>* chain = nullptr;
  tFDItem* found_node = nullptr;
  tFDItem* found_ancestor = nullptr;
};

// This stands in front of the request copy's own provider: it notes the first name that refers to
// a node of the chain and passes each question on, so validation gets its usual answers. An
// ancestor above the managing node is not in the chain and does not count.
void FindUpLinkGPFunc(void* user_data, int code, std::string_view name, int32_t number, project::tGParamReply& reply) {
  auto* c = static_cast<tFindUpLink*>(user_data);
  if (!name.empty() && c->found_node == nullptr) {
    const tUpLinkInfo up = GetUpLinkInfo(name, c->node);
    if (up.Node != nullptr)
      for (tFDItem* n : *c->chain)
        if (n == up.Node) {
          c->found_node = c->node;
          c->found_ancestor = up.Node;
          break;
        }
  }
  if (c->previous) reply = c->previous.Ask(code, name, number);
}

}  // namespace

// Links are checked before requests, both from the source upwards, so the verdict names the first
// fault nearest the source. A source that is the managing node itself has nothing below it to
// check and gets kTotalOk.
tGroupTotalVerdict GetGroupTotalNodesInfo(tFDItem* managing, tFDItem* source) {
  if (managing == nullptr)
    core::RaiseLogged("Проверка корректности узлов отчёта для вычисления итогов. Управляющий узел не задан.");
  if (source == nullptr)
    core::RaiseLogged("Проверка корректности узлов отчёта для вычисления итогов. Узел-источник не задан.");
  std::vector<tFDItem*> chain;
  tFDItem* n = source;
  while (n != nullptr && n != managing && chain.size() <= static_cast<size_t>(core::kMaxCollectionSize)) {
    chain.push_back(n);
    n = n->Owner();
  }
  if (n != managing) return {kTotalNotBelow, source, managing};
  const size_t below = chain.size();
  // The managing node joins after the count was taken: its own link and request stay unchecked,
  // but a reference to it from below is found.
  chain.push_back(managing);
  for (size_t i = 0; i < below; ++i) {
    tFDItem* c = chain[i];
    const uint8_t k = c->LinkKind;
    const bool followed = k == 2 || k == 15 || k == 16 || k == 21;
    // An alternative link is accepted when the node's parent is a root, that is, has no owner.
    const bool alternative_under_root = k == kLinkAlternative && c->Owner() != nullptr && c->Owner()->Owner() == nullptr;
    if (!followed && !alternative_under_root) return {kTotalBadLink, c, c->Owner()};
  }
  for (size_t i = 0; i < below; ++i) {
    tFDItem* c = chain[i];
    if (c->Request() == nullptr) continue;
    // A copy is validated, so the node's own request keeps its provider.
    core::Owned<requests::tRootReq> copy(requests::CopyReq(c->Request()));
    if (copy == nullptr) continue;
    tFindUpLink context;
    context.previous = copy->GParam();
    context.node = c;
    context.chain = &chain;
    copy->SetGParam(project::tGParamProc{&FindUpLinkGPFunc, &context});
    // Validation is run for the questions it puts to the provider; the result is read from the
    // context, not from the call.
    copy->ValidateRequest();
    if (context.found_node != nullptr) return {kTotalUpperRef, context.found_node, context.found_ancestor};
  }
  return {};
}

// The texts are clauses without a full stop, because CheckGroupTotalFields sets them inside its
// sentence.
std::string BadGroupTotalNodesMsg(const tGroupTotalVerdict& v) {
  const std::string first = v.First != nullptr ? v.First->GetVName() : "";
  const std::string second = v.Second != nullptr ? v.Second->GetVName() : "";
  switch (v.Verdict) {
    case kTotalNotBelow: return "узел-источник не подчинён управляющему";
    case kTotalUpperRef:
      return core::Format("запрос узла \"%s\" содержит ссылку на поле вышестоящего узла \"%s\"", first.c_str(), second.c_str());
    case kTotalBadLink: {
      const uint8_t kind = v.First != nullptr ? v.First->LinkKind : 0;
      // The alternative link has its own wording; other kinds take the string at kLinkKindTexts
      // plus the kind, so kind 2 reads 1538.
      const std::string link = kind == kLinkAlternative ? "альтернативный узел" : core::LoadResString(core::ResString(kLinkKindTexts + kind));
      return core::Format("узел \"%s\" связан с вышестоящим \"%s\" видом связи \"%s\"", first.c_str(), second.c_str(), link.c_str());
    }
    default: return {};
  }
}

void CheckGroupTotalFields(tFSCol& form) {
  for (int i = 0; i < form.Count(); ++i)
    for (int j = 0; j < form.Line(i)->Count(); ++j) {
      auto* total = dynamic_cast<tRFGroupTotal*>(form.Line(i)->Item(j));
      if (total == nullptr) continue;
      const tGroupTotalVerdict v = GetGroupTotalNodesInfo(total->GrpNode(), total->SrcNode());
      // A source that does not lie below its managing node is passed over here without a message.
      if (v.Verdict != kTotalUpperRef && v.Verdict != kTotalBadLink) continue;
      dblayer::NotifyInvalid(&form, core::Format("Неправильно работающий итог: строка %d, поле %d, %s.\rНеобходимо изменить "
                                                 "поле отчёта (строка %d, поле %d), иначе данные в этом поле будут "
                                                 "считаться неправильно.",
                                                 i + 1, j + 1, BadGroupTotalNodesMsg(v).c_str(), i + 1, j + 1));
    }
}

}  // namespace reportwriter
