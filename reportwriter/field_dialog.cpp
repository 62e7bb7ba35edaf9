// The report field dialog and its four operations on a form line.
#include "reportwriter/field_dialog.h"

#include <algorithm>
#include <cmath>

#include "browsers/browsers.h"
#include "core/case_tables.h"
#include "core/exception_show.h"
#include "core/embedded_resources.h"
#include "core/format.h"
#include "core/short_strings.h"
#include "core/strings.h"
#include "dblayer/dblayer.h"
#include "reportwriter/field_dialogs.h"
#include "reportwriter/func_list.h"
#include "reportwriter/func_list_window.h"
#include "reportwriter/node_refs.h"
#include "reportwriter/char_table.h"
#include "reportwriter/rwf_exec.h"
#include "reportwriter/rwf_file.h"
#include "requests/requests.h"

namespace reportwriter {

using cellui::TEvent;
using cellui::tRect;
using cellui::tView;

VT_DEFINE_CLASS(TInputAnsiString, dialogs::TAbstractInput, 0)
VT_DEFINE_CLASS(tMyButton, cellui::tButton, 0)
VT_DEFINE_CLASS(tSSenseFileInput, dataentry::tSenseFileInput, 0)
VT_DEFINE_CLASS(tFlFrmFldDlg, dialogs::tDialogCont, 0)

namespace {

constexpr uint16_t kHelpDialog = 1028, kHelpType = 1029, kHelpName = 1039, kHelpText = 1030, kHelpParam = 1031,
                   kHelpTotal = 1101, kHelpSource = 1032, kHelpGroup = 1034, kHelpWidth = 1035, kHelpAlign = 1037,
                   kHelpNumbers = 1095, kHelpDecimals = 1036, kHelpFont = 1106, kHelpPos = 1105, kHelpBoxes = 1038,
                   kHelpPrinting = 1104, kHelpFunc = 1067, kHelpVar = 1070, kHelpSymbol = 1071;

// The position in this list is the type number: Chosen stores the focused index as kind_, and
// GetFldType builds a class from it. The order must therefore match the class table in GetFldKind,
// whose result also picks the entry shown when the dialog opens.
const std::vector<std::string> kTypeTexts = {"Пусто",           "Короткое имя", "Полное имя",    "Значение",
                                             "Часть значения",  "Строка",       "Итог",          "Значение параметра",
                                             "Номер записи",    "Формула",      "Отчет",         "Исключение",
                                             "Изображение",     "Разрыв страницы"};
// Entry i stands for bit i of the print flags, so "по центру" at index 1 is flag 2 and "вправо" at
// index 2 is flag 4.
const std::vector<std::string> kAlignTexts = {"влево", "по центру", "вправо"};
const std::vector<std::string> kNumberTexts = {"Обычный", "Прописью"};
const std::vector<std::string> kCondTexts = {"Не пусто если", "Печатать если"};
// The index is stored as ManKind. Index 0 goes without a managing node, so the node picker beside
// this list is hidden for it.
const std::vector<std::string> kManTexts = {"при печати строки", "при cмене записей", "при cмене записи",
                                            "после всех записей"};
const std::vector<std::string> kEmptyTexts = {"узел пуст", "поле пусто"};
// TotalKind is this index plus one, so "Сумма" at index 1 is kind 2. Kind 0 has no entry, and the
// constructor replaces it with kTotCount.
const std::vector<std::string> kTotalTexts = {"Количество", "Сумма", "Среднее", "Максимум", "Минимум", "Разных"};
// The first nine entries follow the order of kBoxFlags. The word wrap entry at the end has no
// print flag: it travels through the field's separate WordWrap member.
const std::vector<std::string> kBoxTexts = {"Не печатать",         "Знак печатать",      "Форматировать",
                                            "Пробелы(нули) слева", "Печатать \"0\",\"Нет\"", "Сжимать пустое",
                                            "Не обрезать справа",  "Не обрезать снизу",  "Признак переполнения",
                                            "Перенос слов целиком"};

// The types a form of the root node alone takes: none of them needs a table.
constexpr uint32_t kRootOnlyTypes = 1u << kFtNull | 1u << kFtPartValue | 1u << kFtStr | 1u << kFtParam |
                                    1u << kFtCalc | 1u << kFtReport | 1u << kFtException | 1u << kFtPicture |
                                    1u << kFtPageBreak;

tRect R(int ax, int ay, int bx, int by) { return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}}; }

// Returns a new collection that the caller hands over or frees. Items are appended in order, so an
// index in the list is also an index in texts. A short string keeps its length in one byte, hence
// the cut at 255.
core::tStringCollection* Strings(const std::vector<std::string>& texts) {
  auto* list = new core::tStringCollection(int16_t(texts.size() + 1), 8);
  for (const std::string& t : texts)
    list->AtInsert(list->Count(), const_cast<uint8_t*>(core::NewShortStr(t.substr(0, 255))));
  return list;
}

// Tells which table field types can be summed or averaged. UpdateSrcNodeField uses it to propose a
// field and ChoiceAccepted to refuse one, so the two agree on what counts as numeric.
bool NumericType(uint8_t type) { return type == 4 || type == 7 || (type >= 9 && type <= 18); }

// True when the field shows a photo from the table, in which case the text style controls give way
// to the millimetre sizes. Both the field name and the installed test must agree; with no test
// installed the answer is false.
bool PhotoField(tFDItem* node, const std::string& field) {
  if (node == nullptr || node->Table() == nullptr || field != "Фото") return false;
  // The test data entry installs, read without keeping it.
  tPhotoTableTest test = SetPhotoTableTest(nullptr);
  // The getter is a swap: the line above took the test out, and this one puts it back. Nothing may
  // run between the two, as it would find no test installed.
  SetPhotoTableTest(test);
  return test != nullptr && test(node->Table());
}

// Item ids of the outline: the node's index below, the field's number (or 0xFFFF node,
// 0xFFFE group) above.
int ItemNode(uint32_t item) { return int(item & 0xFFFF); }
// An item of 0x00030002 is field 3 of node 2, while 0xFFFF0002 is the row of node 2 itself. Field
// numbers start at 1.
uint16_t ItemKind(uint32_t item) { return uint16_t(item >> 16); }

// Gives null both for a missing picker and for one whose viewer is some other class.
tFDOutline* OutlineOf(dialogs::TScrollerSense* picker) {
  return picker != nullptr ? dynamic_cast<tFDOutline*>(picker->Viewer()) : nullptr;
}

// A missing list reads as index 0, the same as its first entry, so a caller cannot tell the two
// apart.
int FocusedIndex(dialogs::TListSense* list) {
  return list != nullptr && list->List() != nullptr ? list->List()->FocusedItem : 0;
}

std::vector<std::string> Names(const std::vector<tARField*>& fields) {
  std::vector<std::string> names;
  for (tARField* f : fields) names.push_back(f->Name);
  return names;
}

// The alignment list's index of a display-flag word: none or 1 "влево", 2 "по центру", 4
// "вправо"; with more bits, the lowest.
int AlignIndex(uint32_t flags) {
  // The scan goes up from bit 0, so a word of 6 (bits 1 and 2) gives index 1. Bits above the third
  // are ignored, which lets callers pass the whole flag word.
  for (int b = 0; b < 3; ++b)
    if (flags & (1u << b)) return b;
  return 0;
}

}  // namespace

// ---- Types and flags --------------------------------------------------------------------------

tARField* GetFldType(int index) {
  // The caller owns the new object. Its class has to be the one GetFldKind maps back to the same
  // number, otherwise a saved field would reopen as another type.
  switch (index) {
    case kFtNull: return new tRFNull();
    case kFtShName: return new tRFShName();
    case kFtFlName: return new tRFFlName();
    case kFtValue: return new tRFValue();
    case kFtPartValue: return new tRFPartValue();
    case kFtStr: return new tRFStr();
    case kFtTotal: return new tRFGroupTotal();
    case kFtParam: return new tRFParam();
    case kFtNumber: return new tRFNumber();
    case kFtCalc: return new tRFCalc();
    case kFtReport: return new tRFReport();
    case kFtException: return new tRFException();
    case kFtPicture: return new tRFPicture();
    case kFtPageBreak: return new tRFPageBreak();
    default: return nullptr;
  }
}

// Compares the class name exactly and does not look at base classes. kFieldTypes is the answer for
// a class outside the table; LoadField then treats the field as kFtNull.
int GetFldKind(const tARField& field) {
  const std::string_view name = field.ClassName();
  // Position in this table is the type number, so a new type needs its class here, a case in
  // GetFldType and a text in kTypeTexts, all at the same index.
  static const char* const kClasses[kFieldTypes] = {"tRFNull",        "tRFShName", "tRFFlName",     "tRFValue",
                                                    "tRFPartValue",   "tRFStr",    "tRFGroupTotal", "tRFParam",
                                                    "tRFNumber",      "tRFCalc",   "tRFReport",     "tRFException",
                                                    "tRFPicture",     "tRFPageBreak"};
  for (int i = 0; i < kFieldTypes; ++i)
    if (name == kClasses[i]) return i;
  return kFieldTypes;
}

