#include "packer/db_packer.h"

#include <cstring>
#include <utility>

#include "core/case_tables.h"
#include "core/clock.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/system_hooks.h"
#include "dblayer/engine_start.h"
#include "dblayer/schema_file.h"
#include "dblayer/table_files.h"
#include "dblayer/table_maint.h"
#include "engine/engine.h"
#include "packer/bin_data_pack.h"
#include "packer/pack_utils.h"
#include "platform/env.h"
#include "platform/name_cache.h"
#include "platform/whole_files.h"

namespace packer {
namespace {

constexpr const char* kTableExtensions[] = {".ZAS", ".ZNN", ".ZDT"};  // the data file last
constexpr const char* kPlacingSuffix = ".PCK";
constexpr const char* kWorkFolder = kPackWorkFolder;
constexpr const char* kWorkMarker = "VETLANPK.MRK";

std::string Padded(std::string_view label) {
  std::string r(label);
  if (r.size() < 67) r.append(67 - r.size(), ' ');
  return r;
}

std::string TechDirectory(const std::string& full_name) {
  const size_t at = full_name.find_last_of("/\\");
  return JoinPath(at == std::string::npos ? std::string() : full_name.substr(0, at),
                  "$TECHTAB");
}

std::string BaseName(const std::string& full_name) {
  const size_t at = full_name.find_last_of("/\\");
  return at == std::string::npos ? full_name : full_name.substr(at + 1);
}

void DeleteIfThere(const std::string& name) {
  if (core::SFileExistsE(name)) core::DeleteFileE(name);
}

// Removes a run's folder whose marker the handle holds locked: the marker goes first, so
// that from then on nobody takes the folder for a run's.
void RemoveMarkedFolder(const std::string& folder, core::FileHandle marker) {
  platform::GetEnv().DeleteOpenFile(marker, core::OsFileName(JoinPath(folder, kWorkMarker)));
  core::FileUnLock(marker, 0, 1);
  core::FileClose(marker);
  core::RemoveDirTree(folder);
}

// The files of a table named `base` in the folder, whatever their extension.
std::vector<std::string> TableFilesIn(const std::string& folder, const std::string& base) {
  std::vector<std::string> names;
  std::vector<platform::DirEntry> entries;
  if (platform::GetEnv().ListDirectory(core::OsFileName(folder), &entries) != 0) return names;
  const std::string prefix = base + ".";
  for (const platform::DirEntry& e : entries)
    if (e.name.size() > prefix.size() && core::SameText(e.name.substr(0, prefix.size()), prefix))
      names.push_back(JoinPath(folder, e.name));
  return names;
}

// The files of the table's name in "$TECHTAB" beside it.
std::vector<std::string> TechFiles(const std::string& full_name) {
  return TableFilesIn(TechDirectory(full_name), BaseName(full_name));
}

// An error message as protocol lines: its own lines, indented.
std::vector<std::string> MessageLines(const std::exception& e) {
  std::vector<std::string> lines;
  std::string text = e.what();
  std::erase(text, '\3');
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back("  " + text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Whether the table is a swap stopped past its commit rather than a table that never had a
// constant part, which lacks its data file also while packed files merely wait beside it:
// the engine cannot open the table, or the new log waits beside it.
bool SwapStopped(const std::string& full_name, const std::string& key, const std::string& db_key) {
  if (!engine::znIsTableMaintenanceBreaked(full_name)) return false;
  if (core::SFileExistsE(JoinPath(TechDirectory(full_name), BaseName(full_name)) + ".ZDN"))
    return true;
  engine::tTableHandle handle = nullptr;
  const int rc = engine::znTableOpen(full_name, key, db_key, handle, 1);
  if (rc == 0) engine::znTableClose(handle);
  return rc < 0;
}

// The old files that the exclusive phase's replaces delete are freed only after the phase:
// their freeing (pages, blocks and the device's discards) grows with the tables, and the
// other stations wait for the phase to end. Those the hot phase deleted (the copies' old
// files) are freed before it begins, so that the phase's syncs do not queue behind them.
class tFreeingAfterExclusive {
 public:
  tFreeingAfterExclusive() {
    platform::GetEnv().FinishDeletedCloses();
    platform::GetEnv().HoldDeletedCloses(true);
  }
  ~tFreeingAfterExclusive() { platform::GetEnv().HoldDeletedCloses(false); }
  tFreeingAfterExclusive(const tFreeingAfterExclusive&) = delete;
  tFreeingAfterExclusive& operator=(const tFreeingAfterExclusive&) = delete;
};

// Adds the time from `start` to now to `sum`, also when an exception passes.
class tTimer {
 public:
  explicit tTimer(int32_t& sum) : sum_(sum), start_(core::TimeMs()) {}
  ~tTimer() { sum_ += DayInterval(start_, core::TimeMs()); }
  tTimer(const tTimer&) = delete;
  tTimer& operator=(const tTimer&) = delete;

 private:
  int32_t& sum_;
  int32_t start_;
};

}  // namespace

tDataAge FileDataAge(std::string_view file_name) {
  tDataAge age;
  platform::FileInfo info;
  if (platform::GetEnv().GetFileInfo(core::OsFileName(file_name), &info) != 0) return age;
  age.device = info.device;
  age.inode = info.inode;
  age.size = info.size;
  age.modified_nanos = info.modified_nanos;
  return age;
}

int32_t DayInterval(int32_t start, int32_t end) {
  int32_t d = end - start;
  if (d < 0) d += 86400000;
  return d;
}

std::string HoursText(int32_t millis) {
  const int32_t s = millis / 1000;
  return core::Format("%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
}

tZnDBPacker::tZnDBPacker(dblayer::tASubd* database, std::string_view temp_directory,
                         bool move_in_hot_phase, tPackProgress progress, core::tStream* protocol,
                         bool ask_before_exclusive)
    : protocol_(protocol),
      database_(database),
      temp_directory_(temp_directory),
      move_in_hot_phase_(move_in_hot_phase),
      progress_(std::move(progress)),
      ask_before_exclusive_(ask_before_exclusive) {
  const dblayer::TSchemaDef* s = database_->Schema();
  // The protocol and the messages name the file as it lies on the disk, which the user knows,
  // not the upper-case name the description gives.
  description_file_ =
      OnDiskName(JoinPath(s->GetDataBasePath(), std::string(s->GetDataBaseName()) + ".ZST"));
  work_directory_ = JoinPath(temp_directory_, kWorkFolder);
}

tZnDBPacker::~tZnDBPacker() {
  ReleaseMarker();
  ReleaseGuards();
  ReleaseDescription();
  ReleasePackerLock(lock_);
}

// A line reaches the file at once; the device gets the lines when the run stops for the
// exclusive phase and when it ends, not a sync per line.
void tZnDBPacker::Line(std::string_view text) {
  if (protocol_ == nullptr) return;
  std::string line(text);
  line += "\r\n";
  protocol_->Seek(protocol_->GetSize());
  protocol_->Write(line.data(), static_cast<uint16_t>(line.size()));
}

void tZnDBPacker::SyncProtocol() {
  if (protocol_ != nullptr) protocol_->Flush();
}

void tZnDBPacker::TimedLine(std::string_view label, int32_t millis) {
  Line(Padded(label) + HoursText(millis));
}

void tZnDBPacker::Report(const std::string& text, long double ratio) {
  // A cancel taken in an engine wait whose failure the step let pass ends the run here.
  if (wait_stop_) std::rethrow_exception(wait_stop_);
  if (progress_) progress_(text, ratio);
}

bool tZnDBPacker::PollWait(void* self) {
  auto* packer = static_cast<tZnDBPacker*>(self);
  if (!packer->wait_stop_) {
    try {
      if (packer->wait_poll_) packer->wait_poll_(packer->engine_wait_text_);
    } catch (...) {
      packer->wait_stop_ = std::current_exception();
    }
  }
  return packer->wait_stop_ != nullptr;
}

bool tZnDBPacker::Polled(const std::function<bool()>& work) {
  engine::tRetryWaitPollScope poll({&tZnDBPacker::PollWait, this});
  bool result = false;
  try {
    result = work();
  } catch (...) {
    // The engine's failure after a stopped wait is the stop's consequence, not its news.
    if (wait_stop_) std::rethrow_exception(std::exchange(wait_stop_, nullptr));
    throw;
  }
  if (wait_stop_) std::rethrow_exception(std::exchange(wait_stop_, nullptr));
  return result;
}

namespace {

// The run whose exclusive start is under way; the engine's progress event carries no owner.
tZnDBPacker* g_waiting_packer = nullptr;

void ShowEngineWait(core::tEventCall& call) {
  if (g_waiting_packer != nullptr)
    g_waiting_packer->hnd_EngineWait(call);
  else
    core::PassEvent(call);
}

}  // namespace

void tZnDBPacker::hnd_EngineWait(core::tEventCall& call) {
  auto* e = static_cast<dblayer::tEvent_ZnInstallProgress*>(call.Data);
  // What the start does now: its notice to the others, then its wait for them.
  if (e->Flag == 0 && !e->Text.empty()) engine_wait_text_ = e->Text;
  if (e->Flag == 0 && e->Progress == -1 && !e->Text.empty()) {
    try {
      Report(e->Text, progress_base_);
    } catch (const core::EUserInterrupt&) {
      // Stopped from the run's window: the engine's wait ends as on its own stop key.
      e->Flag = 1;
      call.Handled = true;
      return;
    }
    // Shown, and its stop key is the window's: the status line keeps one text, and no key
    // meant for the window is taken here.
    e->Flag = 0;
    call.Handled = true;
    return;
  }
  core::PassEvent(call);
}

void tZnDBPacker::HoldDescription() {
  held_ = core::SFileOpen(description_file_, core::kOpenReadWriteExclusive);
  if (held_ == core::kInvalidHandle)
    core::LogPrintLn(core::Format("Не удалось удержать файл %s", description_file_.c_str()));
}

void tZnDBPacker::GuardTable(const std::string& name, const std::string& full_name) {
  const dblayer::TSchemaDef* schema = database_->Schema();
  dblayer::TSubSchema* table = schema->FindSubSchemaAddr(name);
  engine::tTableHandle handle = nullptr;
  CheckDataBaseError(engine::znTableOpen(full_name, table->GetSubSchCryptoKey(),
                                         std::string(schema->GetDBCryptoKey()), handle, 1),
                     full_name);
  guards_.push_back(handle);
}

void tZnDBPacker::ReleaseGuards() noexcept {
  for (engine::tTableHandle& h : guards_) engine::znTableClose(h);
  guards_.clear();
}

void tZnDBPacker::ReleaseDescription() noexcept {
  if (held_ != core::kInvalidHandle) core::FileClose(held_);
  held_ = core::kInvalidHandle;
}

bool tZnDBPacker::Pack() {
  // The run resolves the same table names hundreds of times, most of them written in
  // another case than on disk: each miss would scan every parent directory again.
  platform::NameCacheScope names;
  if (protocol_ != nullptr && protocol_->GetSize() > 0) Line(std::string(78, '-'));
  const core::CivilTime now = core::Now();
  const std::string date = core::Format("Дата %02d/%02d/%04d.", now.day, now.month, now.year);
  std::string centred((78 - date.size()) / 2, ' ');
  centred += date;
  centred.append(78 - centred.size(), ' ');
  Line(centred);
  Line("\r\nУпаковка БД " + description_file_);
  // A run refused before it touches anything still says so in the protocol, and why.
  auto refuse = [this](const std::string& reason) {
    Line("Упаковка не завершена!");
    Line(reason);
    SyncProtocol();
    core::Raise(core::EError(reason));
  };
  const std::string refusal =
      TempDirRefusal(temp_directory_, description_file_, database_->Schema());
  if (!refusal.empty()) refuse(refusal);
  lock_ = TakePackerLock(description_file_);
  if (lock_ == core::kInvalidHandle)
    refuse(core::Format("БД %s уже упаковывается другой программой.", description_file_.c_str()));
  bool completed = false;
  // `failure`: what ended the run, told after the line (a stop is told by the driver).
  auto clean_up = [&](const std::exception* failure) noexcept {
    try {
      if (!completed) {
        Line("Упаковка не завершена!");
        if (failure != nullptr && core::RemovableException(*failure) &&
            dynamic_cast<const core::EUserInterrupt*>(failure) == nullptr)
          for (const std::string& line : MessageLines(*failure)) Line(line);
      }
      SyncProtocol();
    } catch (...) {
    }
    ReleaseGuards();
    moved_flushes_.clear();
    DeleteAllPlaced();
    bin_packs_.clear();
    temp_database_.reset();
    if (marker_ != core::kInvalidHandle) {
      RemoveMarkedFolder(work_directory_, marker_);
      marker_ = core::kInvalidHandle;
    }
    core::RemoveDirTree(work_directory_);
    ReleasePackerLock(lock_);
  };
  // The run's work folder is read by this run alone: its copies and their packs need not
  // reach the device, and what is kept of them is flushed where it moves beside the tables.
  const engine::tUnflushedFolderScope work(work_directory_);
  try {
    bool merge = false;
    // Up to the exclusive phase a wait for a table another program holds can be cancelled.
    const bool proceeded = Polled([&] {
      MendLeftMaintenance();
      TimedLine("  Время начала упаковки:", core::TimeMs());
      return ProceedingDB(merge);
    });
    if (proceeded) {
      TimedLine("  Время, затраченное на копирование БД:", copy_time_);
      TimedLine("  Время, затраченное на упаковку временной БД:", pack_time_);
      TimedLine("  Время, затраченное на перенос временной БД на том с основной БД:",
                transfer_time_);
      database_->CloseUnusedHandlers();
      progress_base_ = 0.75L;
      bool merged = true;
      if (merge) {
        SyncProtocol();
        if (ask_before_exclusive_ &&
            core::MessageBox("Для продолжения работы необходимо монопольное открытие БД.\r"
                             "Работа остальных пользователей будет прекращена.\rПродолжить?",
                             0x0C00) != 10)
          core::Raise(core::EUserInterrupt());
        // The exclusive start needs the description file free of every handle, ours too;
        // the engine's restart ends the guards' opens.
        ReleaseGuards();
        ReleasePackerLock(lock_);
        bool interrupted = false;
        // Up to the shared start again, on every way out.
        const tFreeingAfterExclusive freeing;
        try {
          {
            // While the exclusive start waits for the others, the window says so instead
            // of naming the last table.
            struct WaitShown {
              explicit WaitShown(tZnDBPacker* packer) {
                g_waiting_packer = packer;
                core::InstallAppEventHandler(dblayer::kEvZnInstallProgress,
                                             core::Proc2EventHandler(&ShowEngineWait));
              }
              ~WaitShown() {
                core::RemoveAppEventHandler(dblayer::kEvZnInstallProgress,
                                            core::Proc2EventHandler(&ShowEngineWait));
                g_waiting_packer->engine_wait_text_.clear();
                g_waiting_packer = nullptr;
              }
            } shown(this);
            // The engine's own retries of the start are cancelled from the window as well.
            Polled([&] {
              locZnInstall(description_file_, 0);
              return true;
            });
          }
          exclusive_ = true;
          HoldDescription();
          const int32_t start = core::TimeMs();
          merged = AddNewChanges(interrupted);
          if (merged && !interrupted) {
            TimedLine("  Время, затраченное на добавление новых изменений БД:",
                      DayInterval(start, core::TimeMs()));
            progress_base_ = 1;
            Report("", 1);
          }
        } catch (...) {
          ReleaseDescription();
          try {
            locZnInstall(description_file_, 1);
          } catch (...) {
          }
          exclusive_ = false;
          throw;
        }
        ReleaseDescription();
        locZnInstall(description_file_, 1);
        exclusive_ = false;
        lock_ = TakePackerLock(description_file_);
        if (interrupted) core::Raise(core::EUserInterrupt());
      }
      if (merged) {
        TimedLine("  Время окончания упаковки:", core::TimeMs());
        Line("Работа завершена");
        completed = true;
      }
    }
  } catch (const std::exception& e) {
    clean_up(&e);
    throw;
  } catch (...) {
    clean_up(nullptr);
    throw;
  }
  clean_up(nullptr);
  return completed;
}

void tZnDBPacker::CopySchema() {
  // A work folder the run cannot make or write in (a temporary directory the user may not
  // write, say) ends the run saying so, in its box and in the protocol.
  auto fail = [](const std::string& text) { core::Raise(core::EError(text)); };
  if (core::PathExists(work_directory_)) {
    if (!core::ClearPath(work_directory_))
      fail(core::Format("Не удалось очистить каталог %s", work_directory_.c_str()));
  } else if (!core::SCreateDir(work_directory_)) {
    fail(core::Format("Не удалось создать каталог %s", work_directory_.c_str()));
  }
  if (!MarkWorkDirectory())
    fail(core::Format("Не удалось создать файл %s", JoinPath(work_directory_, kWorkMarker).c_str()));
  const dblayer::TSchemaDef* s = database_->Schema();
  // The copy feeds this run only: it need not reach the device.
  platform::Env& env = platform::GetEnv();
  const std::string copy =
      JoinPath(work_directory_, std::string(s->GetDataBaseName()) + ".ZST");
  std::string text;
  if (platform::ReadWholeFile(env, core::OsFileName(description_file_), &text) != 0 ||
      platform::WriteWholeFile(env, core::OsFileName(copy), text) != 0)
    fail(core::Format("Не удалось скопировать файл %s в %s.", description_file_.c_str(), copy.c_str()));
}

bool tZnDBPacker::MarkWorkDirectory() {
  ReleaseMarker();
  marker_ = core::SFileOpen(JoinPath(work_directory_, kWorkMarker), core::kOpenCreateShared);
  if (marker_ == core::kInvalidHandle) return false;
  if (core::FileLock(marker_, 0, 1) != 0) {
    ReleaseMarker();
    return false;
  }
  return true;
}

void tZnDBPacker::ReleaseMarker() noexcept {
  if (marker_ == core::kInvalidHandle) return;
  core::FileUnLock(marker_, 0, 1);
  core::FileClose(marker_);
  marker_ = core::kInvalidHandle;
}

void tZnDBPacker::MendLeftMaintenance() {
  // Runs under the packer lock: no other run of this database has files waiting, so whatever
  // waits in "$TECHTAB" was left by a run that was killed.
  const dblayer::TSchemaDef* schema = database_->Schema();
  const std::string db_key(schema->GetDBCryptoKey());
  for (int i = 0; i < schema->GetSubSchemasNumber(); ++i) {
    dblayer::TSubSchema* table = schema->FindSubSchemaIndex(i);
    if (table == nullptr || (table->GetSubSchemaKind() != 0 && table->GetSubSchemaKind() != 4))
      continue;
    const std::string name(table->GetSubSchemaName());
    const std::string full = dblayer::SubSchFullName(*table);
    const std::string key = table->GetSubSchCryptoKey();
    database_->SubSchemaClose(name);
    if (NeedPackZBD(database_, name) && MendBrokenExchange(*table))
      Line(core::Format("Таблица %s восстановлена после прерванного обслуживания.", name.c_str()));
    if (SwapStopped(full, key, db_key)) {
      CheckDataBaseError(engine::znRepairBreakedMaintenance(full, 1), full);
      Line(core::Format("Таблица %s восстановлена после прерванного обслуживания.", name.c_str()));
    }
    engine::tTableHandle handle = nullptr;
    const bool opens = engine::znTableOpen(full, key, db_key, handle, 1) == 0;
    const std::vector<std::string> left = TechFiles(full);
    // The shared open keeps another station's pack in place, which needs the table alone and
    // keeps its own copy there, away while the leftovers go; a table in use so is left.
    if (!opens) continue;
    try {
      for (const std::string& file : left) DeleteIfThere(file);
    } catch (...) {
      engine::znTableClose(handle);
      throw;
    }
    engine::znTableClose(handle);
    // Only an empty folder goes; a run killed once its last table's swap had moved every file
    // leaves it so.
    platform::GetEnv().RemoveDirectory(core::OsFileName(TechDirectory(full)));
    if (left.empty()) continue;
    Line(core::Format("Таблица %s: удалены файлы прерванной упаковки.", name.c_str()));
  }
}

bool ClearLeftWorkDirectory(std::string_view temp_directory) {
  std::vector<platform::DirEntry> entries;
  if (platform::GetEnv().ListDirectory(core::OsFileName(temp_directory), &entries) != 0)
    return true;
  bool own = false;
  for (const platform::DirEntry& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    if (e.name != kWorkFolder) return false;
    own = true;
  }
  if (!own) return true;
  const std::string folder = JoinPath(temp_directory, kWorkFolder);
  core::FileHandle marker =
      core::SFileOpen(JoinPath(folder, kWorkMarker), core::kOpenReadWriteShareAll);
  if (marker == core::kInvalidHandle) return false;
  // The byte taken proves that its run is gone.
  if (core::FileLock(marker, 0, 1) != 0) {
    core::FileClose(marker);
    return false;
  }
  RemoveMarkedFolder(folder, marker);
  return DirIsEmpty(temp_directory);
}

std::string tZnDBPacker::TempTableDirectory(const dblayer::TSubSchema& table) const {
  const std::string sub(table.GetSubSchemaPath());
  return sub.empty() ? work_directory_ : JoinPath(work_directory_, sub);
}

tPackTableItem* tZnDBPacker::FindItem(std::string_view name) {
  for (tPackTableItem& item : tables_)
    if (core::SameText(item.name, name)) return &item;
  return nullptr;
}

bool tZnDBPacker::ProceedingDB(bool& tables_to_merge) {
  tables_to_merge = false;
  CopySchema();
  try {
    temp_database_ = dblayer::SchemaDefRead(
        JoinPath(work_directory_, std::string(database_->Schema()->GetDataBaseName()) + ".ZST"));
  } catch (const std::exception&) {
    return false;
  }
  const dblayer::TSchemaDef* schema = database_->Schema();
  const int n = schema->GetSubSchemasNumber();
  // The names are taken first: a binary table's pack adds its new table to the description.
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    dblayer::TSubSchema* t = schema->FindSubSchemaIndex(i);
    names.push_back(t != nullptr ? std::string(t->GetSubSchemaName()) : std::string());
  }
  // Every table's three steps share the first three quarters, whatever the count.
  const long double d = n > 0 ? n : 1;
  for (int i = 0; i < n; ++i) {
    const std::string name_copy = names[static_cast<size_t>(i)];
    try {
      if (!ProceedingTable(name_copy, i, d)) return false;
    } catch (const std::exception& e) {
      // A stop (the user's, the program's end, a cancelled wait) ends the run; any other
      // failure is this table's alone: it stays as it was and the next one is packed.
      if (wait_stop_ || !core::RemovableException(e) ||
          dynamic_cast<const core::EUserInterrupt*>(&e) != nullptr)
        throw;
      AbandonTable(name_copy, e);
    }
  }
  FinishMovedFlushes();
  tables_to_merge = !tables_.empty();
  return true;
}

void tZnDBPacker::AbandonTable(const std::string& name, const std::exception& e) {
  core::LogShownError(e, nullptr);
  Line(core::Format("Таблица %s не упакована:", name.c_str()));
  for (const std::string& line : MessageLines(e)) Line(line);
  not_packed_.push_back(name);
  if (tPackTableItem* item = FindItem(name)) tables_.erase(tables_.begin() + (item - tables_.data()));
  database_->SubSchemaClose(name);
  const bool placed = placed_.count(name) != 0;
  try {
    DeletePlaced(name);
    // Its copy goes at once: the room it took in the work folder is the next tables'.
    if (const dblayer::TSubSchema* table = database_->Schema()->FindSubSchemaAddr(name))
      for (const std::string& file : TableFilesIn(TempTableDirectory(*table), name)) DeleteIfThere(file);
  } catch (const std::exception& cleanup) {
    if (!core::RemovableException(cleanup)) throw;
    // What is left goes with the run's folder, or with the next run's mend of "$TECHTAB".
    core::LogShownError(cleanup, nullptr);
    if (placed) placed_.insert(name);
  }
}

bool tZnDBPacker::ProceedingTable(const std::string& name_copy, int i, long double d) {
  const dblayer::TSchemaDef* schema = database_->Schema();
  {
    tTimer copy_timer(copy_time_);
    database_->CloseUnusedHandlers();
    dblayer::TSubSchema* table = schema->FindSubSchemaAddr(name_copy);
    if (table == nullptr) return false;
    const uint8_t kind = table->GetSubSchemaKind();
    if (kind != 0 && kind != 4) return true;
    const std::string name(table->GetSubSchemaName());
    const std::string key = table->GetSubSchCryptoKey();
    const std::string db_key(schema->GetDBCryptoKey());
    const long double ratio = progress_base_ + 3.0L * i / d / 4;
    Report("Обработка таблицы (" + name + ")", ratio);
    const std::string target = TempTableDirectory(*table);
    // A folder that cannot be made is this table's failure, named in the protocol.
    if (!core::SCreateDir(target))
      core::Raise(core::EError(core::Format("Не удалось создать каталог %s", target.c_str())));
    database_->SubSchemaClose(name);
    const std::string full = dblayer::SubSchFullName(*table);
    if (GetLogSize(full, db_key, key, tLogSizeUnit::kRecords) == 0) return true;
    tPackTableItem item;
    item.data_age = FileDataAge(full + ".ZDT");
    item.binary = NeedPackZBD(database_, name) ? 1 : 0;
    item.name = name;
    tables_.push_back(item);
    Report("Копирование таблицы во временную БД (" + name + ")", ratio);
    database_->SubSchemaClose(name);
    // A binary table is copied by its conversion in the pack step. The copy is the run's own:
    // after a power cut nothing reads it, and the packed files taken from it are flushed
    // where they are moved; its files the pack replaces mostly never reach the disk.
    if (item.binary == 0)
      CheckDataBaseError(engine::znTableCopy(JoinPath(target, name), full, key, 1,
                                             engine::tCopyFlush::kWorkCopy),
                         full);
    database_->SubSchemaClose(name);
  }
  Report("Упаковка таблицы временной БД (" + name_copy + ")",
         progress_base_ + (3.0L * i + 1) / d / 4);
  bool packed;
  {
    tTimer pack_timer(pack_time_);
    packed = PackTempDB(name_copy);
  }
  if (!packed) return false;
  if (FindItem(name_copy) == nullptr) return true;
  Report("Копирование таблицы из временной БД на том с основной БД (" + name_copy + ")",
         progress_base_ + (3.0L * i + 2) / d / 4);
  return !move_in_hot_phase_ || CopyTempDBToMainDB(name_copy);
}

bool tZnDBPacker::PackTempDB(const std::string& name) {
  struct CloseAfter {
    dblayer::tASubd* db;
    ~CloseAfter() { db->CloseUnusedHandlers(); }
  } close_after{database_};
  tPackTableItem* item = FindItem(name);
  if (item == nullptr) return false;
  const dblayer::TSchemaDef* schema = database_->Schema();
  dblayer::TSubSchema* table = schema->FindSubSchemaAddr(name);
  if (table == nullptr) return false;
  if (item->binary != 0) {
    try {
      // Descriptions take no absolute table directories: the new table is made beside the live one.
      bin_packs_[name] = PackZBD(database_, name, table->GetSubSchemaPath(), TempTableDirectory(*table), protocol_);
    } catch (const EBinPackAbandoned& e) {
      // The live table stays as it was; the other tables are packed.
      Line(e.what());
      not_packed_.push_back(name);
      bin_packs_.erase(name);
      tables_.erase(tables_.begin() + (item - tables_.data()));
    }
    return true;
  }
  const std::string copy = JoinPath(TempTableDirectory(*table), name);
  const int rc = engine::znUpdateTable(copy, table->GetSubSchCryptoKey(),
                                       std::string(schema->GetDBCryptoKey()), 96);
  CheckDataBaseError(rc < 0 ? rc : 0, copy);
  return true;
}

bool tZnDBPacker::CopyTempDBToMainDB(const std::string& name) {
  tTimer transfer_timer(transfer_time_);
  if (FindItem(name) == nullptr) return false;
  dblayer::TSubSchema* table = database_->Schema()->FindSubSchemaAddr(name);
  if (table == nullptr) return false;
  if (auto info = bin_packs_.find(name); info != bin_packs_.end()) {
    info->second->CopyTempTab();
    return true;
  }
  const std::string full = dblayer::SubSchFullName(*table);
  const std::string tech = TechDirectory(full);
  // A database folder the run may not write in: this table's failure, named in the protocol.
  if (!core::SCreateDir(tech))
    core::Raise(core::EError(core::Format("Не удалось создать каталог %s", tech.c_str())));
  const std::string destination = JoinPath(tech, BaseName(full));
  const std::string source = JoinPath(TempTableDirectory(*table), name);
  // In the exclusive phase nobody else works with the table.
  if (move_in_hot_phase_) GuardTable(name, full);
  placed_.insert(name);
  // Whole files under names nobody else uses first, then the real names, the data file last.
  std::vector<std::pair<std::string, std::string>> moves;
  for (const char* ext : kTableExtensions)
    moves.emplace_back(source + ext, destination + ext + kPlacingSuffix);
  std::vector<std::pair<std::string, std::string>> renamed = ForceRenameAllUnsyncedE(moves);
  for (const char* ext : kTableExtensions)
    core::RenameFileE(destination + ext + kPlacingSuffix, destination + ext);
  for (auto& move : renamed) move.second.resize(move.second.size() - std::strlen(kPlacingSuffix));
  // The number table is read by the replace alone and spent at its commit: after a power cut
  // nothing reads it (the table is whole, or repaired from the other files).
  const std::string numbers = destination + ".ZNN";
  std::erase_if(renamed, [&](const auto& move) { return move.second == numbers; });
  // Nothing relies on the files on the device before the exclusive phase: in the hot phase
  // their flush goes on while the next tables are copied and packed.
  auto flush = std::make_unique<tMovedFilesFlush>(std::move(renamed));
  if (move_in_hot_phase_)
    moved_flushes_.push_back(std::move(flush));
  else
    flush->Finish();
  return true;
}

void tZnDBPacker::FinishMovedFlushes() {
  tTimer transfer_timer(transfer_time_);
  // Each is waited for even when one before failed; the first failure is raised.
  std::vector<std::unique_ptr<tMovedFilesFlush>> flushes = std::move(moved_flushes_);
  moved_flushes_.clear();
  for (auto& f : flushes) f->Finish();
}

void tZnDBPacker::DeletePlaced(const std::string& name) {
  placed_.erase(name);
  bin_packs_.erase(name);
  dblayer::TSubSchema* table = database_->Schema()->FindSubSchemaAddr(name);
  if (table == nullptr) return;
  const std::string full = dblayer::SubSchFullName(*table);
  const std::string tech = TechDirectory(full);
  const std::string destination = JoinPath(tech, BaseName(full));
  // A replace that failed past its commit left the packed files as the table's only data:
  // they are put in place, never dropped.
  if (SwapStopped(full, table->GetSubSchCryptoKey(), std::string(database_->Schema()->GetDBCryptoKey())))
    CheckDataBaseError(engine::znRepairBreakedMaintenance(full, 1), full);
  for (const char* ext : kTableExtensions) {
    DeleteIfThere(destination + ext + kPlacingSuffix);
    DeleteIfThere(destination + ext);
  }
  // Only an empty folder goes; other tables' files keep it.
  platform::GetEnv().RemoveDirectory(core::OsFileName(tech));
}

void tZnDBPacker::DeleteAllPlaced() noexcept {
  while (!placed_.empty()) {
    const std::string name = *placed_.begin();
    try {
      DeletePlaced(name);
    } catch (...) {
      placed_.erase(name);
    }
  }
}

bool tZnDBPacker::AddNewChanges(bool& interrupted) {
  database_->CloseUnusedHandlers();
  const dblayer::TSchemaDef* schema = database_->Schema();
  const int count = static_cast<int>(tables_.size());
  for (int k = 0; k < count; ++k) {
    const tPackTableItem item = tables_[k];
    if (!interrupted) {
      try {
        Report("Добавление новых изменений", progress_base_ + static_cast<long double>(k) / count / 4);
      } catch (const core::EUserInterrupt&) {
        // No cancel halfway through a merge: the tables not merged yet stay as they are.
        interrupted = true;
      }
    }
    if (interrupted) {
      DeletePlaced(item.name);
      continue;
    }
    dblayer::TSubSchema* table = schema->FindSubSchemaAddr(item.name);
    if (table == nullptr) continue;
    // Its own line says why; the error raised with it adds nothing.
    bool changed_meanwhile = false;
    try {
      // A move that raises (a rename or copy that failed) is this table's failure alone.
      if (!move_in_hot_phase_ && !CopyTempDBToMainDB(item.name)) return false;
      const std::string full = dblayer::SubSchFullName(*table);
      if (item.data_age == FileDataAge(full + ".ZDT")) {
        if (auto info = bin_packs_.find(item.name); info != bin_packs_.end()) {
          CopyNewDiff(*info->second);
          bin_packs_.erase(info);
        } else {
          MoveLog(*table);
        }
      } else {
        const std::string text =
            core::Format("Таблица %s возможно была упакована.", item.name.c_str());
        Line(text);
        changed_meanwhile = true;
        core::Raise(core::EError(text));
      }
    } catch (const std::exception& e) {
      if (!core::RemovableException(e)) throw;
      if (!changed_meanwhile) core::LogShownError(e, nullptr);
      try {
        StandardPack(*table, item.name, changed_meanwhile ? nullptr : &e);
      } catch (const std::exception& again) {
        // The pack in place failed as well, and left the table as it was: the table is not
        // packed, and the others are merged all the same.
        if (!core::RemovableException(again) ||
            dynamic_cast<const core::EUserInterrupt*>(&again) != nullptr)
          throw;
        core::LogShownError(again, nullptr);
        Line(core::Format("Таблица %s не упакована:", item.name.c_str()));
        for (const std::string& line : MessageLines(again)) Line(line);
        not_packed_.push_back(item.name);
      }
    }
  }
  database_->CloseUnusedHandlers();
  return true;
}

void tZnDBPacker::MoveLog(dblayer::TSubSchema& table) {
  const std::string name(table.GetSubSchemaName());
  database_->SubSchemaClose(name);
  const std::string full = dblayer::SubSchFullName(table);
  const std::string key = table.GetSubSchCryptoKey();
  const std::string db_key(database_->Schema()->GetDBCryptoKey());
  const int rc = engine::znTableReplace(full.c_str(), key.c_str(), db_key.c_str());
  if (rc == 0) placed_.erase(name);
  CheckDataBaseError(rc, full);
}

void tZnDBPacker::StandardPack(dblayer::TSubSchema& table, const std::string& name,
                               const std::exception* failure) {
  Line(core::Format("Таблица %s упаковывается стандартным алгоритмом.", name.c_str()));
  if (failure != nullptr)
    for (const std::string& line : MessageLines(*failure)) Line(line);
  if (auto info = bin_packs_.find(name); info != bin_packs_.end()) info->second->RestoreLive();
  const bool binary = bin_packs_.count(name) != 0;
  DeletePlaced(name);
  database_->SubSchemaClose(name);
  if (binary) {
    dblayer::UpdateTableEx(true, table, 1);
    database_->SubSchemaClose(name);
    return;
  }
  const std::string full = dblayer::SubSchFullName(table);
  const int rc = engine::znUpdateTable(full, table.GetSubSchCryptoKey(),
                                       std::string(database_->Schema()->GetDBCryptoKey()),
                                       engine::kPackSpaceCheck);
  CheckDataBaseError(rc < 0 ? rc : 0, full);
}

}  // namespace packer
