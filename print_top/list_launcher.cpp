/*
 * Runs an outside report program and shows what it wrote. ExecuteListEx gets a launcher by event
 * and takes it through Setup, SetParams, SetDeskmenuItem, SetFromMessage and MakeList, in that
 * order. Setup obtains the program's data segment, which the other steps write into and from which
 * the result flag and file name are read after the run. Without a segment those writes do nothing
 * and Execute returns false. Log, also set up there, follows the run until the result is stored or
 * the export is cancelled.
 */
#include "print_top/list_launcher.h"

#include <cstring>

#include "core/file_streams.h"
#include "core/files.h"
#include "core/progress.h"
#include "core/system_hooks.h"
#include "dblayer/db_api.h"
#include "dblayer/dblayer.h"
#include "print/print.h"
#include "print_top/report_viewer.h"
#include "project/project.h"

namespace print_top {

VT_DEFINE_CLASS(tListLauncher, core::tSObject, 0)

namespace {

// Every call to the outside program passes here. An answer of 0 means success.
uint16_t Runner(uint16_t operation, void* slot, void* argument) {
  return cellui::OutsideCall(cellui::kOutsideGroupRunner, operation, slot, argument);
}

// The folder part of a path, with its separator; empty for a bare name.
std::string FolderOf(const std::string& path) {
  // "C:\OUT\A.TXT" gives "C:\OUT\".
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

void NewLauncher(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_ListLauncher*>(call.Data);
  // A launcher already supplied by another handler is kept.
  if (rec->Launcher == nullptr) rec->Launcher = new tListLauncher();
}

}  // namespace

std::string DBPathName(std::string_view name) {
  if (dialogs::PathWithDrive(name)) return std::string(name);
  std::string folder = dblayer::GetDBPath(nullptr);
  // Folder "D:/BASE" and name "A.KLM" give "D:/BASE/A.KLM". An empty folder leaves the name as it
  // is.
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + std::string(name);
}

tListLauncher::tListLauncher() = default;

tListLauncher::~tListLauncher() {
  // The runner goes first, while the browser and the parameter text whose ids the program holds
  // still exist.
  if (Slot != nullptr) {
    try {
      Runner(cellui::aafDispose, &Slot, nullptr);
    } catch (...) {  // a destructor never raises
    }
  }
  if (Log != nullptr) {
    core::tSObject* log = Log;
    cellui::UnlockExportProtocoler(log);
    Log = nullptr;
  }
  SetBrowser(nullptr);
  delete params_text_;
}

uint32_t tListLauncher::ObjectId(core::TObject* object) {
  return object != nullptr && object_id_ ? object_id_(object) : 0;
}

void tListLauncher::PutObject(size_t offset, core::TObject* object) {
  // The whole 4-byte value must fit. A segment of 772 bytes takes kDsCurrent (768 + 4) but
  // silently skips kDsBlockFirst (772 + 4).
  if (DataSeg == nullptr || offset + 4 > DataSize) return;
  core::PutU32(DataSeg + offset, ObjectId(object));
}

void tListLauncher::PutLong(size_t offset, int32_t value) {
  if (DataSeg == nullptr || offset + 4 > DataSize) return;
  core::PutU32(DataSeg + offset, uint32_t(value));
}

void tListLauncher::Setup(const std::string& program) {
  if (core::TrimSp(program).empty()) core::RaiseLogged(kMsgNoProgramName);
  const std::string path = DBPathName(program);
  if (!core::FileExists(path)) core::RaiseLogged(core::Format(kMsgProgramMissing, path.c_str()));
  ProgramFile = path;
  uint16_t flags = kListRunnerFlags;
  // Each step runs only if the one before answered 0, and Code keeps the last answer. On a failure
  // the return below leaves DataSeg null and Log unset.
  Code = Runner(cellui::aafCreate, &Slot, &flags);
  if (Code == 0) {
    std::string file = path;
    Code = Runner(cellui::aafLoad, &Slot, &file);
  }
  cellui::tOutsideDataSegment ds;
  if (Code == 0) Code = Runner(cellui::aafGetDS, &Slot, &ds);
  if (Code != 0 || ds.Data == nullptr) return;
  DataSeg = ds.Data;
  DataSize = ds.Size;
  object_id_ = ds.ObjectId;
  PutObject(kDsDatabase, dblayer::GetMainDataBase());
  PutObject(kDsConfig, project::ConfigRecord());
  SetParams(Params);
  Log = cellui::GetExportProtocoler(this);
  if (Log != nullptr) {
    Log->SetSourceName(program);
    if (auto* logger = dynamic_cast<print::tExportProtocoler*>(Log)) logger->FileType = print::kFileTypeText;
    Log->StartExport();
  }
}

void tListLauncher::SetParams(const std::string& text) {
  Params = text;
  // Before Setup the text is only remembered in Params; Setup calls this again once the segment
  // exists.
  if (DataSeg == nullptr) return;
  // The program reads the text through its pointer while it runs; the text lives as long as
  // the launcher.
  if (params_text_ == nullptr) params_text_ = new cellui::tOutsideText(text);
  static_cast<cellui::tOutsideText*>(params_text_)->Text = text;
  PutObject(kDsParams, params_text_);
}

void tListLauncher::SetDeskmenuItem(const dialogs::tDeskMenuItemRec* item) {
  if (auto* logger = dynamic_cast<print::tExportProtocoler*>(Log)) {
    const std::string name = logger->GetSourceName();
    logger->SetDeskmenuItem(item);
    // The source stays the program as it was asked for.
    logger->SetSourceName(name);
  }
}

// Installed on the browser only.
void tListLauncher::BrowserClosed(core::tEventCall&) {
  // The closing browser needs no unlock or handler removal, so the pointer is just dropped, and a
  // later SetBrowser(nullptr) returns at once.
  Browser = nullptr;
  TableName.clear();
}

void tListLauncher::SetBrowser(browsers::tZnBrowser* browser) {
  // Setting the same browser again must not take a second update lock or install the handler
  // twice.
  if (Browser == browser) return;
  if (Browser != nullptr) {
    core::RemoveEventHandler(Browser, core::kEvClose, core::tEventHandler::Of<&tListLauncher::BrowserClosed>(this));
    Browser->UnlockBgUpdate();
  }
  Browser = browser;
  if (Browser != nullptr) {
    // The program reads the browser's table: no refresh moves it meanwhile.
    Browser->LockBgUpdate();
    core::InstallEventHandler(Browser, core::kEvClose, core::tEventHandler::Of<&tListLauncher::BrowserClosed>(this));
  }
}

void tListLauncher::SetFromMessage(const tListMessage& message) {
  // Any other command or sender leaves Browser as it was, so one set earlier through SetBrowser is
  // still used below.
  if (message.Command == kCmBrowserReport) {
    if (auto* b = dynamic_cast<browsers::tZnBrowser*>(message.Sender)) {
      SetBrowser(b);
      TableName = dblayer::GetName(b->GetData()).substr(0, 8);
    }
  }
  if (Browser == nullptr) return;
  dblayer::tTable* table = Browser->GetData();
  PutObject(kDsTable, table);
  PutLong(kDsCurrent, Browser->CurrentLine());
  // With no block shown, the bounds in the segment are left untouched.
  if (Browser->BlockShown != 0) {
    PutLong(kDsBlockFirst, Browser->BlockStartLine);
    PutLong(kDsBlockLast, Browser->BlockEndLine);
  }
  if (Log == nullptr || table == nullptr) return;
  // The browser becomes the source; the report keeps the program's name.
  const std::string name = Log->GetSourceName();
  Log->SetSource(Browser);
  Log->SetSourceName(name);
  auto* logger = dynamic_cast<print::tExportProtocoler*>(Log);
  const bool by_selection = logger != nullptr && logger->DeskmenuItem() != nullptr &&
                            logger->DeskmenuItem()->BySelection != 0;
  // A desk-menu item working by selection logs the whole table as the export's objects. Otherwise
  // only the browser's current record is logged, once ItemGet has fetched it; an empty table logs
  // none.
  if (by_selection) {
    Log->ProtocolObjects(table);
  } else if (table->tItemNum() > 0 && table->ItemGet(Browser->CurrentLine()) >= 0) {
    Log->ProtocolObjects(table->Rec());
  }
}

bool tListLauncher::Execute() {
  if (DataSeg == nullptr || Slot == nullptr) return false;
  core::SetStatusText(kStatusMakingList);
  // The destructor hides the status text on every way out, also when the runner throws.
  struct tRestore {
    ~tRestore() { core::HideStatusText(); }
  } restore;
  uint16_t entry = 0;
  Code = Runner(cellui::aafCall, &Slot, &entry);
  return Code == 0;
}

bool tListLauncher::ResultWanted() const { return DataSeg != nullptr && DataSize > kDsResultFlag && DataSeg[kDsResultFlag] != 0; }

std::string tListLauncher::ResultName() const {
  // The short string takes 256 bytes, one for the length and up to 255 for characters, so the
  // segment must reach at least 512 + 256 = 768 bytes.
  if (DataSeg == nullptr || DataSize < kDsResultName + 256) return {};
  const uint8_t length = DataSeg[kDsResultName];
  return core::TrimSp(std::string(reinterpret_cast<const char*>(DataSeg + kDsResultName + 1), length));
}

// Stores the file in the log and opens a viewer. Throughout, `shown` names the place where the
// file is now, and `moved` tells that it is a temporary copy to be deleted at the end.
void tListLauncher::ShowResult(const std::string& file) {
  if (Log == nullptr) {
    dialogs::ViewReport(file);
    return;
  }
  const bool keep = Log->NeedSaveFile();
  std::string shown = file;
  bool moved = false;
  if (!keep) {
    // Moved aside, so that the program's next run cannot write over what the log is reading.
    std::string folder = core::GetTempDir();
    if (folder.empty()) folder = FolderOf(file);
    const std::string name = core::GetTempFileName(folder, "LST");
    if (!name.empty()) {
      // The temporary name must be free for the rename.
      core::DeleteFileE(name);
      core::RenameFileE(file, name);
      shown = name;
      moved = true;
    }
  }
  bool logged = false;
  try {
    // The stream lives inside the try block, so the file is closed before it is renamed back or
    // deleted.
    core::tDosStream stream(shown, core::kOpenReadShareAll);
    logged = Log->FinishExportData(&stream);
  } catch (const core::Exception&) {  // not logged: the file is kept below
  }
  if (!logged && moved) {
    // The result must not be lost: it goes back where the program wrote it.
    try {
      core::RenameFileE(shown, file);
      shown = file;
    } catch (const core::Exception&) {  // it stays where it was moved to
    }
    moved = false;
  }
  if (!logged) {
    core::MessageBox(core::Format(kMsgResultKept, shown.c_str()), cellui::mfInformation | cellui::mfOKButton);
  }
  // A file that was not logged, or that must be kept, is viewed from disk. Otherwise the report is
  // shown from the log, and the moved file can go.
  if (!logged || keep) {
    cellui::tAbsExportProtocoler* log = Log;
    // The lambda copies the log pointer and not `this`, because the launcher is freed when
    // ExecuteListEx ends.
    dialogs::ViewReportEx(shown, [log](const std::string&, cellui::tWindow* w, void*) {
      new thReportViewer(w, log);
    }, nullptr);
  } else {
    ViewReportDB(Log);
  }
  if (moved && logged) core::DeleteFileE(shown);
}

void tListLauncher::MakeList() {
  bool done = false;
  try {
    done = Execute();
    if (done && ResultWanted()) {
      const std::string file = ResultName();
      if (file.empty() || !core::FileExists(file)) {
        // A promised but absent result counts as a failed run, so the export is cancelled below.
        done = false;
        core::MessageBox(kMsgNoResultFile, cellui::mfError | cellui::mfOKButton);
      } else {
        ShowResult(file);
      }
    }
  } catch (...) {
    // The started export is cancelled before the error goes on to the caller.
    if (Log != nullptr) Log->CancelExport();
    throw;
  }
  if (!done && Log != nullptr) Log->CancelExport();
}

void ExecuteListEx(const std::string& program, const std::string& params, const tListMessage& message,
                   const dialogs::tDeskMenuItemRec* item) {
  tEvent_ListLauncher rec{program, params, message, nullptr};
  core::SendEvent(core::GetAppEventList(), kEvGetListLauncher, &rec);
  // The standard launcher is asked for only when nobody offered one of their own. If this gives
  // none either, the call ends quietly.
  if (rec.Launcher == nullptr) core::SendEvent(core::GetAppEventList(), kEvNewListLauncher, &rec);
  if (rec.Launcher == nullptr) return;
  // Owned from here, so the launcher is freed even when Setup raises.
  core::Owned<tListLauncher> launcher(rec.Launcher);
  launcher->Params = params;
  launcher->Setup(program);
  launcher->SetParams(params);
  launcher->SetDeskmenuItem(item);
  // Must follow SetDeskmenuItem, because it reads the item's BySelection from the logger.
  launcher->SetFromMessage(message);
  launcher->MakeList();
}

void InitListLauncher() {
  core::InstallAppEventHandler(kEvNewListLauncher, core::Proc2EventHandler(&NewLauncher));
}

// Undoes InitListLauncher. Afterwards ExecuteListEx does nothing unless another handler supplies a
// launcher.
void DoneListLauncher() {
  core::RemoveAppEventHandler(kEvNewListLauncher, core::Proc2EventHandler(&NewLauncher));
}

}  // namespace print_top