// Box b is ticked when the flags share at least one bit with kBoxFlags[b]. Word wrap comes from
// the lowest bit of its own byte, as the print flags do not hold it.
uint16_t PrintFlagsToBoxes(uint32_t flags, uint8_t word_wrap) {
  uint16_t boxes = 0;
  for (int b = 0; b < 9; ++b)
    if (flags & kBoxFlags[b]) boxes |= uint16_t(1u << b);
  if (word_wrap & 1) boxes |= kBoxWordWrap;
  return boxes;
}

// The reverse of PrintFlagsToBoxes for the nine flag boxes. It starts from the bits in
// kKeptPrintFlags, which have no box, and drops the rest of the old word, so an unticked box
// clears its flag. Word wrap is left to AcceptChanges.
uint32_t BoxesToPrintFlags(uint16_t boxes, uint32_t flags) {
  uint32_t out = flags & kKeptPrintFlags;
  for (int b = 0; b < 9; ++b)
    if (boxes & (1u << b)) out |= kBoxFlags[b];
  return out;
}

// ---- Controls ---------------------------------------------------------------------------------

TInputAnsiString::TInputAnsiString(std::string* data, const tRect& bounds)
    : dialogs::TAbstractInput(data, bounds, 255) {
  // Blanks of a text or formula are its own: nothing is trimmed.
  InputFlags = 0;
  // By now the input flags are cleared and virtual calls reach this class's Convert, which they
  // would not do while the base constructor is still running.
  MakeText();
}

// FieldData must point to a std::string, as the constructor's parameter ensures. A longer stored
// text is shown up to 255 bytes, the same limit the constructor gives the base input; a null
// pointer shows as empty.
void TInputAnsiString::Convert(std::string& out) {
  const auto* s = static_cast<const std::string*>(FieldData);
  out = s != nullptr ? s->substr(0, 255) : std::string();
}

void TInputAnsiString::ReConvert(void* dest) {
  // Any other destination is the check's scratch bytes: a text always converts.
  if (dest != nullptr && dest == FieldData) *static_cast<std::string*>(dest) = Data;
}

tSSenseFileInput::tSSenseFileInput(const tRect& bounds, dialogs::TAbstractInput* input, std::string_view mask)
    : dataentry::tSenseFileInput(bounds, input, mask, 1) {}

// A button with command 0 has no command whose state it could follow. The dialog recognises it by
// the view pointer in its broadcast, and Enable alone decides afterwards whether it can be
// pressed.
tMyButton::tMyButton(const tRect& bounds, std::string_view caption, uint16_t command, uint8_t flags)
    : cellui::tButton(bounds, caption, command, flags) {
  if (command == 0) State &= uint16_t(~cellui::sfDisabled);
}

void tMyButton::HandleEvent(TEvent& e) {
  // A change in the set of enabled commands says nothing about command 0, so the event stops here
  // and the state set by Enable stays.
  if (e.What == cellui::evBroadcast && e.Command == cellui::cmCommandSetChanged && Command == 0) return;
  cellui::tButton::HandleEvent(e);
}

// ---- The dialog -------------------------------------------------------------------------------

tFlFrmFldDlg::tFlFrmFldDlg(tFSCol* form, bool read_only, bool new_field, int position, int line_index)
    : dialogs::tDialogCont(R(0, 0, 79, 23), kFieldDialogTitle),
      Form(form),
      LineIndex(line_index),
      Position(position),
      NewField(new_field),
      ReadOnly(read_only),
      Work(new tRFNull()) {
  // The form, its nodes and the line are used without further checks in the code below and in the
  // helpers it calls, so wrong arguments are turned away first.
  if (form == nullptr || form->Nodes() == nullptr || line_index < 0 || line_index >= form->Count())
    core::RaiseLogged(kFieldDialogTitle);
  tFFStr* line = form->Line(line_index);
  // When editing, position must name an existing field. For a new field it is merely the place of
  // insertion, which AcceptChanges clamps to the line.
  if (!new_field && (position < 0 || position >= line->Count() || line->Field(position) == nullptr))
    core::RaiseLogged(kFieldDialogTitle);
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kHelpDialog;
  if (new_field) {
    // A new field starts as kFtNull, ten wide, and keeps the surrounding font until the user picks
    // another.
    Work->Width = 10;
    Work->Font.Flags = kFontKeep;
  } else {
    LoadField(*line->Field(position));
  }
  // The function list is filled with TotalKind - 1, so 0 would have no entry to point at.
  if (TotalKind == 0) TotalKind = kTotCount;
  // The pickers work on the form's own nodes and may change their flags. The copy is taken before
  // BuildControls creates them, and Done writes it back.
  for (int i = 0; i < Nodes(); ++i) node_flags_.push_back(Node(i)->Flags);
  // Must come before BuildControls, which fills its drop-down lists from Params and Sources, and
  // after LoadField, whose values the controls show.
  BuildLists();
  BuildControls();
  // Until here Chosen ignores a choice in the source list, so that setting up the controls cannot
  // overwrite the print control loaded from the field.
  building_ = false;
}

// The saved flags go back by index, hence the test that the number of nodes is still the one
// recorded. NamedFields and Sources hold pointers to fields owned by the form, so they are emptied
// and nothing is deleted.
void tFlFrmFldDlg::Done() {
  // What the outline showed is the pickers' own affair: the form keeps its display state.
  if (Form != nullptr && Form->Nodes() != nullptr && size_t(Nodes()) == node_flags_.size())
    for (int i = 0; i < Nodes(); ++i) Node(i)->Flags = node_flags_[size_t(i)];
  Params.clear();
  NamedFields.clear();
  Sources.clear();
  dialogs::tDialogCont::Done();
}

int tFlFrmFldDlg::Nodes() const { return Form->Nodes()->Count(); }
// An index outside the form's nodes gives null, so callers may pass numbers taken straight from an
// outline item.
tFDItem* tFlFrmFldDlg::Node(int n) const { return n >= 0 && n < Nodes() ? Form->Nodes()->Node(n) : nullptr; }

// Copies the edited field into Work and the dialog's members; the form's object itself stays
// untouched until AcceptChanges. Type-specific values are read through casts to the classes that
// hold them.
void tFlFrmFldDlg::LoadField(const tARField& f) {
  // Set first, because the text below is sorted into PictureFile, ParamName or Text by this kind.
  kind_ = GetFldKind(f) < kFieldTypes ? GetFldKind(f) : kFtNull;
  Work->Name = f.Name;
  Work->PosKind = f.PosKind;
  Work->OffsetX = f.OffsetX;
  Work->OffsetY = f.OffsetY;
  Work->KeepPos = f.KeepPos;
  Work->Width = f.Width;
  Work->Decimals = f.Decimals;
  Work->Font = f.Font;
  Work->Condition = f.Condition;
  Work->CondMode = f.CondMode;
  PrintFlags = f.PrintFlags;
  Boxes = PrintFlagsToBoxes(f.PrintFlags, f.WordWrap);
  ManKind = f.StoredManKind();
  ManNode = f.ManNode();
  CENode = f.CENode();
  CEField = f.CEField;
  // The field has no flag of its own for this box: having a node to check for emptiness is what
  // switches it on.
  NoDataIf = CENode != nullptr;
  // The field keeps hundredths of a millimetre: a stored 2550 is edited as 25.5, and AcceptChanges
  // multiplies it back.
  PicWidth = f.PicWidth / 100.0L;
  PicHeight = f.PicHeight / 100.0L;
  // One class member holds three different things depending on the type. Separate dialog members
  // let the user switch the type back and forth without a file name turning up as a formula.
  if (const auto* s = dynamic_cast<const tARFStr*>(&f)) {
    if (kind_ == kFtPicture) PictureFile = s->Text;
    else if (kind_ == kFtParam) ParamName = s->Text;
    else Text = s->Text;
  }
  if (const auto* n = dynamic_cast<const tARFNode*>(&f)) SrcNode = n->SrcNode();
  if (const auto* d = dynamic_cast<const tARFDBField*>(&f)) DBField = d->DBField;
  if (const auto* t = dynamic_cast<const tRFGroupTotal*>(&f)) {
    TotalKind = t->TotalKind;
    GrpNode = t->GrpNode();
  }
  if (const auto* r = dynamic_cast<const tRFReport*>(&f)) {
    ReportName = r->ReportName;
    PerList = r->PerList ? 1 : 0;
  }
  // This pointer is only compared with the entries of Sources. If it is not among them,
  // SetFieldType puts the first source in its place.
  if (const auto* p = dynamic_cast<const tRFPartValue*>(&f)) SrcField = p->SrcField();
}

