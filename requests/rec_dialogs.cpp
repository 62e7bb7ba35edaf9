// Parameter record structures and the new-parameter dialog.
#include "requests/rec_dialogs.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/case_tables.h"
#include "core/owned.h"
#include "core/system_hooks.h"
#include "dialogs/dialogs.h"

namespace requests {

using cellui::tRect;
using dblayer::tIARecord;
using dblayer::tMemRecord;
using dblayer::tRFDescr;

namespace {

constexpr uint16_t kParamDlgHelpCtx = 1011;
constexpr const char* kParamDlgTitle = "Новый параметр";

// Expects a code without the high bit, so callers mask the type with 0x7F first.
bool IsReal(uint8_t code) { return code == dblayer::ftSingle || code == dblayer::ftDouble; }

// The main database's field class of that name; none for no name or no database.
dblayer::tpSchemaField* ClassOf(std::string_view name) {
  // A single blank is how the template list spells "no template", so it must not be looked up as a
  // class name.
  if (name.empty() || name == " ") return nullptr;
  dblayer::tASubd* main = dblayer::GetMainSUBD();
  return main != nullptr ? main->Schema()->FindFieldAddr(name) : nullptr;
}

// Copies every field's value of `from` into the same field of `to` (same definitions).
void CopyValues(tIARecord* from, tIARecord* to, int count) {
  std::vector<uint8_t> value;
  for (int n = 1; n <= count; ++n) {
    // The buffer is sized and zeroed afresh for each field, with one spare byte, so nothing of a
    // longer value before it is carried into a shorter one.
    value.assign(std::max<uint32_t>(from->FieldLen(n), 1) + 1, 0);
    from->GetField(n, value.data());
    to->SetField(n, value.data());
  }
}

void Warn(const std::string& text) { core::MessageBox(text, cellui::mfWarning | cellui::mfOKButton); }

}  // namespace

bool HasTemplate(const tRFDescr& d) { return !d.Class.empty() && d.Class != " "; }

// Packs type and length into one number whose layout depends on the type. Text of length 10 gives
// 11, counting the terminating zero. A real with 2 decimals gives its width plus 0x20000. A code
// of length 5 gives 0x03050005: the length in the low word and again in the third byte, 3 in the
// top byte. AppendParam unpacks the same layouts.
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

// The field definitions come first, then the storage, then the values, because SetField needs an
// allocated record. The caller owns the result; an empty list gives null instead of a record
// without fields.
tMemRecord* BuildRecFromDescrs(std::string_view title, const std::vector<tRFDescr>& descrs) {
  if (descrs.empty()) return nullptr;
  core::Owned<tMemRecord> rec(new tMemRecord(int(descrs.size()), "", title));
  for (const tRFDescr& d : descrs) {
    const uint8_t code = d.Type & 0x7F;
    const bool templ = HasTemplate(d);
    dblayer::tpSchemaField* cls = templ ? ClassOf(d.Class) : nullptr;
    uint16_t length;
    // Length is a real width just for text and code. For a real it holds the decimals, so the
    // width there comes from the class or from the type's default.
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
    // The template flag is derived from Class again here, so a flag left over in the description
    // cannot disagree with the class name.
    rec->SetSpecific(n, templ ? (d.Flags | kPfTemplate) : (d.Flags & ~kPfTemplate));
    if (code == dblayer::ftCode) {
      // With a template the stored Spec is kept, since its top byte may differ from the 3 assumed
      // for a plain code. Without one, length 5 gives the spec 0x03050005, a full size of 5 * 4 -
      // 1 = 19, and 0x0305 as the info word.
      uint32_t spec = d.Spec;
      if (!templ) {
        spec = uint32_t(d.Length) * 65537u + 0x3000000u;
        rec->SetFullSize(n, uint8_t(std::min(255, d.Length * 4 - 1)));
      }
      rec->SetInfo(n, uint16_t(spec >> 16));
    }
  }
  rec->AllocateRecord();
  // The list counts from 0 and the record's fields from 1, hence the shift by one.
  for (size_t i = 0; i < descrs.size(); ++i) rec->SetField(int(i + 1), descrs[i].Value.data());
  return rec.release();
}

// The answer is the text to show the user, and an empty string means the name can be used. With no
// record yet, just the empty name is refused.
std::string CheckParamName(tIARecord* record, std::string_view name) {
  if (name.empty()) return kParamNameEmpty;
  for (int n = 1; record != nullptr && n <= record->FieldNum(); ++n)
    if (core::CompareText(record->FieldName(n), name) == 0) return kParamNameTaken;
  return {};
}

// A record cannot grow in place here, so a larger one is built: the old definitions are copied,
// the new field is added at the end, and the old values follow once storage exists. The given
// record is neither changed nor disposed, and the new one belongs to the caller. A null record
// starts a fresh one titled kParamsTitle.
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
    // The spec of a text counts its terminating zero, so 11 becomes 10. A spec of 0 is caught
    // before the subtraction, which would otherwise wrap round to a huge number.
    size = uint16_t(std::min<uint32_t>(255, spec > 0 ? spec - 1 : 0));
  } else if (code == dblayer::ftDate) {
    size = 10;
    // A date ignores the given template and length and follows this class at width 10.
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
  // The decimals travel in the upper word: 0x20008 gives 2.
  if (IsReal(code)) rec->SetDecimal(n, uint8_t(spec >> 16));
  rec->SetSpecific(n, kPfVisible | kPfTemplate);
  if (code == dblayer::ftCode) rec->SetInfo(n, uint16_t(spec >> 16));
  rec->AllocateRecord();
  // Old fields keep their numbers 1 to old_count in the new record, which is what lets the values
  // be copied number by number.
  if (old_count > 0) CopyValues(record, rec.get(), old_count);
  return rec.release();
}

