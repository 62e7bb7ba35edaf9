/*
 * Keeps the one database the packer has open and does the file work around packing it: estimating
 * disk space, vetting the temporary directory, moving files, locking and loading records from a
 * stream. The open database is the shared state: the space estimate and the directory check take
 * table names and subfolders from its schema when there is one, and the stream load writes into
 * it. Names go through OsFileName on the way to the platform layer and through SystemFileName on
 * the way back. Moves have two stages: files are renamed first, then the renamed ones are opened
 * and flushed together, and Finish raises if the flush failed.
 */
#include "packer/pack_utils.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/files.h"
#include "core/format.h"
#include "core/named_events.h"
#include "core/system_hooks.h"
#include "dblayer/db_errors.h"
#include "dblayer/db_services.h"
#include "dblayer/batch_ops.h"
#include "dblayer/bound_record.h"
#include "dblayer/engine_start.h"
#include "core/owned.h"
#include "dblayer/table_files.h"
#include "engine/engine.h"
#include "platform/env.h"
#include "platform/mounts.h"

namespace packer {
namespace {

// Owned here: CloseCurrentDataBase disposes of it, so a pointer handed out by the functions below
// is dead after the next close or switch.
dblayer::tASubd* g_current = nullptr;

// The packing program runs the engine without transaction mode.
void hnd_SetNoTransactMode(core::tEventCall& call) {
  // The cast is unchecked, so this handler may be installed for kEvConfigureZnInit alone.
  static_cast<dblayer::tEvent_ConfigureZnInit*>(call.Data)->Init.mode = 0;
}

using core::RaiseLogged;

// A name that cannot be resolved comes back as it was given, so callers get no error and go on
// with the unresolved name.
std::string FullName(std::string_view name) {
  std::string full;
  if (platform::GetEnv().FullPath(core::OsFileName(name), &full) != 0) return std::string(name);
  return core::SystemFileName(full);
}

// Either kind of slash ends the directory: "/db/base.ZST" gives "/db". A name without a slash
// gives an empty string.
std::string DirectoryPart(std::string_view name) {
  const size_t at = name.find_last_of("/\\");
  return at == std::string_view::npos ? std::string() : std::string(name.substr(0, at));
}

// Stops at one character, so that the root "/" survives; Within and TempDirRefusal compare against
// it in that form.
std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// Whether `inner` is `outer` or lies inside it.
bool Within(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  // The character after the common part must be a slash, or "/data/base2" would pass as lying
  // inside "/data/base". The root needs its own case because it already ends in the slash. The
  // size test comes first and keeps the index in range.
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         (outer == "/" || inner[outer.size()] == '/');
}

// Without a schema there is nothing to check against, so any file counts as the database's.
// Otherwise the name without its extension must be a table of the schema.
bool IsDBFile(const dblayer::TSchemaDef* schema, std::string_view file_name) {
  if (schema == nullptr) return true;
  const size_t dot = file_name.find_last_of('.');
  return schema->FindSubSchemaAddr(file_name.substr(0, dot)) != nullptr;
}

// Goes by the first letter of the extension alone: "ORDERS.ZDN" passes, "NOTES.TXT" does not, and
// neither does a name that ends in its dot.
bool IsTableFile(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  return dot != std::string_view::npos && dot + 1 < name.size() &&
         (name[dot + 1] == 'z' || name[dot + 1] == 'Z');
}

// Adds a directory's table files to the total and keeps the largest table's sum.
void MeasureDirectory(const std::string& directory, const dblayer::TSchemaDef* schema,
                      int64_t& total, int64_t& largest) {
  std::vector<platform::DirEntry> entries;
  // A directory that cannot be listed adds nothing and raises nothing.
  if (platform::GetEnv().ListDirectory(core::OsFileName(directory), &entries) != 0) return;
  // Summed in kilobytes and turned into megabytes once at the end: three files of 700 KB give 2100
  // / 1024 = 2 MB, while dividing each one first would give 0.
  int64_t sum_kb = 0;
  // Starts below zero so that a file of 0 KB can still be chosen; a value still negative after the
  // loop means that no table file was found.
  int64_t biggest_kb = -1;
  std::string biggest;
  for (const platform::DirEntry& e : entries) {
    const std::string name = core::SystemFileName(e.name);
    if (e.info.directory || e.info.symlink || !IsTableFile(name) || !IsDBFile(schema, name))
      continue;
    const int64_t kb = e.info.size / 1024;
    sum_kb += kb;
    if (kb > biggest_kb) {
      biggest_kb = kb;
      biggest = name.substr(0, name.find_last_of('.'));
    }
  }
  total += sum_kb / 1024;
  if (biggest_kb < 0) return;
  // A table is spread over files that share a base name. The first pass picked the table by its
  // largest single file; this one adds up all files of that name, so 900 KB and 300 KB make 1200
  // KB, or 1 MB.
  int64_t table_kb = 0;
  for (const platform::DirEntry& e : entries) {
    const std::string name = core::SystemFileName(e.name);
    if (e.info.directory || e.info.symlink || !IsTableFile(name)) continue;
    if (core::SameText(name.substr(0, name.find_last_of('.')), biggest)) table_kb += e.info.size / 1024;
  }
  // The caller passes the same variables for each directory: the total accumulates over them,
  // while this keeps the maximum.
  largest = std::max(largest, table_kb / 1024);
}

}  // namespace

// Callers compare the device number to see whether two paths share a disk; the shown text is for
// messages. It is the mount point when one is found for the device, otherwise the path itself.
// False means that the path could not be examined.
bool DriveOf(const std::string& path, uint64_t& device, std::string& shown) {
  platform::FileInfo info;
  if (platform::GetEnv().GetFileInfo(core::OsFileName(path), &info) != 0) return false;
  device = info.device;
  shown = path;
  std::vector<platform::MountEntry> mounts;
  if (platform::GetEnv().ListMounts(&mounts) == 0)
    for (const platform::MountEntry& m : mounts)
      if (m.device == device) {
        shown = core::SystemFileName(m.point);
        break;
      }
  return true;
}

// Rounds down, and gives 0 when the space cannot be read, which CheckFreeSpace then takes for a
// full disk.
int64_t FreeMegabytes(const std::string& path) {
  platform::DiskSpace space;
  if (platform::GetEnv().GetDiskSpace(core::OsFileName(path), &space) != 0) return 0;
  return static_cast<int64_t>(space.free_bytes / 1048576);
}

// An empty directory adds no slash, so the name stays relative instead of moving to the root.
std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string r(directory);
  if (!r.empty() && r.back() != '/') r += '/';
  r += name;
  return r;
}

