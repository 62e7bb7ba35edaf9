// The table list and the linked-text list.
#include "browsers/table_lists.h"

#include <cstring>

#include "core/exceptions.h"
#include "requests/tbd_names.h"

namespace browsers {

// An item here is a 4-byte alias-data entry. tLnkListViewer makes it a 2-byte index into Texts, so
// it replaces the data exchange and the texts but inherits the palette and the event handling.
VT_DEFINE_CLASS(tSubSchListViewer, cellui::tListViewer, 0)
VT_DEFINE_CLASS(tLnkListViewer, tSubSchListViewer, 0)

namespace {
constexpr uint8_t kDialogPalette[] = {5, 26, 26, 27, 28, 29};
constexpr uint8_t kPopupPalette[] = {5, 6, 6, 7, 6, 6};
constexpr size_t kLinkedFieldNameMax = 80;
constexpr const char* kNoListText =
    "Ошибка инициализации листалки подсхем: некорректный список подсхем";

// The cut counts bytes, and a negative max_len means no limit: with 4, "Clients" becomes "Clie".
std::string Cut(std::string text, int16_t max_len) {
  if (max_len >= 0 && text.size() > size_t(max_len)) text.resize(size_t(max_len));
  return text;
}
}  // namespace

// Each name is tried only when the one before it is empty. A null field, or one with neither an
// alias nor a schema field, gives an empty string.
std::string FieldDisplayName(const dblayer::tpSubSchemaField* field) {
  if (field == nullptr) return {};
  if (!field->GetAliasTitle().empty()) return std::string(field->GetAliasTitle());
  if (!field->GetAliasName().empty()) return std::string(field->GetAliasName());
  const dblayer::tpSchemaField* own = field->SchemaField();
  if (own == nullptr) return {};
  if (!own->GetFieldTitle().empty()) return std::string(own->GetFieldTitle());
  return std::string(own->GetFieldName());
}

// ---- tSubSchListViewer ----------------------------------------------------------------------

tSubSchListViewer::tSubSchListViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                                     cellui::tScrollBar* v_bar, dblayer::TSchemaDef* schema,
                                     const std::vector<uint32_t>* items)
    : tListViewer(bounds, 1, h_bar, v_bar), Schema(schema) {
  // This has to come before the copy below, which dereferences the pointer.
  if (items == nullptr) core::RaiseLogged(kNoListText);
  Items = *items;
  SetRange(int16_t(Items.size()));
}

// Items stays empty and no range is set, so the derived constructor must call SetRange for its own
// list.
tSubSchListViewer::tSubSchListViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                                     cellui::tScrollBar* v_bar, dblayer::TSchemaDef* schema)
    : tListViewer(bounds, 1, h_bar, v_bar), Schema(schema) {}

void tSubSchListViewer::GetData(void* rec) {
  const uint32_t entry = FocusedItem >= 0 && size_t(FocusedItem) < Items.size()
                             ? Items[size_t(FocusedItem)]
                             : kNoAliasEntry;
  std::memcpy(rec, &entry, 4);
}

// The pointer is kept as well as read: UpdateTarget later writes the focused entry back through
// it, which is why the const is cast away. With Items 7, 9, 9 and entry 9 the focus goes to index
// 1, the first match; an unlisted entry or a null pointer gives index 0.
void tSubSchListViewer::SetData(const void* rec) {
  DataTarget = const_cast<void*>(rec);
  int16_t at = 0;
  if (rec != nullptr) {
    uint32_t entry = 0;
    std::memcpy(&entry, rec, 4);
    for (size_t i = 0; i < Items.size(); ++i)
      if (Items[i] == entry) {
        at = int16_t(i);
        break;
      }
  }
  FocusItemNum(at);
  DrawView();
}

// Any choice other than 1 gets the dialog palette.
core::PString tSubSchListViewer::GetPalette() const {
  return PaletteChoice == 1 ? kPopupPalette : kDialogPalette;
}

