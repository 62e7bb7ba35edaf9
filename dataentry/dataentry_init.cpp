// The unit's start and end: the factories and builders it puts in place of the plain ones.
#include "dataentry/dataentry.h"

#include "core/named_events.h"
#include "project/data_changers.h"

namespace dataentry {

namespace {

struct tInstalled {
  bool on = false;
  dblayer::DataChangerFactory data_changer = nullptr;
  dialogs::tCreateDialogChanger dialog_changer = nullptr;
  dialogs::tInputFieldBuilder input;
  requests::tEnterUserParam enter = nullptr;
};
tInstalled g_installed;

// Tables the project keys by installation keep the project's own changer.
void SupplyKeyedChanger(core::tEventCall& call) {
  auto* e = static_cast<tEvent_CreateDataChanger*>(call.Data);
  if (e == nullptr || e->Changer != nullptr || g_installed.data_changer == nullptr) return;
  core::Owned<dblayer::tData_Changer> made(g_installed.data_changer(e->Table));
  if (dynamic_cast<project::tdcKeyed*>(made.get()) != nullptr) e->Changer = made.release();
}

}  // namespace

void InitDataEntry() {
  if (g_installed.on) return;
  g_installed.on = true;
  RegisterFolderDialog();
  RegisterMemoBrowser();
  RegisterTextBinDataEditor();
  g_installed.data_changer = dblayer::SetCreateDataChangerHook(CreateDataChanger);
  core::InstallAppEventHandler(kEvDcSupply, core::Proc2EventHandler(SupplyKeyedChanger));
  g_installed.dialog_changer = dialogs::SetCreateDialogChangerHook(CreateIntChanger);
  g_installed.input = dialogs::InputFieldBuilder();
  dialogs::InputFieldBuilder() = CreateIntInptLine;
  g_installed.enter = requests::SetEnterUserParamHook(EnterUserParam);
  InitPickFields();
  InstallPhotoHandlers();
}

void DoneDataEntry() {
  if (!g_installed.on) return;
  ReleasePhotoDriver();  // a session and the image application end with the program
  ReleasePhotoApp();
  RemovePhotoHandlers();
  DonePickFields();
  requests::SetEnterUserParamHook(g_installed.enter);
  dialogs::InputFieldBuilder() = g_installed.input;
  dialogs::SetCreateDialogChangerHook(g_installed.dialog_changer);
  core::RemoveAppEventHandler(kEvDcSupply, core::Proc2EventHandler(SupplyKeyedChanger));
  dblayer::SetCreateDataChangerHook(g_installed.data_changer);
  g_installed = {};
}

}  // namespace dataentry
