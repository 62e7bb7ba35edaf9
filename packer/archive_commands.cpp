/*
 * Runs the archive, restore, log and desktop commands from the menu to the routines that do the
 * work. Each archive command fills a parameter struct with defaults, passes it to Ask, checks what
 * comes back and only then calls the archiver. Ask goes to a dialog installed through
 * SetArchiveDialogs or, where none is set, to the built-in one. The command routines catch
 * standard exceptions themselves and show them through ShowFailure, so a failed command returns
 * normally to the event loop. InitArchiveCommands hooks the commands up and DoneArchiveCommands
 * unhooks them.
 */
#include "packer/archive_commands.h"

#include <cstdio>

#include "cellui/cellui.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "dialogs/desktop_file.h"
#include "core/system_hooks.h"
#include "packer/archive_restore.h"
#include "packer/archive_store.h"
#include "packer/archiver.h"
#include "packer/log_limit.h"
#include "packer/pack_utils.h"
#include "packer/vetlan_app.h"
#include "project/dbms_settings.h"

namespace packer {
namespace {

using cellui::tRect;

// The one shared set of replacement dialogs, created empty on first use. Callers get a reference,
// so SetArchiveDialogs changes what Ask sees from then on.
tArchiveDialogs& Dialogs() {
  static tArchiveDialogs dialogs;
  return dialogs;
}

tRect R(int x, int y, int x2, int y2) { return tRect{{int16_t(x), int16_t(y)}, {int16_t(x2), int16_t(y2)}}; }

std::string DateText(uint16_t date) {
  int32_t d = 0, m = 0, y = 0;
  core::DateToDMY(date, d, m, y);
  return core::Format("%02d.%02d.%04d", d, m, y);
}
// The time is in seconds since midnight: 45296 gives 12:34:56.
std::string TimeText(int32_t t) { return core::Format("%02d:%02d:%02d", t / 3600, t / 60 % 60, t % 60); }

// Reads back what DateText writes, though leading zeros are optional. All three numbers are
// required, and the year must be written in full, since 24 fails the 1900 limit. On failure the
// date is left untouched.
bool ParseDate(const std::string& text, uint16_t& date) {
  int d = 0, m = 0, y = 0;
  if (std::sscanf(text.c_str(), "%d.%d.%d", &d, &m, &y) != 3 || d < 1 || d > 31 || m < 1 || m > 12 || y < 1900)
    return false;
  date = core::DMYtoDate(d, m, y);
  return true;
}
// Seconds may be left out: two numbers are enough and s stays 0, so "12:34" gives 45240. On
// failure the time keeps its old value.
bool ParseTime(const std::string& text, int32_t& time) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) < 2 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
    return false;
  time = h * 3600 + m * 60 + s;
  return true;
}

// Adds a labelled input line to the dialog. The label is linked to the line, and the value is set
// once the line has been inserted. The pointer returned serves to read the text later, which
// callers do before they destroy the dialog.
cellui::tInputLine* AddInput(cellui::tDialog* d, int y, int label_x, const char* label, int x, int width, int max,
                             const std::string& value) {
  auto* line = new cellui::tInputLine(R(x, y, x + width, y + 1), max);
  d->Insert(new cellui::tLabel(R(label_x, y, x, y + 1), label, line));
  d->Insert(line);
  line->fSetData(value);
  return line;
}