void locZnInstall(std::string_view description_file, uint8_t mode) {
  // One handler value serves both installing and removing, so that the removal finds what was
  // installed.
  const core::tEventHandler handler = core::Proc2EventHandler(hnd_SetNoTransactMode);
  if (mode != 1) {
    dblayer::znInstallEx(description_file, 0, 0);
    return;
  }
  core::InstallAppEventHandler(dblayer::kEvConfigureZnInit, handler);
  try {
    dblayer::znInstallEx(description_file, 1, 0);
  } catch (...) {
    // The handler must come off on the failure path too, or a later engine start would also get
    // its mode set to 0.
    core::RemoveAppEventHandler(dblayer::kEvConfigureZnInit, handler);
    throw;
  }
  core::RemoveAppEventHandler(dblayer::kEvConfigureZnInit, handler);
}

dblayer::tASubd* CurrentDataBase() {
  return g_current;
}

void CloseCurrentDataBase() {
  dblayer::tASubd* db = g_current;
  // Cleared before the disposal, so that code running during it finds no current database rather
  // than one half destroyed.
  g_current = nullptr;
  if (db != nullptr) core::DisposeObject(db);
}

// Unlike OpenAndInstallBD, this neither installs the engine nor raises on a null result; the
// caller has to check it. The old database is closed even when the same one is asked for again.
dblayer::tASubd* OpenCurrentDataBase(std::string_view description_file) {
  CloseCurrentDataBase();
  g_current = dblayer::DataBaseOpen(FullName(description_file), true);
  return g_current;
}

dblayer::tASubd* OpenAndInstallBD(std::string_view description_file) {
  const std::string full = FullName(description_file);
  std::string current;
  if (g_current != nullptr) {
    const dblayer::TSchemaDef* s = g_current->Schema();
    // The path of the open description is rebuilt from its schema and kept as a copy, because it
    // is still needed for the comparisons while the schema goes away with the database.
    current = FullName(JoinPath(s->GetDataBasePath(), std::string(s->GetDataBaseName()) + ".ZST"));
  }
  if (!current.empty() && core::SameText(full, current)) return g_current;
  dblayer::DBMaster()->CloseHandles();
  // The engine is installed anew only when the directory changes or nothing was open: going from
  // "/db/a.ZST" to "/db/b.ZST" just reopens, going to "/other/b.ZST" installs first. Either way
  // the old database is closed before the new one is opened.
  if (current.empty() || !core::SameText(DirectoryPart(full), DirectoryPart(current))) {
    CloseCurrentDataBase();
    locZnInstall(full, 1);
  } else {
    CloseCurrentDataBase();
  }
  g_current = dblayer::DataBaseOpen(full, true);
  if (g_current == nullptr) RaiseLogged("Ошибка открытия БД!");
  return g_current;
}

