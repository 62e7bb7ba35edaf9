/*
 * Unpacks a database archive into a target folder and opens the result. RestoreDataBase drives one
 * tRestoreRun: the description files are extracted and parsed and the names grouped while the
 * active database is still open, so a bad archive is refused before anything is closed. After that
 * Extract unpacks each group into a staging folder and moves the listed files out, and Correct
 * adjusts the table folders in the description and opens it. When either step fails, the database
 * active before is reopened, unless its description is the very file the restore was writing.
 */
#include "packer/archive_restore.h"

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/format.h"
#include "core/owned.h"
#include "core/progress.h"
#include "core/system_hooks.h"
#include "dblayer/dbms.h"
#include "dblayer/engine_start.h"
#include "dblayer/schema_file.h"
#include "dblayer/table_maint.h"
#include "packer/archiver.h"
#include "packer/pack_utils.h"
#include "project/sessions.h"
#include "platform/env.h"
#include "platform/whole_files.h"

namespace packer {
namespace {

// Shared by all restores and called while the old database is still open; a null pointer skips the
// call.
DisconnectUserHook g_disconnect = &project::DisConnectUSER;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Empty parts are kept on purpose: "a//b" gives "a", "", "b", and a leading or trailing separator
// gives an empty part at that end. SafeRelative relies on this to refuse such names.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (IsSeparator(c)) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// A name under a root: parts that are neither empty nor "." nor "..", no control characters.
bool SafeRelative(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (static_cast<uint8_t>(c) < ' ') return false;
  for (const std::string& p : SplitPath(name))
    if (p.empty() || p == "." || p == "..") return false;
  return true;
}

// A lone "/" stays as it is, so the root folder does not turn into an empty path.
std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  return path;
}

// The part of `name` under `folder`, or nullopt.
bool UnderFolder(std::string_view name, std::string_view folder, std::string& rest) {
  // The size test keeps the index in range and demands at least one character after the separator.
  // The separator test keeps "/db/base2/T" from counting as under "/db/base", while "/db/base/T"
  // gives the rest "T".
  if (name.size() <= folder.size() + 1 || !IsSeparator(name[folder.size()])) return false;
  if (name.substr(0, folder.size()) != folder) return false;
  rest = std::string(name.substr(folder.size() + 1));
  return true;
}

// The root of a group: a drive letter through the platform's path map, else the folder.
std::string GroupRoot(const std::string& group) {
  if (group.size() == 2 && group[1] == ':') return core::OsFileName(group + "\\");
  return core::OsFileName(group);
}

bool IsDirectory(const std::string& os_name) {
  platform::FileInfo info;
  return platform::GetEnv().GetFileInfo(os_name, &info) == 0 && info.directory;
}

// The entry of a name in its folder as the folder lists it: links are seen as links.
bool ListedEntry(const std::string& parent, const std::string& name, platform::FileInfo& info) {
  std::vector<platform::DirEntry> entries;
  if (platform::GetEnv().ListDirectory(parent, &entries) != 0) return false;
  for (const platform::DirEntry& e : entries)
    if (e.name == name) {
      info = e.info;
      return true;
    }
  return false;
}

// Moves staging/<relative> to root/<relative>, refusing links on the way and in the end.
bool MoveOut(const std::string& staging, const std::string& root, const std::string& relative) {
  platform::Env& env = platform::GetEnv();
  // The staging tree and the real tree are walked in step, one part at a time, so each level is
  // checked before the next is entered.
  const std::vector<std::string> parts = SplitPath(core::OsFileName(relative));
  std::string from = staging, to = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    platform::FileInfo info;
    if (!ListedEntry(from, parts[i], info) || info.symlink) return false;
    const bool last = i + 1 == parts.size();
    // The last part must be a file and the ones before it folders; an archive that unpacked
    // something else under a listed name is refused.
    if (last ? info.directory : !info.directory) return false;
    from += "/" + parts[i];
    to += "/" + parts[i];
    // Missing folders are made level by level: for "A/B/T.ZDT" first A, then A/B. The root itself
    // is not created here.
    if (!last && !IsDirectory(to) && env.CreateDirectory(to) != 0) return false;
  }
  // The destination must still lie under the root once every link of the real tree is followed.
  std::string full_root, full_to;
  if (env.FullPath(root, &full_root) != 0 || env.FullPath(to, &full_to) != 0) return false;
  std::string rest;
  // UnderFolder looks for a separator after the folder's text, which a root of "/" already ends
  // with, so that root is accepted by the second test instead.
  if (!UnderFolder(full_to, WithoutSlash(full_root), rest) && full_root != "/") return false;
  platform::FileInfo old;
  // An existing file is replaced, but a folder standing at the destination is never removed to
  // make room.
  if (env.GetFileInfo(to, &old) == 0) {
    if (old.directory) return false;
    return env.ReplaceFile(from, to) == 0;
  }
  return env.RenameFile(from, to) == 0;
}

