// Restoring a database archive into a folder: the description files read back, the archived
// names checked and grouped (the database folder's, and those under other roots), each
// group extracted into a fresh staging folder under the target and only its listed names
// moved under the group's root; then the database is opened there (its indexes rebuilt when
// the archive holds none), or the database active before is opened again.
#ifndef PACKER_ARCHIVE_RESTORE_H_
#define PACKER_ARCHIVE_RESTORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "packer/archive_info.h"

namespace packer {

inline constexpr const char* kMsgRestoreBadArchive =
    "Ошибка инициализации подсистемы разархивации: некорректный архив ";
inline constexpr const char* kMsgRestoreDone = "Разархивация успешно завершена.";
inline constexpr const char* kMsgRestoreNoService =
    "Распакованая база данных не содержит служебных файлов!\rНекоторые режимы работы, отчеты и др. будут недоступны.";
inline constexpr const char* kMsgRestoreAskIndexes =
    "В настоящий момент распакованая база данных не содержит ассоциаторов и нуждается в восстановлении. "
    "Восстановить БД сейчас?";
inline constexpr const char* kMsgRestoreNotRebuilt =
    "Восстановление распакованной базы данных не выполнено. Завершите работу программы и восстановите базу данных.";
inline constexpr const char* kMsgUnpacking = "Распаковка архива...";
inline constexpr const char* kMsgRestorePrevious =
    "Распаковка архива не была успешно завершена.\rЗагружена база данных, бывшая активной до распаковки.";

// Ends the user's session before the database is closed for a restore: the login's
// `project::DisConnectUSER` unless replaced; none does nothing. Returns the hook it replaced.
using DisconnectUserHook = void (*)();
DisconnectUserHook SetDisconnectUserHook(DisconnectUserHook hook);

// A table folder of the archived description as it is after the restore: an absolute folder
// under the archived database folder moves under `target`, one under another group's root
// moves under that group's path, anything else stays.
std::string ConvertPath(std::string_view folder, std::string_view archived_folder,
                        std::string_view target, const std::map<std::string, std::string>& groups);

// The archived names split into groups: "" for the database folder (names relative to it),
// else the first component of an absolute name ("/mnt") with the names relative to it.
// False when a name climbs out ("..", "."), is empty in a part, has a control character or
// lies under no root.
bool GroupArchivedNames(const std::vector<std::string>& names, const std::string& archived_folder,
                        std::map<std::string, std::vector<std::string>>& groups);

// Restores the archive (full names as the system spells them) into `target`; true when the
// restored database is open.
bool RestoreDataBase(const std::string& archive, const std::string& target);

}  // namespace packer

#endif  // PACKER_ARCHIVE_RESTORE_H_
