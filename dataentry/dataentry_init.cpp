// The unit's start and end: the factories and builders it puts in place of the plain ones.
#include "dataentry/dataentry.h"

#include "core/named_events.h"

namespace dataentry {

namespace {

// Puts data entry's own factories, hooks and handlers in place of the plain ones and later puts
// the earlier ones back. InitDataEntry saves each replaced hook here before or while setting its
// own, and DoneDataEntry restores them from here. The on flag pairs the two calls, so a repeated
// start or end does nothing.
struct tInstalled {
  bool on = false;
  dblayer::DataChangerFactory data_changer = nullptr;
  dialogs::tCreateDialogChanger dialog_changer = nullptr;
  dialogs::tInputFieldBuilder input;
  dialogs::tActiveChangerHook active;
  dialogs::tInViewModeHook view_mode = nullptr;
  requests::tEnterUserParam enter = nullptr;
  tAdditionalViewBuilder additional;
};
tInstalled g_installed;

}  // namespace

void InitDataEntry() {
  // A second pass would save this unit's own hooks as the earlier ones, and DoneDataEntry could
  // then no longer restore the real ones.
  if (g_installed.on) return;
  g_installed.on = true;
  RegisterFolderDialog();
  RegisterMemoBrowser();
  RegisterTextBinDataEditor();
  g_installed.data_changer = dblayer::SetCreateDataChangerHook(CreateDataChanger);
  g_installed.dialog_changer = dialogs::SetCreateDialogChangerHook(CreateIntChanger);
  // The hooks reached by reference are read before they are overwritten; the Set functions hand
  // back the earlier value themselves.
  g_installed.input = dialogs::InputFieldBuilder();
  dialogs::InputFieldBuilder() = CreateIntInptLine;
  g_installed.additional = AdditionalViewHook();
  AdditionalViewHook() = BrowserAdditionalView;
  g_installed.active = dialogs::ActiveChangerHook();
  dialogs::ActiveChangerHook() = ActiveDialogChanger;
  g_installed.view_mode = dialogs::InViewModeHook();
  dialogs::InViewModeHook() = InViewMode;
  core::InstallAppEventHandler(dialogs::kEvLastChangerSaveData, core::Proc2EventHandler(SaveActiveChangerData));
  g_installed.enter = requests::SetEnterUserParamHook(EnterUserParam);
  InitPickFields();
  InstallPhotoHandlers();
  InstallMemoWindowService();
}

void DoneDataEntry() {
  if (!g_installed.on) return;
  RemoveMemoWindowService();
  ReleasePhotoDriver();  // a session and the image application end with the program
  ReleasePhotoApp();
  RemovePhotoHandlers();
  DonePickFields();
  requests::SetEnterUserParamHook(g_installed.enter);
  dialogs::InputFieldBuilder() = g_installed.input;
  AdditionalViewHook() = g_installed.additional;
  // The handler is built again from the same procedure, which is how the installed one is named
  // for removal.
  core::RemoveAppEventHandler(dialogs::kEvLastChangerSaveData, core::Proc2EventHandler(SaveActiveChangerData));
  dialogs::ActiveChangerHook() = g_installed.active;
  dialogs::InViewModeHook() = g_installed.view_mode;
  dialogs::SetCreateDialogChangerHook(g_installed.dialog_changer);
  dblayer::SetCreateDataChangerHook(g_installed.data_changer);
  // Also clears on, so InitDataEntry can be called again.
  g_installed = {};
}

}  // namespace dataentry