// State of one restore, filled in a fixed order: RestoreDataBase sets the paths and the work
// folder, ReadArchiveInfo fills info and names, Setup fills groups, and Extract and Correct read
// them all. RebuildIndexes needs the database that Correct has opened. The destructor removes the
// work folder on returns and exceptions alike, so the list files in it last as long as the run.
struct tRestoreRun {
  std::string arj;
  std::string archive;  // OS name
  std::string archive_shown;
  std::string target;   // OS name, no trailing slash
  std::string work;
  tArchiveInfo info;
  std::vector<std::string> names;
  std::map<std::string, std::vector<std::string>> groups;

  ~tRestoreRun() { RemoveArchiverWorkFolder(work); }

  [[noreturn]] void BadArchive() { core::RaiseLogged(kMsgRestoreBadArchive + archive_shown); }

  bool ReadArchiveInfo() {
    uint32_t code = 0;
    std::string output;
    // The exit code and output are not looked at. The service file is asked for too, but its
    // absence is not an error, while the two files checked below must appear.
    RunArj(arj, {"e", "-i", "-y", archive, kBackupInfName, kFilesInfName, kServiceInfName}, work, code, output);
    // Judged by the files it produced.
    for (const char* name : {kBackupInfName, kFilesInfName}) {
      platform::FileInfo file;
      if (platform::GetEnv().GetFileInfo(work + "/" + name, &file) != 0) {
        core::MessageBox(core::Format("Архив \"%s\" не содержит служебной информации (файл \"%s\")!\r"
                                      "Возможно это не архив базы данных.",
                                      archive_shown.c_str(), name),
                         cellui::mfError | cellui::mfOKButton);
        return false;
      }
    }
    std::string backup, files;
    // Both strings start empty and both parsers refuse empty input, so an empty file ends in
    // BadArchive like a damaged one.
    platform::ReadWholeFile(platform::GetEnv(), work + "/" + kBackupInfName, &backup);
    platform::ReadWholeFile(platform::GetEnv(), work + "/" + kFilesInfName, &files);
    if (!RestoreArchiveInfo(backup, info) || !RestoreFilesInfo(files, names)) BadArchive();
    return true;
  }

  void Setup() {
    // Runs before the active database is closed; what it raises leaves RestoreDataBase directly,
    // with that database still open.
    if (!GroupArchivedNames(names, info.folder, groups)) BadArchive();
    // The description must come back into the target.
    const auto own = groups.find("");
    // Grouping keeps the order of the names, so the front of the "" group is the first name of the
    // database folder. For a database BASE it has to be "BASE.ZST"; "SUB/BASE.ZST" does not match.
    if (own == groups.end() || !core::SameText(own->second.front(), info.name + ".ZST")) BadArchive();
    // The roots of the other groups must exist already, since MoveOut creates only the folders
    // below them.
    for (const auto& [group, list] : groups)
      if (!group.empty() && !IsDirectory(GroupRoot(group))) {
        core::MessageBox(core::Format("В системе не обнаружено устройства \"%s:\"!", group.c_str()),
                         cellui::mfWarning | cellui::mfOKButton);
        core::Raise(core::EUserInterrupt());
      }
  }

