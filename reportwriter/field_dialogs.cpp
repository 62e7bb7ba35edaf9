// The line, font and position dialogs.
#include "reportwriter/field_dialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/exceptions.h"
#include "core/format.h"
#include "core/short_strings.h"
#include "core/strings.h"
#include "dblayer/dblayer.h"

namespace reportwriter {

using cellui::TEvent;
using cellui::tRect;

// The code here runs three modal dialogs: one for a form line, one for a field's font and one for
// a field's position. The line dialog works on the form's own line and reaches the field
// operations through the callbacks in FieldDialogSeam(), so field changes take effect at once,
// while the line's kind and flags are stored by ExecLineDialog on acceptance. The font and
// position dialogs know nothing of fields: SelectFont and EditFieldPos unpack the field into a
// plain record, run the dialog on a copy and pack the copy back on OK. That record must outlive
// its dialog, because controls and event handlers write into it. Colours cross between identifier
// and code through lookups in the colour table.
VT_DEFINE_CLASS(tFlFrmStrDlg, dialogs::tDialogCont, 0)
VT_DEFINE_CLASS(tFontDialog, dialogs::tDialogCont, 0)
VT_DEFINE_CLASS(tFieldPosDialog, dialogs::tDialogCont, 0)

namespace {

constexpr uint16_t kHelpLineDialog = 1027;
constexpr uint16_t kHelpAdd = 1064;
constexpr uint16_t kHelpEdit = 1065;
constexpr uint16_t kHelpDelete = 1066;
constexpr uint16_t kbAltD = 0x2000;
constexpr uint16_t kbAltF = 0x2100;
// These are the plain arrow codes, so the line dialog also tests ShiftState to tell a shifted
// arrow from an unshifted one.
constexpr uint16_t kbShiftUp = 0x4800;
constexpr uint16_t kbShiftDown = 0x5000;

// Short strings in the order given, freed with the list.
class tTextList : public core::tCollection {
 public:
  // Each text is cut to 255 characters, the most that the length byte of a short string can
  // express.
  explicit tTextList(const std::vector<std::string>& texts) : core::tCollection(int16_t(texts.size() + 1), 4) {
    for (const std::string& t : texts) Insert(const_cast<uint8_t*>(core::NewShortStr(t.substr(0, 255))));
  }
  // The items are short strings and not objects, so they have to go back through DisposeShortStr,
  // the counterpart of the NewShortStr call in the constructor.
  void FreeItem(void* item) override {
    core::PString s = static_cast<core::PString>(item);
    core::DisposeShortStr(s);
  }
};

// Indexed by radio button, so the order must match the captions given to Kinds in the line dialog.
// GetStrKind and SetStrKind have the length 7 written out and must change together with this
// table.
constexpr uint8_t kKindOfRadio[] = {kStrBody,        kStrCondBody,   kStrTableHeader, kStrPageHeader,
                                    kStrPageFooter,  kStrFormHeader, kStrFormFooter};

// Indexed by the number of the alignment bit, 0 to 3, in a field's PrintFlags.
const char* const kAlignNames[] = {"влево", "вправо", "по центру", "по ширине"};

cellui::tButton* Button(cellui::tGroup* g, tRect r, const char* caption, uint16_t command, uint8_t flags,
                        uint16_t help = 0) {
  auto* b = new cellui::tButton(r, caption, command, flags);
  b->HelpCtx = help;
  g->Insert(b);
  return b;
}

// A radio's value with its cursor on the item.
void SetRadio(cellui::tCluster* radio, uint16_t value) { radio->SetData(&value); }

// Runs the dialog on the desktop and frees it; its result.
uint16_t RunDialog(cellui::tDialog* dialog) {
  // The holder frees the dialog if ExecView raises. After a normal return it gives the dialog up,
  // so that DestroyView alone disposes of it. The controls are gone when the caller gets the
  // result, so a dialog must have copied its values out by then.
  core::Owned<cellui::tDialog> held(dialog);
  const uint16_t result = cellui::Desktop()->ExecView(held.get());
  cellui::tView* v = held.release();
  cellui::DestroyView(v);
  return result;
}

}  // namespace

// One shared instance, built on first use and returned by reference, so a callback assigned
// through it serves the line dialogs from then on. The line dialog tests a callback before calling
// it, and an empty one makes the command do nothing.
tFieldDialogSeam& FieldDialogSeam() {
  static tFieldDialogSeam seam;
  return seam;
}

uint8_t GetStrKind(int radio) { return radio >= 0 && radio < 7 ? kKindOfRadio[radio] : uint8_t(kStrBody); }

// The inverse of GetStrKind by linear search. A kind missing from the table selects radio 0, which
// stands for kStrBody.
int SetStrKind(uint8_t kind) {
  for (int i = 0; i < 7; ++i)
    if (kKindOfRadio[i] == kind) return i;
  return 0;
}

// A field named Sum with the text 12 is listed as Sum = '12', and an unnamed one as just '12'.
std::string DrawForStrDlg(const tARField& field) {
  const std::string text = "'" + field.GetAsStr() + "'";
  return field.Name.empty() ? text : field.Name + " = " + text;
}

// ---- The line dialog --------------------------------------------------------------------------

tFlFrmStrDlg::tFlFrmStrDlg(tFSCol* form, bool read_only, int line_index)
    : dialogs::tDialogCont(tRect{{0, 0}, {76, 22}}, kLineDialogTitle),
      Form(form),
      Line(form != nullptr && line_index >= 0 && line_index < form->Count() ? form->Line(line_index) : nullptr),
      LineIndex(line_index),
      ReadOnly(read_only) {
  // Line is null here for a null form or an index outside it. The rest of the class uses Line
  // without a test, so construction has to stop at this point.
  if (Line == nullptr) core::RaiseLogged(kLineDialogTitle);
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kHelpLineDialog;
  auto* bar = new cellui::tScrollBar(tRect{{58, 3}, {59, 10}});
  Insert(bar);
  List = new cellui::tListBox(tRect{{3, 3}, {58, 10}}, 1, bar);
  Insert(List);
  Insert(new cellui::tLabel(tRect{{2, 2}, {20, 3}}, "Перечень полей", List));
  auto* params = new cellui::tStaticText(tRect{{4, 10}, {58, 13}}, "");
  Insert(params);
  // The captions follow kKindOfRadio entry by entry, since the radio's value is used as an index
  // into that table.
  Kinds = new cellui::tRadioButtons(
      tRect{{3, 14}, {58, 19}},
      cellui::NewSItems({"Постоянная", "Условно постоянная", "Заголовок таблицы", "Заголовок страницы",
                         "Нижний заголовок страницы", "Заголовок формы", "Нижний заголовок формы"},
                        6, nullptr));
  Insert(Kinds);
  auto* kind_label = new cellui::tLabel(tRect{{2, 13}, {20, 14}}, "Тип строки", Kinds);
  Insert(kind_label);
  Position = new cellui::tCheckBoxes(
      tRect{{3, 20}, {58, 21}}, cellui::NewSItem("Не разрывать текст", cellui::NewSItem("Не отрывать от следующей строки", nullptr)));
  Insert(Position);
  auto* pos_label = new cellui::tLabel(tRect{{2, 19}, {26, 20}}, "Положение на странице", Position);
  Insert(pos_label);
  // In read-only mode there is no accept button, and the edit command stays available under a
  // "view" caption. HandleEvent passes ReadOnly on with it.
  if (read_only) {
    Kinds->SetState(cellui::sfDisabled, true);
    Position->SetState(cellui::sfDisabled, true);
    kind_label->SetState(cellui::sfDisabled, true);
    pos_label->SetState(cellui::sfDisabled, true);
    Button(this, tRect{{60, 3}, {73, 5}}, "Отказ", cellui::cmCancel, cellui::bfDefault);
    Button(this, tRect{{60, 5}, {73, 7}}, "~П~росмотр", cmFieldEdit, cellui::bfNormal, kHelpEdit);
  } else {
    Button(this, tRect{{60, 3}, {73, 5}}, "Принять", cellui::cmOK, cellui::bfDefault);
    Button(this, tRect{{60, 5}, {73, 7}}, "Отказ", cellui::cmCancel, cellui::bfNormal);
    Button(this, tRect{{60, 7}, {73, 9}}, "~Д~обавить", cmFieldAdd, cellui::bfNormal, kHelpAdd);
    Button(this, tRect{{60, 9}, {73, 11}}, "~И~зменить", cmFieldEdit, cellui::bfNormal, kHelpEdit);
    Button(this, tRect{{60, 11}, {73, 13}}, "~У~далить", cmFieldDelete, cellui::bfNormal, kHelpDelete);
  }
  SetRadio(Kinds, uint16_t(SetStrKind(Line->StrKind)));
  // The line's flags are used directly as the check box bits: bit 0 is the first box and bit 1 the
  // second. ExecLineDialog stores the low byte back unchanged, so the order of the boxes is part
  // of the stored format.
  Position->SetValue(Line->StrFlags);
  Params = params;
  // Must be set before ReSetParamTxt runs at the end of the constructor, because that method
  // writes into this view.
  params_view_ = params;
  FillList();
  List->Select();
  ReSetParamTxt();
}

uint8_t tFlFrmStrDlg::GetStrKind() const { return reportwriter::GetStrKind(Kinds->Value); }

// Looks the field up anew on each call. Editing may put another object in the field's place, so a
// pointer kept from before a callback could be stale.
tARField* tFlFrmStrDlg::FocusedField() const {
  return Focused >= 0 && Focused < Line->Count() ? Line->Field(Focused) : nullptr;
}

// Rebuilds the texts from the line and has to run after any change to its fields, since texts_
// runs parallel to the line and Swap indexes both with the same positions.
void tFlFrmStrDlg::FillList() {
  texts_.clear();
  for (int i = 0; i < Line->Count(); ++i) texts_.push_back(Line->Field(i) != nullptr ? DrawForStrDlg(*Line->Field(i)) : "");
  List->NewList(new tTextList(texts_));
  // Deleting the last field leaves the index one too far: with Focused 4 and 4 fields left it
  // becomes 3. An empty line gives 0, which is also the position passed when the first field is
  // added.
  if (Focused >= Line->Count()) Focused = std::max(0, Line->Count() - 1);
  if (List->Range > 0) List->FocusItem(int16_t(Focused));
}

void tFlFrmStrDlg::ReSetParamTxt() {
  std::string text;
  if (tARField* f = FocusedField()) {
    int align = 0;
    // The lowest set bit of the four wins: flags of 6 have bits 1 and 2 set and show "вправо".
    // With none set the text falls back to "влево".
    for (int b = 0; b < 4; ++b)
      if (f->PrintFlags & (1u << b)) {
        align = b;
        break;
      }
    std::string db;
    if (auto* d = dynamic_cast<tARFDBField*>(f)) {
      tFDItem* node = d->SrcNode();
      // The node's path or table by its display name, the node's own name in front.
      std::string view = node != nullptr ? node->GetVName() : std::string();
      // Strips the node's name from the display name so that it can go in front of the field
      // instead. For a node N1 displayed as "N1 : Docs" and the field Sum, the result is "N1 :
      // Sum[Docs]" and not "Sum[N1 : Docs]". The 3 is the length of " : ".
      if (node != nullptr && !node->Name.empty() && view.rfind(node->Name + " : ", 0) == 0)
        view.erase(0, node->Name.size() + 3);
      db = d->DBField + "[" + view + "]";
      if (node != nullptr && !node->Name.empty()) db = node->Name + " : " + db;
      db = db.substr(0, 30);
    }
    // The precision in %-24.24s cuts the table field to 24 characters whatever its length, which
    // keeps the length column in place. The \r starts the second row of the text.
    text = core::Format(" Тип - %-20s Выравнивание - %-11s\r Поле таблицы - %-24.24s Длина%5d",
                        f->FieldTypeName().substr(0, 20).c_str(), kAlignNames[align], db.c_str(), int(f->Width));
  }
  // This method runs after each event the dialog handles, so the view is redrawn only when the
  // text differs.
  if (text != params_view_->Text) {
    params_view_->Text = text;
    params_view_->DrawView();
  }
}

// Exchanges the pointers in the form's own line, so the new order is in force at once;
// ExecLineDialog is what can put the old one back. The texts are swapped alongside to stay
// parallel.
void tFlFrmStrDlg::Swap(int a, int b) {
  if (a < 0 || b < 0 || a >= Line->Count() || b >= Line->Count()) return;
  void* x = Line->At(a);
  void* y = Line->At(b);
  Line->AtPut(a, y);
  Line->AtPut(b, x);
  std::swap(texts_[size_t(a)], texts_[size_t(b)]);
  // The scroll position is carried over the list replacement so that the visible part does not
  // jump while a field is being moved.
  const int16_t top = List->TopItem;
  List->NewList(new tTextList(texts_));
  List->TopItem = top;
}

void tFlFrmStrDlg::HandleEvent(TEvent& e) {
  const bool in_list = Current == List;
  if (e.What == cellui::evKeyDown && in_list && (e.ShiftState & cellui::kbShift) != 0 &&
      (e.KeyCode == kbShiftUp || e.KeyCode == kbShiftDown)) {
    // The swap comes before the inherited handler, and the key is left uncleared on purpose. With
    // Focused 2 and Shift+Down, fields 2 and 3 change places and the focus is set on 2; the list
    // then handles the same arrow and moves to 3, so the cursor follows the moved field.
    const int to = Focused + (e.KeyCode == kbShiftDown ? 1 : -1);
    if (to >= 0 && to < Line->Count()) {
      Swap(Focused, to);
      List->FocusItem(int16_t(Focused));
    }
  }
  dialogs::tDialogCont::HandleEvent(e);
  // The list may have moved its cursor while handling the event, so the index is read back before
  // any command below uses it.
  if (e.What != cellui::evBroadcast && List != nullptr) Focused = List->FocusedItem;
  tFieldDialogSeam& seam = FieldDialogSeam();
  if (e.What == cellui::evKeyDown && Current == List) {
    uint16_t command = 0;
    switch (e.KeyCode) {
      case cellui::kbCtrlDel: command = cmFieldDelete; break;
      case cellui::kbCtrlEnter:
      case kbAltF: command = cmFieldEdit; break;
      case cellui::kbIns: command = cmFieldAdd; break;
      case kbAltD:
        ClearEvent(e);
        if (!ReadOnly && FocusedField() != nullptr && seam.DubleFFEl && seam.DubleFFEl(*Form, *FocusedField()) != nullptr) {
          // The copy is placed right after its original, so the focus steps on to it before the
          // list is rebuilt.
          ++Focused;
          FillList();
        }
        break;
      default: break;
    }
    // The key event is rewritten as a command in place, so keys and buttons go through the one
    // switch below with the same read-only and null checks.
    if (command != 0) {
      ClearEvent(e);
      e.What = cellui::evCommand;
      e.Command = command;
    }
  }
  if (e.What == cellui::evCommand) {
    switch (e.Command) {
      case cmFieldEdit:
        ClearEvent(e);
        // Editing is allowed in read-only mode, with the flag handed on, whereas adding, deleting
        // and duplicating test ReadOnly first. The list is rebuilt only if the callback reports a
        // change.
        if (FocusedField() != nullptr && seam.EditFFEl && seam.EditFFEl(*Form, *FocusedField(), ReadOnly)) FillList();
        break;
      case cmFieldAdd:
        ClearEvent(e);
        if (!ReadOnly && seam.AddFFEl && seam.AddFFEl(*Form, *Line, Focused) != nullptr) FillList();
        break;
      case cmFieldDelete:
        ClearEvent(e);
        if (!ReadOnly && FocusedField() != nullptr && seam.DelFFEl && seam.DelFFEl(*Form, *FocusedField())) FillList();
        break;
      default: break;
    }
  }
  ReSetParamTxt();
}

// True means that kind and flags were stored. This does not go through RunDialog because both
// values are read from controls that DestroyView disposes of.
bool ExecLineDialog(tFSCol& form, int line_index, bool read_only) {
  auto* dialog = new tFlFrmStrDlg(&form, read_only, line_index);
  tFFStr* line = dialog->Line;
  // The pointers are remembered before the dialog runs, because Shift+arrow reorders the line
  // directly.
  std::vector<void*> order;
  for (int i = 0; i < line->Count(); ++i) order.push_back(line->At(i));
  core::Owned<cellui::tDialog> held(dialog);
  const uint16_t result = cellui::Desktop()->ExecView(dialog);
  const uint8_t kind = dialog->GetStrKind();
  const uint8_t flags = uint8_t(dialog->Position->Value);
  cellui::tView* v = held.release();
  cellui::DestroyView(v);
  if (result == cellui::cmOK && !read_only) {
    line->StrKind = kind;
    line->StrFlags = flags;
    return true;
  }
  // The order as it was, when the same fields are still there.
  if (int(order.size()) == line->Count()) {
    std::vector<void*> now;
    for (int i = 0; i < line->Count(); ++i) now.push_back(line->At(i));
    // Only pure reordering is undone: A, B, C turned into B, A, C goes back. If a field was added,
    // deleted or replaced by another object, the sets differ and the line stays as it is, so old
    // pointers are not written over the present fields.
    if (std::is_permutation(order.begin(), order.end(), now.begin()))
      for (int i = 0; i < line->Count(); ++i) line->AtPut(i, order[size_t(i)]);
  }
  return false;
}

// ---- Colours ----------------------------------------------------------------------------------

int16_t FindColorByIdent(const std::string& ident) {
  // A blank identifier is code 0 without a lookup, and FindColorIdentByKey turns 0 back into an
  // empty string, so "no colour" needs no row in the table.
  if (core::TrimSp(ident).empty()) return 0;
  // The lookup takes a bare pointer, so the key is copied into a zero-filled buffer of 256. At
  // most 255 characters are taken, which leaves a terminating zero.
  std::string key(256, '\0');
  std::copy(ident.begin(), ident.begin() + std::min<size_t>(ident.size(), 255), key.begin());
  dblayer::tSimTable* record = nullptr;
  dblayer::GetRecByKeyE(kColorTable, "Ключ", key.data(), record);
  core::Owned<dblayer::tSimTable> held(record);
  return int16_t(std::atoi(core::TrimSp(record->Rec()->GetAsString("КодЦвет")).c_str()));
}

std::string FindColorIdentByKey(int16_t code) {
  if (code == 0) return {};
  dblayer::tSimTable* record = nullptr;
  dblayer::GetRecByKeyE(kColorTable, "КодЦвет", &code, record);
  core::Owned<dblayer::tSimTable> held(record);
  return core::TrimSp(record->Rec()->GetAsString("Ключ"));
}

// ---- The font dialog --------------------------------------------------------------------------

tFontData FontToData(const tFieldFont& font) {
  // Flags of 0xA11 give Face 1 (0x800), Quality 1 (0x200), Density 0 and Placement 0, with style
  // boxes 0 and 4 ticked by the low bits 0x11. Color is not filled in here, as it needs a table
  // lookup that SelectFont makes.
  tFontData d;
  d.Change = (font.Flags & kFontKeep) == 0 ? 1 : 0;
  d.Face = (font.Flags & 0x800) ? 1 : 0;
  d.Quality = (font.Flags & 0x200) ? 1 : 0;
  d.Density = (font.Flags & 0x400) ? 1 : 0;
  d.Styles = font.Flags;
  // Should both placement bits be set, 0x80 takes precedence.
  d.Placement = (font.Flags & 0x80) ? 1 : (font.Flags & 0x100) ? 2 : 0;
  d.Interval = font.Interval;
  return d;
}

void DataToFont(const tFontData& d, tFieldFont& font) {
  // With the change box off, the other choices are dropped: the flags become exactly kFontKeep and
  // the interval 0.
  if ((d.Change & 1) == 0) {
    font.Flags = kFontKeep;
    font.Interval = 0;
    return;
  }
  // The word is built from nothing. Styles still holds the whole flags word from FontToData, and
  // the mask keeps its seven style bits, so that the old face, quality, density and placement bits
  // cannot leak back in.
  uint16_t flags = uint16_t(d.Styles & 0x7F);
  if (d.Face == 1) flags |= 0x800;
  if (d.Quality == 1) flags |= 0x200;
  if (d.Density == 1) flags |= 0x400;
  if (d.Placement == 1) flags |= 0x80;
  else if (d.Placement == 2) flags |= 0x100;
  font.Flags = flags;
  font.Interval = d.Interval;
}

// Makes the code input and, if a hook is installed, its pick control. Neither is inserted into a
// dialog; the caller does that and must allow for a null Pick. The input is bound to value, which
// has to stay alive as long as the input does.
tSelectField CreateSelect(const tRect& bounds, std::string_view table, std::string_view key_field, int16_t* value) {
  tSelectField made;
  const int16_t right = int16_t(std::min<int>(bounds.B.X, bounds.A.X + 3 + 260));
  made.Input = new dialogs::TInputInteger(value, tRect{{int16_t(bounds.A.X + 3), bounds.A.Y}, {right, int16_t(bounds.A.Y + 1)}}, 6);
  if (dialogs::PickFieldHook()) made.Pick = dialogs::PickFieldHook()(bounds, made.Input, 2, key_field, table, nullptr);
  return made;
}

tFontDialog::tFontDialog(tFontData& data, bool read_only) : dialogs::tDialogCont(tRect{{0, 0}, {45, 20}}, kFontDialogTitle) {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  std::vector<cellui::tLabel*> labels;
  auto label = [&](tRect r, const char* text, cellui::tView* link) {
    auto* l = new cellui::tLabel(r, text, link);
    Insert(l);
    labels.push_back(l);
    return l;
  };
  Change = new cellui::tCheckBoxes(tRect{{2, 2}, {22, 3}}, cellui::NewSItem("Изменить шрифт", nullptr));
  Insert(Change);
  auto radio = [&](tRect r, std::vector<std::string> items) {
    auto* c = new cellui::tRadioButtons(r, cellui::NewSItems(items, int(items.size()) - 1, nullptr));
    Insert(c);
    // Dependent gathers the controls that follow the change box. A control added to the dialog has
    // to be entered here as well, or it stays enabled when the box is off.
    Dependent.push_back(c);
    return c;
  };
  auto* face = radio(tRect{{2, 5}, {22, 7}}, {"Roman", "Sanserif"});
  Dependent.push_back(label(tRect{{2, 4}, {22, 5}}, "~Ш~рифт:", face));
  auto* quality = radio(tRect{{2, 8}, {22, 10}}, {"Draft", "NLQ"});
  Dependent.push_back(label(tRect{{2, 7}, {22, 8}}, "~К~ачество печати:", quality));
  auto* density = radio(tRect{{2, 11}, {22, 13}}, {"Pica", "Elite"});
  Dependent.push_back(label(tRect{{2, 10}, {22, 11}}, "~П~лотность:", density));
  auto* styles = new cellui::tCheckBoxes(
      tRect{{23, 5}, {43, 12}},
      cellui::NewSItems({"Сжатый", "Двойная высота", "Двойная ширина", "Двойной проход", "Жирный", "Курсив",
                         "Подчеркивание"},
                        6, nullptr));
  Insert(styles);
  Dependent.push_back(styles);
  Dependent.push_back(label(tRect{{23, 4}, {43, 5}}, "~Н~ачертание:", styles));
  auto* placement = radio(tRect{{2, 14}, {43, 15}}, {"Обычный", "Подстр.", "Надстр."});
  Dependent.push_back(label(tRect{{2, 13}, {26, 14}}, "~Р~азмещение в строке:", placement));
  // The interval and colour inputs are bound to the record directly, which is why HandleEvent
  // copies the other controls but not these two.
  auto* interval = new dialogs::TInputExtended(&data.Interval, tRect{{13, 15}, {21, 16}}, 8, 2);
  Insert(interval);
  Dependent.push_back(interval);
  Dependent.push_back(label(tRect{{2, 15}, {13, 16}}, "~И~нтервал:", interval));
  auto* mm = new cellui::tStaticText(tRect{{22, 15}, {25, 16}}, "мм");
  Insert(mm);
  // The colour's code, picked from S_COLOR.
  const tSelectField color = CreateSelect(tRect{{10, 16}, {43, 17}}, kColorTable, "КодЦвет", &data.Color);
  Insert(color.Input);
  Dependent.push_back(color.Input);
  if (color.Pick != nullptr) {
    Insert(color.Pick);
    Dependent.push_back(color.Pick);
  }
  Dependent.push_back(label(tRect{{2, 16}, {10, 17}}, "~Ц~вет:", color.Input));
  Button(this, tRect{{2, 17}, {14, 19}}, "Принять", cellui::cmOK, cellui::bfDefault);
  Button(this, tRect{{16, 17}, {28, 19}}, "Отказ", cellui::cmCancel, cellui::bfNormal);
  Button(this, tRect{{30, 17}, {42, 19}}, "Помощь", cellui::cmHelp, cellui::bfNormal);
  Change->SetValue(data.Change);
  SetRadio(face, data.Face);
  SetRadio(quality, data.Quality);
  SetRadio(density, data.Density);
  styles->SetValue(data.Styles);
  SetRadio(placement, data.Placement);
  // Set after the controls have their starting values. HandleEvent copies nothing while this is
  // null.
  bound_ = &data;
  face_ = face;
  quality_ = quality;
  density_ = density;
  styles_ = styles;
  placement_ = placement;
  if (read_only)
    for (cellui::tLabel* l : labels) l->SetState(cellui::sfDisabled, true);
  hnd_DefModeSetValue();
  Change->Select();
}

void tFontDialog::hnd_DefModeSetValue() {
  const bool on = (Change->Value & 1) != 0;
  for (cellui::tView* v : Dependent) v->SetState(cellui::sfDisabled, !on);
}

void tFontDialog::HandleEvent(TEvent& e) {
  // The box can be toggled by key or mouse, so its value is compared before and after the
  // inherited handling instead of decoding the event.
  const uint16_t before = Change->Value;
  dialogs::tDialogCont::HandleEvent(e);
  if (Change->Value != before) hnd_DefModeSetValue();
  // The record is refreshed after each event while the dialog runs modally, including the one that
  // closes it, because RunDialog destroys the controls before SelectFont reads the result.
  if (bound_ != nullptr && GetState(cellui::sfModal)) {
    bound_->Change = Change->Value;
    bound_->Face = face_->Value;
    bound_->Quality = quality_->Value;
    bound_->Density = density_->Value;
    bound_->Styles = styles_->Value;
    bound_->Placement = placement_->Value;
  }
}

bool SelectFont(tARField& field, bool read_only) {
  tFontData data = FontToData(field.Font);
  data.Color = FindColorByIdent(field.Font.Color);  // raises before anything is shown
  tFontData edited = data;
  if (RunDialog(new tFontDialog(edited, read_only)) != cellui::cmOK || read_only) return false;
  // Starts from the present font so that whatever DataToFont does not set is kept. The colour
  // lookup can raise, so the field is assigned last and stays untouched if it does.
  tFieldFont font = field.Font;
  DataToFont(edited, font);
  font.Color = (edited.Change & 1) ? FindColorIdentByKey(edited.Color) : std::string();
  field.Font = font;
  return true;
}

// ---- The position dialog ----------------------------------------------------------------------

tFieldPosDialog::tFieldPosDialog(tPosData& data, bool read_only)
    : dialogs::tDialogCont(tRect{{0, 0}, {58, 14}}, kPosDialogTitle) {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  // The button's index is the stored PosKind, 0 to 3, so these captions cannot be reordered
  // without changing the meaning of existing fields.
  auto* kinds = new cellui::tRadioButtons(
      tRect{{2, 3}, {56, 5}},
      cellui::NewSItems({"Над линией начертания", "По линии начертания", "Под линией начертания", "Абсолютные координаты"},
                        3, nullptr));
  Insert(kinds);
  auto* kind_label = new cellui::tLabel(tRect{{2, 2}, {26, 3}}, "Вид позиционирования:", kinds);
  Insert(kind_label);
  Insert(new cellui::tStaticText(tRect{{2, 6}, {20, 7}}, "Смещение (мм):"));
  auto* x = new dialogs::TInputExtended(&data.OffsetX, tRect{{18, 7}, {27, 8}}, 9, 2, 0, 999999);
  Insert(x);
  auto* x_label = new cellui::tLabel(tRect{{2, 7}, {17, 8}}, "по горизонтали", x);
  Insert(x_label);
  auto* y = new dialogs::TInputExtended(&data.OffsetY, tRect{{40, 7}, {48, 8}}, 8, 2, 0, 999999);
  Insert(y);
  auto* y_label = new cellui::tLabel(tRect{{27, 7}, {40, 8}}, "по вертикали", y);
  Insert(y_label);
  auto* keep = new cellui::tCheckBoxes(tRect{{2, 9}, {40, 10}}, cellui::NewSItem("Не сдвигать текущую позицию", nullptr));
  Insert(keep);
  Button(this, tRect{{2, 11}, {14, 13}}, "Принять", cellui::cmOK, cellui::bfDefault);
  Button(this, tRect{{16, 11}, {28, 13}}, "Отказ", cellui::cmCancel, cellui::bfNormal);
  Button(this, tRect{{30, 11}, {42, 13}}, "Помощь", cellui::cmHelp, cellui::bfNormal);
  SetRadio(kinds, data.Kind);
  keep->SetValue(data.KeepPos);
  if (read_only)
    for (cellui::tLabel* l : {kind_label, x_label, y_label}) l->SetState(cellui::sfDisabled, true);
  kinds_ = kinds;
  keep_ = keep;
  bound_ = &data;
  kinds->Select();
}

void tFieldPosDialog::HandleEvent(TEvent& e) {
  dialogs::tDialogCont::HandleEvent(e);
  // As in the font dialog, the choices are copied out while the controls still exist. The two
  // offsets are bound to the record by their inputs.
  if (bound_ != nullptr && GetState(cellui::sfModal)) {
    bound_->Kind = kinds_->Value;
    bound_->KeepPos = keep_->Value;
  }
}

bool EditFieldPos(tARField& field, bool read_only) {
  tPosData data;
  data.Kind = field.PosKind;
  // Offsets are stored in whole hundredths of a millimetre and edited in millimetres: 1250 is
  // shown as 12.50.
  data.OffsetX = field.OffsetX / 100.0L;
  data.OffsetY = field.OffsetY / 100.0L;
  data.KeepPos = field.KeepPos;
  tPosData edited = data;
  if (RunDialog(new tFieldPosDialog(edited, read_only)) != cellui::cmOK || read_only) return false;
  field.PosKind = uint8_t(edited.Kind);
  // Rounds instead of truncating, because a decimal fraction may not be exact in binary: a product
  // of 1249.9999 has to become 1250 and not 1249.
  field.OffsetX = int32_t(std::lround(double(edited.OffsetX * 100)));
  field.OffsetY = int32_t(std::lround(double(edited.OffsetY * 100)));
  field.KeepPos = (edited.KeepPos & 1) ? 1 : 0;
  return true;
}

}  // namespace reportwriter