namespace {

// The inputs belong to the dialog's group, so these pointers are good just until the dialog is
// destroyed.
struct ParamDialog {
  cellui::tDialog* dialog;
  cellui::tInputLine* name;
  cellui::tInputLine* title;
};

ParamDialog BuildParamDialog(std::string_view name, std::string_view title) {
  auto* d = new cellui::tDialog(tRect{{19, 8}, {59, 16}}, kParamDlgTitle);
  d->HelpCtx = kParamDlgHelpCtx;
  auto* name_line = new cellui::tInputLine(tRect{{12, 2}, {24, 3}}, 10);
  d->Insert(name_line);
  d->Insert(new cellui::tLabel(tRect{{2, 2}, {12, 3}}, "Имя", name_line));
  auto* title_line = new cellui::tInputLine(tRect{{12, 3}, {37, 4}}, 30);
  d->Insert(title_line);
  d->Insert(new cellui::tLabel(tRect{{2, 3}, {11, 4}}, "Описание", title_line));
  d->Insert(new cellui::tButton(tRect{{8, 5}, {19, 7}}, "Принять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(tRect{{22, 5}, {33, 7}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  name_line->fSetData(name);
  title_line->fSetData(title);
  name_line->Select();
  return {d, name_line, title_line};
}

}  // namespace

cellui::tDialog* MakeParamDialog(std::string_view name, std::string_view title) {
  return BuildParamDialog(name, title).dialog;
}

// Returning the same pointer means nothing was added, whether for lack of a desktop or because the
// user gave up. After a success the caller holds two records, the old one and the new.
tIARecord* AddParam(tIARecord* record, std::string_view name, std::string_view title, std::string_view templ,
                    uint8_t type, uint32_t spec, uint16_t length) {
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return record;
  const ParamDialog dlg = BuildParamDialog(name, title);
  // Destroys the dialog on each way out, including a raise. The return value is built before this
  // destructor runs, so the inputs can still be read in the return statement.
  struct Drop {
    cellui::tDialog* d;
    ~Drop() { cellui::DestroyView(d); }
  } drop{dlg.dialog};
  // A refused name runs the same dialog object again, so what the user typed is still in the
  // inputs.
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

// Offers a parameter modelled on a field class of the main database, with the class's name serving
// both as the proposed parameter name and as the template. An unknown class returns the record
// untouched.
tIARecord* AddField(tIARecord* record, std::string_view name) {
  dblayer::tpSchemaField* cls = ClassOf(name);
  if (cls == nullptr) return record;
  uint32_t spec = cls->GetFieldSize();
  const uint8_t code = cls->GetFieldType() & 0x7F;
  if (code == dblayer::ftAsciz) spec = uint32_t(cls->GetFieldSize()) + 1;
  // The decimals go above the size: size 8 with 2 decimals gives 0x20008.
  if (auto* real = dynamic_cast<dblayer::TpSchemaRealField*>(cls)) spec |= uint32_t(real->GetFieldDecimals()) << 16;
  if (code == dblayer::ftCode) {
    uint8_t length = 0, characteristic = 0;
    cls->Owner()->GetCodeInfoSc(name, length, characteristic);
    // A code's spec is built anew from the class's code information, in the layout DescrSpec uses.
    // Length 5 with characteristic 3 gives 0x03050005.
    spec = uint32_t(length) | (uint32_t(characteristic) << 24) | (uint32_t(length) << 16);
  }
  return AddParam(record, name, cls->GetFieldTitle(), name, cls->GetFieldType(), spec, cls->GetFieldLength());
}

}  // namespace requests

// ---- The record structure dialog -------------------------------------------------------------

namespace requests {

VT_DEFINE_CLASS(tRFListBox, cellui::tListViewer, 0)
VT_DEFINE_CLASS(tRecDialog, dialogs::tDialogCont, 0)

namespace {

constexpr uint16_t kRecDlgHelpCtx = 1004;
constexpr uint16_t kDescrDlgHelpCtx = 1012;
constexpr const char* kDefaultTitle = "Значение по умолчанию";
constexpr char kColumnBar = char(0xB3);

// These texts pair by position with the codes in OfferedTypes, so both lists must have the same
// length and order. A new type has to be inserted at the same place in each.
const char* const kTypeTexts[] = {"Строка", "Да/Нет", "Дата", "Время", "Короткое целое со знаком",
                                  "Короткое целое", "Целое со знаком", "Целое", "Длинное целое",
                                  "Короткое вещественое", "Длинное вещественое", "Период", "Код"};

// A code that is not offered falls back to position 0, which TypeText and the type list then show
// as text.
int TypeIndex(uint8_t type) {
  const auto& types = OfferedTypes();
  for (size_t i = 0; i < types.size(); ++i)
    if (types[i] == (type & 0x7F)) return int(i);
  return 0;
}

// Longer text is returned whole, not cut to the width.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The length byte a description shows for its type (with a template: the class's).
void SetUpType(dblayer::tRFDescr& d) {
  const uint8_t code = d.Type & 0x7F;
  if (HasTemplate(d)) {
    // A class the schema does not know leaves the type and length as the description had them.
    if (dblayer::tpSchemaField* cls = ClassOf(d.Class)) {
      d.Type = cls->GetFieldType();
      const uint8_t c = d.Type & 0x7F;
      // Length changes its meaning with the type: characters for text and code, 10 for a date,
      // decimals for a real, and the default display width for the rest.
      d.Length = c == dblayer::ftAsciz || c == dblayer::ftCode ? uint8_t(cls->GetFieldSize())
                 : c == dblayer::ftDate                       ? 10
                 : IsReal(c) ? (dynamic_cast<dblayer::TpSchemaRealField*>(cls)
                                    ? static_cast<dblayer::TpSchemaRealField*>(cls)->GetFieldDecimals()
                                    : 0)
                             : uint8_t(dblayer::DefaultDisplayWidth(c));
    }
    return;
  }
  // Text, code and real types keep the length they came with, since ShowType lets the user type
  // that one.
  if (code == dblayer::ftDate)
    d.Length = 10;
  else if (code != dblayer::ftAsciz && code != dblayer::ftCode && !IsReal(code))
    d.Length = uint8_t(dblayer::DefaultDisplayWidth(code));
}

core::tStringCollection* Strings(const std::vector<std::string>& texts) {
  auto* list = new core::tStringCollection(16, 16);
  // Inserting at Count appends, so list positions equal vector positions. The dialog depends on
  // this when it turns a focused item back into a template or a type.
  for (const std::string& t : texts) list->AtInsert(list->Count(), const_cast<uint8_t*>(core::NewShortStr(t)));
  return list;
}

// The template list: a blank, then the main database's field classes of the offered types.
std::vector<std::string> TemplateNames() {
  // The blank entry holds position 0, the place that means no template.
  std::vector<std::string> names{" "};
  dblayer::tASubd* main = dblayer::GetMainSUBD();
  if (main == nullptr) return names;
  dblayer::TSchemaDef* schema = main->Schema();
  for (int i = 0; i < schema->GetFieldsNumber(); ++i) {
    dblayer::tpSchemaField* f = schema->FindFieldIndex(i);
    const auto& types = OfferedTypes();
    if (std::find(types.begin(), types.end(), f->GetFieldType() & 0x7F) != types.end())
      names.emplace_back(f->GetFieldName());
  }
  return names;
}

// The controls are owned by the dialog they are inserted into. The templates vector mirrors the
// template list, so that a position in the list can be turned into a class name.
struct DescrControls {
  cellui::tInputLine* name = nullptr;
  cellui::tInputLine* title = nullptr;
  dialogs::TListSense* templ = nullptr;
  dialogs::TListSense* type = nullptr;
  cellui::tLabel* type_label = nullptr;
  cellui::tInputLine* length = nullptr;
  cellui::tLabel* length_label = nullptr;
  cellui::tCheckBoxes* boxes = nullptr;
  std::vector<std::string> templates;
};

// Enables the length input for the types whose length is chosen, with the label saying what it is.
void ShowType(DescrControls& c, const dblayer::tRFDescr& d, bool locked) {
  const uint8_t code = d.Type & 0x7F;
  // A template dictates type and length, so both are closed while one is chosen. Without it the
  // length opens for text, code and reals; for other types it follows from the type.
  const bool own_length = !locked && !HasTemplate(d) && (code == dblayer::ftAsciz || code == dblayer::ftCode || IsReal(code));
  c.length->fSetData(std::to_string(d.Length));
  c.length->SetState(cellui::sfDisabled, !own_length);
  // For a real without a template the same input holds the number of decimals, so its label
  // changes.
  c.length_label->Text = IsReal(code) && !HasTemplate(d) ? "Зн." : "Длина";
  c.length_label->SetState(cellui::sfDisabled, !own_length);
  const bool type_locked = locked || HasTemplate(d);
  c.type->SetState(cellui::sfDisabled, type_locked);
  c.type->SenseInput->SetState(cellui::sfDisabled, type_locked);
  c.type_label->SetState(cellui::sfDisabled, type_locked);
  c.type->List()->FocusItem(int16_t(TypeIndex(d.Type)));
  c.type->GetSense(nullptr);
  c.length->DrawView();
  c.length_label->DrawView();
}

// Follows the choices of the template and type lists while the dialog runs.
class tDescrDialog : public dialogs::tDialogCont {
 public:
  // The description and the controls are kept by reference and belong to RunDescrDialog. They must
  // outlive this dialog, which is why they are declared there before the guard that destroys it.
  tDescrDialog(dblayer::tRFDescr& d, DescrControls& c, bool locked)
      : tDialogCont(tRect{{14, 6}, {60, 20}}, ""), d_(d), c_(c), locked_(locked) {}
  void HandleEvent(cellui::TEvent& e) override {
    tDialogCont::HandleEvent(e);
    // Both lists announce a choice with the same broadcast. Info carries the sender's address,
    // which tells them apart.
    if (e.What != cellui::evBroadcast || e.Command != dialogs::cmSenseChosen) return;
    if (e.Info == uintptr_t(c_.templ)) {
      const int at = c_.templ->List()->FocusedItem;
      // Position 0 or one outside the list clears the template, and the description keeps the type
      // it had, now open for editing.
      d_.Class = at > 0 && at < int(c_.templates.size()) ? c_.templates[size_t(at)] : " ";
      SetUpType(d_);
      ShowType(c_, d_, locked_);
    } else if (e.Info == uintptr_t(c_.type)) {
      const uint8_t type = OfferedTypes()[size_t(std::max<int>(0, c_.type->List()->FocusedItem))];
      // Choosing the type already set changes nothing, so the default value survives. A real
      // change clears the value, because its bytes were laid out for the old type.
      if (type != (d_.Type & 0x7F)) {
        d_.Type = type;
        d_.Value.fill(0);
        SetUpType(d_);
        ShowType(c_, d_, locked_);
      }
    }
  }

 private:
  dblayer::tRFDescr& d_;
  DescrControls& c_;
  bool locked_;
};

}  // namespace

const std::vector<uint8_t>& OfferedTypes() {
  static const std::vector<uint8_t> types{1, 2, 4, 7, 9, 10, 11, 12, 13, 14, 17, 20, 21};
  return types;
}

std::string TypeText(uint8_t type) { return kTypeTexts[TypeIndex(type)]; }

// Edits a copy and writes it back to d just before returning true. A missing desktop, a cancel or
// view-only use returns false with d untouched.
bool RunDescrDialog(dblayer::tRFDescr& d, bool view_only, uint16_t help_ctx) {
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  dblayer::tRFDescr work = d;
  // A type the list cannot show is edited as text, in the copy.
  if (std::find(OfferedTypes().begin(), OfferedTypes().end(), work.Type & 0x7F) == OfferedTypes().end())
    work.Type = dblayer::ftAsciz;
  // A fixed field locks its name, title, template, type and length, but the check boxes stay open;
  // view-only use closes those too.
  const bool locked = view_only || (work.Flags & kPfFixed) != 0;
  DescrControls c;
  auto* dlg = new tDescrDialog(work, c, locked);
  struct Drop {
    cellui::tDialog* d;
    ~Drop() { cellui::DestroyView(d); }
  } drop{dlg};
  dlg->HelpCtx = help_ctx;
  auto label = [&](tRect r, const char* text, cellui::tView* link) {
    auto* l = new cellui::tLabel(r, text, link);
    dlg->Insert(l);
    if (locked) l->SetState(cellui::sfDisabled, true);
    return l;
  };
  c.name = new cellui::tInputLine(tRect{{16, 2}, {28, 3}}, 10);
  dlg->Insert(c.name);
  label(tRect{{2, 2}, {6, 3}}, "Имя", c.name);
  c.title = new cellui::tInputLine(tRect{{16, 3}, {43, 4}}, 30);
  dlg->Insert(c.title);
  label(tRect{{2, 3}, {11, 4}}, "Описание", c.title);
  c.templates = TemplateNames();
  c.templ = dialogs::DropDownList(tRect{{16, 4}, {38, 10}}, 10);
  c.templ->List()->NewList(Strings(c.templates));
  dlg->Insert(c.templ->SenseInput);
  dlg->Insert(c.templ);
  label(tRect{{2, 4}, {9, 5}}, "Шаблон", c.templ->SenseInput);
  std::vector<std::string> type_texts(std::begin(kTypeTexts), std::end(kTypeTexts));
  // The list's lower edge follows the number of types: 13 texts give 6 + 13 + 2 = 21.
  c.type = dialogs::DropDownList(tRect{{16, 5}, {40, int16_t(6 + type_texts.size() + 2)}}, 24);
  c.type->List()->NewList(Strings(type_texts));
  dlg->Insert(c.type->SenseInput);
  dlg->Insert(c.type);
  c.type_label = label(tRect{{2, 5}, {6, 6}}, "Тип", c.type->SenseInput);
  c.length = new cellui::tInputLine(tRect{{16, 6}, {21, 7}}, 3);
  dlg->Insert(c.length);
  c.length_label = label(tRect{{2, 6}, {8, 7}}, "Длина", c.length);
  c.boxes = new cellui::tCheckBoxes(
      tRect{{16, 7}, {43, 10}},
      cellui::NewSItem("Обязательный", cellui::NewSItem("Автоустановка", cellui::NewSItem("Скрытый", nullptr))));
  dlg->Insert(c.boxes);
  if (view_only) {
    dlg->Insert(new cellui::tButton(tRect{{6, 11}, {19, 13}}, "Отказ", cellui::cmCancel, cellui::bfDefault));
    dlg->Insert(new cellui::tButton(tRect{{26, 11}, {39, 13}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  } else {
    dlg->Insert(new cellui::tButton(tRect{{3, 11}, {16, 13}}, "Принять", cellui::cmOK, cellui::bfDefault));
    dlg->Insert(new cellui::tButton(tRect{{16, 11}, {29, 13}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
    dlg->Insert(new cellui::tButton(tRect{{29, 11}, {42, 13}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  }
  // Set-up from the description.
  c.name->fSetData(work.Name);
  c.title->fSetData(work.Title);
  // A class missing from the list shows the blank entry, while the copy keeps its name until
  // another template is chosen.
  const auto at = std::find(c.templates.begin(), c.templates.end(), work.Class);
  c.templ->List()->FocusItem(int16_t(HasTemplate(work) && at != c.templates.end() ? at - c.templates.begin() : 0));
  c.templ->GetSense(nullptr);
  // Type and length are taken from the class again before they are shown, in case the stored ones
  // differ from it.
  if (HasTemplate(work)) SetUpType(work);
  ShowType(c, work, locked);
  // Each box is one bit in the order the items were listed: 1, 2 and 4. The third box says hidden,
  // the opposite of kPfVisible, so a visible mandatory field gives 1 and one with none of these
  // flags gives 4.
  uint16_t boxes = 0;
  if (work.Flags & kPfMandatory) boxes |= 1;
  if (work.Flags & kPfAutoSet) boxes |= 2;
  if (!(work.Flags & kPfVisible)) boxes |= 4;
  c.boxes->Value = boxes;
  for (cellui::tView* v : {static_cast<cellui::tView*>(c.name), static_cast<cellui::tView*>(c.title),
                           static_cast<cellui::tView*>(c.templ), static_cast<cellui::tView*>(c.templ->SenseInput)})
    if (locked) v->SetState(cellui::sfDisabled, true);
  if (view_only) c.boxes->SetState(cellui::sfDisabled, true);
  if (!locked) c.name->Select();
  if (desk->ExecView(dlg) != cellui::cmOK || view_only) return false;
  work.Name = c.name->fGetData();
  work.Title = c.title->fGetData();
  const int length = std::atoi(c.length->fGetData().c_str());
  // An entry outside 1 to 254 is dropped and the previous length stays; atoi turns plain words
  // into 0, which falls there too.
  if (!HasTemplate(work) && length >= 1 && length <= 254) work.Length = uint8_t(length);
  const uint16_t v = uint16_t(c.boxes->Value);
  work.Flags &= ~(kPfMandatory | kPfAutoSet | kPfVisible);
  if (v & 1) work.Flags |= kPfMandatory;
  if (v & 2) work.Flags |= kPfAutoSet;
  if (!(v & 4)) work.Flags |= kPfVisible;
  // Must follow the length taken above, as DescrSpec packs it. With a template the stored spec is
  // left alone.
  work.Spec = HasTemplate(work) ? work.Spec : DescrSpec(work);
  if (HasTemplate(work)) {
    work.Flags |= kPfTemplate;
  } else {
    work.Flags &= ~kPfTemplate;
  }
  d = work;
  return true;
}

// The list shows the dialog's own vector without owning it, so Refresh has to follow each
// insertion or removal.
tRFListBox::tRFListBox(const tRect& bounds, cellui::tScrollBar* v_bar, std::vector<dblayer::tRFDescr>* descrs)
    : tListViewer(bounds, 1, nullptr, v_bar), descrs_(descrs) {
  Refresh();
}

void tRFListBox::Refresh() {
  SetRange(int16_t(descrs_->size()));
  // After the last row is deleted, the focus moves up to the new last row.
  if (FocusedItem >= Range && Range > 0) FocusItem(int16_t(Range - 1));
  DrawView();
}

// The columns are 10, 30 and 10 wide with three-character separators, 56 in all when nothing
// overflows. A negative max_len means no cutting.
std::string tRFListBox::GetText(int16_t item, int16_t max_len) {
  if (item < 0 || item >= int(descrs_->size())) return {};
  const dblayer::tRFDescr& d = (*descrs_)[size_t(item)];
  std::string s = Padded(d.Name, 10) + " " + kColumnBar + " " + Padded(d.Title, 30) + " " + kColumnBar + " " +
                  Padded(d.Class, 10);
  if (max_len >= 0 && s.size() > size_t(max_len)) s.resize(size_t(max_len));
  return s;
}

void tRFListBox::HandleEvent(cellui::TEvent& e) {
  // Shift with an arrow moves the focused field itself, which changes the field order BuildRecord
  // will use. The key is consumed at the ends of the list as well, so there the focus stays put.
  if (e.What == cellui::evKeyDown && (e.ShiftState & cellui::kbShift) &&
      (e.KeyCode == cellui::kbUp || e.KeyCode == cellui::kbDown)) {
    const int from = FocusedItem, to = from + (e.KeyCode == cellui::kbUp ? -1 : 1);
    if (to >= 0 && to < int(descrs_->size())) {
      std::swap((*descrs_)[size_t(from)], (*descrs_)[size_t(to)]);
      FocusItem(int16_t(to));
      DrawView();
    }
    ClearEvent(e);
    return;
  }
  tListViewer::HandleEvent(e);
}

tRecDialog::tRecDialog(tIARecord* record, std::string_view title, tRecCheck check, void* user, bool view_only)
    : tDialogCont(tRect{{6, 3}, {72, 19}}, title),
      title_(record != nullptr ? record->DataName().substr(0, 30) : std::string()),
      check_(check),
      user_(user),
      descrs_(RecDescriptions(record)),
      view_only_(view_only) {
  HelpCtx = kRecDlgHelpCtx;
  Options |= (cellui::ofCenterX | cellui::ofCenterY);
  cellui::tScrollBar* bar = new cellui::tScrollBar(tRect{{65, 1}, {66, 10}});
  Insert(bar);
  // The list gets the address of descrs_, so the vector must live as long as the list does and be
  // edited in place.
  list_ = new tRFListBox(tRect{{1, 1}, {65, 10}}, bar, &descrs_);
  Insert(list_);
  title_line_ = new cellui::tInputLine(tRect{{24, 11}, {54, 12}}, 30);
  Insert(title_line_);
  auto* title_label = new cellui::tLabel(tRect{{9, 11}, {23, 12}}, "Описание", title_line_);
  Insert(title_label);
  title_line_->fSetData(title_);
  if (view_only) {
    title_line_->SetState(cellui::sfDisabled, true);
    title_label->SetState(cellui::sfDisabled, true);
    Insert(new cellui::tButton(tRect{{13, 13}, {27, 15}}, "Отказаться", cellui::cmCancel, cellui::bfDefault));
    Insert(new cellui::tButton(tRect{{39, 13}, {53, 15}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  } else {
    Insert(new cellui::tButton(tRect{{2, 13}, {16, 15}}, "Принять", cellui::cmOK, cellui::bfDefault));
    Insert(new cellui::tButton(tRect{{17, 13}, {31, 15}}, "Отказаться", cellui::cmCancel, cellui::bfNormal));
    Insert(new cellui::tButton(tRect{{32, 13}, {46, 15}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
    // This button sends a broadcast, not a command, and HandleEvent has a separate test for it.
    Insert(new cellui::tButton(tRect{{47, 13}, {61, 15}}, "Умолчания", cmRecDefaults, cellui::bfBroadcast));
  }
  list_->Select();
}

int tRecDialog::Focused() const { return descrs_.empty() ? -1 : list_->FocusedItem; }

// The row at own is skipped, so an edited field may keep its name; -1 matches no row and is used
// for a new field.
std::string tRecDialog::NameRefusal(const std::string& name, int own) const {
  if (name.empty()) return kNameEmpty;
  for (size_t i = 0; i < descrs_.size(); ++i)
    if (int(i) != own && core::CompareText(descrs_[i].Name, name) == 0) return kNameTaken;
  return {};
}

void tRecDialog::AddDescr() {
  if (view_only_) return;
  dblayer::tRFDescr d;
  d.Flags = kPfVisible;
  d.Type = dblayer::ftAsciz;
  d.Length = 10;
  d.Class = " ";
  // A refused name reopens the dialog with the entries just made, because d already holds them.
  while (RunDescrDialog(d, false, kDescrDlgHelpCtx)) {
    if (const std::string refusal = NameRefusal(d.Name, -1); !refusal.empty()) {
      Warn(refusal);
      continue;
    }
    if (!HasTemplate(d)) d.Spec = DescrSpec(d);
    // The new field goes in at the focused row and pushes that one down; in an empty list it
    // becomes the first.
    const size_t at = descrs_.empty() ? 0 : size_t(std::max(0, Focused()));
    descrs_.insert(descrs_.begin() + long(at), d);
    // The range has to grow before the new row can take the focus.
    list_->Refresh();
    list_->FocusItem(int16_t(at));
    return;
  }
}

void tRecDialog::EditDescr() {
  const int at = Focused();
  if (at < 0) return;
  dblayer::tRFDescr copy = descrs_[size_t(at)];
  // In view-only use the dialog still opens to show the field, but it returns false, so the loop
  // ends with nothing stored.
  while (RunDescrDialog(copy, view_only_, kDescrDlgHelpCtx)) {
    if (const std::string refusal = NameRefusal(copy.Name, at); !refusal.empty()) {
      Warn(refusal);
      continue;
    }
    // The callback gets the old name, the new description and 1 for a change; DeleteDescr passes
    // 0. If it refuses, the entries are thrown away and editing restarts from the stored field,
    // unlike after a name clash.
    if (check_ != nullptr && !check_(user_, descrs_[size_t(at)].Name, copy, 1)) {
      copy = descrs_[size_t(at)];
      continue;
    }
    descrs_[size_t(at)] = copy;
    list_->DrawView();
    return;
  }
}

void tRecDialog::DeleteDescr() {
  const int at = Focused();
  if (view_only_ || at < 0) return;
  // This refers into the vector, so the callback must be asked before the erase.
  const dblayer::tRFDescr& d = descrs_[size_t(at)];
  if (check_ != nullptr && !check_(user_, d.Name, d, 0)) return;
  descrs_.erase(descrs_.begin() + at);
  list_->Refresh();
}

void tRecDialog::EditDefault() {
  const int at = Focused();
  if (view_only_ || at < 0) return;
  dblayer::tRFDescr d = descrs_[size_t(at)];
  // The entry dialog shows visible fields alone, so a hidden one is made visible in this copy. The
  // stored flags are not touched.
  d.Flags = (d.Flags | kPfVisible) & ~kPfMandatory;
  // Lets the user type the default through a temporary record with this single field, number 1, so
  // the ordinary data entry does the checking and conversion.
  core::Owned<tMemRecord> one(BuildRecFromDescrs(kDefaultTitle, {d}));
  if (one == nullptr || !EnterUserParam(one.get(), kDefaultTitle)) return;
  std::vector<uint8_t> value(std::max<uint32_t>(one->FieldLen(1), 1) + 1, 0);
  one->GetField(1, value.data());
  auto& target = descrs_[size_t(at)].Value;
  // Clearing first removes the tail of a longer old value, and the smaller of the two sizes keeps
  // the copy inside both buffers.
  target.fill(0);
  std::memcpy(target.data(), value.data(), std::min(value.size(), target.size()));
}

// With no fields left the result is null, as BuildRecFromDescrs decides.
tMemRecord* tRecDialog::BuildRecord() {
  return BuildRecFromDescrs(title_line_ != nullptr ? title_line_->fGetData() : title_, descrs_);
}

void tRecDialog::HandleEvent(cellui::TEvent& e) {
  // Keys are rewritten into commands, so they take the same path as commands from elsewhere. This
  // happens before the base class sees the event, so these keys act even while the title input has
  // the focus.
  if (e.What == cellui::evKeyDown) {
    uint16_t command = 0;
    switch (e.KeyCode) {
      case cellui::kbIns: command = cmRecFieldAdd; break;
      case cellui::kbCtrlEnter: command = cmRecFieldEdit; break;
      case cellui::kbCtrlDel: command = cmRecFieldDelete; break;
      default: break;
    }
    if (command != 0) {
      e.What = cellui::evCommand;
      e.Command = command;
    }
  }
  // Of the broadcasts just the defaults button's is taken; others go on to the base class.
  if (e.What == cellui::evCommand || (e.What == cellui::evBroadcast && e.Command == cmRecDefaults)) {
    switch (e.Command) {
      case cmRecFieldAdd: AddDescr(); ClearEvent(e); return;
      case cmRecFieldEdit: EditDescr(); ClearEvent(e); return;
      case cmRecFieldDelete: DeleteDescr(); ClearEvent(e); return;
      case cmRecDefaults: EditDefault(); ClearEvent(e); return;
      default: break;
    }
  }
  tDialogCont::HandleEvent(e);
}

// Returns the given record itself on a cancel or without a desktop, so comparing pointers tells
// whether anything was accepted. Otherwise the result is a new record, or null when no fields are
// left. The old record is not disposed here.
tIARecord* EditRec(tIARecord* record, std::string_view title, tRecCheck check, void* user) {
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return record;
  auto* dlg = new tRecDialog(record, title, check, user, false);
  struct Drop {
    cellui::tDialog* d;
    ~Drop() { cellui::DestroyView(d); }
  } drop{dlg};
  if (desk->ExecView(dlg) != cellui::cmOK) return record;
  return dlg->BuildRecord();
}

void ViewRec(tIARecord* record, std::string_view title) {
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return;
  auto* dlg = new tRecDialog(record, title, nullptr, nullptr, true);
  struct Drop {
    cellui::tDialog* d;
    ~Drop() { cellui::DestroyView(d); }
  } drop{dlg};
  desk->ExecView(dlg);
}

// ---- Data entry --------------------------------------------------------------------------------

namespace {

tEnterUserParam& EnterHook() {
  // A static inside the function is set up on first use, so a hook can be installed during
  // start-up whatever the order of the modules.
  static tEnterUserParam hook = nullptr;
  return hook;
}

}  // namespace

// The previous hook is handed back so that the caller can restore it later; null brings back the
// built-in dialog.
tEnterUserParam SetEnterUserParamHook(tEnterUserParam hook) {
  tEnterUserParam previous = EnterHook();
  EnterHook() = hook;
  return previous;
}

namespace {

// The field's bounds and picture (a class's, when the field follows one) become the input's
// own checks; a field without bounds keeps the input's type range.
void TakeFieldChecks(cellui::tView* input, tIARecord* record, int n) {
  auto* typed = dynamic_cast<dialogs::TAbstractInput*>(input);
  if (typed == nullptr) return;
  const std::string picture = record->GetFieldPicture(n);
  if (!picture.empty()) typed->SetPicturs(picture);
  auto* integer = dynamic_cast<dialogs::tInputIntegerTypes*>(input);
  auto* real = dynamic_cast<dialogs::tInputRealTypes*>(input);
  if (integer == nullptr && real == nullptr) return;
  // The bounds arrive as raw bytes in the field's own type, so the input's Get has to decode them.
  // Zeroed buffers make bounds that were not filled in read as 0 and 0.
  std::array<uint8_t, 16> low{}, high{};
  record->GetFieldLow(n, low.data());
  record->GetFieldHigh(n, high.data());
  if (integer != nullptr) {
    const int64_t lo = integer->Get(low.data()), hi = integer->Get(high.data());
    // Bounds that are equal or reversed, such as 0 and 0, count as no bounds.
    if (lo >= hi) return;
    integer->Put(integer->Min.data(), lo);
    integer->Put(integer->Max.data(), hi);
  } else {
    const long double lo = real->Get(low.data()), hi = real->Get(high.data());
    // Written as a negated comparison so that a bound that is not a number is turned away too.
    if (!(lo < hi)) return;
    real->RMin = lo;
    real->RMax = hi;
  }
}

}  // namespace

// One row per visible field. With a longest label of 12 and three fields the dialog is 52 wide and
// 9 high: inputs on rows 2 to 4, a blank row 5, buttons from row 6 to 8. A null record gives just
// the buttons.
cellui::tDialog* CreateIntInptDialog(tIARecord* record, std::string_view title) {
  std::vector<int> shown;
  for (int n = 1; record != nullptr && n <= record->FieldNum(); ++n)
    if (record->FieldSpecific(n) & kPfVisible) shown.push_back(n);
  size_t label_w = 0;
  for (int n : shown) label_w = std::max(label_w, record->FullFieldName(n).size());
  // Labels are cut to 30 characters, which keeps the dialog at most 70 columns wide.
  label_w = std::min<size_t>(label_w, 30);
  const int height = int(shown.size()) + 6;
  auto* d = new dialogs::tDialogCont(tRect{{0, 0}, {int16_t(label_w + 40), int16_t(height)}}, title);
  d->Options |= (cellui::ofCenterX | cellui::ofCenterY);
  int16_t row = 2;
  cellui::tView* first = nullptr;
  for (int n : shown) {
    const tRect r{{int16_t(label_w + 4), row}, {int16_t(label_w + 37), int16_t(row + 1)}};
    cellui::tView* input = dialogs::CreateIntInptLine(r, record, n);
    TakeFieldChecks(input, record, n);
    d->Insert(input);
    if (first == nullptr) first = input;
    d->Insert(new cellui::tLabel(tRect{{2, row}, {int16_t(label_w + 3), int16_t(row + 1)}},
                                  record->FullFieldName(n).substr(0, 30), input));
    ++row;
  }
  ++row;
  d->Insert(new cellui::tButton(tRect{{2, row}, {14, int16_t(row + 2)}}, "Принять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(tRect{{15, row}, {27, int16_t(row + 2)}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  if (first != nullptr) first->Select();
  return d;
}

bool EnterUserParam(tIARecord* record, std::string_view title) {
  // The hook replaces the dialog completely and is asked before the checks below, so it has to
  // cope with a null record itself.
  if (EnterHook() != nullptr) return EnterHook()(record, title);
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr || record == nullptr) return false;
  cellui::tDialog* dlg = CreateIntInptDialog(record, title);
  struct Drop {
    cellui::tDialog* d;
    ~Drop() { cellui::DestroyView(d); }
  } drop{dlg};
  return desk->ExecView(dlg) == cellui::cmOK;
}

}  // namespace requests