// Collects what the user may choose from: the report's parameters, the named fields, the fields a
// part can be cut from, and the set of types this form can take.
void tFlFrmFldDlg::BuildLists() {
  const project::tGParamProc previous = project::GetGParamProc();
  project::tGParamReply reply;
  // ParamFI is asked for the count first and then for the names, numbered from 1.
  ParamFI(Form->Nodes(), nullptr, project::kGpCount, {}, 0, previous, reply);
  const int count = reply.Number;
  for (int i = 1; i <= count; ++i) {
    project::tGParamReply name;
    ParamFI(Form->Nodes(), nullptr, project::kGpName, {}, i, previous, name);
    // Unnamed parameters are skipped, so an index in Params may differ from the parameter's
    // number. Later questions about a parameter therefore go by name.
    if (!name.Name.empty()) Params.push_back(name.Name);
  }
  // Kept out of Sources below, as a field cannot be a part of itself. A new field is not on the
  // form yet, so there is nothing to exclude.
  tARField* edited = NewField ? nullptr : Form->Line(LineIndex)->Field(Position);
  for (int i = 0; i < Form->Count(); ++i)
    for (int j = 0; j < Form->Line(i)->Count(); ++j) {
      tARField* f = Form->Line(i)->Field(j);
      if (f == nullptr || f->Name.empty()) continue;
      NamedFields.push_back(f);
      // Part values are left out too, so a part is cut from a whole field and not from another
      // part. NamedFields, which serves the variable buttons, keeps both kinds.
      if (dynamic_cast<tRFPartValue*>(f) == nullptr && f != edited) Sources.push_back(f);
    }
  const auto by_name = [](const tARField* a, const tARField* b) { return core::CompareText(a->Name, b->Name) < 0; };
  // The sort is stable: fields whose names compare equal stay in form order.
  std::stable_sort(NamedFields.begin(), NamedFields.end(), by_name);
  std::stable_sort(Sources.begin(), Sources.end(), by_name);
  // Bit n allows type n. A form with more than the root node starts with every type, a form of the
  // root alone with those that need no table; the next two lines take away types that would have
  // an empty list.
  accepted_ = Nodes() > 1 ? (1u << kFieldTypes) - 1 : kRootOnlyTypes;
  if (Sources.empty()) accepted_ &= ~(1u << kFtPartValue);
  if (Params.empty()) accepted_ &= ~(1u << kFtParam);
}

// Inserts a view and records it in all_, which the read-only pass walks, and in its part if given,
// which Show switches as one. A view added by Insert alone escapes both.
cellui::tView* tFlFrmFldDlg::Put(tView* view, tPart* part) {
  Insert(view);
  all_.push_back(view);
  if (part != nullptr) part->views.push_back(view);
  return view;
}

// Puts exactly one view, so a caller that needs the label itself can take all_.back() straight
// after.
void tFlFrmFldDlg::Label(int x, int y, int x2, const char* text, tView* link, tPart* part) {
  Put(new cellui::tLabel(R(x, y, x2, y + 1), text, link), part);
}

// Builds a drop-down list with its input. The rectangle is the opened list, three rows taller than
// its entries: six total functions need nine rows.
dialogs::TListSense* tFlFrmFldDlg::List(int x, int y, int x2, const std::vector<std::string>& texts, int chosen,
                                        tPart* part) {
  dialogs::TListSense* s = dialogs::DropDownList(R(x, y, x2, y + int(texts.size()) + 3), 0);
  s->List()->NewList(Strings(texts));
  // Focusing comes before GetSense, which brings the focused entry into the input. A chosen index
  // outside the list is pulled to its nearest end, and an empty list has nothing to focus.
  if (!texts.empty()) s->List()->FocusItem(int16_t(std::clamp<int>(chosen, 0, int(texts.size()) - 1)));
  s->GetSense(nullptr);
  Put(s->SenseInput, part);
  Put(s, part);
  // The handler sits on the drop-down window, so a choice can be refused while the list is still
  // open.
  core::InstallEventHandler(s->Window, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tFlFrmFldDlg::hnd_DropDownEvent>(this));
  return s;
}

// Same arrangement as List, with the form's outline in place of the texts. With fields set, the
// rows under the nodes are fields as well; DBField or CEField names the one to focus.
dialogs::TScrollerSense* tFlFrmFldDlg::Picker(int x, int y, int x2, tFDItem* node, const std::string& field,
                                              bool fields, tPart* part) {
  dialogs::TScrollerSense* s = DropDownOutLine(R(x, y, x2, y + 10), Form, field, node, fields);
  Put(s->SenseInput, part);
  Put(s, part);
  core::InstallEventHandler(s->Window, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tFlFrmFldDlg::hnd_DropDownEvent>(this));
  return s;
}

// Command 0 with bfBroadcast makes the button announce itself with its own address; HandleEvent
// passes that address to Pressed.
cellui::tButton* tFlFrmFldDlg::Btn(int x, int y, int x2, const char* caption, uint16_t help, tPart* part) {
  auto* b = new tMyButton(R(x, y, x2, y + 2), caption, 0, cellui::bfNormal | cellui::bfBroadcast);
  b->HelpCtx = help;
  Put(b, part);
  return b;
}

