// The selecting browser: the record browser that is created for a table, shown in its window
// and stored with the desktop. It marks records (a mark column over a mark table of the same
// database table), applies its link restriction again when the browser it follows moves, and
// exports its lines with page heads and frames.
//
// Stored form: a versioned block of version 3 (header FA, version, 16-bit length, FB), holding
// the title (a short string, at most 30 characters), the line browser's form, the top and the
// bottom heading as peer views, the table (object), the link number (2), the links, the
// administrator's and the user's restriction (objects), the column line and the additional
// column line (string collections of stored column texts), the linked windows (a collection),
// the desktop index of the full-information window (2), the edit parameter, first and last
// shown column, column cursor, first column's offset (2 each) and the display flags (1).
// Versions 1 and 2 end with one more word; version 1 has the former link restriction (an
// object) before the two restrictions. Versions 0 and above 3 are skipped whole.
#ifndef BROWSERS_SEL_BROWSER_H_
#define BROWSERS_SEL_BROWSER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "browsers/dyn_browser.h"

namespace dialogs {
class tRecordChanger;
}  // namespace dialogs

namespace browsers {

inline constexpr int16_t kIdZnSBrowser = 12001;
inline constexpr int16_t kIdZnSBrWindow = 12005;
inline constexpr uint8_t kZnSBrowserVersion = 3;
inline constexpr size_t kMaxBrowserTitle = 30;
// Broadcast over the desktop before a mark changes (Info: tMarkAsk*); an answer refuses it.
inline constexpr uint16_t kMsgMarkChange = 65440;
// Broadcast to the indicator: the marked count.
inline constexpr uint16_t kMsgMarkedCount = 1597;
inline constexpr const char* kMsgBadBrowserTable =
    "Ошибка инициализации листалки: некорректная таблица";
inline constexpr const char* kStatusRestoring = "Восстанавливаем окно - ";

class tZnSBrowser;
struct tMarkAsk {
  tZnSBrowser* Browser = nullptr;
  int32_t Line = 0;
  uint8_t State = 0;  // 1 marked
};
// How SetMark changes a mark.
enum : int { kMarkOn = 0, kMarkOff = 1, kMarkToggle = 2 };

class tZnSBrowser : public tDynamic_Browser {
  VT_CLASS(tZnSBrowser)
 public:
  tZnSBrowser();
  // No table raises the logged EError.
  tZnSBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
              dblayer::tTable* table);
  int16_t StoreID() const override { return kIdZnSBrowser; }
  void AfterConstruction() override;
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void HandleEvent(cellui::TEvent& e) override;
  bool InSideImport(uint16_t part, grTAbsDoc& doc, cellui::tExport* target,
                    cellui::tAbsExportProtocoler* protocol) override;
  bool Valid(uint16_t command) override;
  // The preparation (and what its handlers do to the table) keeps the cursor on its record.
  void Prepare() override;
  // With separated columns and a heading: the heading's first line with blanks for all but the
  // column separators; else empty.
  void FormEmptyStr(std::string& text) override;
  bool HasFullInfo() const override { return !InfoColumns.empty(); }

  // After a record operation (1 add, 2 change, 3 add by copy, 4 delete): what changed is
  // noted for the links and the sums, and everything is drawn again.
  virtual void DrawAfterEdit(uint16_t operation);
  // The default columns: fields of specific flag bit 2 (memos aside), and those of bit 3 as
  // additional information.
  virtual void FormLine();

  bool GetMark(int32_t line);
  // False when refused by a view answering the mark broadcast.
  bool SetMark(int32_t line, int how);
  bool MarkRecord(int32_t line) { return SetMark(line, kMarkToggle); }
  // The mark table becomes a copy of the table (owned by the caller still); the mark column on.
  void StartMark(dblayer::tTable* marks);
  int32_t GetMarkedCount();
  // A copy of the mark table (the caller's); none without one.
  dblayer::tTable* GetAllMarked();
  // The marked records the set leaves out, and the set's records that are not marked.
  dblayer::ResultPtr GetMarkedNow(engine::tReqResult* set);
  dblayer::ResultPtr GetUnmarked(engine::tReqResult* set);

  std::string Title;  // the record's title
  std::vector<tBrwColumn> InfoColumns;  // the additional-information columns
  int16_t EditParam = 0;
  // Changes run as views.
  uint8_t ViewOnly = 0;
  // A change edits the record this field links to (in that table, by the field of the same
  // name, when LinkTableName is empty).
  std::string LinkFieldName, LinkTableName;
  // The browser of a running multiple choice, and what decides after each whether it is
  // offered again (none: once).
  tZnSBrowser* MultiBrowser = nullptr;
  std::function<bool()> MultiContinue;

  // Adds, changes, duplicates, deletes or shows a record through the layer's record changer and
  // the record's dialog: the rights asked first, the values the restrictions fix filled into a
  // new record, the browser following the change.
  void EditRec(uint16_t operation, uint16_t flags) override;
  // A vertical key in a cell edit: the value posted (a refused post keeps the edit), then the
  // edit moves to the same column of the record the key reaches.
  bool CellEditMove(uint16_t key) override;

