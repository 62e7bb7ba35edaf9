// The table picker: the user chooses one or several tables of the main database in a selecting
// browser over a temporary table of their names and titles. Only tables the session may use
// are offered. `tbhSelector` gives a several-choice picker its own local menu, with marking
// and unmarking all records.
#ifndef BROWSERS_TABLE_PICKER_H_
#define BROWSERS_TABLE_PICKER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browsers/sel_browser.h"
#include "core/sobject.h"
#include "dblayer/schema.h"

namespace browsers {

inline constexpr const char* kPickerNameField = "ИмяТаблицы";
inline constexpr const char* kPickerNameTitle = "Имя таблицы";
inline constexpr const char* kPickerTitleField = "Название";
inline constexpr uint32_t kPickerFieldFlags = 0x3004;
inline constexpr const char* kPickTableTitle = "Выберите таблицу";
inline constexpr const char* kAskMarkAll = "Пометить все?";
inline constexpr const char* kAskUnmarkAll = "Разотметить все?";
inline constexpr uint16_t cmMarkAll = 25317;
inline constexpr uint16_t cmUnmarkAll = 25318;
inline constexpr uint16_t kKeyPadPlus = 0x4E2B;
inline constexpr uint16_t kKeyPadMinus = 0x4A2D;

// Where the picker runs and what it asks; a test or a script replaces them.
struct tPickerServices {
  // The group that runs the picker's window modally (by default the desktop).
  std::function<cellui::tGroup*()> Host;
  // A yes/no question; true for yes.
  std::function<bool(const std::string& question)> Confirm;
  // Told the browser once its window is ready, before it runs (a test drives it from here).
  std::function<void(tZnSBrowser* browser)> Opened;
};
tPickerServices& PickerServices();
class ScopedPickerServices {
 public:
  explicit ScopedPickerServices(const tPickerServices& services);
  ~ScopedPickerServices();
  ScopedPickerServices(const ScopedPickerServices&) = delete;
  ScopedPickerServices& operator=(const ScopedPickerServices&) = delete;

 private:
  tPickerServices saved_;
};

// The main database's tables that the session may use, but those named in `excluded`.
std::vector<dblayer::TSubSchema*> BuildTabColl(const std::vector<std::string>& excluded = {});
// Runs the choice browser over the offered tables; one name per chosen table (in the list's
// order), none when the user ends it otherwise.
std::vector<std::string> DoSelectTables(const std::vector<dblayer::TSubSchema*>& offered, bool several,
                                        const std::string& title, const std::string& start);
// Every table the session may use, one choice; the chosen name or empty.
std::string SelectTable(const std::string& start);
// The tables of the names that the main database describes (others left out).
std::string SelectTableFromList(const std::vector<std::string>& names, const std::string& title,
                                const std::string& start);
// The choice browser over a table of the main database (a temporary one here): the chosen
// records as a selection of it (the caller's), or none.
dblayer::tTable* BrwSelect(dblayer::TSubSchema* table, bool several, const std::string& title,
                           const std::string& start);

class tbhSelector : public core::tSObject {
  VT_CLASS(tbhSelector)
 public:
  tbhSelector() = default;
  explicit tbhSelector(tZnSBrowser* browser);
  tZnSBrowser* Browser = nullptr;
  void MarkAll(bool on);

 private:
  void hnd_BuildLocalMenu(core::tEventCall& call);
  void hnd_HandleEvent(core::tEventCall& call);
};

}  // namespace browsers

#endif  // BROWSERS_TABLE_PICKER_H_
