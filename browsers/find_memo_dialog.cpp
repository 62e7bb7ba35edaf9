// The find-in-text dialog and the list of texts linked to a record.
#include "browsers/find_memo_dialog.h"

#include <algorithm>

#include "core/exceptions.h"
#include "requests/tbd_names.h"

namespace browsers {

// Gathers the tables that keep text for a record's flagged fields and offers them in a dialog that
// takes the fragment and the search settings. The creating function fills the caller's vector and
// the dialog keeps a pointer to it, so the vector must stay unchanged while the dialog lives. A
// single index into that vector ties together the text line, the pop-up list and the settings
// record. Settings go in through SetRec before the dialog runs and come back through GetRec.
VT_DEFINE_CLASS(tFindMemoDialog, dialogs::tDialogCont, 0)

namespace {

using cellui::tRect;

tRect R(int ax, int ay, int bx, int by) {
  return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

// A table accepted as TBD needs no memo field; for others the first memo field found settles it.
bool KeepsTexts(dblayer::TSubSchema* table) {
  if (requests::IsTBDTable(table)) return true;
  for (int f = 0; f < table->GetFieldsNumber(); ++f) {
    const dblayer::tpSubSchemaField* sf = table->FindFieldIndexSub(f);
    // The mask drops the type's top bit, so a field typed 0x80 | ftMemo still counts as memo.
    if (sf != nullptr && sf->SchemaField() != nullptr &&
        (sf->SchemaField()->GetFieldType() & 0x7F) == dblayer::ftMemo)
      return true;
  }
  return false;
}

// The button at the right of the text line: a press opens the list of linked texts.
class tLinkedChoice : public cellui::tView {
 public:
  tLinkedChoice(const tRect& bounds, tFindMemoDialog* dialog)
      : tView(bounds), dialog_(dialog) {
    // Post-processing passes the button keys the focused view left unhandled; without it, Down
    // pressed in the text line would not get here.
    Options |= cellui::ofPostProcess;
  }
  void Draw() override {
    // The colour sits in the high byte of a cell and the character in the low byte.
    const uint16_t attr = uint16_t(GetColor(1) << 8);
    uint16_t cells[3] = {uint16_t(attr | ' '), uint16_t(attr | 0x19), uint16_t(attr | ' ')};
    WriteLine(0, 0, std::min<int>(Width, 3), 1, cells);
  }
  void HandleEvent(cellui::TEvent& e) override {
    tView::HandleEvent(e);
    const bool click = e.What == cellui::evMouseDown && MouseInView({int16_t(e.X), int16_t(e.Y)});
    // Down on the text line opens the list as well.
    const bool key = e.What == cellui::evKeyDown && e.KeyCode == cellui::kbDown &&
                     dialog_->LinkedLine != nullptr && dialog_->LinkedLine->GetState(cellui::sfFocused);
    if (!click && !key) return;
    dialog_->ChooseLinked();
    // The event is used up even when the list was cancelled or there was nothing to list.
    ClearEvent(e);
  }

 private:
  tFindMemoDialog* dialog_;
};

}  // namespace

// Works from the record's fields to schema fields by name, then to tables by schema field. Items
// follow field order and then table order, and the dialog's index counts in that order. Without a
// record, a database or a schema the result is empty.
std::vector<tLinkedText> BuildMemoRecCollection(dblayer::tIARecord* record, uint32_t flags) {
  std::vector<tLinkedText> items;
  if (record == nullptr) return items;
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  dblayer::TSchemaDef* schema = db != nullptr ? db->Schema() : nullptr;
  if (schema == nullptr) return items;
  for (int n = 1; n <= record->FieldNum(); ++n) {
    // One common bit is enough: with flags 0xC000 a field carrying just 0x4000 passes.
    if ((dblayer::FieldFlag(record, n) & flags) == 0) continue;
    // Asked per field, so the table left out below is the one that field's own record belongs to.
    const std::string own = record->GetOwnRecFromNum(n)->DataFName();
    const dblayer::tpSchemaField* wanted = schema->FindFieldAddr(record->FieldName(n));
    if (wanted == nullptr) continue;
    for (int t = 0; t < schema->GetSubSchemasNumber(); ++t) {
      dblayer::TSubSchema* table = schema->FindSubSchemaIndex(t);
      const std::string name = table != nullptr ? std::string(table->GetSubSchemaName()) : "";
      // The null test comes first because KeepsTexts dereferences the table.
      if (table == nullptr || dblayer::NameCompare(name, own) == 0 || !KeepsTexts(table)) continue;
      for (int f = 0; f < table->GetFieldsNumber(); ++f) {
        const dblayer::tpSubSchemaField* sf = table->FindFieldIndexSub(f);
        // Compares schema field addresses, not names: both tables must refer to the same
        // definition.
        if (sf == nullptr || sf->SchemaField() != wanted) continue;
        const tLinkedText item{name, std::string(wanted->GetFieldName())};
        // Two fields of the record may lead to the same table and field; the pair is listed once.
        if (std::none_of(items.begin(), items.end(), [&](const tLinkedText& i) {
              return i.Table == item.Table && i.Field == item.Field;
            }))
          items.push_back(item);
        // One match settles this table for the current record field.
        break;
      }
    }
  }
  return items;
}

tFindMemoDialog::tFindMemoDialog(dblayer::TSchemaDef* schema, const std::vector<tLinkedText>* texts)
    : tDialogCont(R(0, 0, 58, 20), "Поиск по тексту"), Schema(schema), Texts(texts) {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kFindMemoHelp;
  // The limit of 80 matches the cut SetRec makes.
  Fragment = new cellui::tInputLine(R(20, 2, 51, 3), 80);
  Insert(Fragment);
  Insert(new cellui::tLabel(R(3, 2, 19, 3), "Искать фрагмент", Fragment));
  Insert(new cellui::tHistory(R(51, 2, 54, 3), kFindMemoHistory, Fragment));
  LinkedLine = new cellui::tInputLine(R(4, 5, 51, 6), 45);
  Insert(LinkedLine);
  ChoiceButton = new tLinkedChoice(R(51, 5, 54, 6), this);
  Insert(ChoiceButton);
  Insert(new cellui::tLabel(R(4, 4, 13, 5), "В тексте", LinkedLine));
  // The order of the boxes sets the bits of Options: the first and third ticked give 1 + 4 = 5.
  auto* boxes = new cellui::tCheckBoxes(
      R(4, 8, 38, 11),
      cellui::NewSItem("прописные-строчные ~р~азличать",
                       cellui::NewSItem("искать как отдельное ~с~лово",
                                        cellui::NewSItem("выбрать все записи", nullptr))));
  Insert(boxes);
  Insert(new cellui::tLabel(R(4, 7, 17, 8), "Опции поиска", boxes));
  Direction = new cellui::tRadioButtons(
      R(41, 8, 54, 10), cellui::NewSItem("~в~перед", cellui::NewSItem("~н~азад", nullptr)));
  Insert(Direction);
  Insert(new cellui::tLabel(R(41, 7, 53, 8), "Направление", Direction));
  Scope = new cellui::tRadioButtons(
      R(4, 13, 27, 15),
      cellui::NewSItem("весь ~т~екст", cellui::NewSItem("выделенный ~б~лок", nullptr)));
  Insert(Scope);
  Insert(new cellui::tLabel(R(4, 12, 19, 13), "Область поиска", Scope));
  Origin = new cellui::tRadioButtons(
      R(30, 13, 54, 15),
      cellui::NewSItem("от ~к~урсора", cellui::NewSItem("от начала ~о~бласти", nullptr)));
  Insert(Origin);
  Insert(new cellui::tLabel(R(30, 12, 44, 13), "Откуда искать", Origin));
  Insert(new cellui::tButton(R(7, 17, 20, 19), "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(new cellui::tButton(R(22, 17, 35, 19), "Отказ", cellui::cmCancel, cellui::bfNormal));
  Insert(new cellui::tButton(R(37, 17, 50, 19), "Помощь", cellui::cmHelp, cellui::bfNormal));
  OptionBoxes = boxes;
  Fragment->Select();
  // Comes last because it writes into LinkedLine; without texts that line stays blank.
  ShowLinked();
}

void tFindMemoDialog::ShowLinked() {
  if (Texts == nullptr || Texts->empty()) return;
  // An index saved for a longer list falls back to the first text: 5 with three texts becomes 0.
  if (Linked >= Texts->size()) Linked = 0;
  // The list viewer's own text of the item.
  std::vector<tLinkedText> one{(*Texts)[Linked]};
  // Drawing the text through the list's own viewer keeps the line worded like the pop-up. The
  // viewer holds a single item, hence index 0 whatever Linked is.
  tLnkListViewer view(R(0, 0, 45, 1), nullptr, nullptr, Schema, &one);
  LinkedLine->fSetData(view.GetText(0, 45));
  LinkedLine->DrawView();
}

bool tFindMemoDialog::ChooseLinked() {
  if (Texts == nullptr || Texts->empty()) return false;
  // The text line's rectangle widened by a column each side, from the row above it to the
  // eighth below, kept inside the dialog.
  tRect line;
  LinkedLine->GetBounds(line);
  // With the text line at (4,5)-(51,6) this gives (3,4)-(52,13), nine rows high.
  tRect r = R(line.A.X - 1, line.A.Y - 1, line.B.X + 1, line.A.Y + 8);
  r.A.X = std::max<int16_t>(r.A.X, 0);
  r.A.Y = std::max<int16_t>(r.A.Y, 0);
  r.B.X = std::min<int16_t>(r.B.X, Width);
  r.B.Y = std::min<int16_t>(r.B.Y, Height);
  auto* pop = new cellui::tWindow(r, "", 0);
  // Holds the window until it is handed to DestroyView, so an exception in between still frees it.
  core::Owned<cellui::tWindow> owned(pop);
  pop->Flags = 0;
  tRect inside;
  pop->GetExtent(inside);
  // Leaves a one-cell border for the frame: a 49 by 9 window gives a 47 by 7 list.
  inside.A.X += 1, inside.A.Y += 1, inside.B.X -= 1, inside.B.Y -= 1;
  auto* list = new tLnkListViewer(inside, nullptr, nullptr, Schema, Texts);
  list->PaletteChoice = 1;
  uint16_t chosen = Linked;
  // Opens the list on the text chosen now.
  list->SetData(&chosen);
  pop->Insert(list);
  list->Select();
  const uint16_t result = ExecView(owned.get());
  // The list goes with its window, so the choice is read before the window is destroyed.
  list->GetData(&chosen);
  cellui::DestroyView(owned.release());
  // Anything but OK drops the choice and leaves Linked and the text line as they were.
  if (result != cellui::cmOK) return false;
  Linked = chosen;
  ShowLinked();
  return true;
}

void tFindMemoDialog::HandleEvent(cellui::TEvent& e) { tDialogCont::HandleEvent(e); }

void tFindMemoDialog::SetRec(const tFindMemoRec& rec) {
  Fragment->fSetData(rec.Text.substr(0, 80));
  // Must be set before ShowLinked, which may reset it to 0; GetRec then returns the corrected
  // index, not the one given.
  Linked = rec.Linked;
  ShowLinked();
  OptionBoxes->SetValue(rec.Options);
  Direction->SetValue(rec.Direction);
  Scope->SetValue(rec.Scope);
  Origin->SetValue(rec.Origin);
}

void tFindMemoDialog::GetRec(tFindMemoRec& rec) const {
  rec.Text = Fragment->Data;
  rec.Linked = Linked;
  rec.Options = OptionBoxes->Value;
  rec.Direction = Direction->Value;
  rec.Scope = Scope->Value;
  rec.Origin = Origin->Value;
}

tFindMemoDialog* CreateFindMemoDialog(dblayer::tIARecord* record, const tFindMemoRec& settings,
                                      std::vector<tLinkedText>& items) {
  // Filled before the dialog is made, since the constructor already shows an item from it.
  items = BuildMemoRecCollection(record, 0xC000);
  if (items.empty()) return nullptr;
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  try {
    auto* d = new tFindMemoDialog(db != nullptr ? db->Schema() : nullptr, &items);
    d->SetRec(settings);
    return d;
  } catch (...) {
    // A failure leaves the caller without items, as the null result does.
    items.clear();
    throw;
  }
}

}  // namespace browsers
