// Desktop files, the project configuration files and clearing the desktop.
#include "dialogs/desktop_file.h"

#include <cstring>
#include <memory>
#include <vector>

#include "cellui/history.h"
#include "core/case_tables.h"
#include "core/file_open.h"
#include "core/file_streams.h"
#include "core/format.h"
#include "core/memory_stream.h"
#include "core/named_events.h"
#include "core/object_graph.h"
#include "core/object_stream_format.h"
#include "core/project_info.h"
#include "core/stream_registry.h"
#include "dialogs/editor.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/help_viewer.h"
#include "dialogs/macros.h"
#include "dialogs/safe_save.h"

namespace dialogs {

namespace {
// Writes the desktop's windows, macros, window number limit and input history to a stream or file
// and reads them back, with prompts around both, plus clearing the desktop and choosing
// configuration files. Saving and loading mirror each other field by field, so a change on one
// side needs its counterpart on the other. A file is a signature followed by the stream form; the
// stream functions neither write nor check that signature. Loading frees the current windows only
// after the database check has passed and the desktop has agreed to close.
constexpr size_t kSignatureSize = 22;
constexpr uint8_t kFormatMarker = 0xFF;
constexpr uint8_t kBlockVersion = 1;
constexpr uint8_t kDeskHistory = 120, kConfigHistory = 121;

// Locks the desktop for a scope; also unlocked when an exception passes.
struct DeskLock {
  cellui::TDeskTop* d;
  explicit DeskLock(cellui::TDeskTop* desk) : d(desk) {
    if (d != nullptr) d->Lock();
  }
  ~DeskLock() {
    if (d != nullptr) d->Unlock();
  }
};

std::string DbFileName() {
  const std::string db = DesktopServices().DatabaseName();
  return db.empty() ? std::string() : db + ".ZST";
}

// Frees every window but the background, and the help stack's topics.
void FreeWindows(cellui::TDeskTop* desk) {
  uint16_t topic = 0;
  while (PopHelpTopic(topic)) {
  }
  // The views are collected first because deleting one while walking the list would break the
  // NextView chain.
  std::vector<cellui::tView*> all;
  for (cellui::tView* v = desk->First(); v != nullptr; v = v->NextView())
    if (v != desk->Background) all.push_back(v);
  for (cellui::tView* v : all) {
    desk->Delete(v);
    cellui::DestroyView(v);
  }
}

std::string DeskFolder(const std::string* default_dir) {
  // The mask is appended directly to this folder, so a caller's folder must already end in a
  // separator: "C:\DB\" gives "C:\DB\*.DSK".
  if (default_dir != nullptr) return *default_dir;
  std::string folder;
  ChooseExistDir(DesktopServices().DatabasePath() + "\\DSK", folder);
  return folder;
}
}  // namespace

tDesktopServices& DesktopServices() {
  // One shared instance, created at the first call and returned by reference, so what is filled in
  // here is seen by later callers.
  static tDesktopServices services;
  return services;
}

std::string DesktopSignature() {
  std::string s = core::ProjectName() + " desktop file\r\n\x1A\xF5\xF4";
  // Pads with zeros or cuts to exactly 22 bytes, since the check reads and compares that fixed
  // length.
  s.resize(kSignatureSize, '\0');
  return s;
}

// ---- Saving ---------------------------------------------------------------------------------

void SaveDesktopToStream(core::tStream& s) {
  cellui::TDeskTop* desk = cellui::Desktop();
  int created = 0;
  core::PrepareStore(s, created);
  try {
    // The high bit of this byte tells the loader that a versioned block follows; without it the
    // loader takes the byte itself as the macro flag.
    s.WriteU8(kFormatMarker);
    const int32_t block = core::PrepareDataWrite(s);
    tMacroSystem* macros = MacroSystem();
    const bool any = macros != nullptr && macros->Macros != nullptr && macros->Macros->Count() > 0;
    s.WriteU8(any ? 1 : 0);
    if (any) SaveMacroToStream(s);
    core::CommitDataWrite(s, block, kBlockVersion);
    s.WriteStr(std::string_view(DbFileName()));
    if (desk != nullptr) {
      int32_t counter = 0;
      cellui::Message(desk, evInterWindow, cmNumberWindows, uintptr_t(&counter));
      DeskLock lock(desk);
      for (cellui::tView* v = desk->First(); v != nullptr; v = v->NextView()) {
        // A view whose class is not registered for streams is left out, so it will not return on
        // loading.
        if (v == desk->Background || core::FindStreamClass(v->ClassName()) == nullptr) continue;
        s.Put(v);
      }
    }
    // The null object ends the list of windows; the loader reads objects until it meets it.
    s.Put(nullptr);
    s.WriteU16(cellui::WindowNumberLimit());
    cellui::StoreHistory(s);
  } catch (...) {
    core::internal::AbandonStore(s, created);
    throw;
  }
  core::CommitStore(s, created);
}

void SaveDesktopToFile(const std::string& name) {
  // The whole image is built in memory first, so an exception while storing windows leaves an
  // existing file untouched.
  core::tRamStream s(16, 4096);
  const std::string sig = DesktopSignature();
  s.WriteRaw(sig.data(), sig.size());
  SaveDesktopToStream(s);
  std::string bytes(size_t(s.GetSize()), '\0');
  s.Seek(0);
  s.ReadRaw(bytes.data(), bytes.size());
  if (const uint32_t err = SaveFileSafely(core::OsFileName(name), bytes); err != 0)
    core::Raise(core::EError(core::Format("Ошибка записи файла %s (код %u)", name.c_str(), err)));
}

// ---- Loading --------------------------------------------------------------------------------

void default_CheckDskID(core::tEventCall& call) {
  auto* p = static_cast<tEvent_CheckDskId*>(call.Data);
  const std::string sig = DesktopSignature();
  // Too short a stream leaves Accepted as the caller set it, which is false in CheckDskID.
  if (p->Stream->GetSize() - p->Stream->GetPos() < int32_t(kSignatureSize)) return;
  char got[kSignatureSize];
  // Reading moves the stream past the signature, to where LoadDesktopFromStream expects to begin.
  p->Stream->ReadRaw(got, kSignatureSize);
  p->Accepted = std::memcmp(got, sig.data(), kSignatureSize) == 0;
}

bool CheckDskID(core::tStream& s) {
  tEvent_CheckDskId rec{&s, false};
  core::SendEventEx(core::GetAppEventList(), kEvCheckDskId, &rec,
                    core::Proc2EventHandler(&default_CheckDskID));
  return rec.Accepted;
}

void default_CheckDskDB(core::tEventCall& call) {
  auto* p = static_cast<tEvent_CheckDskDB*>(call.Data);
  // Case is ignored. A mismatch raises, which ends the load before any window is freed.
  if (core::UpperCase(p->DbFileName) == core::UpperCase(DbFileName())) return;
  // The message shows the name up to its first dot, "BASE.ZST" as "BASE"; without a dot the whole
  // name is kept.
  const std::string shown = p->DbFileName.substr(0, p->DbFileName.find('.'));
  core::Raise(core::EError(core::Format(kMsgOtherDatabase, shown.c_str())));
}

void LoadDesktopFromStream(core::tStream& s) {
  cellui::TDeskTop* desk = cellui::Desktop();
  DeskLock lock(desk);
  std::vector<cellui::tView*> loaded;
  int created = 0;
  core::PrepareLoad(s, created);
  try {
    const uint8_t marker = s.ReadU8();
    // 0xFF & 0x80 is nonzero, so a file written here takes the versioned path. A first byte of 0
    // or 1 is instead the flag for a macro file name.
    const bool new_format = (marker & 0x80) != 0;
    core::tVersionRec version;
    uint8_t flag = marker;
    if (new_format) {
      core::ReadVersion(s, version);
      flag = s.ReadU8();
    }
    std::string macro_file;
    if (flag != 0) {
      if (new_format && version.Version == kBlockVersion) LoadMacroFromStream(s);
      else s.ReadShortStr(macro_file);
    }
    // Jumps to the recorded end of the block, so data in it that was not read cannot shift the
    // fields behind it.
    if (new_format && version.Version != core::stream_format::kNoVersion) s.Seek(version.End);
    std::string db;
    s.ReadShortStr(db);
    // An empty name means the desktop was saved with no database open, and the check is skipped.
    if (!db.empty()) {
      tEvent_CheckDskDB rec{db};
      core::SendEventEx(core::GetAppEventList(), kEvCheckDskDB, &rec,
                        core::Proc2EventHandler(&default_CheckDskDB));
    }
    // If the desktop refuses to close, its windows stay, the rest of the stream is left unread and
    // the function still ends normally.
    if (desk != nullptr && desk->Valid(cellui::cmClose)) {
      try {
        FreeWindows(desk);
        InitEditor();
        if (!macro_file.empty()) {
          bool exists = false;
          if (core::SFileExists(macro_file, exists) && exists) LoadMacroFromFile(macro_file);
        }
        for (;;) {
          core::tSObject* object = s.Get();
          if (object == nullptr) break;
          auto* view = dynamic_cast<cellui::tView*>(object);
          if (view == nullptr) {
            // The object is not a view and has no owner yet, so it is freed before the error is
            // raised.
            core::DisposeObject(object);
            s.RaiseException(core::stGetError, 0);
          }
          // Inserting just in front of the background keeps the saved order: A, then A B, then A B
          // C.
          desk->InsertBefore(view, desk->Background);
          loaded.push_back(view);
        }
        cellui::WindowNumberLimit() = s.ReadU16();
        cellui::ClearHistory();
        if (new_format) {
          cellui::LoadHistory(s);
        } else {
          // The older form's history is skipped by its length, after checking that so many bytes
          // remain; the history stays empty.
          const uint16_t length = s.ReadU16();
          s.CheckRemaining(length);
          s.Seek(s.GetPos() + length);
        }
      } catch (core::Exception& e) {
        // The old windows are already gone here, so the message is extended to say so. The bare
        // throw passes on the same object with its new text.
        e.SetMessage(std::string(e.what()) + kMsgPartialRestore);
        throw;
      }
    }
  } catch (...) {
    core::internal::AbandonLoad(s, created);
    core::LibEnableStatus(nullptr, 0, 0);
    throw;
  }
  core::CommitLoad(s, created);
  // Only now: the references read after a window may point into it.
  std::erase_if(loaded, [](cellui::tView* view) {
    // A view that answers is destroyed and dropped from the list, so the message below carries no
    // dangling pointers.
    if (cellui::Message(view, evInterWindow, cmWindowVanished, 0) == nullptr) return false;
    cellui::DestroyView(view);
    return true;
  });
  // The list is a local passed by address, so receivers may use it only during the call.
  if (!loaded.empty() && desk != nullptr)
    cellui::Message(desk, evInterWindow, cmWindowsLoaded, uintptr_t(&loaded));
  core::LibEnableStatus(nullptr, 0, 0);
}

void LoadDesktopFromFile(const std::string& name) {
  core::tDosStream s(name, core::kOpenReadShareAll);
  // The signature must be checked first, as this also moves the stream to the data.
  if (!CheckDskID(s)) core::Raise(core::EError(kMsgNotDesktop));
  LoadDesktopFromStream(s);
}

// ---- Prompts and clearing -------------------------------------------------------------------

void SaveDesktopPrompt(const std::string* default_dir) {
  const std::string mask = DeskFolder(default_dir) + "*.DSK";
  std::string name = mask;
  TSaveDialogParams params;
  params.ButtonText = "~З~аписать";
  if (!SaveDialog("Записать обстановку в файл", mask, kDeskHistory, name, params, 948)) return;
  SaveDesktopToFile(name);
}

// False means only that the dialog was left; missing rights or no open database raise an error
// instead.
bool LoadDesktopPrompt(const std::string* default_dir, bool check_rights) {
  if (check_rights && DesktopServices().AccessLevel() != 0)
    core::Raise(core::EError(kMsgRestoreForbidden));
  if (DesktopServices().DatabaseName().empty()) core::Raise(core::EError(kMsgNoDatabase));
  const std::string mask = DeskFolder(default_dir) + "*.DSK";
  std::string name = mask;
  if (!OpenDialog("Восстановить обстановку из файла", mask, kDeskHistory, name, "~З~агрузить",
                  true, 947))
    return false;
  LoadDesktopFromFile(name);
  return true;
}

void ClearDesktop() {
  cellui::TDeskTop* desk = cellui::Desktop();
  // Nothing is changed when the desktop refuses to close.
  if (desk == nullptr || !desk->Valid(cellui::cmClose)) return;
  FreeWindows(desk);
  InitEditor();
  cellui::ClearHistory();
  cellui::WindowNumberLimit() = 1;
}

void SetConfig() {
  // The name starts as the mask and is replaced by the user's choice; leaving the dialog writes
  // nothing.
  std::string name = "*.CNF";
  TSaveDialogParams params;
  params.AskReplace = false;
  if (!SaveDialog("Сохранить конфигурацию", "*.CNF", kConfigHistory, name, params, 946)) return;
  DesktopServices().WriteConfig(name);
}

void RestoreConfig() {
  std::string name = "*.CNF";
  if (!OpenDialog("Загрузить конфигурацию", "*.CNF", kConfigHistory, name, "~З~агрузить", true,
                  945))
    return;
  DesktopServices().ReadConfig(name);
}

}  // namespace dialogs
