// Saved selections: the records a table browser shows, kept as the list of their key values
// under a comment and brought back later, also by a later run of the program.
//
// The store is a database of its own in the folder "SAVESEL" of the work directory: the
// description "saveslct.ZST" (database "SAVESLCT", built in code, never read from the
// program's resources), its content table "$CONTENT" (one record per saved selection) and
// one key table per saved selection, "$" and 7 digits, whose one field "К" + the table's
// name without its last digit holds the key values. A key table is never written into the
// description file: it is described again from its own files whenever it is used.
//
// Names of key tables come from a generator seeded once from the system's random source
// (through the Env); a name is taken only as "$" and 7 digits, and files are deleted only
// inside the store's folder, never through a symbolic link.
#ifndef BROWSERS_SAVE_SELECT_H_
#define BROWSERS_SAVE_SELECT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "browsers/zn_browser.h"
#include "core/sobject.h"
#include "dblayer/data_changer.h"
#include "dblayer/schema.h"

namespace browsers {

inline constexpr uint16_t cmSaveSelect = 57301;
inline constexpr uint16_t cmRestoreSelect = 57302;
// The program's command of the saved-selections service.
inline constexpr uint16_t cmSavedSelectsService = 420;
inline constexpr uint16_t kHelpSaveSelect = 641;
inline constexpr uint16_t kHelpRestoreSelect = 642;
// The local menu's submenu of the selection commands.
inline constexpr uint16_t kHelpSelectionMenu = 528;

inline constexpr const char* kSaveSelFolder = "SAVESEL";
inline constexpr const char* kSaveSelFile = "saveslct.ZST";
inline constexpr const char* kSaveSelDataBase = "SAVESLCT";
inline constexpr const char* kSaveSelContent = "$CONTENT";
inline constexpr const char* kSaveSelTable = "Таблица";
inline constexpr const char* kSaveSelKey = "Ключ";
inline constexpr const char* kSaveSelComment = "Коммент.";
inline constexpr const char* kSaveSelStoredIn = "Сохран. в";
inline constexpr const char* kSaveSelDate = "ДатаСохр.";
inline constexpr uint16_t kSaveSelCommentLength = 120;

// Field flags of the store's description.
inline constexpr uint32_t kSaveSelNameFlags = 0x1108;     // Таблица, Ключ, Сохран. в
inline constexpr uint32_t kSaveSelCommentFlags = 0x1006;  // Коммент.
inline constexpr uint32_t kSaveSelDateFlags = 0x1008;     // ДатаСохр.
inline constexpr uint32_t kSaveSelKeyFlags = 0x5000;      // a key table's field

// Asked of a content table's record changer: the saved-selection handler on it (data:
// tdchSaveSelect**).
inline constexpr const char* kEvFindSaveSelect = "7X7X39C4X";

inline constexpr const char* kMsgNoSavedSelects = "Нет сохраненных выборок.";
inline constexpr const char* kMsgNoSavedForTable = "Нет сохраненных выборок по данной таблице";
inline constexpr const char* kMsgSaveAddFailed = "Ошибка добавления \"сохраненной выборки\"";
inline constexpr const char* kMsgSaveCopyRefused = "Запрещено дублирование \"сохраненной выборки\"";
inline constexpr const char* kMsgSaveDeleteFailed = "Ошибка удаления \"сохраненной выборки\"";
inline constexpr const char* kMsgSaveKeyMissing =
    "В таблице %s не найдено поле %s. Восстановление выборки невозможно.";
inline constexpr const char* kMsgSaveTypeChanged =
    "Тип поля изменился. Таблица %s, поле %s. Восстановление выборки невозможно.";
inline constexpr const char* kMsgSaveNoFolder = "Не удалось создать каталог %s";
inline constexpr const char* kSaveSelCommentTitle = "Комментарий к выборке";
inline constexpr const char* kSaveSelCommentLabel = "Комментарий";
inline constexpr const char* kSaveSelPickTitle = "Выберите выборку для восстановления";
inline constexpr const char* kSaveSelProgressTitle = "Сохранение выборки";
inline constexpr const char* kMenuSaveSelect = "Запомнить выборку";
inline constexpr const char* kMenuRestoreSelect = "Восстановить выборку";

// The work directory whose folder "SAVESEL" holds the store: the current directory when the
// browsers started, unless set (an empty text puts that back).
void SetSaveSelWorkDir(std::string_view directory);
std::string SaveSelFolder();
std::string SaveSelFile();

// The store's description, as the program carries it.
dblayer::TSchemaDef* MakeSaveSelSchema();
// The key field of a table: the first main-key field, else the first unique-key field; 0
// when it has none (it cannot save selections).
int FindUKey(dblayer::tTable* table);
// Whether the name is one a key table may have: "$" and 7 digits.
bool IsKeyTableName(std::string_view name);
// The name of a key table's field.
std::string KeyTableFieldName(std::string_view key_table);
// Seeds the names' generator again from the Env's random source (done once at the start).
void SeedKeyTableNames();

// What the saved selections ask the user; a test or a script replaces them.
struct tSaveSelServices {
  // The comment of a new saved selection; false when the user cancels.
  std::function<bool(std::string& comment)> Comment;
  // The saved selection to restore, among the content records offered (the table's current
  // selection): its physical record number, 0 when none was chosen.
  std::function<int32_t(dblayer::tTable* offered)> Pick;
  // The service window over the content table (taken), run to its end.
  std::function<void(dblayer::tTable* content)> Service;
  // A message box.
  std::function<void(const std::string& text)> Message;
};
tSaveSelServices& SaveSelServices();
class ScopedSaveSelServices {
 public:
  explicit ScopedSaveSelServices(const tSaveSelServices& services);
  ~ScopedSaveSelServices();
  ScopedSaveSelServices(const ScopedSaveSelServices&) = delete;
  ScopedSaveSelServices& operator=(const ScopedSaveSelServices&) = delete;

