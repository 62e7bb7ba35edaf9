// The function list's window: the help items in two columns ("Функция", "Описание"), searched
// by typing into a column, the whole list back with Alt+F7.
#ifndef REPORTWRITER_FUNC_LIST_WINDOW_H_
#define REPORTWRITER_FUNC_LIST_WINDOW_H_

#include <string>
#include <vector>

#include "core/owned.h"
#include "core/sobject.h"
#include "reportwriter/column_browser.h"
#include "reportwriter/func_list.h"

namespace reportwriter {

inline constexpr const char* kFunctionListTitle = "Список доступных функций Python";
inline constexpr uint16_t cmFullList = 61000;
inline constexpr uint16_t kbAltF7 = 0x6E00;
inline constexpr uint16_t kHelpFunctionList = 1067;

class tFunctionListBrowser : public core::tSObject {
  VT_CLASS(tFunctionListBrowser)
 public:
  tFunctionListBrowser() = default;
  // Takes the items over.
  explicit tFunctionListBrowser(core::Owned<tHelpCollection> items);
  ~tFunctionListBrowser() override;

  // Runs the window; the focused row's item (trimmed) on OK, else empty.
  std::string SelectItem();
  int RowToIndex(int row) const;
  int Rows() const { return Filter.empty() ? Items->Count() : int(Filter.size()); }

  core::Owned<tHelpCollection> Items;
  tFieldsBrowser* Fields = nullptr;  // owned
  cellui::tWindow* Window = nullptr;  // owned
  std::vector<int> Filter;

 private:
  void hnd_CellGetItem(core::tEventCall& call);
  void hnd_SearchTextInCol(core::tEventCall& call);
  void hnd_GetSearchText(core::tEventCall& call);
  void hnd_ViewHandleEvent(core::tEventCall& call);
  void hnd_ViewBuildLocalMenu(core::tEventCall& call);
  void ShowAll();

  std::string search_text_;
  uint16_t search_column_ = 0;
};

// The user's choice of a help item; empty when none.
std::string SelectHelpItem();

}  // namespace reportwriter

#endif  // REPORTWRITER_FUNC_LIST_WINDOW_H_