// The inputs are bound to members of the dialog and of Work, which must hold their values by now.
// Several parts occupy the same rows 3 to 5; SetFieldType at the end leaves visible the ones that
// suit the type.
void tFlFrmFldDlg::BuildControls() {
  // Row 1: the type and the name.
  TypeList = List(11, 1, 35, kTypeTexts, kind_, nullptr);
  TypeList->SenseInput->HelpCtx = kHelpType;
  Label(1, 1, 11, "Тип ~п~оля", TypeList->SenseInput, nullptr);
  NameInput = new TInputAnsiString(&Work->Name, R(42, 1, 54, 2));
  NameInput->HelpCtx = kHelpName;
  Put(NameInput);
  Label(36, 1, 42, "~И~мя", NameInput, nullptr);
  Put(new cellui::tStaticText(R(2, 2, 77, 3), std::string(" Источник данных: ") + std::string(57, '\xC4')));
  // The sources, one set shown at a time.
  PictureInput = new TInputAnsiString(&PictureFile, R(14, 4, 69, 5));
  Put(PictureInput, &picture_);
  Label(1, 4, 14, "Изображение", PictureInput, &picture_);
  Put(new tSSenseFileInput(R(69, 4, 72, 5), PictureInput, SubRWFFileName(Form, "*.JPG")), &picture_);
  ReportInput = new TInputAnsiString(&ReportName, R(8, 3, 45, 4));
  Put(ReportInput, &report_);
  Label(1, 3, 8, "Отчет", ReportInput, &report_);
  Put(new tSSenseFileInput(R(45, 3, 48, 4), ReportInput, SubRWFFileName(Form, "*.RWF")), &report_);
  OpenButton = Btn(48, 3, 59, "Открыть", 0, &report_);
  // Opening the subreport changes nothing in the field, so the button stays usable in read-only
  // mode.
  Exempt(OpenButton);
  PerListView = new dialogs::TInputRadioButton(&PerList, R(15, 4, 39, 5), cellui::NewSItems({"записи", "списку"}, 1, nullptr));
  Put(PerListView, &report_);
  Label(1, 4, 15, "Исполнять по", PerListView, &report_);
  TextInput = new TInputAnsiString(&Text, R(2, 4, 72, 5));
  TextInput->HelpCtx = kHelpText;
  Put(TextInput, &text_);
  InstallAsciiTab(TextInput);
  Label(1, 3, 9, "Строка", TextInput, &text_);
  FuncButton = Btn(53, 4, 64, "~Ф~ункция", kHelpFunc, &calc_buttons_);
  VarButton = Btn(64, 4, 78, "Пере~м~енная", kHelpVar, &calc_buttons_);
  // Overlaps the two formula buttons. This is possible because formulas show calc_buttons_ and
  // strings show symbol_button_, never both.
  SymbolButton = Btn(63, 4, 78, "~С~пец.Символ", kHelpSymbol, &symbol_button_);
  // A parameter name missing from the report shows the first entry; SetFieldType then stores that
  // name when the type is kFtParam.
  const auto param_at = std::find(Params.begin(), Params.end(), ParamName);
  ParamList = List(18, 3, 58, Params, param_at != Params.end() ? int(param_at - Params.begin()) : 0, &param_);
  ParamList->SenseInput->HelpCtx = kHelpParam;
  Label(1, 3, 18, "Параметр отчета", ParamList->SenseInput, &param_);
  const auto source_at = std::find(Sources.begin(), Sources.end(), SrcField);
  SourceList = List(18, 3, 58, Names(Sources), source_at != Sources.end() ? int(source_at - Sources.begin()) : 0,
                    &source_);
  Label(1, 3, 18, "Параметр отчета", SourceList->SenseInput, &source_);
  TotalList = List(19, 3, 32, kTotalTexts, TotalKind - 1, &total_);
  TotalList->SenseInput->HelpCtx = kHelpTotal;
  Label(1, 3, 19, "Итоговая функция", TotalList->SenseInput, &total_);
  SrcPicker = Picker(7, 4, 78, SrcNode, DBField, FieldMode(), &src_);
  SrcPicker->SenseInput->HelpCtx = kHelpSource;
  src_label_ = new cellui::tLabel(R(1, 4, 7, 5), "Поле", SrcPicker->SenseInput);
  Put(src_label_, &src_);
  GrpPicker = Picker(19, 5, 78, GrpNode != nullptr ? GrpNode : Node(0), "", false, &grp_);
  GrpPicker->SenseInput->HelpCtx = kHelpGroup;
  Label(1, 5, 19, "~У~правляющий узел", GrpPicker->SenseInput, &grp_);
  // Shares row 5 with the managing node picker. The sizes appear for pictures and photo fields,
  // the picker for totals.
  PicWidthInput = new dialogs::TInputExtended(&PicWidth, R(16, 5, 24, 6), 8, 2, 0, 99999);
  Put(PicWidthInput, &millimetres_);
  Label(2, 5, 16, "Ширина (мм):", PicWidthInput, &millimetres_);
  PicHeightInput = new dialogs::TInputExtended(&PicHeight, R(38, 5, 46, 6), 8, 2, 0, 99999);
  Put(PicHeightInput, &millimetres_);
  Label(25, 5, 38, "Высота (мм):", PicHeightInput, &millimetres_);
  // The print style.
  Put(new cellui::tStaticText(R(2, 6, 77, 7), std::string(" Параметры печати: ") + std::string(56, '\xC4')));
  WidthInput = new dialogs::TInputByte(&Work->Width, R(8, 7, 13, 8), 3, 1, 250);
  WidthInput->HelpCtx = kHelpWidth;
  Put(WidthInput);
  style_.push_back(WidthInput);
  Label(1, 7, 8, "~Д~лина", WidthInput, nullptr);
  // The label joins the style group, so it is greyed together with its input. The same step
  // follows the other style labels.
  style_.push_back(all_.back());
  AlignList = List(24, 7, 36, kAlignTexts, AlignIndex(PrintFlags), nullptr);
  AlignList->SenseInput->HelpCtx = kHelpAlign;
  style_.insert(style_.end(), {AlignList->SenseInput, AlignList});
  Label(14, 7, 24, "~В~ыровнять", AlignList->SenseInput, nullptr);
  style_.push_back(all_.back());
  NumberList = List(12, 8, 23, kNumberTexts, (PrintFlags & kPfInWords) ? 1 : 0, nullptr);
  NumberList->SenseInput->HelpCtx = kHelpNumbers;
  style_.insert(style_.end(), {NumberList->SenseInput, NumberList});
  Label(1, 8, 12, "Вид чисе~л~", NumberList->SenseInput, nullptr);
  style_.push_back(all_.back());
  DecimalsInput = new dialogs::TInputByte(&Work->Decimals, R(39, 8, 43, 9), 3, 0, 250);
  DecimalsInput->HelpCtx = kHelpDecimals;
  DecimalsInput->SetFlags(dialogs::ifShowZero);
  Put(DecimalsInput);
  style_.push_back(DecimalsInput);
  Label(24, 8, 39, "Десят. ~ч~асть", DecimalsInput, nullptr);
  style_.push_back(all_.back());
  FontButton = Btn(44, 8, 57, "~Ш~рифт", kHelpFont, nullptr);
  style_.push_back(FontButton);
  // SelectFont is given ReadOnly, so the button may stay enabled for looking at the font. The
  // position button works the same way.
  Exempt(FontButton);
  PosButton = Btn(58, 8, 71, "По~з~иция", kHelpPos, nullptr);
  Exempt(PosButton);
  BoxesView = new cellui::tCheckBoxes(R(2, 10, 77, 14), cellui::NewSItems(kBoxTexts, int(kBoxTexts.size()) - 1, nullptr));
  BoxesView->HelpCtx = kHelpBoxes;
  BoxesView->SetValue(Boxes);
  Put(BoxesView);
  style_.push_back(BoxesView);
  Label(1, 9, 18, "Д~о~полнительно", BoxesView, nullptr);
  style_.push_back(all_.back());
  // The print control.
  Put(new cellui::tStaticText(R(2, 14, 77, 15), std::string(" Управление печатью: ") + std::string(54, '\xC4')));
  ManKindList = List(14, 15, 35, kManTexts, ManKind, nullptr);
  ManKindList->SenseInput->HelpCtx = kHelpPrinting;
  Label(1, 15, 14, "Есть данные", ManKindList->SenseInput, nullptr);
  // Without a managing node the root is shown, but ManNode itself stays null until a choice sets
  // it.
  ManPicker = Picker(45, 15, 78, ManNode != nullptr ? ManNode : Node(0), "", false, &man_node_);
  ManPicker->SenseInput->HelpCtx = kHelpPrinting;
  Label(37, 15, 45, "в узле", ManPicker->SenseInput, &man_node_);
  NoDataBox = new cellui::tCheckBoxes(R(16, 16, 37, 17), cellui::NewSItem("нет данных если", nullptr));
  NoDataBox->HelpCtx = kHelpPrinting;
  NoDataBox->SetValue(NoDataIf ? 1 : 0);
  Put(NoDataBox, &no_data_);
  Label(1, 16, 16, "дополнительно:", NoDataBox, &no_data_);
  EmptyKindList = List(2, 17, 15, kEmptyTexts, CEField.empty() ? 0 : 1, &empty_);
  EmptyKindList->SenseInput->HelpCtx = kHelpPrinting;
  // The first node below the root is proposed, since ChoiceAccepted refuses the root here. For a
  // form of the root alone min(1, 0) gives the root itself, and the whole part is hidden below.
  EmptyPicker = Picker(17, 17, 65, CENode != nullptr ? CENode : Node(std::min(1, Nodes() - 1)), CEField, !CEField.empty(),
                       &empty_);
  EmptyPicker->SenseInput->HelpCtx = kHelpPrinting;
  CondList = List(2, 18, 19, kCondTexts, Work->CondMode ? 1 : 0, nullptr);
  CondList->SenseInput->HelpCtx = kHelpPrinting;
  ConditionInput = new TInputAnsiString(&Work->Condition, R(21, 18, 53, 19));
  ConditionInput->HelpCtx = kHelpPrinting;
  Put(ConditionInput);
  CondFuncButton = Btn(53, 18, 64, "Ф~у~нкция", kHelpFunc, nullptr);
  CondVarButton = Btn(64, 18, 78, "Переме~н~ная", kHelpVar, nullptr);
  // Read-only: the views so far stay disabled but for the exempt ones.
  if (ReadOnly)
    for (tView* v : all_) Enable(v, true);
  // These three are inserted without Put after the read-only pass, so they stay out of all_ and
  // the user can still leave the dialog.
  auto* ok = new cellui::tButton(R(14, 20, 27, 22), "Принять", cellui::cmOK, cellui::bfDefault);
  Insert(ok);
  Insert(new cellui::tButton(R(33, 20, 46, 22), "Отказ", cellui::cmCancel, cellui::bfNormal));
  Insert(new cellui::tButton(R(52, 20, 65, 22), "Помощь", cellui::cmHelp, cellui::bfNormal));
  // The order matters: SetFieldType sets the style controls by type, and UpdateSrcNodeField then
  // corrects them for a value that shows a photo, which needs the source node and field settled.
  SetFieldType();
  UpdateSrcNodeField();
  Show(man_node_, ManKind != 0);
  Show(empty_, NoDataIf);
  // A form of the root alone has no node whose emptiness could be checked, so the box is not
  // offered.
  Show(no_data_, Nodes() > 1);
  TypeList->SenseInput->Select();
}

// All later switching goes through here so that read-only mode holds: with ReadOnly set,
// Enable(view, true) still disables a view unless it is in exempt_.
void tFlFrmFldDlg::Enable(tView* view, bool on) {
  const bool exempt = std::find(exempt_.begin(), exempt_.end(), view) != exempt_.end();
  view->SetState(cellui::sfDisabled, !(on && (!ReadOnly || exempt)));
}

// Shows and enables a part together, so a hidden view cannot take the focus or a hot key. In
// read-only mode Enable keeps the shown views disabled.
void tFlFrmFldDlg::Show(tPart& part, bool on) {
  // A view shown or hidden resets its group's current view: the focus stays where it was.
  tView* focused = Current;
  for (tView* v : part.views) {
    if (v->GetState(cellui::sfVisible) != on) v->SetState(cellui::sfVisible, on);
    Enable(v, on);
  }
  // Focus returns only to a view that can still hold it; one that this call hid or disabled is
  // left out.
  if (focused != nullptr && focused != Current && focused->GetState(cellui::sfVisible) &&
      !focused->GetState(cellui::sfDisabled))
    SetCurrent(focused, 0);
}

// Brings a list in line with a value set by code. The index is clamped to the list, and an empty
// list is left alone.
void tFlFrmFldDlg::ShowValue(dialogs::TListSense* list, int index) {
  cellui::tListBox* box = list->List();
  if (box == nullptr || box->Range <= 0) return;
  box->FocusItem(int16_t(std::clamp<int>(index, 0, box->Range - 1)));
  list->GetSense(nullptr);
}

// Sets the row a picker shows without going through Chosen; the caller keeps SrcNode and the other
// members in step itself.
void tFlFrmFldDlg::FocusPicker(dialogs::TScrollerSense* picker, tFDItem* node, const std::string& field, bool fields) {
  tFDOutline* outline = OutlineOf(picker);
  if (outline == nullptr) return;
  // Turning fields on or off changes the rows, so the outline is refreshed before a row is looked
  // for.
  if (outline->ShowFields != (fields ? 1 : 0)) {
    outline->ShowFields = fields ? 1 : 0;
    outline->Refresh();
  }
  FocusOutlineOn(*outline, node, field);
  picker->GetSense(nullptr);
}

// True when the source must be a field of a table: for names, values and totals other than a
// count. A count, a record number and a subreport need just a node.
bool tFlFrmFldDlg::FieldMode() const {
  return (kind_ == kFtTotal && TotalKind != kTotCount) || kind_ == kFtShName || kind_ == kFtFlName ||
         kind_ == kFtValue;
}

void tFlFrmFldDlg::MoveTextInput() {
  // The right edge makes room for the buttons beside the input: those of a formula start at column
  // 53, that of a string at 63.
  const int right = kind_ == kFtCalc ? 53 : kind_ == kFtStr ? 63 : 72;
  TextInput->Locate(R(2, 4, right, 5));
  // A subreport has its own controls in rows 3 and 4, so its source picker goes one row down. The
  // label moves along with the picker and its input.
  const int row = kind_ == kFtReport ? 5 : 4;
  if (SrcPicker->SenseInput->Top != row) {
    for (tView* v : std::initializer_list<tView*>{SrcPicker->SenseInput, SrcPicker, src_label_})
      v->MoveTo(v->Left, int16_t(row));
  }
}