  // Handles the groups one after another, each with its own list file, staging folder and archiver
  // run. It stops at the first failure, and files already moved out by then stay where they are.
  bool Extract() {
    platform::Env& env = platform::GetEnv();
    int number = 0;
    for (const auto& [group, list] : groups) {
      // The counter keeps the list files apart: 0list.lst, 1list.lst and so on.
      const std::string list_file = work + "/" + std::to_string(number++) + "list.lst";
      std::string text;
      std::vector<std::string> stored;
      for (const std::string& n : list) {
        const std::string os = core::OsFileName(n);
        // Names must be spelled as the packer stored them: relative for the database folder, full
        // for the rest. Group "/mnt" with "D/T.ZDT" gives "/mnt/D/T.ZDT".
        stored.push_back(group.empty() ? os : core::OsFileName(group) + "/" + os);
        text += stored.back() + "\n";
      }
      if (platform::WriteWholeFile(env, list_file, text) != 0) return false;
      std::string staging;
      // The unique file only reserves a name; it is deleted so that a folder can be created under
      // the same name.
      if (env.CreateUniqueFile(target, "unp", &staging) != 0 || env.DeleteFile(staging) != 0 ||
          env.CreateDirectory(staging) != 0)
        return false;
      bool ok = false;
      try {
        // Esc in the wait window stops the archiver; what it unpacked goes with the staging folder.
        core::Owned<core::tProgress> wait(core::MakeWaitWindow(kMsgUnpacking));
        ok = ExecArjEx(arj, {"x", "-i", "-p1", "-y", archive, staging + "/", "!" + list_file}, work,
                       static_cast<int64_t>(list.size()), false, wait.get());
      } catch (...) {
        // The folder is emptied before it is removed, and the exception then goes on to
        // RestoreDataBase, which decides about the previous database.
        env.ClearDirectory(staging);
        env.RemoveDirectory(staging);
        throw;
      }
      const std::string root = group.empty() ? target : GroupRoot(group);
      for (size_t i = 0; ok && i < list.size(); ++i) {
        // Full names are looked for under the staging folder without their leading slash, so
        // "/mnt/D/T.ZDT" is expected at staging/mnt/D/T.ZDT.
        std::string inside = stored[i];
        while (!inside.empty() && inside.front() == '/') inside.erase(0, 1);
        // The length of the group's own prefix. "mnt/D/T.ZDT" has 11 characters and "D/T.ZDT" has
        // 7, so cut is 4, the prefix is "mnt/" and the staged root becomes staging/mnt. MoveOut
        // can then use the same relative name on both sides.
        const size_t cut = group.empty() ? 0 : inside.size() - core::OsFileName(list[i]).size();
        const std::string staged_root = cut == 0 ? staging : staging + "/" + WithoutSlash(inside.substr(0, cut));
        ok = MoveOut(staged_root, root, list[i]);
        if (!ok)
          core::MessageBox(core::Format(kMsgBadPath, list[i].c_str()), cellui::mfError | cellui::mfOKButton);
      }
      // Runs after success too: whatever the archiver unpacked beyond the listed names disappears
      // here without reaching the target.
      env.ClearDirectory(staging);
      env.RemoveDirectory(staging);
      if (!ok) return false;
    }
    return true;
  }

  // Points the restored description at the new folders and then opens the database. False means
  // the description is not in the target; other failures arrive as exceptions.
  bool Correct() {
    const std::string description = core::SystemFileName(target) + "/" + info.name + ".ZST";
    if (!core::FileExists(description)) {
      core::MessageBox(core::Format("Описатель БД не найден! [файл \"%s\"]", description.c_str()),
                       cellui::mfError | cellui::mfOKButton);
      return false;
    }
    std::map<std::string, std::string> paths;
    for (const auto& [group, list] : groups)
      if (!group.empty()) paths[group] = core::SystemFileName(GroupRoot(group));
    core::Owned<dblayer::TSchemaDef> def = dblayer::SchemaDefRead(description);
    bool changed = false;
    for (int i = 0; i < def->GetSubSchemasNumber(); ++i) {
      dblayer::TSubSchema* t = def->FindSubSchemaIndex(i);
      // A table without a folder of its own has nothing to convert.
      if (t == nullptr || t->GetSubSchemaPath().empty()) continue;
      const std::string converted =
          ConvertPath(t->GetSubSchemaPath(), info.folder, core::SystemFileName(target), paths);
      if (converted != t->GetSubSchemaPath()) {
        t->PutSubSchemaPath(converted);
        changed = true;
      }
    }
    // The changed description has to be on disk before OpenAndInstallBD, which is given only its
    // name; an unchanged one is left as it was unpacked.
    if (changed) dblayer::SchemaDefWrite(description, *def);
    def.reset();
    OpenAndInstallBD(description);
    return true;
  }

  // Every table's log and indexes made again; false when one fails or the user stops.
  bool RebuildIndexes() {
    dblayer::tASubd* db = CurrentDataBase();
    const dblayer::TSchemaDef* s = db->Schema();
    for (int i = 0; i < s->GetSubSchemasNumber(); ++i) {
      const dblayer::TSubSchema* t = s->FindSubSchemaIndex(i);
      // Only kinds 0 and 4 are rebuilt, the same kinds for which the packer collects engine files;
      // kind 1 is archived as a single file.
      if (t == nullptr || (t->GetSubSchemaKind() != 0 && t->GetSubSchemaKind() != 4)) continue;
      // The table is closed before its files are made again.
      db->SubSchemaClose(std::string(t->GetSubSchemaName()));
      if (dblayer::RestoreTable(true, *t) < 0) return false;
    }
    return true;
  }
};

}  // namespace

