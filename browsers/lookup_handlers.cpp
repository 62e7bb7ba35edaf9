#include "browsers/lookup_handlers.h"

#include <algorithm>
#include <cstring>

#include "browsers/table_picker.h"
#include "core/strings.h"
#include "dblayer/dbms.h"
#include "dblayer/records.h"
#include "dialogs/dialogs.h"

namespace browsers {

VT_DEFINE_CLASS(tsfhSelectTable, core::tSObject, 0)

namespace {

int g_started = 0;

std::string KeyText(const void* key, size_t size) {
  if (key == nullptr) return {};
  const char* text = static_cast<const char*>(key);
  return core::TrimSp(std::string(text, strnlen(text, size)));
}

}  // namespace

tsfhSelectTable::tsfhSelectTable(dialogs::TAbstractSense* sense) : Sense(sense) {
  core::InstallEventHandler(sense, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(sense, dialogs::kEvGetSense,
                            core::tEventHandler::Of<&tsfhSelectTable::hnd_GetSense>(this));
  core::InstallEventHandler(sense, dialogs::kEvInsertBrWindow,
                            core::tEventHandler::Of<&tsfhSelectTable::hnd_InsertBrWindow>(this));
}

void tsfhSelectTable::hnd_GetSense(core::tEventCall& call) {
  auto* rec = static_cast<dialogs::tSenseRec*>(call.Data);
  call.Handled = true;
  const std::string name = KeyText(rec->Key, Sense->KeySize != 0 ? Sense->KeySize : 9);
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  dblayer::TSubSchema* table =
      db != nullptr && !name.empty() ? db->Schema()->FindSubSchemaAddr(dblayer::FoldName(name)) : nullptr;
  if (Sense->SenseInput != nullptr) {
    Sense->SenseInput->fSetData(table != nullptr ? core::ConvertCStr(table->GetSubSchemaTitle()) : "");
    Sense->SenseInput->DrawView();
  }
  // The key input shows the name as the database has it, or the value as typed.
  if (Sense->KeyLink != nullptr) {
    Sense->KeyLink->Data = table != nullptr ? std::string(table->GetSubSchemaName()) : name;
    Sense->KeyLink->DrawView();
  }
  rec->NotFound = table != nullptr ? 0 : 1;
}

void tsfhSelectTable::hnd_InsertBrWindow(core::tEventCall& call) {
  auto* rec = static_cast<dialogs::tBrWindowRec*>(call.Data);
  call.Handled = true;
  void* key = Sense->Key();
  const size_t size = Sense->KeySize != 0 ? Sense->KeySize : 9;
  const std::string start = Sense->KeyLink != nullptr ? core::TrimSp(Sense->KeyLink->Data) : KeyText(key, size);
  Sense->Busy = 1;
  std::string chosen;
  try {
    chosen = SelectTable(start);
  } catch (...) {
    Sense->Busy = 0;
    throw;
  }
  Sense->Busy = 0;
  if (chosen.empty() || key == nullptr) {
    rec->Command = cellui::cmCancel;
    return;
  }
  std::memset(key, 0, size);
  std::memcpy(key, chosen.data(), std::min(chosen.size(), size - 1));
  Sense->GetSense(key);
  rec->Command = cellui::cmOK;
}

void hnd_PrepareSelectField(core::tEventCall& call) {
  core::PassEvent(call);
  auto* p = static_cast<dialogs::tEvent_CreateSelectField*>(call.Data);
  if (p == nullptr || p->Record == nullptr || p->Field <= 0 || p->Field > p->Record->FieldNum()) return;
  auto* sense = dynamic_cast<dialogs::TAbstractSense*>(p->View);
  if (sense == nullptr || dblayer::NameCompare(p->Record->FieldSelfName(p->Field), kTableNameField) != 0) return;
  new tsfhSelectTable(sense);
}

void InitLookupHandlers() {
  if (g_started++ > 0) return;
  core::InstallAppEventHandler(dialogs::kEvSelectCreated, core::Proc2EventHandler(&hnd_PrepareSelectField));
}

void DoneLookupHandlers() {
  if (g_started == 0 || --g_started > 0) return;
  core::RemoveAppEventHandler(dialogs::kEvSelectCreated, core::Proc2EventHandler(&hnd_PrepareSelectField));
}

}  // namespace browsers