// The accept button is the default one and ends the dialog with cmOK, the other with cmCancel; the
// Ask routines tell the outcome by cmCancel alone.
void AddButtons(cellui::tDialog* d, int y, const char* accept) {
  d->Insert(new cellui::tButton(R(3, y, 17, y + 2), accept, cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(R(19, y, 31, y + 2), "~О~тказ", cellui::cmCancel, cellui::bfNormal));
}

// Without an application, or in an unattended run, there is nobody to answer, so this reports a
// refusal and the command ends quietly. AskStore and AskRestore do the same; a scripted caller has
// to install its own dialogs.
bool AskLog(tLogArchiveParams& p) {
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr || cellui::RunUnattended()) return false;
  auto* d = new cellui::tDialog(R(0, 0, 60, 12), "Параметры архивации");
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  cellui::tInputLine* name = AddInput(d, 2, 2, "~И~мя архива", 15, 43, 80, p.file);
  d->Insert(new cellui::tStaticText(R(2, 3, 58, 4), "Архивировать записи за период времени"));
  cellui::tInputLine* from_date = AddInput(d, 4, 2, "~с~ ", 6, 12, 10, DateText(p.from.date));
  cellui::tInputLine* from_time = AddInput(d, 4, 18, "", 19, 10, 8, TimeText(p.from.time));
  cellui::tInputLine* to_date = AddInput(d, 5, 2, "~п~о", 6, 12, 10, DateText(p.to.date));
  cellui::tInputLine* to_time = AddInput(d, 5, 18, "", 19, 10, 8, TimeText(p.to.time));
  auto* whole = new cellui::tCheckBoxes(R(2, 7, 40, 8), cellui::NewSItem("Архивировать ~в~есь файл", nullptr));
  whole->SetValue(p.whole ? 1 : 0);
  d->Insert(whole);
  AddButtons(d, 9, "~П~ринять");
  name->Select();
  // Holds the dialog while it runs, so that an exception out of ExecView does not leak it. On the
  // normal paths it is released to DestroyView instead.
  core::Owned<cellui::tDialog> shown(d);
  const uint16_t result = app->ExecView(d);
  if (result == cellui::cmCancel) {
    cellui::DestroyView(shown.release());
    return false;
  }
  // The controls belong to the dialog, so their values are all fetched before it is destroyed.
  p.file = core::TrimSp(name->fGetData());
  p.whole = (whole->Value & 1) != 0;
  // Each field that parses is stored straight into p, and the chain stops at the first that does
  // not. After a failure p can therefore hold a mix of new and earlier values.
  const bool dates = ParseDate(from_date->fGetData(), p.from.date) && ParseTime(from_time->fGetData(), p.from.time) &&
                     ParseDate(to_date->fGetData(), p.to.date) && ParseTime(to_time->fGetData(), p.to.time);
  cellui::DestroyView(shown.release());
  // The period counts only when the whole file is not asked for; with that box ticked, unreadable
  // dates are ignored. The error is raised after the dialog is gone, so nothing is left on the
  // screen.
  if (!dates && !p.whole) core::Raise(core::EError(kMsgBadPeriod));
  return true;
}

// Works like AskLog, but p is written only on acceptance, so a cancelled dialog leaves the
// caller's values alone.
bool AskStore(tStoreParams& p) {
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr || cellui::RunUnattended()) return false;
  auto* d = new cellui::tDialog(R(0, 0, 60, 12), "Архивация БД");
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  cellui::tInputLine* name = AddInput(d, 2, 2, "~А~рхив", 10, 47, 80, p.archive);
  // With editable off the name is shown but cannot be changed, and the focus goes to the check
  // boxes instead.
  if (!p.editable) name->SetState(cellui::sfDisabled, true);
  auto* keep = new cellui::tCheckBoxes(R(2, 4, 24, 6),
                                       cellui::NewSItem("Ассоциаторы", cellui::NewSItem("Служебные файлы", nullptr)));
  // The boxes stand in bit order: bit 0 keeps the associators, bit 1 the service files. The
  // default of 2 therefore ticks only the second box.
  keep->SetValue(p.flags & 3);
  d->Insert(new cellui::tLabel(R(2, 3, 14, 4), "~С~охранять", keep));
  d->Insert(keep);
  auto* method = new cellui::tRadioButtons(
      // Wide enough for the longest item with its marker.
      R(26, 4, 57, 7), cellui::NewSItem("Нормально", cellui::NewSItem("Быстро (слабое сжатие)",
                                                                      cellui::NewSItem("Максимально (медленно)", nullptr))));
  // The value is the position in the list: 0 normal, 1 fast, 2 maximum. StoreDataBase receives
  // this number as the compression, so the order of the items must not change on its own.
  method->SetValue(p.compression);
  d->Insert(new cellui::tLabel(R(26, 3, 38, 4), "~С~жимать", method));
  d->Insert(method);
  AddButtons(d, 9, "~П~родолжить");
  // The focus starts on the name (the last button inserted would take Enter as "Отказ").
  if (p.editable) name->Select();
  else keep->Select();
  core::Owned<cellui::tDialog> shown(d);
  const uint16_t result = app->ExecView(d);
  if (result != cellui::cmCancel) {
    p.archive = core::TrimSp(name->fGetData());
    p.flags = static_cast<uint8_t>(keep->Value & 3);
    p.compression = static_cast<uint8_t>(method->Value);
  }
  cellui::DestroyView(shown.release());
  return result != cellui::cmCancel;
}

