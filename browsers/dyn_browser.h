// The record browser users work with: a table browser with a column heading above its rows,
// sum lines below them, and a local menu that narrows the shown records by requests and
// restrictions, sorts, merges, complements, sums and goes back to the full table. Each command
// first asks the rights of the current desk-menu item, the table and the access level; a
// refusal is an information box in the system's words.
#ifndef BROWSERS_DYN_BROWSER_H_
#define BROWSERS_DYN_BROWSER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "browsers/memo_search.h"
#include "browsers/multimedia.h"
#include "browsers/zn_browser.h"

namespace requests {
class tRootReq;
}

namespace browsers {

class tBrHeader;
class tDynamic_Browser;

// Commands of the record browser.
enum : uint16_t {
  cmBrwFullInfo = 1522,
  cmBrwSelect = 1524,
  cmBrwSort = 1525,
  cmBrwMerge = 1527,
  cmBrwReBuild = 1535,
  cmBrwComplement = 1536,
  cmBrwUserRestrict = 1538,
  cmBrwSetUserReq = 1550,  // Info: a requests::tRootReq* the browser takes and frees
  cmBrwSum = 1575,
  cmBrwUserParam = 1589,
  cmBrwMemoSearch = 1003,
  cmBrwFreeValues = 11999,
  cmBrwForms = 13113,
  cmBrwCursorType = 29771,
  cmBrwMemoLink = 29772,
  cmBrwOnField = 29773,  // Info: the column (0: the first meaning field)
  cmLaunchForms = 550,   // to the application: forms and reports of a table
};

// Texts of the refusals and messages.
inline constexpr const char* kMsgSelectDenied = "Выбор запрещен.";
inline constexpr const char* kMsgSortDenied = "Сортировка запрещена.";
inline constexpr const char* kMsgMergeDenied = "Слияние запрещено.";
inline constexpr const char* kMsgChangeDenied = "Изменение запрещено.";
// The refusals of a record change's rules, as a card tells them.
inline constexpr const char* kMsgDataChangeForbidden = "Изменение данных запрещено!";
inline constexpr const char* kMsgNoInputRight = "У вас нет прав на ввод в эту таблицу";
inline constexpr const char* kMsgComplementDenied = "Дополнение невозможно.";
inline constexpr const char* kMsgRestrictDenied = "Ограничение невозможно.";
inline constexpr const char* kMsgOperationDenied = "Операция невозможна.";
inline constexpr const char* kMsgNoFullInfo = "Нет дополнительной информации.";
inline constexpr const char* kMsgReportsDenied = "Отчеты запрещены.";
inline constexpr const char* kMsgLineTooLong = "Слишком длинная строка";
inline constexpr const char* kMsgRequestNotForDb =
    "Запрос не соответствует структуре БД. Обратитесь к администратору.";
inline constexpr const char* kMsgRequestPartly =
    "Запрос не может быть полностью использован для данной таблицы";
inline constexpr const char* kStatusSelecting = "Выбираем записи";
inline constexpr const char* kStatusSorting = "Сортируем записи";
inline constexpr const char* kTitleSelect = "Запрос на выборку";
inline constexpr const char* kTitleRestrict = "Ограничение";
inline constexpr const char* kTitleAdminRestrict = "Ограничение администратора";

// Sent by Recovery (data: uint8_t, the result, 1 at first); the default handler takes a plain
// or code table back to all its records narrowed by the restrictions, its sort kept.
inline constexpr const char* kEvBrwRecovery = "DHKHIFG1T";

// The field flag of a summed column.
inline constexpr uint32_t kFieldSummed = 0x20;
// Sort directions of the sort dialog's fields.
inline constexpr char kSortUp = char(24), kSortDown = char(25);

struct tSortField {
  uint16_t Field = 0;
  char Direction = kSortUp;
};
struct tMergeChoice {
  uint16_t KeyField = 0;
  uint16_t Window = 0;  // 0 the current window, 1 a new one
  uint16_t Reserved = 0;
  std::string Table;  // the other table's data name
  std::string Field;  // its field of the key
};
struct tRebuildChoice {
  std::vector<tBrwColumn> Quick, Full;
  uint16_t Options = 0;  // bit 0 separated columns, bit 1 a shadow
  std::string Title;
};

// What the record browser asks outside itself; tests and programs may replace each part.
struct tDynBrowserServices {
  // The session's access level (0: the administrator).
  std::function<uint8_t()> AccessLevel;
  // An information box.
  std::function<void(const std::string&)> Inform;
  // The request editor over the root under the title; false when cancelled. The editor may
  // hand back another root in the request's place (the one it edited or loaded), freeing the
  // first. By default the request inspector.
  std::function<bool(const std::string& title, requests::tRootReq*& request)> EditRequest;
  // The parameters of the user's restriction; false when cancelled.
  std::function<bool(requests::tRootReq* request)> EnterParams;
  // The sort dialog: the fields in order; false when cancelled.
  std::function<bool(tDynamic_Browser* browser, std::vector<tSortField>& fields,
                     uint16_t& window, bool new_window_allowed)>
      SortDialog;
  std::function<bool(tDynamic_Browser* browser, tMergeChoice& choice, bool new_window_allowed)>
      MergeDialog;
  std::function<bool(tDynamic_Browser* browser, tRebuildChoice& choice)> RebuildDialog;
  // The full-information window of the browser's current record; none when there is none.
  std::function<cellui::tView*(tDynamic_Browser* browser)> FullInfo;
};
tDynBrowserServices& DynBrowserServices();
// Puts the parts given (those set) in force for its life.
class ScopedDynBrowserServices {
 public:
  explicit ScopedDynBrowserServices(const tDynBrowserServices& services);
  ~ScopedDynBrowserServices();
  ScopedDynBrowserServices(const ScopedDynBrowserServices&) = delete;
  ScopedDynBrowserServices& operator=(const ScopedDynBrowserServices&) = delete;

