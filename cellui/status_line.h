// The status line: the keys valid for the focused view chain's status-line identifier, a
// hint for the help context behind them, and the process-wide cache of key lists.
// Included by cellui/cellui.h; use that header.
#ifndef CELLUI_STATUS_LINE_H_
#define CELLUI_STATUS_LINE_H_

#include <cstdint>
#include <string>

#include "cellui/views.h"
#include "core/idle_manager.h"

namespace cellui {

// A range of help contexts and the identifier shown for it.
struct TStatusDef {
  TStatusDef* Next = nullptr;
  uint16_t Min = 0;
  uint16_t Max = 0;
  std::string ID;
};

// One key of a list; an entry with `Shown` false takes its key but is not drawn.
struct TStatusItem {
  TStatusItem* Next = nullptr;
  std::string Text;
  bool Shown = true;
  uint16_t KeyCode = 0;
  uint16_t Command = 0;
};

// Events of the status line.
inline constexpr const char* kEvStatusKeys = "738IWHCYO";
inline constexpr const char* kEvCreateStatusKeys = "7FZX2NV8G";
inline constexpr const char* kEvStatusHint = "I2YD1MQ41";
inline constexpr const char* kEvAppIdle = core::kEvIdle;

// Payload of "738IWHCYO" and "7FZX2NV8G": the identifier and the list filled in. A list
// handed back through "7FZX2NV8G" passes to the cache.
struct tEvent_StatusKeys {
  std::string ID;
  TStatusItem* Items = nullptr;
};
// Payload of "I2YD1MQ41".
struct tEvent_StatusHint {
  uint16_t HelpCtx = 0;
  std::string* Hint = nullptr;
};

TStatusDef* NewStatusDef(uint16_t min, uint16_t max, std::string_view id, TStatusDef* next);
void DisposeStatusDefs(TStatusDef* defs);
// The identifier of the first definition holding the context; empty when none does.
std::string StatusLineIDFromHelpCtx(const TStatusDef* defs, uint16_t help_ctx);
// A key list in its stream form: 16-bit count, then text (short string), key and command per
// key. Null for a count of 0. A damaged list raises a stream error and frees what was read.
TStatusItem* LoadStatusKeys(core::tStream& s);
void StoreStatusKeys(core::tStream& s, const TStatusItem* items);
void DisposeStatusKeys(TStatusItem* items);
// Builds a list in order: {text, key, command}; an empty text is not shown.
struct tStatusKeySpec {
  const char* Text;
  uint16_t KeyCode;
  uint16_t Command;
};
TStatusItem* NewStatusKeys(std::initializer_list<tStatusKeySpec> keys);

class TStatusLine : public tView {
  VT_CLASS(TStatusLine)
 public:
  TStatusLine();
  // Takes the definitions.
  TStatusLine(const tRect& bounds, TStatusDef* defs);
  ~TStatusLine() override;

  int16_t StoreID() const override { return 42; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  // Asks the top view for its identifier and takes the keys of a new one.
  virtual void Refresh();
  void FindItems();

  uint8_t IdleGuard = 0;
  uint32_t LastRefresh = 0;
  TStatusItem* SelectedKey = nullptr;
  TStatusItem* Items = nullptr;  // owned by the cache
  TStatusDef* Defs = nullptr;

 private:
  void Init();
  void IdleHandler(core::tEventCall& call);
  TStatusItem* ItemAt(int x) const;
};

// The unit's start and end: the key-list cache and the handler of "738IWHCYO" on the
// application's event list, the stream type of the status line.
void InitStatusLineUnit();
void DoneStatusLineUnit();

}  // namespace cellui

#endif  // CELLUI_STATUS_LINE_H_