std::string tSubSchListViewer::GetText(int16_t item, int16_t max_len) {
  if (Schema == nullptr || item < 0 || size_t(item) >= Items.size()) return {};
  const uint32_t entry = Items[size_t(item)];
  const dblayer::TSubSchema* table = Schema->SubSchemaFromAliasData(entry);
  std::string text = table != nullptr ? std::string(table->GetSubSchemaTitle()) : std::string();
  // The field is added only where it differs from FieldName. With FieldName "Code", an entry for
  // field Code of Clients reads "Clients" and one for field Number reads "Clients.Number".
  if (!FieldName.empty()) {
    const std::string field = FieldDisplayName(Schema->SubFieldFromAliasData(entry));
    if (field != FieldName) text += "." + field;
  }
  return Cut(std::move(text), max_len);
}

void tSubSchListViewer::UpdateTarget() {
  if (DataTarget != nullptr) GetData(DataTarget);
}

// As a pop-up the list ends its own modal state, with 10 for a choice and 11 for giving up. In a
// dialog that is left to the owner. Whatever the event was, the data target is brought up to date
// at the end.
void tSubSchListViewer::HandleEvent(cellui::TEvent& e) {
  if (PaletteChoice == 1) {
    if ((e.What == cellui::evMouseDown && e.Double) ||
        (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbEnter)) {
      EndModal(10);
      ClearEvent(e);
    } else if ((e.What == cellui::evKeyDown && e.KeyCode == cellui::kbEsc) ||
               (e.What == cellui::evCommand && e.Command == 11)) {
      EndModal(11);
      ClearEvent(e);
    }
  }
  // A double click never reaches the base list, and in a dialog it stays uncleared here. An event
  // cleared above is skipped too.
  if (!(e.What == cellui::evMouseDown && e.Double) && e.What != cellui::evNothing)
    tListViewer::HandleEvent(e);
  UpdateTarget();
}

// ---- tLnkListViewer -------------------------------------------------------------------------

tLnkListViewer::tLnkListViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                               cellui::tScrollBar* v_bar, dblayer::TSchemaDef* schema,
                               const std::vector<tLinkedText>* texts)
    : tSubSchListViewer(bounds, h_bar, v_bar, schema), Texts(texts) {
  // The base constructor used here checks no list, so the test is made here, before Texts is read
  // for the range.
  if (Texts == nullptr) core::RaiseLogged(kNoListText);
  SetRange(int16_t(Texts->size()));
}

// Index 0 stands both for the first text and for nothing focused, so a caller that must tell them
// apart has to check that the list is not empty.
void tLnkListViewer::GetData(void* rec) {
  const uint16_t index = Texts != nullptr && FocusedItem >= 0 && size_t(FocusedItem) < Texts->size()
                             ? uint16_t(FocusedItem)
                             : 0;
  std::memcpy(rec, &index, 2);
}

void tLnkListViewer::SetData(const void* rec) {
  DataTarget = const_cast<void*>(rec);
  uint16_t index = 0;
  if (rec != nullptr) std::memcpy(&index, rec, 2);
  if (Texts == nullptr || index >= Texts->size()) index = 0;
  FocusItemNum(index);
  DrawView();
}

void tLnkListViewer::UpdateTarget() {
  if (DataTarget != nullptr) GetData(DataTarget);
}

std::string tLnkListViewer::GetText(int16_t item, int16_t max_len) {
  if (Texts == nullptr || Schema == nullptr || item < 0 || size_t(item) >= Texts->size()) return {};
  const tLinkedText& linked = (*Texts)[size_t(item)];
  dblayer::TSubSchema* table = Schema->FindSubSchemaAddr(linked.Table);
  // A table the description does not know is still listed, under its stored name.
  if (table == nullptr) return Cut(linked.Table, max_len);
  std::string field;
  if (!requests::IsTBDTable(table)) {
    // FindField counts from 1 and FindFieldIndexSub from 0, hence the n - 1. A field not found
    // leaves the name empty, and then only the table's title is shown.
    const int n = table->FindField(linked.Field);
    field = FieldDisplayName(n > 0 ? table->FindFieldIndexSub(n - 1) : nullptr);
    if (field.size() > kLinkedFieldNameMax) field.resize(kLinkedFieldNameMax);
  }
  const std::string title(table->GetSubSchemaTitle());
  // Field "Note" of table "Clients" reads "Note(Clients)". The field's name was limited to 80
  // bytes before, so a long one does not push the title out by itself; max_len then limits the
  // whole.
  return Cut(field.empty() ? title : field + "(" + title + ")", max_len);
}

}  // namespace browsers
