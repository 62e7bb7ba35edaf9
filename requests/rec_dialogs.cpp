// Parameter record structures and the new-parameter dialog.
#include "requests/rec_dialogs.h"

#include <algorithm>
#include <cstring>

#include "core/case_tables.h"
#include "core/owned.h"
#include "core/system_hooks.h"

namespace requests {

using cellui::tRect;
using dblayer::tIARecord;
using dblayer::tMemRecord;
using dblayer::tRFDescr;

namespace {

constexpr uint16_t kParamDlgHelpCtx = 1011;
constexpr const char* kParamDlgTitle = "Новый параметр";

bool IsReal(uint8_t code) { return code == dblayer::ftSingle || code == dblayer::ftDouble; }

// The main database's field class of that name; none for no name or no database.
dblayer::tpSchemaField* ClassOf(std::string_view name) {
  if (name.empty() || name == " ") return nullptr;
  dblayer::tASubd* main = dblayer::GetMainSUBD();
  return main != nullptr ? main->Schema()->FindFieldAddr(name) : nullptr;
}

// Copies every field's value of `from` into the same field of `to` (same definitions).
void CopyValues(tIARecord* from, tIARecord* to, int count) {
  std::vector<uint8_t> value;
  for (int n = 1; n <= count; ++n) {
    value.assign(std::max<uint32_t>(from->FieldLen(n), 1) + 1, 0);
    from->GetField(n, value.data());
    to->SetField(n, value.data());
  }
}

void Warn(const std::string& text) { core::MessageBox(text, cellui::mfWarning | cellui::mfOKButton); }

}  // namespace

bool HasTemplate(const tRFDescr& d) { return !d.Class.empty() && d.Class != " "; }

uint32_t DescrSpec(const tRFDescr& d) {
  const uint8_t code = d.Type & 0x7F;
  if (code == dblayer::ftAsciz) return uint32_t(d.Length) + 1;
  if (IsReal(code)) return dblayer::FixedTypeWidth(code) + uint32_t(d.Length) * 65536u;
  if (code == dblayer::ftCode) return uint32_t(d.Length) * 65537u + 0x3000000u;
  return dblayer::FixedTypeWidth(code);
}

std::vector<tRFDescr> RecDescriptions(tIARecord* record) {
  std::vector<tRFDescr> out;
  for (int n = 1; record != nullptr && n <= record->FieldNum(); ++n) {
    out.emplace_back();
    dblayer::GetRFDescr(record, n, out.back());
  }
  return out;
}

tMemRecord* BuildRecFromDescrs(std::string_view title, const std::vector<tRFDescr>& descrs) {
  if (descrs.empty()) return nullptr;
  core::Owned<tMemRecord> rec(new tMemRecord(int(descrs.size()), "", title));
  for (const tRFDescr& d : descrs) {
    const uint8_t code = d.Type & 0x7F;
    const bool templ = HasTemplate(d);
    dblayer::tpSchemaField* cls = templ ? ClassOf(d.Class) : nullptr;
    uint16_t length;
    if (code == dblayer::ftAsciz || code == dblayer::ftCode)
      length = d.Length;
    else if (code == dblayer::ftDate)
      length = 10;
    else if (cls == nullptr)
      length = dblayer::DefaultDisplayWidth(code);
    else
      length = cls->GetFieldLength();
    rec->AddField(d.Type, length, templ ? std::string_view(d.Class) : std::string_view(), d.Title);
    const int n = rec->FieldNum();
    rec->SetAlias(n, d.Name, d.Title);
    rec->SetFullSize(n, uint8_t(length));
    if (IsReal(code)) rec->SetDecimal(n, d.Length);
    rec->SetSpecific(n, templ ? (d.Flags | kPfTemplate) : (d.Flags & ~kPfTemplate));
    if (code == dblayer::ftCode) {
      uint32_t spec = d.Spec;
      if (!templ) {
        spec = uint32_t(d.Length) * 65537u + 0x3000000u;
        rec->SetFullSize(n, uint8_t(std::min(255, d.Length * 4 - 1)));
      }
      rec->SetInfo(n, uint16_t(spec >> 16));
    }
  }
  rec->AllocateRecord();
  for (size_t i = 0; i < descrs.size(); ++i) rec->SetField(int(i + 1), descrs[i].Value.data());
  return rec.release();
}

std::string CheckParamName(tIARecord* record, std::string_view name) {
  if (name.empty()) return kParamNameEmpty;
  for (int n = 1; record != nullptr && n <= record->FieldNum(); ++n)
    if (core::CompareText(record->FieldName(n), name) == 0) return kParamNameTaken;
  return {};
}

tMemRecord* AppendParam(tIARecord* record, std::string_view name, std::string_view title, std::string_view templ,
                        uint8_t type, uint32_t spec, uint16_t length) {
  const int old_count = record != nullptr ? record->FieldNum() : 0;
  const std::string long_name = record != nullptr ? record->DataName() : std::string(kParamsTitle);
  core::Owned<tMemRecord> rec(new tMemRecord(old_count + 1, "", long_name));
  for (int n = 1; n <= old_count; ++n) rec->CopyFieldDef(*record, n);
  const uint8_t code = type & 0x7F;
  uint16_t size;
  std::string own = std::string(templ);
  uint16_t full = length;
  if (code == dblayer::ftAsciz) {
    size = uint16_t(std::min<uint32_t>(255, spec > 0 ? spec - 1 : 0));
  } else if (code == dblayer::ftDate) {
    size = 10;
    own = "Дата";
    full = 10;
  } else if (code == dblayer::ftCode) {
    size = uint16_t(spec & 0xFFFF);
  } else {
    size = dblayer::DefaultDisplayWidth(code);
  }
  rec->AddField(type, size, own, title);
  const int n = rec->FieldNum();
  rec->SetAlias(n, name, title);
  rec->SetFullSize(n, uint8_t(std::min<uint16_t>(full, 255)));
  if (IsReal(code)) rec->SetDecimal(n, uint8_t(spec >> 16));
  rec->SetSpecific(n, kPfVisible | kPfTemplate);
  if (code == dblayer::ftCode) rec->SetInfo(n, uint16_t(spec >> 16));
  rec->AllocateRecord();
  if (old_count > 0) CopyValues(record, rec.get(), old_count);
  return rec.release();
}

namespace {

struct ParamDialog {
  cellui::tDialog* dialog;
  cellui::tInputLine* name;
  cellui::tInputLine* title;
};

ParamDialog BuildParamDialog(std::string_view name, std::string_view title) {
  auto* d = new cellui::tDialog(tRect{{19, 8}, {59, 16}}, kParamDlgTitle);
  d->HelpCtx = kParamDlgHelpCtx;
  auto* name_line = new cellui::tInputLine(tRect{{12, 2}, {24, 3}}, 10);
  d->tInsert(name_line);
  d->tInsert(new cellui::tLabel(tRect{{2, 2}, {12, 3}}, "Имя", name_line));
  auto* title_line = new cellui::tInputLine(tRect{{12, 3}, {37, 4}}, 30);
  d->tInsert(title_line);
  d->tInsert(new cellui::tLabel(tRect{{2, 3}, {11, 4}}, "Описание", title_line));
  d->tInsert(new cellui::tButton(tRect{{8, 5}, {19, 7}}, "Принять", cellui::cmOK, cellui::bfDefault));
  d->tInsert(new cellui::tButton(tRect{{22, 5}, {33, 7}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  name_line->fSetData(name);
  title_line->fSetData(title);
  name_line->Select();
  return {d, name_line, title_line};
}

}  // namespace

cellui::tDialog* MakeParamDialog(std::string_view name, std::string_view title) {
  return BuildParamDialog(name, title).dialog;
}

tIARecord* AddParam(tIARecord* record, std::string_view name, std::string_view title, std::string_view templ,
                    uint8_t type, uint32_t spec, uint16_t length) {
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return record;
  const ParamDialog dlg = BuildParamDialog(name, title);
  struct Drop {
    cellui::tDialog* d;
    ~Drop() { cellui::DestroyView(d); }
  } drop{dlg.dialog};
  for (;;) {
    if (desk->ExecView(dlg.dialog) != cellui::cmOK) return record;
    const std::string entered = dlg.name->fGetData();
    if (const std::string refusal = CheckParamName(record, entered); !refusal.empty()) {
      Warn(refusal);
      continue;
    }
    return AppendParam(record, entered, dlg.title->fGetData(), templ, type, spec, length);
  }
}

tIARecord* AddField(tIARecord* record, std::string_view name) {
  dblayer::tpSchemaField* cls = ClassOf(name);
  if (cls == nullptr) return record;
  uint32_t spec = cls->GetFieldSize();
  const uint8_t code = cls->GetFieldType() & 0x7F;
  if (code == dblayer::ftAsciz) spec = uint32_t(cls->GetFieldSize()) + 1;
  if (auto* real = dynamic_cast<dblayer::TpSchemaRealField*>(cls)) spec |= uint32_t(real->GetFieldDecimals()) << 16;
  if (code == dblayer::ftCode) {
    uint8_t length = 0, characteristic = 0;
    cls->Owner()->GetCodeInfoSc(name, length, characteristic);
    spec = uint32_t(length) | (uint32_t(characteristic) << 24) | (uint32_t(length) << 16);
  }
  return AddParam(record, name, cls->GetFieldTitle(), name, cls->GetFieldType(), spec, cls->GetFieldLength());
}

}  // namespace requests