// Adapts the dialog to kind_: shows the matching parts, settles a parameter or source field that
// is no longer valid, then moves the inputs and sets the style.
void tFlFrmFldDlg::SetFieldType() {
  const int k = kind_;
  Show(picture_, k == kFtPicture);
  Show(report_, k == kFtReport);
  Show(text_, k == kFtStr || k == kFtCalc || k == kFtException);
  Show(calc_buttons_, k == kFtCalc);
  Show(symbol_button_, k == kFtStr);
  Show(param_, k == kFtParam);
  Show(source_, k == kFtPartValue);
  Show(total_, k == kFtTotal);
  // These six types are the ones UpdateSrcNodeField handles; both lists have to change together.
  Show(src_, k == kFtTotal || k == kFtNumber || k == kFtReport || k == kFtShName || k == kFtFlName || k == kFtValue);
  Show(grp_, k == kFtTotal);
  if (k == kFtParam) {
    const auto at = std::find(Params.begin(), Params.end(), ParamName);
    ShowValue(ParamList, at != Params.end() ? int(at - Params.begin()) : 0);
    // The list has just fallen back to its first entry, so the stored name follows it. Otherwise
    // accepting would save a name other than the one on screen.
    if (at == Params.end() && !Params.empty()) ParamName = Params.front();
  }
  if (k == kFtPartValue) {
    auto at = std::find(Sources.begin(), Sources.end(), SrcField);
    // The list shows the first source when none is chosen: the field takes what it shows.
    if (at == Sources.end() && !Sources.empty()) {
      SrcField = Sources.front();
      at = Sources.begin();
    }
    ShowValue(SourceList, at != Sources.end() ? int(at - Sources.begin()) : 0);
  }
  MoveTextInput();
  SetUpStyle(k != kFtPicture);
}

// Text style and millimetre sizes are opposites: a picture has a width and height in place of
// length, alignment, decimals and font.
void tFlFrmFldDlg::SetUpStyle(bool enabled) {
  for (tView* v : style_) Enable(v, enabled);
  Show(millimetres_, !enabled);
}

// Makes the source fit the current type and total function: fixes the label, replaces an
// unsuitable node, and proposes or clears the field. It runs after a change of either choice.
void tFlFrmFldDlg::UpdateSrcNodeField() {
  const int k = kind_;
  if (k != kFtTotal && k != kFtNumber && k != kFtReport && k != kFtShName && k != kFtFlName && k != kFtValue) return;
  const bool node_label = k == kFtNumber || k == kFtReport || (k == kFtTotal && TotalKind == kTotCount);
  src_label_->Text = node_label ? "Узел" : "Поле";
  src_label_->DrawView();
  const bool field_mode = FieldMode();
  if (SrcNode == nullptr || (field_mode && SrcNode->Table() == nullptr)) {
    // The first table node: in field mode a node must have a table; otherwise the root serves
    // only a form of the root alone.
    SrcNode = Node(Nodes() > 1 ? 1 : 0);
    // The old field name belonged to another node, so it must not survive the change.
    DBField.clear();
  }
  if (!field_mode) {
    DBField.clear();
  } else if (DBField.empty() && SrcNode != nullptr && SrcNode->Table() != nullptr) {
    dblayer::TSubSchema* t = SrcNode->Table();
    const int fields = t->GetFieldsNumber();
    // A sum or an average needs numbers, so the first numeric field is proposed. If the table has
    // none, DBField stays empty.
    const bool numeric = k == kFtTotal && (TotalKind == kTotSum || TotalKind == kTotAverage);
    for (int i = 1; i <= fields && DBField.empty(); ++i)
      if (!numeric || NumericType(dblayer::FieldType(t, i))) DBField = dblayer::FieldName(t, i);
  }
  FocusPicker(SrcPicker, SrcNode, DBField, field_mode);
  // Comes last because the answer depends on the node and field just settled.
  SetUpStyle(!(k == kFtValue && PhotoField(SrcNode, DBField)));
}

// Gives the emptiness check a usable target when the box is ticked or the kind is changed. In
// field mode it starts again from the table's first field, whatever was chosen before.
void tFlFrmFldDlg::SetCheckEmptyState() {
  if (Nodes() <= 1 || !NoDataIf) return;
  if (CENode == nullptr || CENode->Table() == nullptr) CENode = Node(1);
  if (FocusedIndex(EmptyKindList) == 1) {
    CEField = CENode->Table() != nullptr ? dblayer::FieldName(CENode->Table(), 1) : std::string();
  } else {
    CEField.clear();
  }
  // An empty CEField means the node itself is checked, so the picker then lists nodes without
  // their fields.
  FocusPicker(EmptyPicker, CENode, CEField, !CEField.empty());
}

// Decides whether an entry may be taken, without changing the dialog's data. For the two lists
// item is an index; for the pickers it is an outline item with node and field packed together.
bool tFlFrmFldDlg::ChoiceAccepted(tView* control, uint32_t item) {
  if (control == TypeList) return Accepts(int(item));
  if (control == EmptyKindList) return !(item == 1 && Nodes() <= 1);
  const tFDItem* node = Node(ItemNode(item));
  const uint16_t kind = ItemKind(item);
  if (control == GrpPicker) {
    if (node == nullptr || SrcNode == nullptr) return true;
    const tGroupTotalVerdict verdict = GetGroupTotalNodesInfo(const_cast<tFDItem*>(node), SrcNode);
    // Refused without a message, unlike the two verdicts below, whose reason is explained to the
    // user.
    if (verdict.Verdict == kTotalNotBelow) return false;
    if (verdict.Verdict == kTotalUpperRef || verdict.Verdict == kTotalBadLink) {
      cellui::MessageBoxSt(core::Format(kMsgBadManagingNode, BadGroupTotalNodesMsg(verdict).c_str()),
                           cellui::mfWarning | cellui::mfOKButton);
      return false;
    }
    return true;
  }
  if (control == SrcPicker) {
    if (kind == kOutlineGroup) return false;
    const bool field_mode = FieldMode();
    // A node row is a valid answer only where no field is wanted.
    if (kind == kOutlineNode) return !field_mode;
    dblayer::TSubSchema* t = node != nullptr ? node->Table() : nullptr;
    // Numbers past the table's own fields stand for texts kept in binary data. A value may show
    // one, a total cannot use it: in a table of 10 fields, item 12 is refused for a maximum.
    if (kind_ == kFtTotal && field_mode && (t == nullptr || kind > t->GetFieldsNumber())) return false;
    if (kind_ == kFtTotal && (TotalKind == kTotSum || TotalKind == kTotAverage) &&
        (t == nullptr || kind > t->GetFieldsNumber() || !NumericType(dblayer::FieldType(t, kind))))
      return false;
    return true;
  }
  if (control == EmptyPicker) {
    // The root cannot be checked for emptiness, nor can a group row.
    if (item == NodeItem(0) || kind == kOutlineGroup) return false;
    if (FocusedIndex(EmptyKindList) == 1) {
      dblayer::TSubSchema* t = node != nullptr ? node->Table() : nullptr;
      if (kind == kOutlineNode || t == nullptr || kind > t->GetFieldsNumber()) return false;
    }
    return true;
  }
  return true;
}

// Runs for events of the drop-down windows and steps in when cmOK would take an entry. A refused
// one is cleared and marked as handled, so the list stays open for another try.
void tFlFrmFldDlg::hnd_DropDownEvent(core::tEventCall& call) {
  auto* e = static_cast<TEvent*>(call.Data);
  if (e->What != cellui::evCommand || e->Command != cellui::cmOK || call.Info == nullptr) return;
  auto* window = dynamic_cast<tView*>(call.Info->GetParent());
  for (dialogs::TListSense* list : {TypeList, EmptyKindList})
    if (list != nullptr && list->Window == window && !ChoiceAccepted(list, uint32_t(FocusedIndex(list)))) {
      e->What = cellui::evNothing;
      call.Handled = true;
      return;
    }
  // ManPicker is not tested here: any node may control the printing.
  for (dialogs::TScrollerSense* picker : {SrcPicker, GrpPicker, EmptyPicker})
    if (picker != nullptr && picker->Window == window && !ChoiceAccepted(picker, OutlineOf(picker)->FocusedItem())) {
      e->What = cellui::evNothing;
      call.Handled = true;
      return;
    }
}

