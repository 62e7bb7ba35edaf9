// Keyboard macros: a sequence of keys recorded under a hot key and played back by pressing it.
// The macro system hooks the application's event flow; macros are kept in macro files and in
// desktop files. The unit also gives the text of a key, such as <Ctrl+F5>.
//
// Macro file (".MAC"):
//   +0  31  "Конфигурационный файл макросов" (CP866) and 0x1A
//   +31 15  "TEVENT.KBDSTATE"
//   +46 …   the object graph header, then the collection: count, limit, delta (2 each) and each
//           macro as an object of type 6000: hot key (2), shift (1); key array: count (2),
//           item size 3 (2), flag (1), a byte readers skip (1), count packed keys (key 2,
//           shift 1); the comment as a short string.
// A desktop file holds the same from "TEVENT.KBDSTATE" on.
#ifndef DIALOGS_MACROS_H_
#define DIALOGS_MACROS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "core/collections.h"
#include "core/progress.h"

namespace dialogs {

enum : uint16_t {
  cmRecordMacro = 261,
  cmMacroDelete = 263,
  cmMacroDeleteAll = 264,
  cmMacroEdit = 275,
  cmMacroPlay = 276,
  cmViewMacros = 277,
  cmSaveMacros = 278,
  cmLoadMacros = 279,
};

enum : uint8_t { kMacroIdle = 0, kMacroSuspended = 1, kMacroPlaying = 2, kMacroRecording = 3 };

inline constexpr uint16_t kCtrlBreakKey = 0x3921;
// Keys a recording holds at most: the key array is one block below 64 KB.
inline constexpr size_t kMaxMacroKeys = (65520 - 7) / 3;

inline constexpr const char* kMsgNotMacroFile =
    "Файл не содержит сохранённых макросов. Загрузка будет прервана.\rОбратитесь к администратору.";
inline constexpr const char* kMsgMacroReadError =
    "При чтении макросов произошли ошибки. Загрузка будет прервана.\rОбратитесь к администратору.";
inline constexpr const char* kMsgMacroBufferFull =
    "Макрос слишком длинный: запись остановлена, записанные клавиши сохранены.";

// The text of a key in angle brackets, with its shift prefixes.
std::string KeyToString(uint16_t key_code, uint16_t shift_state);

struct tPackedKey {
  uint16_t KeyCode = 0;
  uint8_t Shift = 0;
};

class tMacroDef : public core::tSObject {
  VT_CLASS(tMacroDef)
 public:
  tMacroDef() = default;
  tMacroDef(tPackedKey hot_key, std::vector<tPackedKey> keys, std::string comment);
  int16_t StoreID() const override { return 6000; }
  void Store(core::tStream& s) override;
  // Raises EStreamException on a key array whose item size is not 3 or whose count the
  // stream cannot hold.
  void Load(core::tStream& s) override;

  // Item i, from 1, as a key-down event.
  cellui::TEvent GetAt(int i) const;
  int GetLen() const { return HasKeys ? int(Keys.size()) : 0; }
  std::string GetName() const { return KeyToString(HotKey.KeyCode, HotKey.Shift); }
  void NewName(std::string comment) { Comment = std::move(comment); }
  bool Valid() const { return HasKeys; }
  // A key-down of the hot key's code holding every one of its shift bits (more may be held).
  bool IsHotKey(const cellui::TEvent& e) const;

  tPackedKey HotKey;
  std::vector<tPackedKey> Keys;
  bool HasKeys = false;
  std::string Comment;
};

class tMacroCollection : public core::tCollection {
  VT_CLASS(tMacroCollection)
 public:
  tMacroCollection() : tCollection(1, 10) {}
  // Owns its macros.
  ~tMacroCollection() override { FreeAll(); }
  // Refuses anything but a macro.
  void* GetItem(core::tStream& s) override;
  // A load cut short leaves empty places.
  void FreeItem(void* item) override {
    if (item != nullptr) tCollection::FreeItem(item);
  }
  tMacroDef* At(int i) const { return static_cast<tMacroDef*>(tCollection::At(i)); }
  tMacroDef* GetMacroAddress(const cellui::TEvent& e) const;
  // Puts the macro in, freeing another one of the same hot key.
  void PutMacro(tMacroDef* macro);
};

class tMacroSystem : public core::tSObject {
  VT_CLASS(tMacroSystem)
 public:
  tMacroSystem();
  ~tMacroSystem() override;
  // "TEVENT.KBDSTATE" and the collection.
  void Store(core::tStream& s) override;
  // Reads the collection only behind "TEVENT.KBDSTATE"; otherwise the system stays empty and
  // not valid.
  void Load(core::tStream& s) override;
  bool Valid() const { return Macros != nullptr; }

  // Hooks the application's events (now, or when it is about to run); RemoveHandlers undoes.
  void PrepareHandlers();
  void RemoveHandlers();
  void MacroProcessOff();
  void MacroProcessOn();
  void SetModeOfGen(uint8_t mode);
  uint8_t Mode() const { return mode_; }
  // Starts recording under the hot key with the comment (the dialogs' last step).
  void StartRecord(tPackedKey hot_key, std::string comment);
  void StopRecord();
  void RecordNewEvent(const cellui::TEvent& e);
  // Command 261: asks for the hot key and the comment, then records.
  void CreateMacro();
  // Command 277: the macro list.
  void ViewMacro();
  // The macro editor over one macro; true when it was changed.
  bool EditMacro(tMacroDef* macro);

  std::unique_ptr<tMacroCollection> Macros;
  tMacroDef* Playing = nullptr;
  uint16_t Pos = 0;
  std::vector<tPackedKey> Buffer;
  tMacroDef RecordDef;

  void hnd_GetNaturalEvent(core::tEventCall& call);
  void hnd_GetEvent(core::tEventCall& call);
  void hnd_HandleEvent(core::tEventCall& call);
  void hnd_BeforeRun(core::tEventCall& call);

 private:
  void Reset();
  uint8_t saved_mode_ = kMacroIdle;
  uint8_t mode_ = kMacroIdle;
  core::tStatusLineHandle status_;
  bool status_locked_ = false;
  cellui::TApplication* hooked_ = nullptr;
  bool waiting_run_ = false;
};

// The application's macro system; null when none.
tMacroSystem*& MacroSystem();

// Asks for a file and saves the macros into it.
void SaveMacroPrompt();
// Writes the identification and the macros through a new file; a failure keeps the old file
// and raises the error.
void SaveMacroToFile(const std::string& name);
void SaveMacroToStream(core::tStream& s);
// Asks for a file and loads the macros from it.
void LoadMacroPrompt();
// A file without the identification raises its message; the current macros stay.
void LoadMacroFromFile(const std::string& name);
// Reads a new macro system; a bad one raises its message and the current one stays.
void LoadMacroFromStream(core::tStream& s);
// The name the load dialog starts with next.
std::string& LastMacroFile();

// The unit's start: the key names (strings 9800 + scan code), the stream types.
void InitMacros();

}  // namespace dialogs

#endif  // DIALOGS_MACROS_H_