 private:
  tSaveSelServices saved_;
};

// Saves the table's current selection; false when nothing was saved (no key field, the
// comment cancelled, the add refused).
bool SaveSelect(dblayer::tTable* table);
// Narrows the table's selection to a saved one the user picks; false when nothing changed.
bool RestoreSelect(dblayer::tTable* table);
// Command 420: the content table in a window of its own, deletes there deleting the saved
// selections.
void SavedSelectsService();
// Deletes the store's files that no saved selection uses, each file's line given to the
// report when there is one.
using tSavedSelReport = std::function<void(const std::string& line)>;
void DelUnusedSavedSel(const tSavedSelReport& report);

// The two commands on a table browser's local menu and its hot keys Ctrl+S S and Ctrl+S L.
class tbhSaveSelect : public core::tSObject {
  VT_CLASS(tbhSaveSelect)
 public:
  tbhSaveSelect() = default;
  explicit tbhSaveSelect(tZnBrowser* browser);
  tZnBrowser* Browser = nullptr;

 private:
  void hnd_BuildLocalMenu(core::tEventCall& call);
  void hnd_HandleEvent(core::tEventCall& call);
};
// Installs the handler when the browser's table has a key field; the handler or none.
tbhSaveSelect* BrwInstallSaveSelect(tZnBrowser* browser);

// Keeps the key tables in step with the content records a changer adds and deletes.
class tdchSaveSelect : public core::tSObject {
  VT_CLASS(tdchSaveSelect)
 public:
  tdchSaveSelect() = default;
  explicit tdchSaveSelect(dblayer::tData_Changer* changer);
  static tdchSaveSelect* Find(dblayer::tData_Changer* changer);

  dblayer::tData_Changer* Changer = nullptr;
  // The table whose selection the add saves (not owned).
  dblayer::tTable* Source = nullptr;

 private:
  void hnd_Find(core::tEventCall& call);
  void hnd_ChangeRec(core::tEventCall& call);
  // A changer may send its change event again from inside its own handling: the add saves once.
  bool adding_ = false;
};

// Start and end of the unit: the changers' handler on the application.
void InitSaveSelect();
void DoneSaveSelect();

}  // namespace browsers

#endif  // BROWSERS_SAVE_SELECT_H_
