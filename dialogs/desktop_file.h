// Desktop files (".DSK"): the open windows with their contents, the keyboard macros and the
// input history, saved and restored; a desktop belongs to one database. Also saving and
// loading the project configuration into a file the user picks, and clearing the desktop.
//
// Layout (little-endian):
//   +0  22  signature: the project name, " desktop file", CR LF, 1A F5 F4; cut to 22, zero-padded
//   +22 4   object graph magic D4 02 96 49
//   +26 4   offset of the reference table from +26, 0 when none
//   +30 1   FF (older files: the macro flag itself)
//   +31 5   versioned block header, version 1; the block holds the macro flag (1 byte) and,
//           when it is 1, the macros from "TEVENT.KBDSTATE" on
//   …       the database's description file name (short string), empty without a database
//   …       the windows front to back as objects, then nil
//   2       the window-number counter
//   …       the input history (FFFF and the collection)
//   …       the reference table, when references were written
// Older files: after the macro flag a macro file name when the flag is set, and after the
// counter a 16-bit length and an old history block, which is skipped.
#ifndef DIALOGS_DESKTOP_FILE_H_
#define DIALOGS_DESKTOP_FILE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "cellui/cellui.h"
#include "core/object_stream.h"

namespace dialogs {

inline constexpr const char* kEvCheckDskId = "FPYJ2BM0X";  // data: tEvent_CheckDskId
inline constexpr const char* kEvCheckDskDB = "H5E60M6MB";  // data: tEvent_CheckDskDB
struct tEvent_CheckDskId {
  core::tStream* Stream = nullptr;
  bool Accepted = false;
};
struct tEvent_CheckDskDB {
  std::string DbFileName;
};

// Inter-window messages (event kind 0x8000) sent to the desktop. cmWindowVanished is asked of
// each restored window before cmWindowsLoaded: one whose contents no longer exist (a table gone
// from the database) clears it and is closed without its followers.
enum : uint16_t { cmNumberWindows = 1541, cmWindowsLoaded = 1532, cmWindowVanished = 1546 };
inline constexpr uint16_t evInterWindow = 0x8000;

inline constexpr const char* kMsgNotDesktop = "Файл не является конфигурационным";
inline constexpr const char* kMsgOtherDatabase =
    "Обстановка создана для БД \"%s\". Восстановление невозможно.";
inline constexpr const char* kMsgPartialRestore =
    "\r\rИз-за ошибок, возникших при восстановлении окон, обстановка подгружена не полностью!";
inline constexpr const char* kMsgRestoreForbidden = "Восстановление запрещено.";
inline constexpr const char* kMsgNoDatabase = "Нет открытой БД. Восстановление невозможно.";

// What the desktop file needs of the layers above; tests and those layers fill it in.
struct tDesktopServices {
  // The open database's name (empty: none) and its folder.
  std::function<std::string()> DatabaseName = [] { return std::string(); };
  std::function<std::string()> DatabasePath = [] { return std::string(); };
  // The session's access level; 0 may restore.
  std::function<int()> AccessLevel = [] { return 0; };
  // The whole project configuration written to or read from a file.
  std::function<void(const std::string&)> WriteConfig = [](const std::string&) {};
  std::function<void(const std::string&)> ReadConfig = [](const std::string&) {};
};
tDesktopServices& DesktopServices();

// The 22-byte signature of the running project.
std::string DesktopSignature();

void SaveDesktopToStream(core::tStream& s);
void LoadDesktopFromStream(core::tStream& s);
// Written through a new file put in place at the end: a failure keeps the previous file.
void SaveDesktopToFile(const std::string& name);
void LoadDesktopFromFile(const std::string& name);
bool CheckDskID(core::tStream& s);
void default_CheckDskID(core::tEventCall& call);
void default_CheckDskDB(core::tEventCall& call);
void SaveDesktopPrompt(const std::string* default_dir);
bool LoadDesktopPrompt(const std::string* default_dir, bool check_rights);
// Closes every window when all agree; resets the editors, the history and the window numbers.
void ClearDesktop();
void SetConfig();
void RestoreConfig();

}  // namespace dialogs

#endif  // DIALOGS_DESKTOP_FILE_H_
