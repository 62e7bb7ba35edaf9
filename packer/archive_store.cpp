/*
 * Packs the open database into an archive by running the external archiver. StoreDataBase checks
 * the conditions and closes the handles, then hands over to a tPacker, whose constructor takes the
 * paths and names from the open schema. Exec runs CreateDescription, CreateListFiles and Archivate
 * in that order, each using members or work files left by the one before, with the engine in
 * exclusive mode throughout. The archive grows under a fresh name and is put in place only when
 * every archiver run has succeeded.
 */
#include "packer/archive_store.h"

#include <algorithm>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "core/progress.h"
#include "core/system_hooks.h"
#include "dblayer/dbms.h"
#include "dblayer/engine_start.h"
#include "dblayer/table_files.h"
#include "packer/archiver.h"
#include "packer/log_limit.h"
#include "packer/pack_utils.h"
#include "platform/env.h"
#include "platform/whole_files.h"

namespace packer {
namespace {

// Collected in this order whenever they exist. The index file ".ZAS" is not among them because it
// depends on the caller's choice.
constexpr const char* kEngineExtensions[] = {".ZDT", ".ZDN", ".ZDR", ".ZNB", ".ZNN"};

std::string DirectoryOf(std::string_view name) {
  const size_t at = name.find_last_of("/\\");
  return at == std::string_view::npos ? std::string() : std::string(name.substr(0, at));
}
std::string NameOf(std::string_view name) {
  const size_t at = name.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? name : name.substr(at + 1));
}

bool IsVolumeExtension(std::string_view ext) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  return ext.size() == 4 && ext[0] == '.' && (ext[1] == 'z' || ext[1] == 'Z') && hex(ext[2]) && hex(ext[3]);
}

// The files of one table that exist in its folder, by the extensions asked and its binary data.
void AddTableFiles(const std::string& base, bool index, std::vector<std::string>& files) {
  platform::Env& env = platform::GetEnv();
  std::vector<platform::DirEntry> entries;
  // The result is not checked; an unreadable folder gives no entries and so adds no files.
  env.ListDirectory(core::OsFileName(DirectoryOf(base)), &entries);
  const std::string table = NameOf(base);
  // Names are compared through SameText, and the entry itself is returned so that the list carries
  // the name as the folder spells it. Folders and links are passed over.
  auto find = [&](std::string_view ext) -> const platform::DirEntry* {
    for (const platform::DirEntry& e : entries)
      if (!e.info.directory && !e.info.symlink && core::SameText(core::SystemFileName(e.name), table + std::string(ext)))
        return &e;
    return nullptr;
  };
  const std::string dir = DirectoryOf(base);
  auto add = [&](const platform::DirEntry& e) { files.push_back(dir + "/" + core::SystemFileName(e.name)); };
  for (const char* ext : kEngineExtensions)
    if (const platform::DirEntry* e = find(ext)) add(*e);
  if (index)
    if (const platform::DirEntry* e = find(".ZAS")) add(*e);
  if (const platform::DirEntry* e = find(".ZVL")) add(*e);
  if (const platform::DirEntry* e = find(".ZBD")) add(*e);
  std::vector<const platform::DirEntry*> volumes;
  for (const platform::DirEntry& e : entries) {
    const std::string name = core::SystemFileName(e.name);
    // The exact length keeps the files of a table "T1" out of those of "T" and makes the two
    // substr calls below safe to index.
    if (e.info.directory || e.info.symlink || e.info.size == 0 || name.size() != table.size() + 4) continue;
    if (core::SameText(name.substr(0, table.size()), table) && IsVolumeExtension(name.substr(table.size())))
      volumes.push_back(&e);
  }
  // Sorted so that the order in the archive does not depend on how the folder lists its entries.
  std::sort(volumes.begin(), volumes.end(),
            [](const platform::DirEntry* a, const platform::DirEntry* b) { return a->name < b->name; });
  for (const platform::DirEntry* e : volumes) add(*e);
}

// One name per LF line; a name that would break its line is refused.
std::string ListText(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) {
    for (char c : n)
      if (static_cast<uint8_t>(c) < ' ') core::RaiseLogged(core::Format(kMsgBadPath, n.c_str()));
    text += n;
    text += '\n';
  }
  return text;
}

void WriteFileE(const std::string& name, std::string_view bytes) {
  if (platform::WriteWholeFile(platform::GetEnv(), name, bytes) != 0)
    core::RaiseLogged(core::Format("Ошибка записи в файл \"%s\"", core::SystemFileName(name).c_str()));
}

}  // namespace