bool AskRestore(tRestoreParams& p) {
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr || cellui::RunUnattended()) return false;
  auto* d = new cellui::tDialog(R(0, 0, 52, 9), "Разархивация");
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  cellui::tInputLine* name = AddInput(d, 2, 2, "~А~рхив", 22, 27, 80, p.archive);
  cellui::tInputLine* target = AddInput(d, 3, 2, "~Р~аспаковывать в:", 22, 27, 80, p.target);
  AddButtons(d, 6, "~П~ринять");
  name->Select();
  core::Owned<cellui::tDialog> shown(d);
  const uint16_t result = app->ExecView(d);
  if (result != cellui::cmCancel) {
    p.archive = core::TrimSp(name->fGetData());
    p.target = core::TrimSp(target->fGetData());
  }
  cellui::DestroyView(shown.release());
  return result != cellui::cmCancel;
}

// The parameter type selects the dialog. An empty std::function tests as false, which is how an
// unset member falls back to the built-in dialog.
bool Ask(tLogArchiveParams& p) { return Dialogs().log ? Dialogs().log(p) : AskLog(p); }
bool Ask(tStoreParams& p) { return Dialogs().store ? Dialogs().store(p) : AskStore(p); }
bool Ask(tRestoreParams& p) { return Dialogs().restore ? Dialogs().restore(p) : AskRestore(p); }

// A failure of a command ends it with its message; a refusal ends it silently.
void ShowFailure(const std::exception& e) {
  // A user interrupt is the user's own refusal, so it gets no message box.
  if (dynamic_cast<const core::EUserInterrupt*>(&e) != nullptr) return;
  core::MessageBox(e.what(), cellui::mfError | cellui::mfOKButton);
}

bool HasWildcards(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// The dialog's checks when it is accepted; false keeps it open.
bool LogParamsAccepted(tLogArchiveParams& p) {
  // The default name "*.arj" is itself a wildcard, so accepting the dialog without typing a name
  // ends up here.
  if (p.file.empty() || HasWildcards(p.file) || !core::IsValidFileName(p.file)) {
    core::MessageBox(kMsgBadFileName, cellui::mfError | cellui::mfOKButton);
    return false;
  }
  // An EError raised in this check is shown by BackupLogFile, which then asks again.
  if (!p.whole) CheckLogPeriod(p.from, p.to);
  if (core::FileExists(p.file)) {
    const int answer = core::MessageBox(core::Format("Файл \"%s\" уже существует. Переписать?", p.file.c_str()),
                                        cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton);
    // The old archive stays until the new one is whole.
    if (answer != cellui::cmYes) return false;
  }
  return true;
}

}  // namespace

// The previous set is handed back so that a caller can replace the dialogs for a while and restore
// them by passing it in again.
tArchiveDialogs SetArchiveDialogs(tArchiveDialogs dialogs) {
  tArchiveDialogs old = std::move(Dialogs());
  Dialogs() = std::move(dialogs);
  return old;
}

