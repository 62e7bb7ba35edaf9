// Window and font parameters in the configuration file and from the command line.
#include "project/window_params.h"

#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/owned.h"
#include "dblayer/field_types.h"
#include "project/config_file.h"
#include "project/system_settings.h"

namespace project {

namespace {

std::string ItemType() { return core::OrdinalName(55); }

// Part 0 loads both records into the start-up parameters. Part 2 loads the size again, this time
// for the existing window. The position is read only with live false, because SetFormParamFromRec
// raises for a live one.
void hnd_Read(core::tEventCall& call) {
  auto* e = static_cast<tEvent_ConfigFile*>(call.Data);
  if (e->Part == 0) {
    ReadParamsRec(*e->File, kItemFormPosition, tFormRec::kPosition, false);
    ReadParamsRec(*e->File, kItemFormSize, tFormRec::kSize, false);
  } else if (e->Part == 2) {
    ReadParamsRec(*e->File, kItemFormSize, tFormRec::kSize, true);
  }
}

void WriteItem(core::tResFile& file, std::string_view item, tFormRec which, bool live) {
  core::Owned<dblayer::tMemRecord> record(CreateFormParamRec(which));
  FillFormParamRec(*record, which, live);
  StoreRec(file, item, *record);
  core::DisposeObject(record);
}

// The size goes out in part 0 and the position in part 1. The live flag matters only for the size:
// FillFormParamRec takes the position from the parameters either way.
void hnd_Write(core::tEventCall& call) {
  auto* e = static_cast<tEvent_ConfigFile*>(call.Data);
  if (e->Part == 0) WriteItem(*e->File, kItemFormSize, tFormRec::kSize, true);
  if (e->Part == 1) WriteItem(*e->File, kItemFormPosition, tFormRec::kPosition, true);
}

}  // namespace

// Builds an empty record with the fields of the chosen kind; the caller owns it. FillFormParamRec
// and SetFormParamFromRec use the same names, so a change here has to be made in them too.
dblayer::tMemRecord* CreateFormParamRec(tFormRec which) {
  auto* r = new dblayer::tMemRecord();
  if (which == tFormRec::kPosition) {
    for (const char* name : {"ScreenLeft", "ScreenTop", "FontWidth", "FontHeight"})
      r->AddField(dblayer::ftLongInt, 11, name);
  } else {
    // The shortened spellings are part of the stored format. ReadParamsRec finds fields by name,
    // so after a renaming the values in existing files would be passed over.
    r->AddField(dblayer::ftLongInt, 11, "ScreenWidt");
    r->AddField(dblayer::ftLongInt, 11, "ScreenHeit");
    r->AddField(dblayer::ftAsciz, 255, "FontName");
    r->AddField(dblayer::ftLongInt, 11, "FontWeight");
  }
  // The data buffer is laid out from the fields, so it is allocated only after the last one is
  // added and before any value is set.
  r->AllocateRecord();
  return r;
}

void FillFormParamRec(dblayer::tIARecord& r, tFormRec which, bool live) {
  const cellui::tFormParams& p = cellui::FormParams();
  if (which == tFormRec::kPosition) {
    r.SetAsInteger("ScreenLeft", p.ScreenLeft);
    r.SetAsInteger("ScreenTop", p.ScreenTop);
    r.SetAsInteger("FontWidth", p.FontWidth);
    r.SetAsInteger("FontHeight", p.FontHeight);
    return;
  }
  // Without a console, a live request falls back to the start-up parameters, so the record is
  // filled in either case.
  cellui::tDriversConsole* console = live ? cellui::Console() : nullptr;
  r.SetAsInteger("ScreenWidt", console != nullptr ? console->ScreenWidth() : p.ScreenWidth);
  r.SetAsInteger("ScreenHeit", console != nullptr ? console->ScreenHeight() : p.ScreenHeight);
  r.SetAsString("FontName", console != nullptr ? console->FontName() : p.FontName);
  r.SetAsInteger("FontWeight", console != nullptr ? console->FontWeight() : p.FontWeight);
}

void SetFormParamFromRec(dblayer::tIARecord& r, tFormRec which, bool live) {
  cellui::tFormParams& p = cellui::FormParams();
  if (which == tFormRec::kPosition) {
    // The check stands before the first assignment, so a refused call leaves the parameters
    // unchanged.
    if (live)
      core::Raise(core::EError("Параметры положения на экране нельзя устанавливать существующему окну."));
    p.ScreenLeft = r.GetAsInteger("ScreenLeft");
    p.ScreenTop = r.GetAsInteger("ScreenTop");
    p.FontWidth = r.GetAsInteger("FontWidth");
    p.FontHeight = r.GetAsInteger("FontHeight");
    return;
  }
  p.ScreenWidth = r.GetAsInteger("ScreenWidt");
  p.ScreenHeight = r.GetAsInteger("ScreenHeit");
  p.FontName = r.GetAsString("FontName");
  p.FontWeight = r.GetAsInteger("FontWeight");
  p.SizeConfigured = true;
  // The parameters are updated in both cases; only a live call with an existing console also
  // resizes the window at once.
  if (live && cellui::Console() != nullptr) {
    // A size saved on a larger screen is brought inside the present one.
    int width = 0;
    int height = 0;
    cellui::FormScreenSize(&width, &height);
    cellui::tDrawBatch batch;
    cellui::Console()->Resize(width, height);
  }
}

// Merges a stored record into the current parameters. The fresh record starts with the present
// values, and stored fields of the same name overwrite them. A stored record holding only
// ScreenLeft = 10 thus changes that one value, while the other three are written back as they
// were.
void ReadParamsRec(core::tResFile& file, std::string_view item, tFormRec which, bool live) {
  core::tStream* s = file.GetLoad(item);
  if (s == nullptr) return;
  // Declared in this order so that the fresh record goes before the stored one.
  core::Owned<core::tSObject> object(s->Get());
  auto* stored = dynamic_cast<dblayer::tIARecord*>(object.get());
  core::Owned<dblayer::tMemRecord> fresh(CreateFormParamRec(which));
  if (stored != nullptr && stored->DataIsSet()) {
    FillFormParamRec(*fresh, which, live);
    for (int n = 1; n <= fresh->FieldNum(); ++n) {
      const int m = stored->FieldFromName(fresh->FieldSelfName(n));
      if (m <= 0) continue;
      // The top bit of the type byte is masked off before comparing. Text is copied only to text
      // and numbers only to numbers, so a FontWeight stored as text is ignored and the present
      // weight stays.
      const uint8_t type = stored->FieldType(m) & 0x7F;
      if (type == dblayer::ftAsciz && (fresh->FieldType(n) & 0x7F) == dblayer::ftAsciz)
        fresh->SetAsStringByNumber(n, stored->GetAsStringByNumber(m));
      else if (type != dblayer::ftAsciz && (fresh->FieldType(n) & 0x7F) != dblayer::ftAsciz)
        fresh->SetAsIntegerByNumber(n, stored->GetAsIntegerByNumber(m));
    }
    SetFormParamFromRec(*fresh, which, live);
  }
  // The normal path disposes of the two in the same order as the destructors would after an
  // exception.
  core::DisposeObject(fresh);
  core::DisposeObject(object);
}

// Replaces the item: the old one is deleted before the new one is opened, and FinishStore closes
// the entry once the record object has been put. The record stays the caller's.
void StoreRec(core::tResFile& file, std::string_view item, dblayer::tIARecord& record) {
  file.Delete(item);
  core::tStream* s = file.GetStore(ItemType(), item);
  s->Put(&record);
  file.FinishStore(item);
}

bool InSafeMode() {
  // The whole argument has to be equal: "/safe" matches, "/SAFEMODE" does not.
  for (const std::string& p : ProgramArguments())
    if (core::UpperCase(p) == "/SAFE") return true;
  return false;
}

// Safe mode wins, and the configuration file is then not consulted. With neither parameter given,
// the form parameters keep the values they had.
void ParseFormCommandLineParams() {
  std::string name;
  if (InSafeMode())
    cellui::SetSafeFormParam();
  else if (ParamIniFileName(name))
    cellui::ReadFormParam(name);
}

void InitWindowParams() {
  core::InstallAppEventHandler(kEvConfigRead, core::Proc2EventHandler(hnd_Read));
  core::InstallAppEventHandler(kEvConfigWrite, core::Proc2EventHandler(hnd_Write));
}

// Removes the same event and procedure pairs that InitWindowParams installed; a handler added
// there needs its removal here.
void DoneWindowParams() {
  core::RemoveAppEventHandler(kEvConfigRead, core::Proc2EventHandler(hnd_Read));
  core::RemoveAppEventHandler(kEvConfigWrite, core::Proc2EventHandler(hnd_Write));
}

}  // namespace project
