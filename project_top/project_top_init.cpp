// The library's start and end.
#include "project_top/project_top.h"

#include <string>

#include "browsers/browsers.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "print/print.h"

namespace project_top {
namespace {

// The desktop file's services before the start.
dialogs::tDesktopServices g_previous;

// The database is looked up at each call, so the answer follows whichever one is the main database
// at that moment. The member pointer picks the schema's name or its path; with no database or no
// schema the text is empty.
std::string MainSchemaText(std::string_view (dblayer::TSchemaDef::*field)() const) {
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr || db->Schema() == nullptr) return {};
  return std::string((db->Schema()->*field)());
}

}  // namespace

void InitProjectTop() {
  InitLoginDates();
  InitReportRun();
  InitBrowserPreparation();
  InitRecordHandlers();
  InitExportLogging();
  InstallStandardConfigDialog();
  InitRecordRights();
  core::InstallAppEventHandler(print::kEvExportAllowed, core::Proc2EventHandler(&hnd_ExportAllowed));
  core::InstallAppEventHandler(print::kEvCanUseExport, core::Proc2EventHandler(&hnd_CanUseExport));
  core::InstallAppEventHandler(browsers::kEvEnableChangeRec,
                               core::Proc2EventHandler(&hnd_EnableChangeRec));
  // A desktop is saved for, and restored into, the main database.
  dialogs::tDesktopServices& s = dialogs::DesktopServices();
  // The former callbacks are kept before the new ones go in, since DoneProjectTop puts them back.
  // A start has to be followed by its end before the next start, or the callbacks kept would be
  // the ones set below.
  g_previous.DatabaseName = s.DatabaseName;
  g_previous.DatabasePath = s.DatabasePath;
  s.DatabaseName = [] { return MainSchemaText(&dblayer::TSchemaDef::GetDataBaseName); };
  s.DatabasePath = [] { return MainSchemaText(&dblayer::TSchemaDef::GetDataBasePath); };
}

// Takes down in the exact reverse of InitProjectTop: the desktop callbacks, then the three
// application handlers, then the parts from the last started to the first. A part added to the
// start belongs at the mirrored place here.
void DoneProjectTop() {
  dialogs::tDesktopServices& s = dialogs::DesktopServices();
  s.DatabaseName = g_previous.DatabaseName;
  s.DatabasePath = g_previous.DatabasePath;
  core::RemoveAppEventHandler(browsers::kEvEnableChangeRec,
                              core::Proc2EventHandler(&hnd_EnableChangeRec));
  core::RemoveAppEventHandler(print::kEvCanUseExport, core::Proc2EventHandler(&hnd_CanUseExport));
  core::RemoveAppEventHandler(print::kEvExportAllowed, core::Proc2EventHandler(&hnd_ExportAllowed));
  DoneRecordRights();
  RemoveStandardConfigDialog();
  DoneExportLogging();
  DoneRecordHandlers();
  DoneBrowserPreparation();
  DoneReportRun();
  DoneLoginDates();
}

}  // namespace project_top