DisconnectUserHook SetDisconnectUserHook(DisconnectUserHook hook) {
  DisconnectUserHook old = g_disconnect;
  g_disconnect = hook;
  return old;
}

std::string ConvertPath(std::string_view folder, std::string_view archived_folder,
                        std::string_view target, const std::map<std::string, std::string>& groups) {
  // Blanks and control characters are trimmed at both ends even when no folder matches. Correct
  // then sees a difference from the stored text and writes the description again.
  std::string path(folder);
  while (!path.empty() && static_cast<uint8_t>(path.front()) <= ' ') path.erase(0, 1);
  while (!path.empty() && static_cast<uint8_t>(path.back()) <= ' ') path.pop_back();
  // "/DIR" and "D:\DIR" are absolute; a relative folder is returned trimmed, without a look at the
  // roots.
  const bool absolute = (!path.empty() && IsSeparator(path[0])) || (path.size() >= 2 && path[1] == ':');
  if (!absolute) return path;
  std::string rest;
  const std::string archived = WithoutSlash(std::string(archived_folder));
  // The database folder is tried before the groups because it may lie under the root of one: with
  // "/mnt/BASE" archived, "/mnt/BASE/SUB" must follow the target, and "/mnt/OTHER" the group
  // "/mnt".
  if (core::SameText(path, archived)) return WithoutSlash(std::string(target));
  if (path.size() > archived.size() && IsSeparator(path[archived.size()]) &&
      core::SameText(path.substr(0, archived.size()), archived))
    return WithoutSlash(std::string(target)) + path.substr(archived.size());
  // A group matches only at the end of a path part: "/mnt" takes "/mnt" and "/mnt/T", but not
  // "/mnt2/T".
  for (const auto& [group, root] : groups) {
    if (path.size() >= group.size() && core::SameText(path.substr(0, group.size()), group) &&
        (path.size() == group.size() || IsSeparator(path[group.size()])))
      return WithoutSlash(root) + path.substr(group.size());
  }
  return path;
}

bool GroupArchivedNames(const std::vector<std::string>& names, const std::string& archived_folder,
                        std::map<std::string, std::vector<std::string>>& groups) {
  // Filled name by name, so after false it may hold the groups of the names before the refused
  // one.
  groups.clear();
  const std::string folder = WithoutSlash(archived_folder);
  for (const std::string& name : names) {
    std::string rest;
    if (UnderFolder(name, folder, rest)) {
      if (!SafeRelative(rest)) return false;
      groups[""].push_back(rest);
      continue;
    }
    // Elsewhere: by its root, "/name" or a drive "X:".
    std::string group;
    // "D:\DIR\T.ZDT" gives group "D:" and rest "DIR\T.ZDT". More than three characters are needed
    // so that something follows the separator.
    if (name.size() > 3 && name[1] == ':' && IsSeparator(name[2])) {
      group = name.substr(0, 2);
      rest = name.substr(3);
    } else if (name.size() > 1 && IsSeparator(name[0])) {
      // "/mnt/D/T.ZDT" gives group "/mnt" and rest "D/T.ZDT". A file directly under "/" has no
      // second separator, so it belongs to no group and is refused.
      const size_t next = name.find_first_of("/\\", 1);
      if (next == std::string::npos) return false;
      group = name.substr(0, next);
      rest = name.substr(next + 1);
      // The group later serves as a folder to write into, so it is checked like the names: "/../x"
      // and "//x" are refused here.
      if (!SafeRelative(group.substr(1))) return false;
    } else {
      return false;
    }
    if (!SafeRelative(rest)) return false;
    groups[group].push_back(rest);
  }
  // An empty list of names is refused, as there is nothing to restore.
  return !groups.empty();
}

