// The unit's start.
#include "core/stream_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/help_file.h"
#include "dialogs/help_viewer.h"
#include "dialogs/colour_dialog.h"
#include "dialogs/db_stat_window.h"
#include "dialogs/macros.h"
#include "dialogs/unsaved_texts.h"
#include "dialogs/view_ops.h"
#include "dialogs/viewer_search.h"

namespace dialogs {

// Makes the dialog, input, editor and file dialog classes known to the object streams and then
// starts the parts that have an initializer of their own. It has to run before a stream holding
// one of these classes is read, since loading looks the class up in the registry.
void InitDialogs() {
  core::RegisterTypes({tDialogCont::StaticClass(), TInputByte::StaticClass(),
                       TInputShortInt::StaticClass(), TInputWord::StaticClass(),
                       TInputInteger::StaticClass(), TInputLongInt::StaticClass(), TInputComp::StaticClass(),
                       TInputReal::StaticClass(), TInputSingle::StaticClass(),
                       TInputDouble::StaticClass(), TInputExtended::StaticClass(),
                       TInputString::StaticClass(), TInputASCIIZ::StaticClass(),
                       TInputDate::StaticClass(), tInputTime::StaticClass(),
                       TInputCheckBox::StaticClass(), TInputRadioButton::StaticClass(),
                       TInputBoolean::StaticClass(), tMultiDialog::StaticClass(),
                       TEditor::StaticClass(), TMemo::StaticClass(),
                       TFileEditor::StaticClass(), TEditWindow::StaticClass(),
                       TFileList::StaticClass(), TFileInfoPane::StaticClass(),
                       TFileDialog::StaticClass(), TDirListBox::StaticClass(),
                       TChDirDialog::StaticClass(), TFileInputLine::StaticClass(),
                       TTextBrowser::StaticClass()});
  // Viewer windows are plain windows stored under their own number and name.
  core::RegisterTypeAs(cellui::tWindow::StaticClass(), 2372, "");
  // The same window class is registered twice, here under number 0 with a name and above under a
  // number with an empty name, so either stored form leads to a plain window.
  core::RegisterTypeAs(cellui::tWindow::StaticClass(), 0, "TBrowserWindow");
  InitHelpFile();
  InitHelpViewer();
  InitMacros();
  RegisterViewerDialogs();
  InitColorDialog();
  InitViewOps();
  InitDBStatWindow();
  // TEditor::Draw sends this event through the application's event list on an editor's first
  // drawing, which is when PrepareMemo gets to see it.
  core::InstallAppEventHandler(kEvEditorFirstDraw, core::Proc2EventHandler(&PrepareMemo));
  InitUnsavedTexts();
}

}  // namespace dialogs