const char* ArchiveMethodSwitch(uint8_t compression) {
  switch (compression) {
    case 1: return "-m3";
    case 2: return "-jm";
    case 3: return "-m0";
    // Taken for 0 and for values above 3.
    default: return "-m1";
  }
}

std::vector<std::string> CollectArchiveFiles(const dblayer::TSchemaDef& schema,
                                             const std::string& description, uint8_t flags) {
  // The description must stay first: the restore checks that the first name of the database folder
  // is the description.
  std::vector<std::string> files{description};
  for (int i = 0; i < schema.GetSubSchemasNumber(); ++i) {
    const dblayer::TSubSchema* table = schema.FindSubSchemaIndex(i);
    if (table == nullptr) continue;
    const uint8_t kind = table->GetSubSchemaKind();
    // Tables of other kinds are left out without a message. Kind 1 is a single ".TVS" file; kinds
    // 0 and 4 have a set of engine files.
    if (kind != 0 && kind != 1 && kind != 4) continue;
    const std::string base = dblayer::SubSchFullName(*table);
    // A listed file that is missing would fail the archiver's count with no name given.
    const std::string first = base + (kind == 1 ? ".TVS" : ".ZNB");
    if (!core::FileExists(first)) core::RaiseLogged(core::Format(kMsgArchiveTableMissing, first.c_str()));
    if (kind == 1) {
      files.push_back(first);
      continue;
    }
    // The index of DESKMENU goes into the archive even when the flags ask for no indexes.
    const bool index = (flags & kArchiveHasIndexes) != 0 || core::SameText(table->GetSubSchemaName(), "DESKMENU");
    AddTableFiles(base, index, files);
  }
  return files;
}

tPacker::tPacker(std::string archive, uint8_t compression, uint8_t flags) : compression_(compression) {
  dblayer::tASubd* db = CurrentDataBase();
  if (db == nullptr) core::RaiseLogged("Ошибка инициализации поддержки архивации: не открыта СУБД.");
  arj_ = GetArjPath();
  std::string full;
  // The archiver runs in the work folder and in the database folder in turn, so a relative archive
  // name would mean two different places.
  if (platform::GetEnv().FullPath(core::OsFileName(archive), &full) != 0) full = core::OsFileName(archive);
  archive_ = full;
  const dblayer::TSchemaDef* s = db->Schema();
  // Stored without trailing separators, because the description's name is formed by adding "/" and
  // the name; a lone "/" is kept.
  info_.folder = std::string(s->GetDataBasePath());
  while (info_.folder.size() > 1 && (info_.folder.back() == '/' || info_.folder.back() == '\\')) info_.folder.pop_back();
  info_.name = std::string(s->GetDataBaseName());
  info_.flags = flags;
  description_ = info_.folder + "/" + info_.name + ".ZST";
}

tPacker::~tPacker() { RemoveArchiverWorkFolder(work_); }

void tPacker::CreateDescription() {
  // Taken from the current schema at the moment of packing; the same list feeds files.inf and the
  // list files, which keeps them in agreement.
  files_ = CollectArchiveFiles(*CurrentDataBase()->Schema(), description_, info_.flags);
  std::string files_bytes, backup_bytes;
  // Fails when a name is empty or longer than 255 bytes; the message names the database folder,
  // not the text that did not fit.
  if (!StoreFilesInfo(files_, files_bytes) || !StoreArchiveInfo(info_, backup_bytes))
    core::RaiseLogged(core::Format(kMsgBadPath, info_.folder.c_str()));
  WriteFileE(work_ + "/" + kFilesInfName, files_bytes);
  WriteFileE(work_ + "/" + kBackupInfName, backup_bytes);
}

// Splits the files by place: with the folder "/db/base", "/db/base/T.ZDT" is listed as "T.ZDT" and
// "/mnt/T.ZDT" in full. The restore rebuilds exactly these spellings to find the files in the
// archive, so both sides have to change together.
void tPacker::CreateListFiles() {
  // The closing slash keeps files of "/db/base2" from being taken as relative.
  const std::string folder = core::OsFileName(info_.folder) + "/";
  std::vector<std::string> relative, absolute;
  for (const std::string& f : files_) {
    const std::string os = core::OsFileName(f);
    if (os.size() > folder.size() && os.compare(0, folder.size(), folder) == 0)
      relative.push_back(os.substr(folder.size()));
    else
      absolute.push_back(os);
  }
  // Archivate uses the counts both to decide which runs are needed and to tell the archiver's
  // wrapper how many files to expect; a list file is written only when its count is not 0.
  relative_count_ = static_cast<int64_t>(relative.size());
  absolute_count_ = static_cast<int64_t>(absolute.size());
  if (!relative.empty()) WriteFileE(work_ + "/rlist.lst", ListText(relative));
  if (!absolute.empty()) WriteFileE(work_ + "/alist.lst", ListText(absolute));
  std::vector<std::string> service{kBackupInfName, kFilesInfName};
  if (core::FileExists(core::SystemFileName(work_ + "/" + kServiceInfName))) service.push_back(kServiceInfName);
  WriteFileE(work_ + "/slist.lst", ListText(service));
}

