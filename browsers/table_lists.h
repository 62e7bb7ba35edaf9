// Lists of tables by their titles: the tables a browser merge can use (alias-data entries of
// the database description: a table and a field of it) and the texts linked to the browsed
// record (a table that holds text for a key field of the record, with that field).
#ifndef BROWSERS_TABLE_LISTS_H_
#define BROWSERS_TABLE_LISTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "dblayer/dblayer.h"

namespace browsers {

// The name a field is shown by: its alias title, else its alias name, else the schema
// field's title, else its name.
std::string FieldDisplayName(const dblayer::tpSubSchemaField* field);

// No item chosen (an empty list).
inline constexpr uint32_t kNoAliasEntry = 0xFFFFFFFFu;

class tSubSchListViewer : public cellui::tListViewer {
  VT_CLASS(tSubSchListViewer)
 public:
  tSubSchListViewer() = default;
  // Raises the logged EError of an uninitialised list without `items`.
  tSubSchListViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                    cellui::tScrollBar* v_bar, dblayer::TSchemaDef* schema,
                    const std::vector<uint32_t>* items);

  uint16_t DataSize() override { return 4; }
  // The focused entry; kNoAliasEntry when the list is empty.
  void GetData(void* rec) override;
  // Keeps the entry as the data target and focuses it (the first when it is not listed); the
  // target must outlive the viewer or be cleared with SetData(nullptr).
  void SetData(const void* rec) override;
  core::PString GetPalette() const override;
  void HandleEvent(cellui::TEvent& e) override;
  std::string GetText(int16_t item, int16_t max_len) override;

  std::vector<uint32_t> Items;
  dblayer::TSchemaDef* Schema = nullptr;  // not owned
  uint16_t PaletteChoice = 0;             // 0 in a dialog, 1 in a pop-up window
  std::string FieldName;                  // empty: the texts show only the table

 protected:
  // Without a list of entries (a derived list brings its own).
  tSubSchListViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                    cellui::tScrollBar* v_bar, dblayer::TSchemaDef* schema);
  // The current choice into the data target.
  virtual void UpdateTarget();
  void* DataTarget = nullptr;
};

// A text linked to a record: the table holding it and the field of that table that links it.
struct tLinkedText {
  std::string Table;
  std::string Field;
};

class tLnkListViewer : public tSubSchListViewer {
  VT_CLASS(tLnkListViewer)
 public:
  tLnkListViewer() = default;
  // Raises as the table list does without `texts`.
  tLnkListViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                 dblayer::TSchemaDef* schema, const std::vector<tLinkedText>* texts);

  uint16_t DataSize() override { return 2; }
  // The focused index; 0 when the list is empty.
  void GetData(void* rec) override;
  // Keeps the index as the data target and focuses it (0 when out of range).
  void SetData(const void* rec) override;
  std::string GetText(int16_t item, int16_t max_len) override;

  const std::vector<tLinkedText>* Texts = nullptr;  // not owned

 protected:
  void UpdateTarget() override;
};

}  // namespace browsers

#endif  // BROWSERS_TABLE_LISTS_H_
