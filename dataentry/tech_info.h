// The technical-information mode of table browsers (Alt+T): the technical fields only, the
// responsible users' names from USERS, and a panel under the browser with the latest date and
// time of each pair of date and time fields. Also the complete copy of a browser's table.
#ifndef DATAENTRY_TECH_INFO_H_
#define DATAENTRY_TECH_INFO_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "dblayer/dblayer.h"

namespace dataentry {

inline constexpr uint16_t cmBrwTechInfo = 27482;
inline constexpr uint16_t kbAltT = 5120;
inline constexpr uint16_t kHelpTechInfo = 639;
inline constexpr uint16_t kHelpTechMode = 1410;
// The browser commands the mode turns off or swallows.
inline constexpr uint16_t cmBrwBottomLine = 1575;
inline constexpr uint16_t cmBrwRebuildColumns = 1535;

inline constexpr const char* kEvFindTechInfo = "KD4WIVPN5";
inline constexpr const char* kEvInitTechTab = "2JWDEAPHT";
inline constexpr const char* kEvInitTechFields = "2WNRKH7RL";
inline constexpr const char* kEvFindMaxTechViewer = "DBBE1D91D";
// Data of "2JWDEAPHT": the technical table made (owned by the sender once set) and a failure.
struct tEvent_InitTechTab {
  dblayer::tTable* Table = nullptr;
  uint8_t Failed = 0;
};
// Data of "2WNRKH7RL": the technical column line and a failure.
struct tEvent_InitTechFields {
  std::vector<browsers::tBrwColumn>* Columns = nullptr;
  uint8_t Failed = 0;
};

inline constexpr const char* kMsgTechStore =
    "Сохранение обстановок с листалками в режиме технической информации невозможно.";
inline constexpr const char* kMsgBadPanelBrowser =
    "Ошибка инициализации визуализатора максимальных значений технических полей: некорректная листалка";
inline constexpr const char* kMsgBadPanelWindow =
    "Ошибка инициализации визуализатора максимальных значений технических полей: некорректное окно листалки";

bool IsTechField(dblayer::tIARecord* rec, int field);
bool IsMaxTechField(dblayer::tIARecord* rec, int field);
bool ContainsAnyTechField(dblayer::tIARecord* rec);
bool ContainsAnyMaxTechField(dblayer::tIARecord* rec);
// The "Ответств." field without an alias, or (alias) the one aliased "КтоВвел"; -1 when none.
int FindDefendantField(dblayer::tIARecord* rec, bool alias);

// A copy of the table with its selection, merges, sort and field widths; null when any step
// fails (nothing of the copy is left then).
dblayer::tTable* CompletlyCopyTable(dblayer::tTable* table);

class tMaxTechFieldsViewer;

class tbhTechInfo : public core::tSObject {
  VT_CLASS(tbhTechInfo)
 public:
  tbhTechInfo() = default;
  explicit tbhTechInfo(browsers::tZnBrowser* browser);
  ~tbhTechInfo() override;

  // 0 normal, 1 technical; nothing when the mode is already set or cannot be built.
  void SetBrwTechInfoMode(int mode);
  int Mode() const { return mode_; }
  tMaxTechFieldsViewer* Panel() const { return panel_; }
  // The technical columns' numbers of "Ответств." and "КтоВвел" (0 when none).
  int ResponsibleColumn = 0;
  int EnteredByColumn = 0;

  browsers::tZnBrowser* Browser = nullptr;

 private:
  void hnd_BuildLocalMenu(core::tEventCall& call);
  void hnd_HandleEvent(core::tEventCall& call);
  void hnd_Find(core::tEventCall& call);
  void hnd_OriginalData(core::tEventCall& call);
  void hnd_Store(core::tEventCall& call);
  void hnd_ExpandPrepare(core::tEventCall& call);
  void hnd_PanelClosed(core::tEventCall& call);
  void hnd_CaptionClosed(core::tEventCall& call);
  void default_tiInitTechTab(core::tEventCall& call);
  void default_tiInitTechFields(core::tEventCall& call);
  void DropPanel();

  int mode_ = 0;
  bool freeing_ = false;
  bool bottom_shown_ = false;
  dblayer::tTable* normal_data_ = nullptr;
  dblayer::tTable* tech_table_ = nullptr;
  std::vector<browsers::tBrwColumn> normal_columns_;
  std::map<uint16_t, std::string> normal_titles_;
  uint16_t normal_help_ = 0;
  tMaxTechFieldsViewer* panel_ = nullptr;
  cellui::tView* caption_ = nullptr;
};

// Installs the mode on a table browser with data whose own record has a technical field;
// false unless the view is such a browser without it yet.
bool InstallBrwTechInfo(cellui::tView* view);
tbhTechInfo* FindBrwHTechInfo(cellui::tView* browser);
void SetBrwTechInfoMode(cellui::tView* browser, int mode);

// One caption of the panel over the latest date and time of a pair of fields.
struct tMaxDateTimeWatcher {
  std::string Caption;
  int DateField = 0;  // in the browser's table; 0 when the table lacks it
  int TimeField = 0;
  int Column = 0;
  int Width = 0;
  std::string Value;
};

// The panel under a browser: "Поступило:", "Принято:", "Изменено:".
class tMaxTechFieldsViewer : public cellui::tView {
  VT_CLASS(tMaxTechFieldsViewer)
 public:
  tMaxTechFieldsViewer() = default;
  // Raises the logged errors above for no browser or a browser outside a window.
  explicit tMaxTechFieldsViewer(browsers::tZnBrowser* browser);
  ~tMaxTechFieldsViewer() override;
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(cellui::TEvent& e) override;
  // The values again from a copy of the browser's table.
  void UpdateWatchers();
  // The rows it needs: 1 in one-line form, else 2.
  int Rows() const { return one_line_ ? 1 : 2; }

  browsers::tZnBrowser* Browser = nullptr;
  std::vector<tMaxDateTimeWatcher> Watchers;

 private:
  void hnd_BrowserClosed(core::tEventCall& call);
  bool one_line_ = false;
};

// The panel and its caption line " Максимальные значения: " inserted under the browser; none
// when the browser is in a dialog or its record has no date or time field of the panel.
tMaxTechFieldsViewer* CreateMaxTechFieldsViewer(browsers::tZnBrowser* browser, cellui::tView** caption);

}  // namespace dataentry

#endif  // DATAENTRY_TECH_INFO_H_
