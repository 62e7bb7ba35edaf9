// The temporary-file eraser and the free-space checks.
#include "project/temp_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "cellui/cellui.h"
#include "core/code_pages.h"
#include "core/dates.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/format.h"
#include "core/progress.h"
#include "core/system_hooks.h"
#include "dblayer/engine_start.h"
#include "dblayer/field_types.h"
#include "engine/engine_entry.h"
#include "project/config_record.h"

namespace project {

// Clears the temporary directory once the user agrees, keeping a protocol of it, and warns when a
// disk has less free space than configured. DeleteTempFiles creates a tTempFileEraser, whose
// ClearDirectory sends an event with default_Delete as its default handler; that one starts the
// recursion of ClearDir, which gives files to FileAction. The constructor finds the engine's own
// temporary directory, and ClearDir leaves it in place. The space checks read limits from
// configuration fields added by handlers that InitTempFiles installs, so it must run before the
// configuration is defined.
VT_DEFINE_CLASS(tTempFileEraser, core::tSObject, 0)

namespace {

constexpr size_t kLongestDirectory = 80;
constexpr const char* kDone = " - удален успешно.";
constexpr const char* kFailed = " - попытка удаления неудачна.";

// Gives paths one spelling, so that Inside and the equality test in ClearDir can compare them as
// plain text. Trailing slashes go, but a lone "/" stays. If the full path cannot be had, the
// converted name is used.
std::string Native(std::string_view name) {
  std::string full;
  if (platform::GetEnv().FullPath(core::OsFileName(name), &full) != 0) full = core::OsFileName(name);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

// The character after the prefix must be a slash: "/tmp/a/b" is inside "/tmp/a", but "/tmp/ab" is
// not. A directory is not inside itself.
bool Inside(const std::string& inner, const std::string& outer) {
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == '/';
}

std::string TwoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

void CheckFreeSpace(std::string_view path, const char* field, const char* message) {
  int32_t required = 0;
  // A missing limit, or one of 0 or less, turns the check off. A disk that cannot be queried gives
  // no warning either.
  if (!TryGetDefaultInt(field, required) || required <= 0) return;
  platform::DiskSpace space;
  if (platform::GetEnv().GetDiskSpace(core::OsFileName(path), &space) != 0) return;
  const uint64_t free_kb = space.free_bytes / 1024;
  // Whole kilobytes are compared. With a limit of 1536, 1572864 free bytes are enough, and one
  // byte less counts as 1535 and brings the warning.
  if (free_kb >= uint64_t(required)) return;
  core::MessageBox(core::Format(message, static_cast<int>(std::min<uint64_t>(free_kb, INT32_MAX)),
                                static_cast<int>(required)),
                   cellui::mfWarning | cellui::mfOKButton);
}

}  // namespace

tTempFileEraser::tTempFileEraser() {
  platform::OpenMode mode;
  mode.read = false;
  mode.write = true;
  mode.share_read = true;
  mode.creation = platform::Creation::kOpenAlways;
  mode.no_follow = true;
  platform::Env& env = platform::GetEnv();
  if (env.OpenFile(kTempProtocolName, mode, &log_) == 0) {
    int64_t end = 0;
    // The file may already exist, so writing starts at its end and the protocols of earlier runs
    // are kept.
    env.SeekFile(log_, 0, 2, &end);
  } else {
    // Deleting goes on without a protocol: Protocol returns at once for this handle.
    log_ = platform::kInvalidHandle;
  }
  // Without a running engine engine_temp_ stays empty, and ClearDir then spares no directory on
  // its account.
  if (dblayer::ZnContext() != nullptr && engine::IsZnInstalled()) {
    std::string text;
    engine::znTempPath(dblayer::ZnContext(), text);
    if (!text.empty()) engine_temp_ = Native(core::SystemFileName(text));
  }
  Header();
}

tTempFileEraser::~tTempFileEraser() {
  // An exception must not leave the destructor, and the protocol must be closed below even when a
  // line could not be written.
  try {
    Protocol("");
    Protocol("  Работа завершена.");
    Protocol("");
  } catch (...) {
  }
  if (log_ != platform::kInvalidHandle) platform::GetEnv().CloseFile(log_);
}

void tTempFileEraser::Protocol(std::string_view line) {
  if (log_ == platform::kInvalidHandle) return;
  std::string bytes(line);
  bytes += "\r\n";
  size_t done = 0;
  platform::GetEnv().WriteFile(log_, bytes.data(), bytes.size(), &done);
}

void tTempFileEraser::Header() {
  int32_t day = 0, month = 0, year = 0;
  core::DateToDMY(core::Today(), day, month, year);
  const int32_t seconds = core::CurrentTime();
  const std::string dashes(30, '-');
  // The time is in seconds of the day: 45296 gives 12:34:56.
  Protocol(dashes + TwoDigits(day) + "/" + TwoDigits(month) + "/" + std::to_string(year) + ", " +
           TwoDigits(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" +
           TwoDigits(seconds % 60) + dashes);
  Protocol("");
  Protocol("Протокол удаления временных файлов.");
}

void tTempFileEraser::ClearDirectory(std::string_view directory) {
  // The event lives in this call's frame, so a handler must not keep its address.
  tEvent_DeleteTempFiles e{std::string(directory), this};
  core::SendEventEx(core::GetAppEventList(), kEvDeleteTempFiles, &e,
                    core::tEventHandler::Of<&tTempFileEraser::default_Delete>(this));
}

void tTempFileEraser::default_Delete(core::tEventCall& call) {
  auto* e = static_cast<tEvent_DeleteTempFiles*>(call.Data);
  Protocol("каталог " + e->Directory);
  Protocol("");
  ClearDir(e->Directory);
}

// Works depth first: the entries go before the directory that holds them. The directory passed in
// is itself removed at the end, not only emptied.
void tTempFileEraser::ClearDir(const std::string& directory) {
  platform::Env& env = platform::GetEnv();
  platform::FileInfo info;
  // Names of 80 bytes or more are left without a protocol line. As each level lengthens the name,
  // this also bounds the depth of the recursion.
  if (directory.size() >= kLongestDirectory ||
      env.GetFileInfo(core::OsFileName(directory), &info) != 0 || !info.directory)
    return;
  const std::string native = Native(directory);
  // Skips the engine's directory and whatever lies below it.
  if (!engine_temp_.empty() && (native == engine_temp_ || Inside(native, engine_temp_))) return;
  core::StatusMessage("Обрабатывается каталог " + directory);
  // The whole list is taken before anything is deleted, so deletions cannot disturb the walk.
  std::vector<platform::DirEntry> entries;
  if (env.ListDirectory(core::OsFileName(directory), &entries) != 0) return;
  std::string base = directory;
  if (base.back() != '/' && base.back() != '\\') base += '/';
  for (const platform::DirEntry& entry : entries) {
    const std::string full = base + core::SystemFileName(entry.name);
    // Tested before the directory case, so a link is neither followed out of the tree nor deleted,
    // only noted as failed.
    if (entry.info.symlink)
      Protocol(full + kFailed);
    else if (entry.info.directory) {
      // The first-character test keeps "." and ".." out of the recursion, but it also leaves
      // directories such as ".cache". Files starting with a dot are still handled.
      if (entry.name[0] != '.') ClearDir(full);
    } else {
      FileAction(full);
    }
  }
  // A directory above the engine's has to stay. With the engine in "/tmp/e", "/tmp" loses its
  // other entries but is not removed itself.
  if (!engine_temp_.empty() && Inside(engine_temp_, native)) return;
  const bool removed = env.RemoveDirectory(core::OsFileName(directory)) == 0;
  Protocol("каталог " + directory + (removed ? kDone : kFailed));
}

void tTempFileEraser::FileAction(const std::string& file) {
  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode;
  mode.write = true;
  mode.no_follow = true;
  platform::FileHandle handle = platform::kInvalidHandle;
  bool deleted = false;
  // Opening for writing is a trial: a file that refuses it is not deleted. The handle is closed
  // first so that it does not stand in the way of the deletion.
  if (env.OpenFile(core::OsFileName(file), mode, &handle) == 0) {
    env.CloseFile(handle);
    deleted = env.DeleteFile(core::OsFileName(file)) == 0;
  }
  Protocol(file + (deleted ? kDone : kFailed));
}

void DeleteTempFiles(bool show) {
  int32_t level = 0;
  TryGetDefaultInt("УрСеанса", level);
  // A larger level means fewer rights, so level 3 may still delete and level 4 is refused.
  if (level > 3) {
    core::MessageBox("Удаление временных файлов запрещено.", cellui::mfWarning | cellui::mfOKButton);
    return;
  }
  if (core::MessageBox("Выполнить удаление временных файлов?",
                       cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton) !=
      cellui::cmYes)
    return;
  {
    tTempFileEraser* eraser = new tTempFileEraser();
    core::tProgress* wait = core::MakeWaitWindow("Удаление временных файлов...");
    // Cleans up on a normal end and on an exception alike. Each object is disposed of in its own
    // try, so a failure with the window does not keep the eraser from finishing its protocol.
    struct Done {
      tTempFileEraser*& eraser;
      core::tProgress*& wait;
      ~Done() {
        core::EnableStatus();
        try {
          if (wait != nullptr) core::DisposeObject(wait);
        } catch (...) {
        }
        try {
          core::DisposeObject(eraser);
        } catch (...) {
        }
      }
    } done{eraser, wait};
    // Runs inside the block so that the window is gone and the protocol closed before the closing
    // message appears.
    eraser->ClearDirectory(core::GetTempDirName());
  }
  if (show) core::MessageBox("Работа завершена.", cellui::mfInformation | cellui::mfOKButton);
}

void AddFreeSpaceFld(core::tEventCall& call) {
  auto* record = static_cast<dblayer::tRecord*>(call.Data);
  record->AddField(dblayer::ftLongInt, 8, kFreeOnStation, "Мин. свободн. места на станции");
  // Adds the two lowest bits and keeps the others; one of them is kSpecChangeable. It must
  // directly follow AddField, as FieldNum() is used for the field just added.
  record->SetSpecific(record->FieldNum(), record->FieldSpecific(record->FieldNum()) | 3);
  record->AddField(dblayer::ftLongInt, 8, kFreeOnDatabase, "Мин. свободн. места на томе БД");
  record->SetSpecific(record->FieldNum(), record->FieldSpecific(record->FieldNum()) | 3);
}

namespace {
void FreeSpaceDefaults(core::tEventCall& call) {
  // The other handlers set their defaults first; these two are added afterwards.
  core::PassEvent(call);
  // In kilobytes, as CheckFreeSpace compares them: 1.5 MB for the station and 4 MB for the
  // database.
  const int32_t station = 1536, database = 4096;
  SetDefaults(kFreeOnStation, &station);
  SetDefaults(kFreeOnDatabase, &database);
}
}  // namespace

void CheckFreeSpaceOnStation() {
  CheckFreeSpace(core::SystemFileName(core::CurrentDirectory()), kFreeOnStation,
                 "На диске запуска доступно %d Kb, требуется не менее %d Kb");
}

void CheckFreeSpaceOnDBDrive(std::string_view database_path) {
  CheckFreeSpace(database_path, kFreeOnDatabase,
                 "На диске БД доступно %d Kb, требуется не менее %d Kb");
}

void InitTempFiles() {
  core::InstallAppEventHandler(kEvConfigDefine, core::Proc2EventHandler(AddFreeSpaceFld));
  core::InstallAppEventHandler(kEvConfigDefaults, core::Proc2EventHandler(FreeSpaceDefaults));
}

// Takes out the same pairs that InitTempFiles installed, so keep the two lists alike.
void DoneTempFiles() {
  core::RemoveAppEventHandler(kEvConfigDefine, core::Proc2EventHandler(AddFreeSpaceFld));
  core::RemoveAppEventHandler(kEvConfigDefaults, core::Proc2EventHandler(FreeSpaceDefaults));
}

}  // namespace project
