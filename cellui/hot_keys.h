// Hot keys on any view without changing its class: a handler object on the view's own event
// list turns key presses, key sequences (Ctrl+Q F) and the bookmark keys (Ctrl+K or Ctrl+Q and
// a digit) into commands before the view sees them. Also the key-to-command table lookup and
// the menu items of the Windows clipboard. Included by cellui/cellui.h; use that header.
#ifndef CELLUI_HOT_KEYS_H_
#define CELLUI_HOT_KEYS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/menus.h"
#include "cellui/view_attachment.h"
#include "cellui/views.h"
#include "core/named_events.h"
#include "core/sobject.h"

namespace cellui {

struct TEvent;

// Find the handler object of a view: HotKeys receives it.
inline constexpr const char* kEvFindHotKeys = "7AIGR41C1";
class tvhHotKeys;
struct tEvent_FindHotKeys {
  tView* View = nullptr;
  tvhHotKeys* HotKeys = nullptr;
};

// Bookmark commands: set (Ctrl+K digit) and go to (Ctrl+Q digit); the digit is the Info.
enum : uint16_t { cmSetMarker = 1501, cmGoToMarker = 1502 };

class tAbsHotKey : public core::tSObject {
  VT_CLASS(tAbsHotKey)
 public:
  virtual void ClearWaiting() {}
  // True when the key completed: `e` (a copy) is then the event to put.
  virtual bool ParseEvent(TEvent&) { return false; }
  virtual bool Waiting() const { return false; }

  int32_t AddCount = 0;
};

class tSingleHotKey : public tAbsHotKey {
  VT_CLASS(tSingleHotKey)
 public:
  tSingleHotKey() = default;
  explicit tSingleHotKey(uint16_t command) : Command(command) {}
  bool ParseEvent(TEvent& e) override;
  virtual bool CheckKey(const TEvent&) { return false; }

  uint16_t Command = 0;
};

class tHotKey : public tSingleHotKey {
  VT_CLASS(tHotKey)
 public:
  tHotKey() = default;
  tHotKey(uint16_t key_code, uint16_t command) : tSingleHotKey(command), KeyCode(key_code) {}
  bool CheckKey(const TEvent& e) override;

  uint16_t KeyCode = 0;
};

// A sequence: the first character of its key string is the shift state held on the first
// key, the rest are the keys.
class tLongHotKey : public tAbsHotKey {
  VT_CLASS(tLongHotKey)
 public:
  tLongHotKey() = default;
  tLongHotKey(std::string_view spec, uint16_t command);
  void ClearWaiting() override { Pos = 0; }
  bool ParseEvent(TEvent& e) override;
  bool Waiting() const override { return Pos > 0; }
  // The key string back: the prepared shift state and the keys.
  void GetKey(std::string& dest) const;
  void SetKey(std::string_view spec);
  bool SameSpec(std::string_view spec, uint16_t command) const;

  std::string Key;
  uint16_t Shifts = 0;
  uint16_t Pos = 0;
  uint16_t Command = 0;
  uint16_t HeldShifts = 0;
};

class tMarkerHotKey : public tAbsHotKey {
  VT_CLASS(tMarkerHotKey)
 public:
  void ClearWaiting() override { MarkerState = 0; }
  bool ParseEvent(TEvent& e) override;
  bool Waiting() const override { return MarkerState != 0; }

  uint16_t MarkerState = 0;
};

// Only the Shift bits when a Shift key is held, else the state unchanged.
uint16_t PrepareShifts(uint16_t shifts);

class tvhHotKeys : public tViewAttachment {
  VT_CLASS(tvhHotKeys)
 public:
  tvhHotKeys() = default;
  explicit tvhHotKeys(tView* view);
  ~tvhHotKeys() override;

  void Append(tAbsHotKey* key);
  void Remove(tAbsHotKey* key);
  void ClearAllWaiting();

  // Owned; empty until the first addition.
  std::vector<tAbsHotKey*> Keys;
  uint16_t WaitingCount = 0;

 private:
  void RouteKey(core::tEventCall& call);
  void AnswerFind(core::tEventCall& call);
  // Puts a completed key's event through the view; a disabled command only swallows the key.
  void Deliver(TEvent& result);
};

tvhHotKeys* FindHotKeys(tView* view);
tvhHotKeys* GetHotKeys(tView* view);
void AddHotKey(tView* view, uint16_t key_code, uint16_t command);
void AddLongHotKey(tView* view, std::string_view spec, uint16_t command);
void AddMarkerHotKeys(tView* view);
void DeleteHotKey(tView* view, uint16_t key_code, uint16_t command);
// The bookmark keys and the editor's Ctrl+Q and Ctrl+K sequences.
void AddEditorHotKeys(tView* view);

// `map`: a count N, then N pairs (key, command). A key with a zero scan code matches every
// key code with that character. 0 when none matches.
uint16_t ScanKeyMap(const uint16_t* map, uint16_t key_code);

enum : uint16_t { cmWinCut = 29, cmWinCopy = 30, cmWinPaste = 31 };
TMenuItem* NewItem_CopyToWindowsClipboard(TMenuItem* next);
TMenuItem* NewItem_WindowsClipboard(TMenuItem* next);

}  // namespace cellui

#endif  // CELLUI_HOT_KEYS_H_