// Takes width, decimals, alignment and three boxes from the table's description of field k, then
// refreshes the controls. It runs when the user picks a source, so the settings of a loaded field
// are not replaced on opening.
void tFlFrmFldDlg::DefaultsFromField(dblayer::TSubSchema* t, int k) {
  uint8_t vflags = 0;
  if (k > t->GetFieldsNumber()) {
    // A text kept in binary data.
    Work->Width = 20;
    Work->Decimals = 0;
  } else {
    const uint8_t type = dblayer::FieldType(t, k);
    // A field of length 100 gets width 30 and one of length 0 gets 1, so the default stays
    // printable on a line.
    Work->Width = uint8_t(std::clamp<uint32_t>(dblayer::FieldVLength(t, k), 1, 30));
    // The decimals are in the high word of the field's specification: 0x00020000 gives 2. The
    // other types start with none.
    Work->Decimals = (type == 14 || type == 15 || type == 17 || type == 18) ? uint8_t(dblayer::FieldSpec(t, k) >> 16) : 0;
    vflags = dblayer::FieldVFlag(t, k);
  }
  // Sets or clears one box and leaves the others as the user had them.
  const auto box = [&](int b, bool on) { Boxes = on ? uint16_t(Boxes | (1u << b)) : uint16_t(Boxes & ~(1u << b)); };
  box(0, vflags & 8);
  box(2, vflags & 0x40);
  box(3, vflags & 0x10);
  const int align = AlignIndex(vflags);
  // Clears the three alignment bits and the number style, then sets one alignment: table flags
  // with bit 4 give index 2 and so print flag 4.
  PrintFlags = (PrintFlags & ~uint32_t(7) & ~kPfInWords) | (1u << align);
  BoxesView->SetValue(Boxes);
  ShowValue(AlignList, align);
  ShowValue(NumberList, (PrintFlags & kPfInWords) ? 1 : 0);
  // Work was changed behind the inputs, so they have to be loaded again.
  WidthInput->SetData(&Work->Width);
  DecimalsInput->SetData(&Work->Decimals);
}

void tFlFrmFldDlg::SourceChosen(uint32_t item) {
  // The previous source may have been a photo, which disabled the style. It is enabled here and
  // disabled again below if the new one is a photo too.
  SetUpStyle(true);
  const int n = ItemNode(item);
  const uint16_t kind = ItemKind(item);
  SrcNode = Node(n);
  tFDOutline* outline = OutlineOf(SrcPicker);
  DBField = kind == kOutlineNode || outline == nullptr ? std::string() : outline->FieldNameExPh(n, kind);
  if (kind_ == kFtTotal) {
    // A total starts out managed by its own source node; the user can then move the managing node
    // in its picker.
    GrpNode = SrcNode;
    FocusPicker(GrpPicker, GrpNode, "", false);
  }
  if (kind_ == kFtValue || kind_ == kFtNumber || kind_ == kFtReport) {
    ManNode = SrcNode;
    // A subreport run once for a whole list prints when the set changes; otherwise it prints, like
    // values and numbers, on each change of record.
    ManKind = kind_ == kFtReport && PerListView->Value != 0 ? kManOnSetChange : kManOnRecChange;
    ShowValue(ManKindList, ManKind);
    Show(man_node_, true);
    FocusPicker(ManPicker, ManNode, "", false);
  }
  if (kind_ == kFtShName || kind_ == kFtFlName) {
    Work->Width = kind_ == kFtShName ? 10 : 30;
    Work->Decimals = 0;
    WidthInput->SetData(&Work->Width);
    DecimalsInput->SetData(&Work->Decimals);
  }
  if ((kind_ == kFtValue || kind_ == kFtTotal) && !DBField.empty() && SrcNode != nullptr && SrcNode->Table() != nullptr) {
    // A photo has no text width or decimals to take from the table.
    if (PhotoField(SrcNode, DBField)) SetUpStyle(false);
    else DefaultsFromField(SrcNode->Table(), kind);
  }
}

// Brings the members in line with the choice just made in control, then updates the controls that
// depend on it. Members are set first, because the helpers called afterwards read them.
void tFlFrmFldDlg::Chosen(tView* control) {
  if (control == TypeList) {
    kind_ = FocusedIndex(TypeList);
    SetFieldType();
    if (kind_ == kFtParam || kind_ == kFtCalc) {
      // Parameters and formulas have no source node, so the root is proposed to control them.
      ManNode = Node(0);
      ManKind = kManOnRecChange;
    } else if (kind_ == kFtShName || kind_ == kFtFlName) {
      ManKind = kManOnPrint;
    }
    ShowValue(ManKindList, ManKind);
    Show(man_node_, ManKind != 0);
    FocusPicker(ManPicker, ManNode != nullptr ? ManNode : Node(0), "", false);
    // Runs after the type's parts are shown, and may replace the source node if the new type needs
    // a table.
    UpdateSrcNodeField();
  } else if (control == ParamList) {
    const int i = FocusedIndex(ParamList);
    if (i < 0 || i >= int(Params.size())) return;
    ParamName = Params[size_t(i)];
    const project::tGParamProc previous = project::GetGParamProc();
    project::tGParamReply type, spec;
    ParamFI(Form->Nodes(), nullptr, project::kGpType, ParamName, 0, previous, type);
    // For these types the decimals come from the high word of the specification, as in
    // DefaultsFromField.
    if (type.Number >= 14 && type.Number <= 18) {
      ParamFI(Form->Nodes(), nullptr, project::kGpSpec, ParamName, 0, previous, spec);
      Work->Decimals = uint8_t(uint32_t(spec.Number) >> 16);
      DecimalsInput->SetData(&Work->Decimals);
    }
  } else if (control == SourceList) {
    const int i = FocusedIndex(SourceList);
    if (building_ || i < 0 || i >= int(Sources.size())) return;
    SrcField = Sources[size_t(i)];
    // A part prints under the same control as the field it is cut from.
    ManKind = SrcField->StoredManKind();
    ManNode = SrcField->ManNode();
    ShowValue(ManKindList, ManKind);
    Show(man_node_, ManKind != 0);
    if (ManNode != nullptr) FocusPicker(ManPicker, ManNode, "", false);
  } else if (control == TotalList) {
    TotalKind = uint8_t(FocusedIndex(TotalList) + 1);
    UpdateSrcNodeField();
  } else if (control == GrpPicker) {
    GrpNode = Node(ItemNode(OutlineOf(GrpPicker)->FocusedItem()));
    ManNode = GrpNode;
    // A total has its final value when the set of its managing node ends, so the print control is
    // moved there.
    ManKind = kManOnSetChange;
    ShowValue(ManKindList, ManKind);
    Show(man_node_, true);
    FocusPicker(ManPicker, ManNode, "", false);
  } else if (control == SrcPicker) {
    SourceChosen(OutlineOf(SrcPicker)->FocusedItem());
  } else if (control == AlignList) {
    PrintFlags = (PrintFlags & ~uint32_t(7)) | (1u << FocusedIndex(AlignList));
  } else if (control == NumberList) {
    // Clears bits 0x2000 and 0x10000 before setting the chosen style, so an earlier style does not
    // linger.
    PrintFlags &= ~uint32_t(0x12000);
    if (FocusedIndex(NumberList) == 1) PrintFlags |= kPfInWords;
  } else if (control == ManKindList) {
    ManKind = uint8_t(FocusedIndex(ManKindList));
    Show(man_node_, ManKind != 0);
    // The picker has been showing the root while ManNode was null; now that a node is needed, the
    // member takes what is shown.
    if (ManNode == nullptr) {
      ManNode = Node(0);
      FocusPicker(ManPicker, ManNode, "", false);
    }
  } else if (control == ManPicker) {
    ManNode = Node(ItemNode(OutlineOf(ManPicker)->FocusedItem()));
  } else if (control == EmptyKindList) {
    SetCheckEmptyState();
  } else if (control == EmptyPicker) {
    const uint32_t item = OutlineOf(EmptyPicker)->FocusedItem();
    CENode = Node(ItemNode(item));
    CEField = ItemKind(item) == kOutlineNode ? std::string()
                                            : OutlineOf(EmptyPicker)->FieldNameExPh(ItemNode(item), ItemKind(item));
  } else if (control == CondList) {
    Work->CondMode = FocusedIndex(CondList) != 0 ? 1 : 0;
  }
}

// Sends a button to its helper. The function and variable buttons exist twice, and the one pressed
// decides whether the text or the print condition receives the insertion.
void tFlFrmFldDlg::Pressed(tView* button) {
  if (button == FuncButton) {
    SelectFunc(*Form, TextInput);
  } else if (button == CondFuncButton) {
    SelectFunc(*Form, ConditionInput);
  } else if (button == VarButton || button == CondVarButton) {
    SelectField(Names(NamedFields), button == VarButton ? TextInput : ConditionInput);
  } else if (button == SymbolButton) {
    SelectSpecSymb(TextInput);
  } else if (button == FontButton) {
    SelectFont(*Work, ReadOnly);
  } else if (button == PosButton) {
    EditFieldPos(*Work, ReadOnly);
  } else if (button == OpenButton) {
    // Takes what is typed at this moment, as the input may not have been stored to ReportName yet.
    ReportName = core::TrimSp(ReportInput->Data);
    OpenSubRWF(*Form, ReportName);
  }
}

// Repeats the check on the finished pair. GrpPicker tested the managing node against the source of
// that time, and the source or the type may have changed since.
void tFlFrmFldDlg::CheckValidOK() {
  if (kind_ != kFtTotal || GrpNode == nullptr || SrcNode == nullptr) return;
  const tGroupTotalVerdict verdict = GetGroupTotalNodesInfo(GrpNode, SrcNode);
  if (verdict.Verdict == kTotalUpperRef || verdict.Verdict == kTotalBadLink)
    core::Raise(core::EError(core::Format(kMsgBadTotalPair, BadGroupTotalNodesMsg(verdict).c_str())));
}

