// Services the record dialogs, the choice windows and the browsers share: the table a browser
// or a choice window opens.
#ifndef DATAENTRY_RECORD_SERVICES_H_
#define DATAENTRY_RECORD_SERVICES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/browsers.h"
#include "dataentry/memo_browser.h"
#include "dblayer/dblayer.h"

namespace dataentry {

// The table joined with every table it refers to.
inline constexpr uint16_t kBrJoinRefs = 4;

// The named table of the database (at most 8 characters of the name). With kBrJoinRefs the
// table is merged, on each field of its description text that names another table by its main
// key, with that table, and the referred tables' own references the same way, each table once;
// any other option gives the plain table. The caller owns the table; a failure frees what was
// made and passes on.
dblayer::tTable* GetBrTable(dblayer::tASubd* database, std::string_view name, uint16_t options);

// A table joined to a field of a record: the field's number in the record, the joined table
// and its field (alias name, else description name), and the memo field shown for it (empty:
// not a memo entry).
struct tLinkedField {
  uint16_t Field = 0;
  std::string Table;      // at most 8 characters
  std::string FieldName;  // at most 10 characters
  std::string MemoName;   // at most 10 characters
};
using tLinkedList = std::vector<tLinkedField>;

// Adds to the list (made when there is none) an entry for every other table of the database
// that joins the field: a table whose field of the same description carries the join flag,
// open to the session's level, with more than one field. Always true.
bool UpdateLinkedList(std::unique_ptr<tLinkedList>& list, dblayer::tASubd* database, std::string_view table_name,
                      uint16_t field_number, std::string_view field_name);

// The table whose main key is the field class: asked of the database ("40LKR7ABO"), by
// default its reference table.
inline constexpr const char* kEvMasterTable = "40LKR7ABO";
struct tEvent_MasterTable {
  dblayer::tASubd* Database = nullptr;
  std::string FieldClass;
  dblayer::TSubSchema* Table = nullptr;
};
dblayer::TSubSchema* GetMasterSub(dblayer::tASubd* database, std::string_view field_class);

// The list for every field of the record whose specific word has any of the bits; none (and
// false) when no table joins any of them.
bool CreateAllLinkedList(std::unique_ptr<tLinkedList>& list, dblayer::tIARecord* record, uint32_t bits);
// The texts of the tables joined to the record's fields whose specific word has any of the
// bits: every memo field of such a table, and the text body of a table that keeps one (an
// entry without a memo name); none (and false) when there is none.
bool BuildMemoRecCollection(std::unique_ptr<tLinkedList>& list, dblayer::tIARecord* record, uint32_t bits);
void FreeLinkedListItem(tLinkedList& list, size_t index);
// A browser over the table (taken) in the box, asked of the application ("14Q2NYT0I"): the one a
// handler made, or none with the table freed. The browsers answer with their selecting browser.
inline browsers::tZnBrowser* CreateBrowser(const cellui::tRect& box, cellui::tScrollBar* h_bar,
                                           cellui::tScrollBar* v_bar, dblayer::tTable* table) {
  return browsers::CreateBrowser(box, h_bar, v_bar, table);
}
void FreeLinkedList(std::unique_ptr<tLinkedList>& list);

// The window of a record's text: asked of the application ("C5UJ8DO1U") for the memo entry,
// the chief browser (or none), its table and line, and the memo table (taken); the window a
// handler made, or none with the memo table freed.
inline constexpr const char* kEvGetMemoWindow = "C5UJ8DO1U";
struct tEvent_GetMemoWindow {
  const tMemoLinkDef* Def = nullptr;
  browsers::tZnBrowser* Chief = nullptr;
  dblayer::tTable* ChiefTable = nullptr;
  int32_t ChiefLine = 0;
  dblayer::tTable* MemoTable = nullptr;  // taken by the handler that answers
  cellui::tWindow* Window = nullptr;
};
cellui::tWindow* GetMemoWindow(const tMemoLinkDef& def, browsers::tZnBrowser* chief, dblayer::tTable* chief_table,
                               int32_t chief_line, dblayer::tTable* memo_table);
// The program's answer: a memo table that keeps its text as binary data (by its own
// description) gets the binary-text editor, any other the memo editor; a chief browser given
// without its table gives its table and current line.
void hnd_GetMemoWindow(core::tEventCall& call);
// Puts GetMemoWindow behind the browsers' opening of a record's text (the browser its chief),
// and takes it off again.
void InstallMemoWindowService();
void RemoveMemoWindowService();

}  // namespace dataentry

#endif  // DATAENTRY_RECORD_SERVICES_H_