void EstimateDiskSpace(std::string_view database_directory, int64_t& total, int64_t& largest) {
  // Set before the first return, so a missing directory yields 0 and 0 rather than the caller's
  // old values.
  total = 0;
  largest = 0;
  const std::string dir(database_directory);
  if (!core::PathExists(dir)) return;
  core::SendEvent(core::GetAppEventList(), "9D5QCY5XU", nullptr);
  const dblayer::TSchemaDef* schema = g_current != nullptr ? g_current->Schema() : nullptr;
  MeasureDirectory(dir, schema, total, largest);
  if (schema != nullptr) {
    // Several tables may share a subfolder; it is measured once, or its files would be counted
    // again for each table. Tables with an empty path lie in the main directory, already measured
    // above.
    std::vector<std::string> seen;
    for (int i = 0; i < schema->GetSubSchemasNumber(); ++i) {
      const std::string sub(schema->FindSubSchemaIndex(i)->GetSubSchemaPath());
      if (sub.empty()) continue;
      bool known = false;
      for (const std::string& s : seen) known = known || core::SameText(s, sub);
      if (known) continue;
      seen.push_back(sub);
      MeasureDirectory(JoinPath(dir, sub), schema, total, largest);
    }
  }
  // Adds the working margin: 100 MB of tables ask for 121 MB in total, and a largest table of 10
  // MB asks for 23. The extra 1 keeps both needs above zero for a directory whose files round down
  // to nothing.
  total = static_cast<int64_t>(std::nearbyint(static_cast<double>(total) * 1.2)) + 1;
  largest = static_cast<int64_t>(std::nearbyint(static_cast<double>(largest) * 2.2)) + 1;
}

bool CheckFreeSpace(std::string_view description_file, std::string_view temp_directory,
                    bool move_in_hot_phase) {
  const std::string temp(temp_directory);
  // This return and the one after DriveOf give false without a message; only a lack of space is
  // reported to the user here.
  if (!core::PathExists(temp)) return false;
  const std::string db_dir = DirectoryPart(FullName(description_file));
  int64_t total = 0, largest = 0;
  EstimateDiskSpace(db_dir, total, largest);
  // The placement decides which disk carries the full set and which only the largest table. With
  // needs of 121 and 23 MB, the hot-phase move asks 121 of the database disk and 23 of the
  // temporary one; otherwise they swap.
  int64_t db_need = move_in_hot_phase ? total : largest;
  int64_t temp_need = move_in_hot_phase ? largest : total;
  uint64_t db_dev = 0, temp_dev = 0;
  std::string db_drive, temp_drive;
  if (!DriveOf(db_dir, db_dev, db_drive) || !DriveOf(temp, temp_dev, temp_drive)) return false;
  bool db_short, temp_short;
  if (db_dev == temp_dev) {
    // On one device both needs come out of the same free space, so they are added: 121 + 23 = 144
    // MB. Testing them apart would let 130 MB pass.
    db_short = temp_short = FreeMegabytes(db_dir) < db_need + temp_need;
    if (db_short) {
      core::MessageBox(core::Format("На устройстве %s недостаточно свободного пространства.",
                                    db_drive.c_str()),
                       0x0400);
      return false;
    }
    return true;
  }
  db_short = FreeMegabytes(db_dir) < db_need;
  temp_short = FreeMegabytes(temp) < temp_need;
  if (db_short && temp_short) {
    core::MessageBox(core::Format("На устройствах %s и %s недостаточно свободного пространства.",
                                  temp_drive.c_str(), db_drive.c_str()),
                     0x0400);
    return false;
  }
  if (db_short || temp_short) {
    core::MessageBox(core::Format("На устройстве %s недостаточно свободного пространства.",
                                  (db_short ? db_drive : temp_drive).c_str()),
                     0x0400);
    return false;
  }
  return true;
}