void tFlFrmFldDlg::HandleEvent(TEvent& e) {
  // Before the base class sees cmOK: raising here keeps the dialog from closing with a bad pair.
  if (e.What == cellui::evCommand && e.Command == cellui::cmOK && !ReadOnly) CheckValidOK();
  // The base handler may change either box group, so the old values are kept to tell afterwards
  // whether this event did.
  const uint16_t boxes = BoxesView->Value;
  const uint16_t no_data = NoDataBox->Value;
  dialogs::tDialogCont::HandleEvent(e);
  if (e.What == cellui::evBroadcast) {
    // Comes after the base class has handled the event. Info carries the address of the sending
    // view, which Chosen and Pressed compare with the dialog's own controls.
    if (e.Command == dialogs::cmSenseChosen) Chosen(reinterpret_cast<tView*>(e.Info));
    else if (e.Command == 0 && e.Info != 0) Pressed(reinterpret_cast<tView*>(e.Info));
  }
  if (BoxesView->Value != boxes) {
    // Leading blanks or zeros only make sense with an empty value squeezed.
    if ((BoxesView->Value & kBoxLeadingZeros) && !(BoxesView->Value & kBoxSqueezeEmpty))
      BoxesView->SetValue(uint16_t(BoxesView->Value | kBoxSqueezeEmpty));
  }
  Boxes = BoxesView->Value;
  if (NoDataBox->Value != no_data) {
    NoDataIf = (NoDataBox->Value & 1) != 0;
    Show(empty_, NoDataIf);
    SetCheckEmptyState();
  }
}

// Unnamed fields may repeat. The edited field is skipped, as it is about to be replaced and may
// keep its own name.
bool tFlFrmFldDlg::IsNameUnical(const std::string& name) const {
  if (name.empty()) return true;
  const tARField* edited = NewField ? nullptr : Form->Line(LineIndex)->Field(Position);
  for (int i = 0; i < Form->Count(); ++i)
    for (int j = 0; j < Form->Line(i)->Count(); ++j) {
      const tARField* f = Form->Line(i)->Field(j);
      if (f != nullptr && f != edited && core::SameText(f->Name, name)) return false;
    }
  return true;
}

// Builds a new field object from the dialog and puts it in the old one's place, even if the type
// is unchanged. The form is not touched until the object is complete.
void tFlFrmFldDlg::AcceptChanges() {
  // Checked before anything is changed, so the dialog can run again with the form as it was.
  if (!IsNameUnical(Work->Name)) core::Raise(EBadFormFieldName(kMsgDuplicateFieldName));
  tFFStr* line = Form->Line(LineIndex);
  // Held by the smart pointer until it is in the line, so an exception on the way frees it.
  core::Owned<tARField> field(GetFldType(kind_));
  field->SetOwnStr(line);
  field->Name = Work->Name;
  field->PosKind = Work->PosKind;
  field->OffsetX = Work->OffsetX;
  field->OffsetY = Work->OffsetY;
  field->KeepPos = Work->KeepPos;
  field->Width = Work->Width;
  field->Decimals = Work->Decimals;
  field->PrintFlags = BoxesToPrintFlags(Boxes, PrintFlags);
  field->WordWrap = (Boxes & kBoxWordWrap) ? 1 : 0;
  field->Font.Flags = Work->Font.Flags;
  // A name is copied only when the font flags say that one was chosen.
  if (Work->Font.Flags & kFontNamed) field->Font.Name = Work->Font.Name;
  field->Font.Interval = Work->Font.Interval;
  field->Font.Color = Work->Font.Color;
  field->ManKind = ManKind;
  // With ManKind 0 the field goes without a managing node, even if the dialog still remembers one.
  if (ManKind != 0) field->SetManNode(ManNode);
  if (NoDataIf) {
    field->SetCENode(CENode);
    field->CEField = CEField;
  }
  field->Condition = Work->Condition;
  field->CondMode = Work->CondMode;
  // Back to hundredths of a millimetre, rounded: 25.5 becomes 2550. Plain truncation could lose a
  // unit to binary fractions.
  field->PicWidth = int32_t(std::lround(double(PicWidth * 100)));
  field->PicHeight = int32_t(std::lround(double(PicHeight * 100)));
  if (auto* s = dynamic_cast<tARFStr*>(field.get())) s->Text = kind_ == kFtPicture ? PictureFile : kind_ == kFtParam ? ParamName : Text;
  if (auto* n = dynamic_cast<tARFNode*>(field.get())) n->SetSrcNode(SrcNode);
  if (auto* d = dynamic_cast<tARFDBField*>(field.get())) d->DBField = DBField;
  if (auto* p = dynamic_cast<tRFPartValue*>(field.get())) p->SetSrcField(SrcField);
  if (auto* t = dynamic_cast<tRFGroupTotal*>(field.get())) {
    t->TotalKind = TotalKind;
    t->SetGrpNode(GrpNode);
  }
  if (auto* r = dynamic_cast<tRFReport*>(field.get())) {
    r->ReportName = ReportName;
    r->PerList = PerList ? 1 : 0;
  }
  tARField* old = NewField ? nullptr : line->Field(Position);
  if (old != nullptr) {
    // The old object leaves the line and is detached from it, but it stays alive for now: its
    // address is still needed to find the parts that refer to it.
    line->AtDelete(Position);
    old->SetOwnStr(nullptr);
  }
  // After the deletion this is the old field's index again. For a new field, a position past the
  // end means append.
  const int at = std::clamp(Position, 0, int(line->Count()));
  tARField* placed = field.release();
  line->AtInsert(at, placed);
  if (old != nullptr) {
    // The parts cut from the edited field follow its new object, renamed or not.
    for (int i = 0; i < Form->Count(); ++i)
      for (int j = 0; j < Form->Line(i)->Count(); ++j)
        if (auto* part = dynamic_cast<tRFPartValue*>(Form->Line(i)->Item(j)); part != nullptr && part->SrcField() == old)
          part->SetSrcField(placed);
  }
  // Runs once the new object is in place and the parts point at it; the old object is freed only
  // after that, when nothing here refers to it any more.
  Form->RelinkFields();
  core::DisposeObject(old);
}

// ---- Inserting into inputs --------------------------------------------------------------------

tSubFormEditor& SubFormEditor() {
  // One shared hook for the program. It stays empty until someone assigns an editor, which is why
  // OpenSubRWF tests it before the call.
  static tSubFormEditor editor;
  return editor;
}

void OpenSubRWF(tFSCol& form, const std::string& name) {
  const size_t slash = name.find_last_of("/\\:");
  // A path with nothing after its last separator names no file: "forms/" is ignored, while "a.rwf"
  // and "forms/a.rwf" are opened.
  const bool file_part = slash == std::string::npos ? !name.empty() : slash + 1 < name.size();
  if (file_part && SubFormEditor()) SubFormEditor()(SubRWFFileName(&form, name));
}

// Inserts text at the caret and moves the caret by advance, counted from the insertion point. With
// "ab", the caret at 1, text "XY" and advance 2, the result is "aXYb" with the caret at 3.
void InsToInputStr(cellui::tInputLine* input, const std::string& text, int advance) {
  if (input == nullptr) return;
  std::string data = input->Data;
  const size_t caret = std::min<size_t>(input->CursorPos, data.size());
  data.insert(caret, text);
  // What does not fit is cut from the end of the whole text, so the caret is clamped again below.
  if (data.size() > input->MaxLength) data.resize(input->MaxLength);
  input->Data = data;
  const int pos = std::clamp<int>(int(caret) + advance, 0, int(data.size()));
  input->CursorPos = uint16_t(pos);
  input->SelectionStart = input->SelectionEnd = 0;
  // Two columns of the width are not used for text. With room 10 and the caret at 20, the view
  // scrolls so that position 10 comes first.
  const int room = std::max(1, input->Width - 2);
  int first = input->FirstVisible;
  if (first > pos) first = pos;
  if (pos - first > room) first = pos - room;
  input->FirstVisible = uint16_t(std::max(first, 0));
  input->DrawView();
}

// An empty item means nothing was picked. The caret lands where CallCaretAdvance puts it within
// the template, and the function's module is added to the form's common functions so the call can
// be resolved.
void SelectFunc(tFSCol& form, cellui::tInputLine* input) {
  const std::string item = SelectHelpItem();
  if (item.empty()) return;
  const std::string call = ExtractTemplateOfCall(item);
  InsToInputStr(input, call, CallCaretAdvance(call));
  InsertModuleName(form.CommonFuncs, item);
}

// Offers the names in a list placed at the input and inserts a reference: for Price it is
// param('Price').
void SelectField(const std::vector<std::string>& names, cellui::tInputLine* input) {
  if (names.empty()) {
    cellui::MessageBoxSt(kMsgNoNamedFields, cellui::mfWarning | cellui::mfOKButton);
    return;
  }
  // The owner is needed to turn the input's position into screen coordinates for the list.
  if (input == nullptr || input->Owner == nullptr) return;
  cellui::tPoint at;
  input->Owner->MakeGlobal(cellui::tPoint{input->Left, input->Top}, at);
  core::Owned<core::tStringCollection> items(Strings(names));
  const int chosen = dialogs::SelectColItem(tRect{at, {int16_t(at.X + input->Width), int16_t(at.Y + 1)}}, items.get(), 0,
                                            dialogs::AllValuesMask());
  // A negative result means the list was left without a choice.
  if (chosen < 0 || chosen >= int(names.size())) return;
  const std::string text = "param('" + names[size_t(chosen)] + "')";
  // The caret goes past the whole reference.
  InsToInputStr(input, text, int(text.size()));
}

