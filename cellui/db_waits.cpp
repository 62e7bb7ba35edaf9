// Waiting versions of the database layer's retry hooks.
#include "cellui/db_waits.h"

#include <algorithm>

#include "cellui/cellui.h"
#include "platform/env.h"

namespace cellui {

namespace {

// Keeps one wait per blocked operation while the database layer retries it. The Repeat hooks
// choose a slot and a text and pass them to DoWaitPI, which makes the wait at the first failed
// attempt, counts attempts, shows progress and sleeps. The slots, the settings and the access
// reason share this one record. A call with cont false, or DoneDbWaits at the end, deletes the
// wait, so the next failure counts from zero.
struct {
  tWaitSettings settings;
  std::string access_reason;
  tWaitPI* transaction = nullptr;
  tWaitPI* key = nullptr;
  tWaitPI* access = nullptr;
} g;

constexpr uint32_t kCheckMillis = 100;

bool InTransaction() {
  return g.settings.IsTransaction && g.settings.IsTransaction();
}

// The slot is nulled before the delete, so nothing that runs during destruction finds a dying wait
// in it. An empty slot is harmless: deleting null does nothing.
void FreeWait(tWaitPI*& slot) {
  tWaitPI* w = slot;
  slot = nullptr;
  delete w;
}

}  // namespace

tWaitSettings& WaitSettings() { return g.settings; }

void SetAccessWaitReason(std::string_view reason) {
  g.access_reason = std::string(reason.substr(0, kAccessReasonMax));
}

const std::string& AccessWaitReason() { return g.access_reason; }

tWaitPI::~tWaitPI() {
  // A destructor is noexcept by default, so an exception leaving it would end the program.
  try {
    core::DisposeObject(Progress);
  } catch (...) {
  }
}

bool DoWaitPI(tWaitPI*& slot, std::string_view text, uint16_t limit, bool cont, uint32_t delay_ms) {
  if (!cont) {
    FreeWait(slot);
    return false;
  }
  bool made = false;
  try {
    if (slot == nullptr) {
      slot = new tWaitPI;
      made = true;
      slot->Limit = limit;
      slot->Progress = core::CreateProgressWindowDef("Минуточку ... ", text);
      if (slot->Progress != nullptr) slot->Progress->SetSwitch(2, !InTransaction());
    }
    tWaitPI& w = *slot;
    // With a limit of 3, calls 1 to 3 wait and the fourth returns false. A limit of 0 returns
    // here, before the division below.
    if (w.Count >= w.Limit) return false;
    ++w.Count;
    // The monotonic clock: a wait never stretches over a change of the wall time.
    platform::Env& env = platform::GetEnv();
    const uint64_t start = env.MonotonicMillis();
    const float ratio = float(w.Count) / float(w.Limit);
    for (;;) {
      if (w.Progress != nullptr && !w.Progress->UpdateRatio(ratio) &&
          MessageBoxSt("Прерывание ожидания нежелательно. Продолжить ожидание?",
                       mfYesButton | mfNoButton) != cmYes)
        return false;
      const uint64_t waited = env.MonotonicMillis() - start;
      if (waited >= delay_ms) return true;
      // A delay of 250 sleeps 100, 100 and then 50 ms, so the window is polled between the naps.
      env.SleepMillis(uint32_t(std::min<uint64_t>(kCheckMillis, delay_ms - waited)));
    }
  } catch (...) {
    // A wait from an earlier call keeps its slot and count.
    if (made) FreeWait(slot);
    throw;
  }
}

bool RepeatTraStart(bool cont, std::string_view status_text, uint32_t delay_ms) {
  if (cont) core::SetStatusText(status_text);
  else core::HideStatusText();
  return DoWaitPI(g.transaction, "Ожидаем освобождения таблицы.", g.settings.HoldCount, cont,
                  delay_ms);
}

bool RepeatAddSim(bool cont) {
  return DoWaitPI(g.key, "Повторяем формирование ключа.", g.settings.HoldCount, cont,
                  g.settings.HoldDelay);
}

bool RepeatUserAdd() {
  return MessageBoxSt("Дублируется введенное Вами значение уникального ключа. Изменить его?",
                      mfConfirmation | mfYesButton | mfNoButton) == cmYes;
}

bool RepeatAccess(bool cont) {
  return DoWaitPI(g.access, "Ожидаем открытия доступа к данным." + g.access_reason,
                  g.settings.HoldCount, cont, g.settings.HoldDelay);
}

tWaitPI*& TransactionWaitSlot() { return g.transaction; }
tWaitPI*& KeyWaitSlot() { return g.key; }
tWaitPI*& AccessWaitSlot() { return g.access; }

void DoneDbWaits() {
  FreeWait(g.transaction);
  FreeWait(g.key);
  FreeWait(g.access);
}

}  // namespace cellui