bool DirIsEmpty(std::string_view directory) {
  std::vector<platform::DirEntry> entries;
  // A directory that cannot be listed counts as empty, so true does not prove that it can be used.
  if (platform::GetEnv().ListDirectory(core::OsFileName(directory), &entries) != 0) return true;
  for (const platform::DirEntry& e : entries)
    if (e.name != "." && e.name != "..") return false;
  return true;
}

void CheckDataBaseError(int code, std::string_view name) {
  if (code == 0) return;
  // The code may come with either sign; the raising function is given the positive one.
  dblayer::RaiseZnResult(code < 0 ? -code : code, name);
}

void ForceRenameE(std::string_view source, std::string_view target) {
  ForceRenameAllE({{std::string(source), std::string(target)}});
}

void ForceRenameAllE(const std::vector<std::pair<std::string, std::string>>& moves) {
  tMovedFilesFlush(ForceRenameAllUnsyncedE(moves)).Finish();
}

std::vector<std::pair<std::string, std::string>> ForceRenameAllUnsyncedE(
    const std::vector<std::pair<std::string, std::string>>& moves) {
  // A rename moves a file of tens of megabytes without writing it again (across devices the
  // Env copies, syncs and removes it); the contents are synced as a copy's would be.
  platform::Env& env = platform::GetEnv();
  // Holds just the pairs that were renamed, which still need a flush. Missing sources and files
  // that went through the copy are left out.
  std::vector<std::pair<std::string, std::string>> renamed;
  for (const auto& [source, target] : moves) {
    // The target goes before the source is looked at, so a pair whose source is missing still
    // loses its old target.
    if (core::SFileExistsE(target)) core::DeleteFileE(target);
    if (!core::SFileExistsE(source)) continue;
    if (env.RenameFile(core::OsFileName(source), core::OsFileName(target)) == 0) {
      renamed.emplace_back(source, target);
      continue;
    }
    // Fallback for a failed rename. The source is deleted last, so a copy that raises leaves it in
    // place.
    core::CopyFileE(source, target, true);
    core::DeleteFileE(source);
  }
  return renamed;
}

namespace {

[[noreturn]] void RaiseMoveFailed(const std::pair<std::string, std::string>& move) {
  core::Raise(core::Exception(core::Format("Не удалось скопировать файл %s в %s.",
                                           move.first.c_str(), move.second.c_str())));
}

}  // namespace

tMovedFilesFlush::tMovedFilesFlush(std::vector<std::pair<std::string, std::string>> files)
    : files_(std::move(files)) {
  platform::Env& env = platform::GetEnv();
  const platform::OpenMode mode{.read = true, .share_read = true, .share_write = true};
  for (const auto& move : files_) {
    platform::FileHandle moved = platform::kInvalidHandle;
    if (env.OpenFile(core::OsFileName(move.second), mode, &moved) != 0) {
      // A constructor that throws gets no destructor call, so the handles opened so far are closed
      // by hand.
      for (platform::FileHandle h : handles_) env.CloseFile(h);
      handles_.clear();
      RaiseMoveFailed(move);
    }
    // Handles keep the order of files_, so the index of a failed flush picks the right pair in
    // Finish.
    handles_.push_back(moved);
  }
  if (!handles_.empty()) flush_ = env.StartFlushFiles(handles_.data(), handles_.size());
}

// Waits out a flush still running and closes the handles, but drops the result, since a destructor
// must not throw. A caller that needs to know of a failure calls Finish; the wait here then finds
// nothing left to do.
tMovedFilesFlush::~tMovedFilesFlush() {
  size_t failed = 0;
  Wait(&failed);
}

// Handles are closed only after the flush has ended. Both members are emptied, so a second call
// does nothing and returns 0.
uint32_t tMovedFilesFlush::Wait(size_t* failed) noexcept {
  uint32_t rc = 0;
  if (flush_) {
    rc = flush_->Wait(failed);
    flush_.reset();
  }
  for (platform::FileHandle h : handles_) platform::GetEnv().CloseFile(h);
  handles_.clear();
  return rc;
}

void tMovedFilesFlush::Finish() {
  size_t failed = 0;
  if (Wait(&failed) != 0) RaiseMoveFailed(files_[failed]);
}