  // What a new record of this browser would be given. The field that follows the provider by
  // key: its name (empty when the browser follows none), and the provider's current value of
  // it copied into the field of that name of `record` (false when there is none to copy).
  std::string ProviderFieldName();
  bool CopyField(dblayer::tIARecord* record);
  // The fields of `record` the restrictions fix by equality, marked with
  // requests::kFieldDefaultFromRequest (whether any), and given the values fixed.
  bool MarkDefaultFields(dblayer::tIARecord* record);
  void DefaultFieldsToRec(dblayer::tIARecord* record);

 private:
  void OpenMarkTable();
  // The users' passwords are never shown, whatever the description or a stored form says.
  void DropSecretColumns();
  // Whether the record at the position may be changed in the row, with no card to ask or
  // refuse.
  bool CellChangeAllowed(int32_t record);
  // Whether the multiple choice may add pairs to this browser's table (a refusal is told), and
  // delete the pairs unmarked.
  bool PairsInputAllowed();
  bool PairsDeleteAllowed();
  void ReapplyLink(core::tEventCall& call);
  void AfterLoadState();
  bool ExportFrame(grTAbsDoc& doc, const std::string& line, char first, char cross, char last);
  int32_t export_page_ = 0;
  // Record editing (edit_rec.cpp).
  // Clears the operation's bit of the fields the edit fills itself: the one following a
  // provider by key, those the restrictions fix.
  void LockEditedFields(dblayer::tIARecord* record, uint16_t operation);
  // False when another station holds the record (shown); other errors go to the caller.
  bool PostChange(dblayer::tData_Changer* changer, uint16_t operation);
  bool RunCellEdit(dblayer::tData_Changer* changer);
  // The browser after a change of the record on `line`; the table had `rows_before` rows.
  void AfterChange(dblayer::tData_Changer* changer, uint16_t operation, int32_t line, int32_t rows_before);
  int cell_posts_ = 0;
  // The record's dialog until the change is posted or given up; whether it changed.
  bool RunRecordDialog(dblayer::tData_Changer* changer, uint16_t operation, uint16_t flags);
  // Editing through a link (link_edit.cpp): true when the edit went to the linked record.
  bool CheckSpecialDataChange(uint16_t operation, uint16_t flags);
  void DefaultLinkParams(core::tEventCall& call);
  // The multiple choice (multi_select.cpp): the linked table's records chosen by marks, the
  // pairs following them.
  void RunMultiChoice(dblayer::TSubSchema* linked, int field, int linked_field);
  bool MultiChoiceOnce(dblayer::TSubSchema* linked, int field, int linked_field);
  void UpdatePairs(tZnSBrowser* choice, int field, int linked_field);
};

// The window of a table's selecting browser on the desktop: stored as 12005.
class tZnSBrWindow : public cellui::tWindow {
  VT_CLASS(tZnSBrWindow)
 public:
  using cellui::tWindow::tWindow;
  int16_t StoreID() const override { return kIdZnSBrWindow; }
};

// Asked of the application when a browser for a table is wanted (data: tEvent_CreateBrowser);
// the browsers' handler answers a selecting browser.
inline constexpr const char* kEvCreateBrowser = "14Q2NYT0I";
struct tEvent_CreateBrowser {
  cellui::tRect Box;
  cellui::tScrollBar* HBar = nullptr;
  cellui::tScrollBar* VBar = nullptr;
  dblayer::tTable* Table = nullptr;  // taken by the browser made
  tZnBrowser* Browser = nullptr;     // the answer
};
// The browser a handler of "14Q2NYT0I" made over the table; none (the table freed) when none.
tZnBrowser* CreateBrowser(const cellui::tRect& box, cellui::tScrollBar* h_bar,
                          cellui::tScrollBar* v_bar, dblayer::tTable* table);
// The browsers' answer, put on the application's events while the browsers are started.
void hnd_CreateBrowser(core::tEventCall& call);

// The window of a table (taken) made as the program opens a table: title, scroll bars, the
// position indicator, the browser and its heading; sized to the lines it shows.
cellui::tWindow* GetZnSBrWindow(const cellui::tRect& bounds, const std::string& title,
                                int16_t number, dblayer::tTable* table);
// The indicator's extra width for a record count.
int IndicatorExtra(int32_t count);
// The selecting browser among the views of a window; none.
tZnSBrowser* ZnSBrowserOf(cellui::tView* window);

// The link path from the browser's own table, through the parts merged into it, to the part
// that holds the record's field: one step per level, the last step's outgoing field that field
// in its own table's numbering. None for a field of the own table, or one not found.
dblayer::PTransInfo LinksREQ(tZnBrowser* browser, int field);

}  // namespace browsers

#endif  // BROWSERS_SEL_BROWSER_H_