bool tPacker::Archivate() {
  if (relative_count_ == 0 && absolute_count_ == 0) core::RaiseLogged(kMsgArchiveNoList);
  if (dblayer::tASubd* db = CurrentDataBase()) db->CloseUnusedHandlers();
  const bool raise = (options_ & kPackRaise) != 0;
  const std::string method = ArchiveMethodSwitch(compression_);
  const std::string fresh = FreshArchiveName(archive_);
  // Must equal the number of names in slist.lst, which CreateListFiles settles by the same test
  // for the service file.
  const int64_t service = core::FileExists(core::SystemFileName(work_ + "/" + kServiceInfName)) ? 3 : 2;
  bool ok = false;
  try {
    // Esc in the wait window stops the archiver; the unfinished archive is thrown away below.
    core::Owned<core::tProgress> wait(core::MakeWaitWindow(kMsgArchiving));
    // The description files first, then the database folder's files by their names in it, then
    // the files elsewhere by their full names.
    ok = ExecArjEx(arj_, {"a", "-y", "-i", fresh, "!" + work_ + "/slist.lst"}, work_, service, raise, wait.get());
    if (ok && relative_count_ > 0) {
      // Run from the database folder, because the names in rlist.lst are relative to it.
      ok = ExecArjEx(arj_, {"a", "-y", method, "-i", fresh, "!" + work_ + "/rlist.lst"},
                     core::OsFileName(info_.folder), relative_count_, raise, wait.get());
    }
    // The names here are absolute, so the work folder serves as well as another place to start
    // from.
    if (ok && absolute_count_ > 0)
      ok = ExecArjEx(arj_, {"a", "-y", "-jf", method, "-i", fresh, "!" + work_ + "/alist.lst"}, work_,
                     absolute_count_, raise, wait.get());
  } catch (...) {
    // An exception must not leave the half-made archive behind; what stood under the final name
    // has not been touched by these runs.
    platform::GetEnv().DeleteFile(fresh);
    throw;
  }
  if (!ok) {
    platform::GetEnv().DeleteFile(fresh);
    return false;
  }
  // Reached only when all the runs needed have succeeded.
  PutArchiveInPlace(fresh, archive_);
  return true;
}

bool tPacker::Exec(std::string* warnings) {
  work_ = MakeArchiverWorkFolder();
  bool ok = false;
  // Set before the files are collected and held until the archiver is done.
  dblayer::znSetToExclusiveMode();
  try {
    CreateDescription();
    CreateListFiles();
    ok = Archivate();
  } catch (...) {
    // The engine is brought back on this path as well, otherwise an error would leave it in
    // exclusive mode.
    dblayer::znReInstall(1);
    throw;
  }
  dblayer::znReInstall(1);
  // Shown only after the engine is installed again, so it does not wait in exclusive mode for the
  // user to answer.
  if (ok && (options_ & kPackAnnounce) != 0)
    core::MessageBox(kMsgArchiveDone, cellui::mfInformation | cellui::mfOKButton);
  if (warnings != nullptr) warnings->clear();
  return ok;
}

bool StoreDataBase(const std::string& archive, uint8_t compression, uint8_t flags, uint8_t options,
                   std::string* warnings) {
  if (CurrentDataBase() == nullptr) core::RaiseLogged(kMsgArchiveNoDatabase);
  // Checked before the handles are closed, so an unsuitable archiver is reported with the database
  // undisturbed.
  CheckArjVersion(GetArjPath(), core::OsFileName(core::GetTempDir()));
  dblayer::DBMaster()->CloseHandles();
  tPacker packer(archive, compression, flags);
  // The options must be set before Exec, which reads them for raising errors and for the closing
  // message.
  packer.SetOption(options);
  return packer.Exec(warnings);
}

}  // namespace packer