int64_t GetLogSize(std::string_view full_name, std::string_view database_key,
                   std::string_view table_key, tLogSizeUnit unit) {
  const std::string name(full_name);
  // In kilobytes the size comes from the two files without opening the table. A file that is
  // missing counts as zero, and the bytes are added before dividing: 700 + 700 gives 1 KB, not 0.
  if (unit == tLogSizeUnit::kKilobytes) {
    int64_t bytes = 0;
    for (const char* ext : {".ZDN", ".ZDR"}) {
      platform::FileInfo info;
      if (platform::GetEnv().GetFileInfo(core::OsFileName(name + ext), &info) == 0)
        bytes += info.size;
    }
    return bytes / 1024;
  }
  engine::tTableHandle handle = nullptr;
  CheckDataBaseError(engine::znTableOpen(name, std::string(table_key), std::string(database_key),
                                         handle, 1),
                     name);
  engine::tTableState state;
  const int rc = engine::znTableState(handle, state);
  // Closed before the result is checked, because the check raises and would leave the table open.
  engine::znTableClose(handle);
  CheckDataBaseError(rc, name);
  // Widening the first term makes the whole sum 64-bit, so large counts do not overflow.
  return int64_t{state.added} + state.changed + state.deleted;
}

// An empty result means that the directory is accepted; otherwise it is the text for the user.
// Without a schema, only the database directory is guarded and the name lengths are not tried.
std::string TempDirRefusal(std::string_view temp_directory, std::string_view description_file,
                           const dblayer::TSchemaDef* schema) {
  const std::string temp = WithoutSlash(core::OsFileName(FullName(temp_directory)));
  const std::string refused =
      core::Format("Каталог %s не может быть временным каталогом упаковки.",
                   std::string(temp_directory).c_str());
  if (temp.empty() || temp == "/") return refused;
  const std::string home = WithoutSlash(platform::HomeDirectory());
  if (!home.empty() && temp == home) return refused;
  const std::string db_dir =
      WithoutSlash(core::OsFileName(DirectoryPart(FullName(description_file))));
  std::vector<std::string> guarded{db_dir};
  if (schema != nullptr)
    for (int i = 0; i < schema->GetSubSchemasNumber(); ++i) {
      const std::string sub(schema->FindSubSchemaIndex(i)->GetSubSchemaPath());
      if (!sub.empty()) guarded.push_back(WithoutSlash(JoinPath(db_dir, core::OsFileName(sub))));
    }
  // Tested both ways: with the database in "/srv/db", both "/srv/db/tmp" inside it and "/srv"
  // above it are refused, while "/srv/tmp" passes.
  for (const std::string& g : guarded)
    if (Within(temp, g) || Within(g, temp)) return refused;
  // A copy is packed in the work folder under the engine's names for a pack: when they are too
  // long there (and not for the table itself), every table of the run would fail.
  if (schema != nullptr) {
    const std::string work = JoinPath(WithoutSlash(FullName(temp_directory)), kPackWorkFolder);
    for (int i = 0; i < schema->GetSubSchemasNumber(); ++i) {
      const dblayer::TSubSchema* table = schema->FindSubSchemaIndex(i);
      const std::string sub(table->GetSubSchemaPath());
      // The work folder repeats the table's subfolder, so the length is tried on the path the copy
      // would have there.
      const std::string copy =
          JoinPath(sub.empty() ? work : JoinPath(work, sub), table->GetSubSchemaName());
      std::string name;
      if (engine::amTableName(copy, name, true) == -engine::kZnNameTooLong &&
          engine::amTableName(dblayer::SubSchFullName(*table), name, true) != -engine::kZnNameTooLong)
        return refused + "\rСлишком длинное имя файла.";
    }
  }
  return {};
}

// Finds the file in its directory whatever the letter case and returns the name with its last part
// spelled as on disk: "/db/orders.zdn" becomes "/db/ORDERS.ZDN" if that is the entry. The
// directory part stays as given, and so does the whole name when nothing matches.
std::string OnDiskName(std::string_view name) {
  platform::Env& env = platform::GetEnv();
  const std::string os_name = core::OsFileName(name);
  const size_t slash = os_name.find_last_of('/');
  if (slash == std::string::npos) return std::string(name);
  std::vector<platform::DirEntry> entries;
  // With the only slash at position 0 the directory is the root, so one character is kept; a
  // length of 0 would list an empty path.
  if (env.ListDirectory(os_name.substr(0, slash == 0 ? 1 : slash), &entries) != 0) return std::string(name);
  const std::string last = os_name.substr(slash + 1);
  const std::string wanted = core::UpperCase(core::SystemFileName(last));
  for (const platform::DirEntry& e : entries) {
    if (e.name == last) return std::string(name);
    if (core::UpperCase(core::SystemFileName(e.name)) == wanted)
      return std::string(name.substr(0, name.find_last_of("/\\") + 1)) + core::SystemFileName(e.name);
  }
  return std::string(name);
}