bool RestoreDataBase(const std::string& archive, const std::string& target) {
  platform::Env& env = platform::GetEnv();
  tRestoreRun run;
  run.arj = GetArjPath();
  run.archive_shown = archive;
  std::string full;
  // The full path is needed because the archiver is run with the work folder as its place, where a
  // relative name would point elsewhere.
  run.archive = env.FullPath(core::OsFileName(archive), &full) == 0 ? full : core::OsFileName(archive);
  run.target = WithoutSlash(env.FullPath(core::OsFileName(target), &full) == 0 ? full : core::OsFileName(target));
  // A folder holding a database is never the place to unpack another.
  std::vector<platform::DirEntry> entries;
  // The result is not checked: a target that does not exist yet leaves the list empty and is
  // created further down.
  env.ListDirectory(run.target, &entries);
  for (const platform::DirEntry& e : entries) {
    const std::string name = core::SystemFileName(e.name);
    if (!e.info.directory && name.size() > 4 && core::SameText(name.substr(name.size() - 4), ".ZST")) {
      core::MessageBox(core::Format("В каталоге \"%s\" обнаружен описатель БД \"%s\". Разархивацию нельзя "
                                    "производить в каталог, содержащий базу данных ввиду возможности ее "
                                    "повреждения.\rУкажите другой каталог для разархивации.",
                                    core::SystemFileName(run.target).c_str(), name.c_str()),
                       cellui::mfWarning | cellui::mfOKButton);
      return false;
    }
  }
  if (!core::SCreateDir(core::SystemFileName(run.target)))
    core::RaiseLogged(core::Format(kMsgBadPath, target.c_str()));
  run.work = MakeArchiverWorkFolder();
  CheckArjVersion(run.arj, run.work);
  // The user has already been told which file is absent, so this returns without another message.
  if (!run.ReadArchiveInfo()) return false;
  run.Setup();

  // The database active before, to open again when the restore fails.
  std::string previous;
  if (dblayer::tASubd* db = CurrentDataBase()) {
    const dblayer::TSchemaDef* s = db->Schema();
    // Built before closing, since the schema belongs to the database that is about to go.
    previous = WithoutSlash(std::string(s->GetDataBasePath())) + "/" + std::string(s->GetDataBaseName()) + ".ZST";
    // The order matters: the user's session ends first, then the handles and the database are
    // closed, and the engine is uninstalled last.
    if (g_disconnect != nullptr) g_disconnect();
    dblayer::DBMaster()->CloseHandles();
    CloseCurrentDataBase();
    dblayer::znUnInstall();
  }
  bool ok = false;
  // From here the old database is closed, so failures are turned into ok = false to reach the
  // reopening below. An interruption by the user gets no message; other core exceptions show their
  // text.
  try {
    ok = run.Extract() && run.Correct();
  } catch (const core::EUserInterrupt&) {
    ok = false;
  } catch (const core::Exception& e) {
    core::MessageBox(e.what(), cellui::mfError | cellui::mfOKButton);
    ok = false;
  }
  if (!ok) {
    if (!previous.empty()) {
      // When both names are the same file, the old description may already be overwritten, so it
      // is not opened again and the user is warned instead.
      if (!core::SameText(core::OsFileName(previous), run.target + "/" + core::OsFileName(run.info.name + ".ZST")) &&
          core::FileExists(previous)) {
        OpenAndInstallBD(previous);
        core::MessageBox(kMsgRestorePrevious, cellui::mfInformation | cellui::mfOKButton);
      } else {
        core::MessageBox("Возможно, текущая база данных повреждена!\rРаспаковка архива проводилась в каталог "
                         "активной БД и не была успешно завершена. При этом некоторые файлы активной БД могли "
                         "быть заменены файлами из архива.\rЗавершите программу и убедитесь в корректности БД.",
                         cellui::mfWarning | cellui::mfOKButton);
      }
    }
    return false;
  }
  if ((run.info.flags & kArchiveHasIndexes) == 0) {
    const int answer = core::MessageBox(kMsgRestoreAskIndexes, cellui::mfWarning | cellui::mfYesButton | cellui::mfNoButton);
    // Declining and a failed rebuild end alike: the restored database is closed and false
    // returned. Its files stay in the target, and the previous database is not reopened.
    if (answer != cellui::cmYes || !run.RebuildIndexes()) {
      core::MessageBox(kMsgRestoreNotRebuilt, cellui::mfWarning | cellui::mfOKButton);
      CloseCurrentDataBase();
      dblayer::znUnInstall();
      return false;
    }
  }
  // Missing service files are only announced; the restore still counts as successful.
  if ((run.info.flags & kArchiveHasService) == 0)
    core::MessageBox(kMsgRestoreNoService, cellui::mfInformation | cellui::mfOKButton);
  core::MessageBox(kMsgRestoreDone, cellui::mfInformation | cellui::mfOKButton);
  return true;
}

}  // namespace packer