namespace {

// The commands offered for insertion: the program's stored request when it carries one, else
// the commands marked as special symbols.
requests::tRootReq* CommandRequest(dblayer::tTable* table) {
  // The caller owns the returned request in both cases.
  if (core::ResourceExists(core::kMainInstance, kCommandRequest, core::kObjectResourceType))
    return requests::LoadRequestRF(core::kMainInstance, kCommandTable, kCommandRequest);
  dblayer::tAHandler* handler = table->Handler();
  core::Owned<requests::tRootReq> root(
      requests::NewRootReq(handler != nullptr ? handler->Schema() : nullptr, requests::kCodeAnd));
  requests::nNewRequest(root.get(), requests::kOpEqual, kCommandTable,
                        {requests::tReqValue::Of(requests::kArgBoolean, 1)}, kCommandSymbolField);
  return root.release();
}

}  // namespace

// Lets the user pick a record in a browser over the command table and inserts its symbol between #
// signs. The request limits the browser to suitable records.
void SelectSpecSymb(cellui::tInputLine* input) {
  core::Owned<dblayer::tTable> table(dblayer::OpenTable(kCommandTable));
  if (dblayer::FieldNum(table.get(), kCommandSymbolField) <= 0 ||
      (dblayer::FieldNum(table.get(), kCommandSymbolField) & 0x8000) != 0)
    core::Raise(core::EError(core::Format(kMsgNoSymbolField, kCommandTable, kCommandSymbolField)));
  core::Owned<requests::tRootReq> request(CommandRequest(table.get()));
  requests::ExecRequest(request.get(), table.get());
  tRect r;
  cellui::Desktop()->GetExtent(r);
  core::tRect_Grow(r, -1, -1);
  dblayer::tAHandler* handler = table->Handler();
  // Taken while this function still holds the table, which the next statement gives away.
  const std::string title(handler != nullptr && handler->Schema() != nullptr ? handler->Schema()->GetSubSchemaTitle()
                                                                            : std::string_view(kCommandTable));
  cellui::tWindow* window = browsers::BrowserWindowMaker()(r, title, 0, table.release());
  if (window == nullptr) core::RaiseLogged(kMsgNoTableBrowser);
  // From here the window is destroyed if anything below raises; release at the end hands it to
  // DestroyView.
  core::Owned<cellui::tWindow> held(window);
  std::string name = kCommandTable;
  core::tMessage ask;
  ask.MessageId = browsers::kMsgFreeTable;
  ask.Extra = &name;
  browsers::SendToViews(window, ask);
  // The views answer through Result; it stays without a browser if none of them shows the table.
  auto* browser = dynamic_cast<browsers::tZnBrowser*>(ask.Result);
  if (browser == nullptr) core::RaiseLogged(kMsgNoTableBrowser);
  // The browser keeps the request, so that its own refreshes stay inside it.
  if (auto* dyn = dynamic_cast<browsers::tDynamic_Browser*>(browser)) {
    // The browser's earlier request is freed before the new one takes its place. If the browser is
    // of another class, the request stays here and is freed on return.
    core::DisposeObject(dyn->AdminReq);
    dyn->AdminReq = request.release();
  }
  const uint16_t result = cellui::Desktop()->ExecView(window);
  std::string symbol;
  if (result == cellui::cmOK) {
    // The record under the browser's cursor.
    browsers::tFieldValueAsk value;
    value.Field = kCommandTextField;
    core::tMessage current;
    current.MessageId = browsers::kMsgFieldValue;
    current.Extra = &value;
    browsers::SendToViews(window, current);
    // The value arrives as bytes that may be padded with zeros, so it is read up to the first one
    // and then trimmed.
    symbol.assign(value.Value.begin(), std::find(value.Value.begin(), value.Value.end(), uint8_t(0)));
    symbol = core::TrimSp(symbol);
  }
  cellui::tView* v = held.release();
  // The window goes away before the input is changed; the symbol has already been copied out of
  // it.
  cellui::DestroyView(v);
  if (symbol.empty()) return;
  const std::string text = "#" + symbol + "#";
  InsToInputStr(input, text, int(text.size()));
}

// ---- The operations ---------------------------------------------------------------------------

namespace {

// Runs the dialog until it is cancelled or its changes are taken; a name taken already is
// shown and the dialog runs again with what the user typed.
bool RunFieldDialog(tFlFrmFldDlg* dialog) {
  core::Owned<tFlFrmFldDlg> held(dialog);
  bool accepted = false;
  for (;;) {
    // In read-only mode even cmOK ends the run without touching the form, and the result is false.
    if (cellui::Desktop()->ExecView(dialog) != cellui::cmOK || dialog->ReadOnly) break;
    try {
      dialog->AcceptChanges();
      accepted = true;
      break;
    } catch (const EBadFormFieldName& e) {
      core::ShowException(e, nullptr);
    }
  }
  tView* v = held.release();
  cellui::DestroyView(v);
  return accepted;
}

// The line is checked before it is used to ask for its field count, so indexes from outside may be
// passed as they are.
bool ValidPlace(tFSCol& form, int line, int position) {
  return line >= 0 && line < form.Count() && position >= 0 && position < form.Line(line)->Count() &&
         form.Line(line)->Field(position) != nullptr;
}

// The line and position of a field of the form; false when it is not there.
bool PlaceOf(tFSCol& form, const tARField& field, int& line, int& position) {
  // The reference parameters serve as loop variables, so they are meaningful only after a true
  // result.
  for (line = 0; line < form.Count(); ++line) {
    position = form.Line(line)->IndexOf(const_cast<tARField*>(&field));
    if (position >= 0) return true;
  }
  return false;
}

}  // namespace

// A position past the end appends the field and a negative one puts it first.
bool AddFFEl(tFSCol& form, int line, int position) {
  if (line < 0 || line >= form.Count()) return false;
  return RunFieldDialog(new tFlFrmFldDlg(&form, false, true, std::clamp(position, 0, int(form.Line(line)->Count())), line));
}

bool EditFFEl(tFSCol& form, int line, int position, bool read_only) {
  if (!ValidPlace(form, line, position)) return false;
  // After a true result the field at this place is a new object, so pointers to the former one
  // must not be used again.
  return RunFieldDialog(new tFlFrmFldDlg(&form, read_only, false, position, line));
}

bool DubleFFEl(tFSCol& form, int line, int position) {
  if (!ValidPlace(form, line, position)) return false;
  tFFStr* str = form.Line(line);
  core::Owned<tARField> copy(str->Field(position)->CopyInstance());
  copy->SetOwnStr(str);
  // The copy goes into the line before the dialog opens, so that it can be edited as an existing
  // field right after its original.
  str->AtInsert(position + 1, copy.get());
  if (EditFFEl(form, line, position + 1, false)) {
    // The dialog put a new object in the copy's place and freed the copy.
    copy.release();
    return true;
  }
  return false;
}

bool DelFFEl(tFSCol& form, int line, int position) {
  if (!ValidPlace(form, line, position)) return false;
  if (cellui::MessageBoxSt(kMsgDeleteField, cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton) !=
      cellui::cmYes)
    return false;
  tARField* field = form.Line(line)->Field(position);
  // Taken after the user confirms; the pointer is not valid after this.
  core::DisposeObject(field);
  return true;
}

bool DelFFStr(tFSCol& form, int line) {
  if (line < 0 || line >= form.Count()) return false;
  if (cellui::MessageBoxSt(kMsgDeleteLine, cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton) !=
      cellui::cmYes)
    return false;
  tFFStr* str = form.Line(line);
  // The line leaves the form before it is freed, so the form does not hold a dead pointer.
  form.AtDelete(line);
  core::DisposeObject(str);
  return true;
}

// Registers the operations for callers that know fields and lines as objects. Each function first
// turns the object into indexes and gives up if it is not on the form.
void InstallFieldDialog() {
  tFieldDialogSeam seam;
  seam.EditFFEl = [](tFSCol& form, tARField& field, bool read_only) {
    int line = 0, position = 0;
    return PlaceOf(form, field, line, position) && EditFFEl(form, line, position, read_only);
  };
  seam.AddFFEl = [](tFSCol& form, tFFStr& str, int position) -> tARField* {
    const int line = form.IndexOf(&str);
    if (line < 0) return nullptr;
    // AddFFEl clamps in the same way, but the position is needed here again to fetch the new field
    // after it succeeds.
    position = std::clamp(position, 0, int(str.Count()));
    return AddFFEl(form, line, position) ? str.Field(position) : nullptr;
  };
  seam.DubleFFEl = [](tFSCol& form, tARField& field) -> tARField* {
    int line = 0, position = 0;
    if (!PlaceOf(form, field, line, position) || !DubleFFEl(form, line, position)) return nullptr;
    // The duplicate stands right after its original, whose position has not moved.
    return form.Line(line)->Field(position + 1);
  };
  seam.DelFFEl = [](tFSCol& form, tARField& field) {
    int line = 0, position = 0;
    return PlaceOf(form, field, line, position) && DelFFEl(form, line, position);
  };
  FieldDialogSeam() = std::move(seam);
}

}  // namespace reportwriter
