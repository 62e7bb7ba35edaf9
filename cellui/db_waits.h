// The window system's answers to the database layer's retry hooks: while a table, a
// transaction or an automatic key is held by another station, a progress window counts the
// attempts and waits between them; a duplicate typed key asks the user. The database layer
// calls a hook with Continue true after each failed attempt and once with Continue false when
// it stops, which frees the wait. Whoever links both layers installs these into its hooks and
// fills the settings. Included by cellui/cellui.h; use that header.
#ifndef CELLUI_DB_WAITS_H_
#define CELLUI_DB_WAITS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/progress.h"

namespace cellui {

// The network configuration's "HoldCount" and "HoldDelay", and the database layer's question
// whether a transaction runs (none: never).
struct tWaitSettings {
  uint16_t HoldCount = 100;
  uint32_t HoldDelay = 1000;  // milliseconds
  std::function<bool()> IsTransaction;
};
tWaitSettings& WaitSettings();

// The longest access wait reason kept.
inline constexpr size_t kAccessReasonMax = 54;
// Set by the database layer before it calls the access hook, e.g. " (znTableOpen)".
void SetAccessWaitReason(std::string_view reason);
const std::string& AccessWaitReason();

// One wait: its progress window (owned; none without a window system) and the attempts.
struct tWaitPI {
  tWaitPI() = default;
  ~tWaitPI();
  tWaitPI(const tWaitPI&) = delete;
  tWaitPI& operator=(const tWaitPI&) = delete;

  core::tProgress* Progress = nullptr;
  uint16_t Limit = 0;
  uint16_t Count = 0;
};

// Continue false frees the slot's wait and answers false. Otherwise the wait is made on the
// first call; false once `limit` attempts were counted or when the user, having cancelled,
// declines to keep waiting; else true after `delay_ms` on the monotonic clock.
bool DoWaitPI(tWaitPI*& slot, std::string_view text, uint16_t limit, bool cont, uint32_t delay_ms);

// The hooks. True asks the caller to try again.
bool RepeatTraStart(bool cont, std::string_view status_text, uint32_t delay_ms);
bool RepeatAddSim(bool cont);
bool RepeatUserAdd();
bool RepeatAccess(bool cont);

// The three slots: transaction start, key formation, access.
tWaitPI*& TransactionWaitSlot();
tWaitPI*& KeyWaitSlot();
tWaitPI*& AccessWaitSlot();
// Frees whatever wait is left, at the end of the run.
void DoneDbWaits();

}  // namespace cellui

#endif  // CELLUI_DB_WAITS_H_