namespace {

// The schema of the current database when it is the one the description file names.
const dblayer::TSchemaDef* OpenSchemaOf(std::string_view description_file) {
  // The schema belongs to the open database and must not be kept past its closing.
  if (g_current == nullptr || description_file.empty()) return nullptr;
  const dblayer::TSchemaDef* s = g_current->Schema();
  const std::string current =
      FullName(JoinPath(s->GetDataBasePath(), std::string(s->GetDataBaseName()) + ".ZST"));
  return core::SameText(FullName(description_file), current) ? s : nullptr;
}

}  // namespace

// The cheaper tests come first and the first refusal is the one shown. The message box is raised
// here, so the caller only has to stop on false.
bool CheckTempDirectory(std::string_view temp_directory, std::string_view description_file) {
  std::string refusal;
  if (temp_directory.empty())
    refusal = "Необходимо указать временный каталог в опциях программы.";
  else if (!core::PathExists(temp_directory))
    refusal = core::Format("Временный каталог %s не существует.", std::string(temp_directory).c_str());
  else
    refusal = TempDirRefusal(temp_directory, description_file, OpenSchemaOf(description_file));
  if (refusal.empty()) return true;
  core::MessageBox(refusal, 0x0400);
  return false;
}

// An invalid handle means either that the file could not be opened or that the lock was not
// granted; the caller cannot tell which. A valid one holds the lock until ReleasePackerLock.
core::FileHandle TakePackerLock(std::string_view description_file) {
  core::FileHandle h = core::SFileOpen(description_file, core::kOpenReadShareAll);
  if (h == core::kInvalidHandle) return h;
  // A byte far above any description's size: only packers take it.
  if (core::FileLock(h, 0x7FFF0000u, 1) != 0) {
    core::FileClose(h);
    return core::kInvalidHandle;
  }
  return h;
}

void ReleasePackerLock(core::FileHandle& handle) {
  if (handle == core::kInvalidHandle) return;
  // Offset and length must match those in TakePackerLock. The handle is then reset, so releasing
  // twice does nothing.
  core::FileUnLock(handle, 0x7FFF0000u, 1);
  core::FileClose(handle);
  handle = core::kInvalidHandle;
}

namespace {

struct tStreamSource {
  core::tStream* stream;
  uint32_t length;
};

// The next record of the stream into the engine's buffer; false at the end.
bool AddFromStream(uint8_t* record, uint32_t length, void* data) {
  auto* source = static_cast<tStreamSource*>(data);
  if (source->stream->GetPos() >= source->stream->GetSize()) return false;
  // Reads no more than the engine's buffer takes: a stream record of 120 bytes and a buffer of 100
  // give 100. The cast loses nothing, as StreamToTable refuses records longer than 0xFFFF.
  source->stream->Read(record, static_cast<uint16_t>(std::min(length, source->length)));
  return true;
}

}  // namespace

void StreamToTable(core::tStream& stream, dblayer::TSubSchema* table) {
  if (table == nullptr) RaiseLogged("Ошибка создания tSRecord!");
  core::Owned<dblayer::tSRecord> record;
  try {
    record.reset(new dblayer::tSRecord(table));
  } catch (const core::Exception&) {
    RaiseLogged("Ошибка создания tSRecord!");
  }
  dblayer::tASubd* db = CurrentDataBase();
  if (db == nullptr) RaiseLogged("Ошибка открытия БД!");
  const uint32_t length = record->RecordLen();
  // Zero would break the division below, and a longer record would not fit the 16-bit count that
  // AddFromStream passes to Read.
  if (length == 0 || length > 0xFFFF) RaiseLogged("Ошибка создания tSRecord!");
  stream.Seek(0);
  // Counts whole records only: 1050 bytes at 100 a record give 10.
  const int32_t count = stream.GetSize() / static_cast<int32_t>(length);
  const std::string name(table->GetSubSchemaName());
  // The table is closed before it is opened anew for loading; this happens even if the stream
  // turns out to hold no record.
  db->SubSchemaClose(name);
  if (count <= 0) return;
  core::Owned<dblayer::tTable> target(db->GetSubTable(name));
  if (target == nullptr) RaiseLogged("Ошибка открытия БД!");
  tStreamSource source{&stream, length};
  // The records go in as they were read out: nothing of them is stamped again.
  dblayer::LoadRecordsEx(target.get(), count, AddFromStream, 0, false, &source);
}

}  // namespace packer
