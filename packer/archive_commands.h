// The utility's commands around the archiver: 221 archives the open database, 222 restores an
// archive, 422 archives the program log; and 407/408 save and load the desktop. Each asks its parameters in a dialog; the dialogs
// can be replaced as a whole (a scripted caller, the tests) through SetArchiveDialogs.
#ifndef PACKER_ARCHIVE_COMMANDS_H_
#define PACKER_ARCHIVE_COMMANDS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "core/program_log.h"

namespace packer {

inline constexpr uint16_t cmStoreDataBase = 221;
inline constexpr uint16_t cmRestoreDataBase = 222;
inline constexpr uint16_t cmBackupLogFile = 422;
inline constexpr uint16_t cmSaveDesktop = 407;
inline constexpr uint16_t cmLoadDesktop = 408;
inline constexpr uint16_t cmDbmsSettings = 2390;

inline constexpr const char* kMsgBadFileName = "Некорректное имя файла.";
inline constexpr const char* kMsgAskArchiveExists =
    "Архив с указанным именем уже существует. Вы уверены, что архивируемая БД находится в корректном "
    "состоянии? В случае архивации поврежденной БД произойдет удаление корректного архива. Изменить имя "
    "архива?";

// "Параметры архивации".
struct tLogArchiveParams {
  std::string file = "*.arj";
  core::tLogDateTime from, to;
  bool whole = false;
};
// "Архивация БД".
struct tStoreParams {
  std::string archive;
  bool editable = true;
  uint8_t flags = 2;  // bit 0 indexes, bit 1 service files
  uint8_t compression = 0;
};
// "Разархивация".
struct tRestoreParams {
  std::string archive = "*.arj";
  std::string target;
};

// Each answers whether the user accepted; the parameters come in with their defaults.
struct tArchiveDialogs {
  std::function<bool(tLogArchiveParams&)> log;
  std::function<bool(tStoreParams&)> store;
  std::function<bool(tRestoreParams&)> restore;
};
// Installs dialogs (empty members: the built-in ones) and returns those replaced.
tArchiveDialogs SetArchiveDialogs(tArchiveDialogs dialogs);

// The commands' routines; failures are shown, never passed on.
void BackupLogFile();
void StoreDataBaseCommand();
void RestoreDataBaseCommand();

// The desktop saved into, or loaded from, a file the user picks (407, 408).
void SaveDesktopCommand();
void LoadDesktopCommand();

// Installs the five commands on the application and the log size check.
void InitArchiveCommands();
void DoneArchiveCommands();

}  // namespace packer

#endif  // PACKER_ARCHIVE_COMMANDS_H_
