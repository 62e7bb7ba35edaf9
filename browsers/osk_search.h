// The person search of a table browser: "Поиск записи по подобию" narrows the browser's
// selection to the persons whose surname sounds like a template (the table's "ОСК" field
// holds the surname's sound-alike key), optionally with the first letters of the name and
// patronymic and the year of birth.
#ifndef BROWSERS_OSK_SEARCH_H_
#define BROWSERS_OSK_SEARCH_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browsers/zn_browser.h"
#include "core/sobject.h"

namespace browsers {

inline constexpr uint16_t cmOSKSearch = 65504;
inline constexpr uint16_t kHelpOSKSearch = 634;
inline constexpr uint32_t kFieldSurname = 0x10000000;
inline constexpr const char* kOSKSearchTitle = "Поиск записи по подобию";
inline constexpr const char* kMsgOSKBadInput = "Некоторые поля были введены некорректно!";

// One field of the search dialog.
struct tOSKField {
  std::string Name;   // "surname", "name", "patr", "year"
  std::string Title;  // as the dialog shows it
  uint16_t Length = 0;
};
// The dialog's fields for a table: by the person fields it has.
std::vector<tOSKField> OSKDialogFields(dblayer::tIARecord* record);
// The checked values ("" for none): the letters upper-cased; false when one is wrong.
bool CheckOSKValues(const std::vector<tOSKField>& fields, std::vector<std::string>& values);

// What the search asks the user; a test or a script replaces it.
struct tOSKSearchServices {
  // The record input dialog over the fields: the values typed (one per field); false when
  // cancelled.
  std::function<bool(const std::string& title, const std::vector<tOSKField>& fields,
                     std::vector<std::string>& values)>
      Dialog;
  std::function<void(const std::string& text)> Message;
};
tOSKSearchServices& OSKSearchServices();
class ScopedOSKSearchServices {
 public:
  explicit ScopedOSKSearchServices(const tOSKSearchServices& services);
  ~ScopedOSKSearchServices();
  ScopedOSKSearchServices(const ScopedOSKSearchServices&) = delete;
  ScopedOSKSearchServices& operator=(const ScopedOSKSearchServices&) = delete;

 private:
  tOSKSearchServices saved_;
};

class tbhOSKSearch : public core::tSObject {
  VT_CLASS(tbhOSKSearch)
 public:
  tbhOSKSearch() = default;
  explicit tbhOSKSearch(tZnBrowser* browser);
  // Asks and narrows; false when nothing was narrowed.
  bool Search();

  tZnBrowser* Browser = nullptr;
  int SurnameField = 0;

 private:
  void hnd_BuildLocalMenu(core::tEventCall& call);
  void hnd_HandleEvent(core::tEventCall& call);
};
// Installs the search on a browser whose table has the field "ОСК"; the handler or none.
tbhOSKSearch* BrwInstallOSKSearch(tZnBrowser* browser);

}  // namespace browsers

#endif  // BROWSERS_OSK_SEARCH_H_
