// Viewing an outside file named in a record.
#include "browsers/multimedia.h"

#include "core/format.h"
#include "core/owned.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "core/code_pages.h"
#include "dblayer/bound_record.h"
#include "platform/env.h"
#include "platform/path_map.h"

namespace browsers {

namespace {

int FieldOf(dblayer::tIARecord* rec, const char* name) {
  const int n = rec->FieldFromName(name);
  return n > 0 ? n : 0;
}

// The database's folder, from the description of the browser's table.
std::string DataBaseFolder(dblayer::tTable* table) {
  auto* own = dynamic_cast<dblayer::tSRecord*>(table->OwnPIRec());
  dblayer::tASubd* db = own != nullptr ? dblayer::GetOwnDataBase(own->Table()) : nullptr;
  if (db == nullptr || db->Schema() == nullptr) return {};
  return std::string(db->Schema()->GetDataBasePath());
}

// A stored name as a native absolute path: a name without a drive that does not start with
// "\" lies in the database's folder. Empty when it does not map.
std::string NativePath(const std::string& name, const std::string& folder) {
  std::string full = name;
  if (name.find(':') == std::string::npos && name[0] != '\\' && name[0] != '/' && !folder.empty())
    full = folder + ((folder.back() == '\\' || folder.back() == '/') ? "" : "\\") + name;
  std::string native;
  if (platform::MapPath(core::OemToUtf8(full), &native) != 0) return {};
  std::string absolute;
  if (platform::GetEnv().FullPath(native, &absolute) != 0) return {};
  return absolute;
}

// The viewer of the table: the MultiDef record of the record's code when it has one, else the
// one named after the table.
std::string ViewerOf(dblayer::tTable* table) {
  dblayer::tIARecord* rec = table->Rec();
  auto* own = dynamic_cast<dblayer::tSRecord*>(table->OwnPIRec());
  dblayer::tASubd* db = own != nullptr ? dblayer::GetOwnDataBase(own->Table()) : nullptr;
  if (db == nullptr) return {};
  dblayer::tAHandler* handler = db->SubSchemaOpen(kMultiDefTable);
  if (handler == nullptr) return {};
  core::Owned<dblayer::tTable> defs(handler->GetNotVirtTable());
  dblayer::tIARecord* def = defs->Rec();
  const int def_file = FieldOf(def, kMultiFileField);
  if (def_file == 0) return {};
  const int code_field = FieldOf(rec, kMultiCodeField);
  const int32_t code = code_field > 0 ? rec->GetAsIntegerByNumber(code_field) : 0;
  const int def_code = FieldOf(def, kMultiCodeField), def_sub = FieldOf(def, kMultiSubField);
  for (int32_t i = 1; i <= defs->tItemNum(); ++i) {
    defs->ItemGet(i);
    const bool by_code = code != 0 && def_code > 0 && def->GetAsIntegerByNumber(def_code) == code;
    const bool by_table = code == 0 && def_sub > 0 &&
                          dblayer::NameCompare(core::TrimSp(def->GetAsStringByNumber(def_sub)),
                                               table->DataFName()) == 0;
    if (by_code || by_table) return core::TrimSp(def->GetAsStringByNumber(def_file));
  }
  return {};
}

}  // namespace

bool ExecMultiMedia(tZnBrowser* browser) {
  dblayer::tTable* table = browser != nullptr ? browser->GetData() : nullptr;
  if (table == nullptr || table->Rec() == nullptr || browser->Limit.Y <= 0) return false;
  dblayer::tIARecord* rec = table->Rec();
  if (FieldOf(rec, kMultiFileField) == 0) return false;
  table->ItemGet(browser->RecordOfLine(browser->CurrentLine()));
  return ViewRecordFile(table);
}

bool ViewRecordFile(dblayer::tTable* table) {
  dblayer::tIARecord* rec = table != nullptr ? table->Rec() : nullptr;
  const int file_field = rec != nullptr ? FieldOf(rec, kMultiFileField) : 0;
  if (file_field == 0) return false;
  const std::string file_name = core::TrimSp(rec->GetAsStringByNumber(file_field));
  const std::string viewer_name = ViewerOf(table);
  if (viewer_name.empty()) return false;
  const std::string folder = DataBaseFolder(table);
  platform::Env& env = platform::GetEnv();
  const std::string file = file_name.empty() ? std::string() : NativePath(file_name, folder);
  platform::FileInfo info;
  // The file is one absolute argument: never one an option parser could take for a switch.
  if (file.empty() || file[0] != '/' || env.GetFileInfo(file, &info) != 0 || info.directory) {
    core::MessageBox(kMsgNoPhotoFile, cellui::mfWarning | cellui::mfOKButton);
    return false;
  }
  const std::string viewer = NativePath(viewer_name, folder);
  platform::FileInfo program;
  platform::ProcessStart start;
  start.argv = {viewer, file};
  platform::ProcessId process = 0;
  uint32_t exit_code = 0;
  if (viewer.empty() || env.GetFileInfo(viewer, &program) != 0 || program.directory ||
      env.StartProcess(start, &process) != 0 || env.WaitProcess(process, &exit_code) != 0) {
    core::MessageBox(core::Format(kMsgCannotRun, viewer_name.c_str()),
                     cellui::mfError | cellui::mfOKButton);
    return false;
  }
  return true;
}

}  // namespace browsers