 private:
  tDynBrowserServices saved_;
};

// Makes the window of a table (taken) on the desktop: the program's way to open a table; the
// selecting browser's window while the browsers are started.
using tBrowserWindowMaker = cellui::tWindow* (*)(const cellui::tRect& bounds,
                                                 const std::string& title, int16_t number,
                                                 dblayer::tTable* table);
tBrowserWindowMaker& BrowserWindowMaker();

class tDynamic_Browser : public tZnBrowser {
  VT_CLASS(tDynamic_Browser)
 public:
  tDynamic_Browser() = default;
  tDynamic_Browser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                   cellui::tScrollBar* v_bar, dblayer::tTable* table);
  ~tDynamic_Browser() override;
  // Frees the restrictions, then the table browser's part.
  void Done() override;
  // Ctrl+K V for the restriction's parameters; the default of the recovery event.
  void AfterConstruction() override;
  void HandleEvent(cellui::TEvent& e) override;
  cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* next) override;
  void Prepare() override;
  // A line search leaves the text search: the repeat then repeats the line search.
  void DoSearch() override;
  // Repeats the text search while it is the last search run.
  void SearchAgain() override;

  // Filled anew.
  void Chand_Summa() override;
  bool InitTop() override;
  void MakeReBuild(int what) override;
  void SetTop() override;

  // Virtual operations of the record browser.
  virtual cellui::tView* BuildNewWindow(const std::string& title, dblayer::tTable* table);
  virtual void InsertNewWindow(cellui::tView* window);
  // The heading lines; false when a column had to be left out for the line's length.
  virtual bool MakeTop(std::vector<std::string>& lines);
  // The sum lines over the shown set (over lines block_start..block_end when a block is
  // given); false without sums.
  virtual bool MakeBottom(std::vector<std::string>& lines, int32_t block_end, int32_t block_start);
  virtual void MakeSort(bool new_window, const std::vector<tSortField>& fields);
  virtual void MakeMerge(const tMergeChoice& choice);
  virtual void MakeComplement();
  // Replaces the link restriction (taken; the old one freed) and applies the link again.
  virtual void EditRestrict(requests::tRootReq* request);

  // The table narrowed by the link, administrator and user restrictions (those present).
  void FilterAll(bool rebuild_limited);
  // Back to the table narrowed by the restrictions, the cursor on the same record; the
  // recovery event's result.
  uint8_t Recovery();
  // Shows or hides the sum lines.
  void SetBottom(bool recompute);
  // Runs the request editor on the slot under the title; false when cancelled. A request left
  // without conditions is freed.
  bool CallReqEditor(const std::string& title, requests::tRootReq*& slot);
  // Applies a request (taken and freed) to the browser as a selection does.
  void SetUserReq(requests::tRootReq* request);
  // The user's restriction becomes the request (taken; the old one freed) and narrows the
  // browser at once.
  void SetUserRestriction(requests::tRootReq* request);
  // The user's restriction becomes "the field equals the field of that name of the provider's
  // current record": the browser follows the provider from then on.
  void RestrictToProvider(tZnBrowser* provider, const std::string& field);
  // The sums of the summed columns by field, as last computed.
  const std::map<uint16_t, long double>& Sums() const { return sums_; }
  bool HasSums() const { return has_sums_; }

  // The restrictions: the link's, the administrator's and the user's (owned).
  requests::tRootReq* LinkReq = nullptr;
  requests::tRootReq* AdminReq = nullptr;
  requests::tRootReq* UserReq = nullptr;
  tBrHeader* TopHeading = nullptr;     // in the window; not owned
  tBrHeader* BottomHeading = nullptr;  // in the owner while the sums are shown
  // The search over the linked texts, and whether it is the search the repeat repeats.
  tMemoSearchRec MemoSearch;
  bool MemoSearchMode = false;

 protected:
  // A plain table or a code table: what restrictions and selections work on.
  bool PlainOrCode() const;
  bool Right(int entry) const;
  void Refuse(const char* text) const;
  // Runs a command of the record browser; false for one it does not know.
  bool RunDynCommand(uint16_t command, uintptr_t info);
  // Frees a request of the browser's and takes it out of the links' requests.
  void ReleaseRequest(requests::tRootReq*& slot);
  void ReleaseRequests();
  // The shown set narrowed by the request's result, the limits renewed.
  void RunSelection(requests::tRootReq* request);

 private:
  void DefaultRecovery(core::tEventCall& call);
  void ComputeSums(int32_t block_start, int32_t block_end);
  void OpenFullInfo();
  // Whether the record has fields for the full-information window.
  virtual bool HasFullInfo() const { return true; }
  void DoSort();
  void DoMerge();
  void DoReBuild();
  void RebuildLocked(int what);
  bool rebuilding_ = false;
  bool too_long_ = false;
  std::map<uint16_t, long double> sums_;
  bool has_sums_ = false;
  bool sums_over_block_ = false;
};

}  // namespace browsers

#endif  // BROWSERS_DYN_BROWSER_H_
