// The station's DBMS settings dialog "Настройки СУБД" over the network configuration record,
// laid out line by line by a small form-building context (tVTSCTX); the record changer that
// runs it; the switching of the application's command groups.
//
// The record changer of the print-output layer takes over the dialog's run later; until then
// tNetCnfChanger stands in: it sends the create-form event "BV4K827N9" to itself, runs the form
// over a copy of the record and hands the copy back when the form ends with OK (10).
#ifndef PROJECT_DBMS_SETTINGS_H_
#define PROJECT_DBMS_SETTINGS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "core/sobject.h"
#include "dblayer/records.h"

namespace project {

inline constexpr const char* kEvRecChangerCreateForm = "BV4K827N9";  // tEvent_CreateForm
inline constexpr const char* kEvSetAppCommandsState = "BDWF5BDXD";   // tEvent_AppCommandsState
inline constexpr const char* kGroupDataBaseCommands = "6458J8XTT";   // 209, 211-217, 220, 221
inline constexpr const char* kGroupDeskMenuCommand = "6GWMPFG3L";    // 213
inline constexpr uint16_t cmDefineTimeServer = 45768;
inline constexpr uint16_t kHelpDbmsSettings = 985;
inline constexpr const char* kDbmsSettingsTitle = "Настройки СУБД";
inline constexpr const char* kMsgSettingsAfterRestart = "Настройки не дадут эффекта до перезапуска программы!";

// Layouts of the context's macros: 0 ends the line, 1 keeps the next element on its row.
inline constexpr int kLayoutEndLine = 0;
inline constexpr int kLayoutSameLine = 1;

// Places the form's elements: each one gets its box from the cursor, is inserted into the form
// and, while make-templates is on, remembered in Made.
class tVTSCTX : public core::tSObject {
  VT_CLASS(tVTSCTX)
 public:
  tVTSCTX() = default;
  // The fields come from `record`; the form keeps the views inserted.
  tVTSCTX(cellui::tGroup* form, dblayer::tIARecord* record);

  // An input of `width` columns for the record's field, its label on the left and the unit
  // text on its right; the field's control, or null when the record lacks the field.
  cellui::tView* MacroDBF(int width, std::string_view field, int layout, std::string_view unit,
                          std::string_view label);
  cellui::tView* MacroStatic(std::string_view text, int layout);
  cellui::tView* MacroButton(std::string_view title, uint16_t command, int layout);
  void SetMakeTemplates(bool on) { MakeTemplates = on ? 1 : 0; }
  void Insert(cellui::tView* view);
  // The columns and rows the elements take.
  int UsedWidth() const { return width_; }
  int UsedHeight() const { return Cursor.B.Y + 1; }

  uint8_t MakeTemplates = 0;
  cellui::tGroup* Form = nullptr;
  cellui::tView* Current = nullptr;
  // Left column, top row, right column, bottom row (inclusive) of the row being filled.
  cellui::tRect Cursor{{0, -2}, {0, -1}};
  std::string RecordName;
  std::vector<cellui::tView*> Made;
  // The field controls made, with the record's field number of each.
  std::vector<std::pair<cellui::tView*, int>> Fields;

 private:
  // Takes the box for an element of `width` × `height` and moves the cursor by the layout.
  cellui::tRect Take(int width, int height, int layout);
  dblayer::tIARecord* record_ = nullptr;
  int width_ = 0;
  int row_bottom_ = -1;
};

// "BDWF5BDXD"'s payload.
struct tEvent_AppCommandsState {
  std::string Group;
  uint8_t On = 0;
};

// The create-form event's payload: the changer asks its handlers for the form over `Record`.
struct tEvent_CreateForm {
  dblayer::tIARecord* Record = nullptr;
  cellui::tDialog* Form = nullptr;  // out: the form, owned by the changer from then on
  std::vector<std::pair<cellui::tView*, int>>* Fields = nullptr;  // out: controls and fields
  uint8_t Refused = 0;
};

// The stand-in record changer: edits a copy of the record in the form its create-form
// handlers build; on OK the values, once every input accepted its text, go back into the
// record. Answers the command the form ended with (11 when no form was built).
class tNetCnfChanger : public core::tSObject {
  VT_CLASS(tNetCnfChanger)
 public:
  tNetCnfChanger() = default;
  explicit tNetCnfChanger(dblayer::tIARecord* record) : record_(record) {}
  uint16_t Execute();

 private:
  dblayer::tIARecord* record_ = nullptr;
};

// Where the automatic cache limits come from (kilobytes: one constant table, all constant
// tables and index heads, the journals' cache); the engine's by default. Null restores it.
using tCacheLimitsSource = std::function<void(uint32_t limits[3])>;
tCacheLimitsSource SetCacheLimitsSource(tCacheLimitsSource source);
// The time server for a database folder: the server of a "//server/..." path, else empty.
std::string DefineTimeServerName(std::string_view database_directory);
// Whether the newer time synchronisation applies: the setting names a server (not a command).
inline constexpr bool SyncMode() { return true; }

// The form of the settings dialog over the configuration record, with its handler attached;
// `fields` gets the field controls. The dialog belongs to the caller.
cellui::tDialog* MakeNetConfigureForm(dblayer::tIARecord* record,
                                      std::vector<std::pair<cellui::tView*, int>>* fields);
// Runs the dialog over the record; true when it was accepted (the record then holds the values).
bool NetConfigureDialog(dblayer::tIARecord* record);
// The command: the station's configuration loaded, edited and, when accepted, saved; with
// `notify` the user is told the settings take effect at the next start.
bool NetConfigureCommand(bool notify);

// Sends "BDWF5BDXD" with the group and the switch; the project answers it on the application's
// command set (before the application exists nothing happens).
void SetAppCommandsState(std::string_view group, bool on);
// The commands the login switches by the user's level (a level above 1 disables them).
cellui::tCommandSet RightsBoundCommands();
void SetRightsBoundCommandsState(bool on);

void InitDbmsSettings();
void DoneDbmsSettings();

}  // namespace project

#endif  // PROJECT_DBMS_SETTINGS_H_
