/*
 * Declares the packing options as fields of the project configuration record and carries them from
 * there into a dialog and back. The define and defaults handlers shape the record first; later the
 * command hook runs the dialog over a form that owns a copy of the record. On OK the form writes
 * its values into the copy, reads them back and checks them, and after acceptance the copy's data
 * replaces the configuration record's and the configuration file is written. The space panel keeps
 * its last inputs and estimates between calls, so a repeated call with nothing changed leaves its
 * text alone.
 */
#include "packer/pack_options.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/exception_show.h"
#include "core/files.h"
#include "core/format.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dblayer/field_types.h"
#include "dialogs/dialogs.h"
#include "packer/command_hook.h"
#include "packer/pack_utils.h"
#include "packer/run_driver.h"
#include "platform/env.h"
#include "project/config_file.h"
#include "project/config_record.h"
#include "project/startup.h"

namespace packer {
namespace {

using dblayer::ftAsciz;
using dblayer::ftBoolean;
using dblayer::ftByte;
using dblayer::ftLongInt;
using dblayer::ftString;

// Path fields are shown with a file-name picker among the project defaults.
constexpr uint32_t kSpecPathField = 0x100;

// One row per option; hnd_Define walks the rows in order, so their order here is the order in
// which the fields join the record.
struct OptionField {
  uint8_t type;
  uint16_t size;
  const char* name;
  const char* title;
  const char* alias;  // null: none; its title is then the field's
  bool path;
};

// The kOpt name the program looks up stands either as the field's name or, in the first and
// seventh rows, as its alias. Renaming a field in those two rows leaves the lookups working;
// changing the alias breaks them.
constexpr OptionField kOptionFields[] = {
    {ftAsciz, 250, "mmFileName", "Имя БД для упаковки", kOptDataBase, true},
    {ftAsciz, 250, kOptTempDirectory, "Временный каталог на станции", "Имя кат", true},
    {ftBoolean, 17, kOptByTimes, "Запуск упаковки по времени", nullptr, false},
    {ftString, 100, kOptTimes, "Времена запуска", nullptr, false},
    {ftLongInt, 11, kOptMaxLog, "Мах размер журнала", nullptr, false},
    {ftByte, 3, kOptPeriod, "Периодичность проверки", nullptr, false},
    {ftAsciz, 8, "Таблица", "Проверять журнал таблицы", kOptLogTable, false},
    {ftBoolean, 16, kOptAskRestart, "Запрос перед рестартом БД", nullptr, false},
    {ftBoolean, 16, kOptMoveInHotPhase, "", nullptr, false},
    {ftByte, 3, kOptUnit, "Единицы измерения размера журнала", nullptr, false},
};

// The event is passed on before these fields are added, so whatever the other handlers add then
// comes first.
void hnd_Define(core::tEventCall& call) {
  core::PassEvent(call);
  auto* record = static_cast<dblayer::tRecord*>(call.Data);
  for (const OptionField& f : kOptionFields) {
    record->AddField(f.type, f.size, f.name, f.alias != nullptr ? "" : f.title);
    const int n = record->FieldNum();
    // The title goes to the alias here, which is why AddField was given an empty one above.
    if (f.alias != nullptr) record->SetAlias(n, f.alias, f.title);
    // Bits are added to what the field already carries, so flags set by AddField survive.
    uint32_t spec = record->FieldSpecific(n) | project::kSpecProjectDefault;
    if (f.path) spec |= kSpecPathField;
    record->SetSpecific(n, spec);
  }
}

// For the one-byte fields: SetDefaults takes the address of raw contents, not a number.
void SetByte(const char* name, uint8_t value) { project::SetDefaults(name, &value); }

// Defaults are set after the event has been passed on, and not at all when another handler marked
// it handled.
void hnd_Defaults(core::tEventCall& call) {
  core::PassEvent(call);
  if (call.Handled) return;
  // Raw field contents: a text field takes its whole width.
  const char empty[256] = {};
  project::SetDefaults(kOptDataBase, empty);
  project::SetDefaults(kOptTempDirectory, empty);
  SetByte(kOptByTimes, 1);
  project::SetDefaults(kOptTimes, empty);  // a length byte of 0
  // The low byte comes first: 0xE8 is 232, and 3 * 256 + 232 = 1000.
  const uint8_t max_log[4] = {0xE8, 0x03, 0, 0};  // 1000
  project::SetDefaults(kOptMaxLog, max_log);
  SetByte(kOptPeriod, 10);
  SetByte(kOptAskRestart, 1);
  SetByte(kOptMoveInHotPhase, 1);
  SetByte(kOptUnit, 0);
}

// Drops the dialog's answer, since the command hook has no use for it.
void RunPackOptionsDialog() { PackOptionsDialog(); }
using tOptionsCommand = tCommandHook<cmPackOptions, RunPackOptionsDialog>;

// The static is made on first use, so a builder can be installed during start-up whatever the
// order of initialisation. It starts empty, which means the default dialog.
tPackOptionsDialogBuilder& Builder() {
  static tPackOptionsDialogBuilder builder;
  return builder;
}

// When the platform cannot resolve the name, it comes back as given, so callers always get some
// text.
std::string FullPathOf(std::string_view name) {
  std::string full;
  if (platform::GetEnv().FullPath(core::OsFileName(name), &full) != 0) return std::string(name);
  return core::SystemFileName(full);
}

// The root keeps its slash: "/a.zst" gives "/", while "/data/a.zst" gives "/data". A name without
// a separator gives an empty string.
std::string DirectoryOf(std::string_view name) {
  const std::string full = FullPathOf(name);
  const size_t at = full.find_last_of("/\\");
  return at == std::string::npos ? std::string() : full.substr(0, at == 0 ? 1 : at);
}

}  // namespace

tPackOptions ReadPackOptions(dblayer::tRecord& record) {
  tPackOptions o;
  o.data_base = core::TrimSp(record.GetAsString(kOptDataBase));
  o.temp_directory = core::TrimSp(record.GetAsString(kOptTempDirectory));
  o.by_times = record.GetAsBoolean(kOptByTimes) != 0;
  o.times = core::TrimSp(record.GetAsString(kOptTimes));
  o.max_log = record.GetAsInteger(kOptMaxLog);
  // The cast keeps the low 8 bits, so a stored 300 would read as 44.
  o.period = static_cast<uint8_t>(record.GetAsInteger(kOptPeriod));
  o.log_table = core::TrimSp(record.GetAsString(kOptLogTable));
  o.ask_restart = record.GetAsBoolean(kOptAskRestart) != 0;
  o.move_in_hot_phase = record.GetAsBoolean(kOptMoveInHotPhase) != 0;
  o.unit = static_cast<uint8_t>(record.GetAsInteger(kOptUnit));
  return o;
}

// The logical options go in as raw bytes 0 or 1 through SetField, the others through the text and
// integer setters.
void WritePackOptions(const tPackOptions& o, dblayer::tRecord& record) {
  record.SetAsString(kOptDataBase, o.data_base);
  record.SetAsString(kOptTempDirectory, o.temp_directory);
  const uint8_t by_times = o.by_times ? 1 : 0;
  const uint8_t ask = o.ask_restart ? 1 : 0;
  const uint8_t move = o.move_in_hot_phase ? 1 : 0;
  record.SetField(record.FieldFromNameE(kOptByTimes), &by_times);
  record.SetAsString(kOptTimes, o.times);
  record.SetAsInteger(kOptMaxLog, o.max_log);
  record.SetAsInteger(kOptPeriod, o.period);
  record.SetAsString(kOptLogTable, o.log_table);
  record.SetField(record.FieldFromNameE(kOptAskRestart), &ask);
  record.SetField(record.FieldFromNameE(kOptMoveInHotPhase), &move);
  record.SetAsInteger(kOptUnit, o.unit);
}

// Only the chosen schedule is checked: with by_times set, a bad log size or period passes
// unnoticed, and the reverse holds for the time list.
bool ValidatePackOptions(const tPackOptions& o) {
  if (o.by_times) {
    if (!CheckTimeList(o.times, nullptr)) return false;
  } else if (!CheckLogParam(o.log_table, o.max_log, o.period)) {
    return false;
  }
  // The space check refuses a missing directory without a word; the dialog says why, and
  // refuses a directory the run would refuse later, after its questions.
  if (!CheckTempDirectory(o.temp_directory, o.data_base)) return false;
  return CheckFreeSpace(o.data_base, o.temp_directory, o.move_in_hot_phase);
}

// The drive is padded or cut to 12 bytes, so the columns stay aligned while the numbers fit five
// digits; longer numbers widen the line and are not cut. The sizes are narrowed to int for the
// format.
std::string DiskPanelLine(std::string_view drive, int64_t free_mb, int64_t need_mb) {
  char line[160];
  const std::string d(drive);
  std::snprintf(line, sizeof line, " %-12.12s  %5d%1s       %5d%1s", d.c_str(),
                static_cast<int>(free_mb), "M", static_cast<int>(need_mb), "M");
  return line;
}

tPanelDrive PanelDriveOf(std::string_view path) {
  tPanelDrive drive;
  const std::string p(path);
  // A fresh value is returned on failure, so nothing DriveOf may have filled in reaches the panel;
  // callers test `shown` for emptiness.
  if (p.empty() || !DriveOf(p, drive.device, drive.shown)) return tPanelDrive{};
  drive.free_mb = FreeMegabytes(p);
  return drive;
}

// With the flag set, the database's drive needs the total and the temporary one the largest part;
// without it the two change places. For a total of 300 and a largest part of 120 that is 300 and
// 120, or 120 and 300; on one shared drive the sum of 420 stays the same.
bool tDiskSpaceInfo::Update(std::string_view description_file, std::string_view temp_directory,
                            bool move_in_hot_phase) {
  const tPanelDrive temp = PanelDriveOf(temp_directory);
  const std::string db_dir = description_file.empty() ? std::string() : DirectoryOf(description_file);
  const tPanelDrive db = PanelDriveOf(db_dir);
  const std::string name(description_file);
  // The temporary directory is compared by its drive, so moving it within one drive changes
  // nothing, and free space is not refreshed by such a call. known_ makes the first call build the
  // text even when the inputs equal the initial members.
  if (known_ && temp.shown == last_temp_drive_ && name == last_name_ &&
      move_in_hot_phase == last_move_)
    return false;
  // A need of 0 counts as not yet estimated and is asked for again at the next change. This branch
  // already places the needs by the flag, so the exchange below must not follow it.
  if (!known_ || name != last_name_ || temp_need_ == 0 || db_need_ == 0) {
    int64_t total = 0, largest = 0;
    EstimateDiskSpace(db_dir, total, largest);
    db_need_ = total;
    temp_need_ = largest;
    if (!move_in_hot_phase) std::swap(db_need_, temp_need_);
  } else if (move_in_hot_phase != last_move_) {
    std::swap(db_need_, temp_need_);
  }
  known_ = true;
  last_temp_drive_ = temp.shown;
  last_name_ = name;
  last_move_ = move_in_hot_phase;
  const bool has_temp = !temp.shown.empty();
  const bool has_db = !db.shown.empty();
  // Two lines appear only for two different devices. With one drive known, or both paths on one
  // device, a single line carries the sum of both needs.
  if (!has_temp && !has_db)
    text_.clear();
  else if (!has_temp)
    text_ = DiskPanelLine(db.shown, db.free_mb, temp_need_ + db_need_);
  else if (!has_db || temp.device == db.device)
    text_ = DiskPanelLine(temp.shown, temp.free_mb, temp_need_ + db_need_);
  else
    text_ = DiskPanelLine(temp.shown, temp.free_mb, temp_need_) + "\r" +
            DiskPanelLine(db.shown, db.free_mb, db_need_);
  return true;
}

// The form owns the copy until its destructor; the source stays untouched until CommitTo.
tPackOptionsForm::tPackOptionsForm(dblayer::tRecord& source) : copy_(source.CopyIRec()) {
  values = ReadPackOptions(*static_cast<dblayer::tRecord*>(copy_));
}

tPackOptionsForm::~tPackOptionsForm() {
  // Closes the database only if this form opened one.
  if (!opened_.empty()) CloseCurrentDataBase();
  core::DisposeObject(copy_);
}

bool tPackOptionsForm::Refresh() {
  return panel_.Update(values.data_base, values.temp_directory, values.move_in_hot_phase);
}

// Does nothing for an empty name or the one already open. opened_ changes only on success, and
// Accept relies on that to recognise a name that failed to open.
void tPackOptionsForm::OpenNamedDataBase() {
  const std::string name = core::TrimSp(values.data_base);
  if (name.empty() || name == opened_) return;
  if (OpenAndInstallBD(name) != nullptr) opened_ = name;
}

// The values make a round trip through the record, so what is checked is what a later reader gets:
// trimmed and as the fields hold it. An empty database name skips the comparison with opened_ and
// is left to ValidatePackOptions.
bool tPackOptionsForm::Accept() {
  WritePackOptions(values, *static_cast<dblayer::tRecord*>(copy_));
  values = ReadPackOptions(*static_cast<dblayer::tRecord*>(copy_));
  // A named database that did not open has had its error shown: the run could not pack it.
  if (const std::string name = core::TrimSp(values.data_base); !name.empty() && name != opened_)
    return false;
  return ValidatePackOptions(values);
}

// Copies the whole record as raw bytes, not just the packing options, so the target must have the
// layout of the form's source, and changes made to it since the copy was taken are overwritten.
// The update is announced once the data is in place.
void tPackOptionsForm::CommitTo(dblayer::tRecord& target) {
  std::vector<uint8_t> data(copy_->RecordLen());
  copy_->GetData(data.data());
  target.SetToData(data.data());
  project::SendPrjConfigUpdated();
}

// After the swap the parameter holds the former builder, which the caller can pass back to restore
// it. An empty one brings back the default dialog.
tPackOptionsDialogBuilder SetPackOptionsDialogBuilder(tPackOptionsDialogBuilder builder) {
  std::swap(Builder(), builder);
  return builder;
}

// The form is declared before the dialog and so outlives it, which the views need because they
// call into the form. Cancel leaves the record as it was.
bool PackOptionsDialog() {
  project::tConfigRecord* record = project::ConfigRecord();
  if (record == nullptr || cellui::Desktop() == nullptr) return false;
  tPackOptionsForm form(*record);
  cellui::tDialog* made = Builder() ? Builder()(form) : MakePackOptionsDialog(form);
  if (made == nullptr) return false;
  // An installed builder may return a dialog of another class, which then has no schema to take
  // over here.
  auto* schema_dialog = dynamic_cast<dialogs::tSchemaDialog*>(made);
  // Declared in this order so that the dialog goes before its schema.
  core::Owned<dialogs::tVTSchema> schema(schema_dialog != nullptr ? schema_dialog->Schema : nullptr);
  core::Owned<cellui::tDialog> dialog(made);
  const uint16_t answer = cellui::Desktop()->ExecView(dialog.get());
  // Ownership is released first so that the dialog is not destroyed a second time at the end of
  // the scope; the schema follows once no view uses it.
  cellui::DestroyView(dialog.release());
  core::DisposeObject(schema);
  if (answer != cellui::cmOK) return false;
  form.CommitTo(*record);
  // Kept at once, as the program's end would keep them: a run killed later never gets there.
  // A file that cannot be written is told; the options hold for this session all the same.
  try {
    project::WriteConfig(project::ConfigFileName(), 1);
  } catch (const std::exception& e) {
    core::ShowException(e, nullptr);
  }
  return true;
}

// A cancelled choice leaves `value` unchanged. With the current directory "/home/u", the file
// "/home/u/db/a.zst" gives "db/a.zst", and "/home/u/a.zst" gives "a.zst".
bool SelectDataBaseFile(std::string& value) {
  std::string chosen;
  if (!dialogs::OpenDialog("Выбор файла", "*.zst", 0, chosen)) return false;
  const std::string full = FullPathOf(chosen);
  const size_t at = full.find_last_of('/');
  std::string directory = at == std::string::npos ? std::string() : full.substr(0, at);
  const std::string here = core::SystemFileName(core::CurrentDirectory());
  // Relative to the current directory when inside it; the case is kept.
  if (directory == here)
    directory.clear();
  else if (directory.size() > here.size() && directory.compare(0, here.size(), here) == 0 &&
           directory[here.size()] == '/')
    directory = directory.substr(here.size() + 1);
  value = directory.empty() ? full.substr(at + 1) : directory + "/" + full.substr(at + 1);
  return true;
}

// Must run before these events are sent, or the record is defined without the options and the
// command stays unhooked.
void InitPackOptions() {
  core::InstallAppEventHandler(cellui::kEvBeforeApplicationRun,
                               core::Proc2EventHandler(tOptionsCommand::hnd_BeforeApplicationRun));
  core::InstallAppEventHandler(project::kEvConfigDefine, core::Proc2EventHandler(hnd_Define));
  core::InstallAppEventHandler(project::kEvConfigDefaults, core::Proc2EventHandler(hnd_Defaults));
}

// Removes exactly the handlers InitPackOptions installed; a handler added there needs its
// counterpart here.
void DonePackOptions() {
  core::RemoveAppEventHandler(cellui::kEvBeforeApplicationRun,
                              core::Proc2EventHandler(tOptionsCommand::hnd_BeforeApplicationRun));
  core::RemoveAppEventHandler(project::kEvConfigDefine, core::Proc2EventHandler(hnd_Define));
  core::RemoveAppEventHandler(project::kEvConfigDefaults, core::Proc2EventHandler(hnd_Defaults));
}

}  // namespace packer