// Offers the period from the start of the log to the present, then asks until the parameters pass
// the checks. p lives outside the loop, so a repeated dialog shows what was entered before.
void BackupLogFile() {
  try {
    tLogArchiveParams p;
    core::tLogDateTime start;
    int32_t offset = 0;
    // When no start is found in the log, the period offered begins and ends at the current moment.
    if (!core::FindLogStart(0, offset, start)) start = {core::Today(), core::CurrentTime()};
    p.from = start;
    p.to = {core::Today(), core::CurrentTime()};
    for (;;) {
      if (!Ask(p)) return;
      try {
        // The inner handler turns a failed check into a message and another round. Exceptions of
        // other types reach the outer handler and end the command.
        if (LogParamsAccepted(p)) break;
      } catch (const core::EError& e) {
        core::MessageBox(e.what(), cellui::mfError | cellui::mfOKButton);
      }
    }
    ArchiveLog(p.file, p.whole, p.from, p.to);
    core::MessageBox(kMsgArchiveDone, cellui::mfInformation | cellui::mfOKButton);
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

// Asks for the archive's name and options until the name is usable, then closes the windows and
// stores the database. Nothing is closed before the name is settled, so cancelling leaves the
// desktop as it was.
void StoreDataBaseCommand() {
  try {
    dblayer::tASubd* db = CurrentDataBase();
    if (db == nullptr) core::RaiseLogged(kMsgArchiveNoDatabase);
    tStoreParams p;
    p.archive = DefaultArchiveName(core::Today(), db->Schema()->GetDataBaseName());
    std::string confirmed;
    for (;;) {
      if (!Ask(p)) return;
      if (p.archive.empty() || HasWildcards(p.archive)) {
        core::MessageBox("Необходимо указать конкретное имя файла!", cellui::mfInformation | cellui::mfOKButton);
        continue;
      }
      if (!core::IsValidFileName(p.archive)) {
        core::MessageBox(kMsgBadFileName, cellui::mfError | cellui::mfOKButton);
        continue;
      }
      if (p.archive == confirmed || !core::FileExists(p.archive)) break;
      // The question asks whether to change the name, so Yes does not overwrite: it proposes the
      // next file name and shows the dialog again. Any other answer keeps the name and goes on
      // with the existing archive's file.
      if (core::MessageBox(kMsgAskArchiveExists, cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton) ==
          cellui::cmYes) {
        p.archive = GetNextFileName(p.archive);
        continue;
      }
      confirmed = p.archive;
      break;
    }
    // The engine is installed again for the copy, which frees every open table: the windows
    // over them go first.
    dialogs::ClearDesktop();
    StoreDataBase(p.archive, p.compression, p.flags, kPackAnnounce | kPackShowWarnings, nullptr);
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

void RestoreDataBaseCommand() {
  try {
    tRestoreParams p;
    // The target offered is a BD directory under the current one: "/work" becomes "/work/BD/". The
    // slash is added only if it is not there already.
    std::string here = core::SystemFileName(core::CurrentDirectory());
    if (here.empty() || here.back() != '/') here += '/';
    p.target = here + "BD/";
    if (!Ask(p)) return;
    // This is checked before the desktop is cleared, so a mistyped name costs the user no open
    // windows. A name still holding the default "*.arj" normally stops here as well.
    if (!core::FileExists(p.archive)) core::Raise(core::EError(core::Format("Файл \"%s\" не найден", p.archive.c_str())));
    // The restore releases the current database: the windows over its tables go first.
    dialogs::ClearDesktop();
    RestoreDataBase(p.archive, p.target);
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

void SaveDesktopCommand() {
  try {
    dialogs::SaveDesktopPrompt(nullptr);
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

void LoadDesktopCommand() {
  try {
    dialogs::LoadDesktopPrompt(nullptr, true);
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

// The hooks ignore the event and call the routines above. Each hook set here needs its counterpart
// in DoneArchiveCommands, or it would stay installed after shutdown.
void InitArchiveCommands() {
  SetCommandHook(cmSaveDesktop, [](cellui::TEvent&) { SaveDesktopCommand(); });
  SetCommandHook(cmLoadDesktop, [](cellui::TEvent&) { LoadDesktopCommand(); });
  SetCommandHook(cmStoreDataBase, [](cellui::TEvent&) { StoreDataBaseCommand(); });
  SetCommandHook(cmRestoreDataBase, [](cellui::TEvent&) { RestoreDataBaseCommand(); });
  SetCommandHook(cmBackupLogFile, [](cellui::TEvent&) { BackupLogFile(); });
  // This hook calls the settings routine directly, so it needs its own handler; the other commands
  // catch their exceptions inside.
  SetCommandHook(cmDbmsSettings, [](cellui::TEvent&) {
    try {
      project::NetConfigureCommand(true);
    } catch (const std::exception& e) {
      ShowFailure(e);
    }
  });
  InitLogSizeChecking();
}

// Undoes InitArchiveCommands in reverse order: the log size check, set up last, goes first, and
// then each hook is cleared with nullptr.
void DoneArchiveCommands() {
  DoneLogSizeChecking();
  SetCommandHook(cmDbmsSettings, nullptr);
  SetCommandHook(cmBackupLogFile, nullptr);
  SetCommandHook(cmRestoreDataBase, nullptr);
  SetCommandHook(cmStoreDataBase, nullptr);
  SetCommandHook(cmLoadDesktop, nullptr);
  SetCommandHook(cmSaveDesktop, nullptr);
}

}  // namespace packer
