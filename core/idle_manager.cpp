// Idle handlers with call periods on the clock's tick count, taken in turn, and the
// application's manager reached through named events.
#include "core/idle_manager.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/clock.h"

namespace core {

// Keeps a list of timed procedures and runs at most one of them per idle event. Registering
// appends an entry and hooks the user object's close event; an idle event then goes through Idle
// to PerformIdleHandler, which moves the turn on and calls the entry if its period has passed. A
// procedure may change the list while it runs, so entries are found again by procedure and user
// object.
VT_DEFINE_CLASS(tIdleManager, tSObject, 0)
VT_DEFINE_CLASS(tIdleAppManager, tIdleManager, 0)

namespace {

[[noreturn]] void IdleError(const std::string& text) {
  Raise(EIdleManager(text));
}

std::string MaxPeriodText() {
  return std::to_string(kMaxIdlePeriod) + " мс.";
}

// The tick count wraps at 2^32: the difference is taken as a signed 32-bit value, then made
// absolute.
uint32_t Elapsed(uint32_t now, uint32_t then) {
  // Unsigned subtraction survives the wrap: now 5 and then 4294967291 give 10. Periods stop at
  // 2^30 - 1, below the signed limit of 2^31, so an entry becomes due before the difference can
  // change sign.
  int64_t difference = static_cast<int32_t>(now - then);
  return static_cast<uint32_t>(std::llabs(difference));
}

}  // namespace

int tIdleManager::IndexOf(tIdleProc proc, TObject* user) const {
  for (size_t i = 0; i < handlers_.size(); ++i)
    if (handlers_[i].Proc == proc && handlers_[i].User == user) return static_cast<int>(i);
  return -1;
}

void tIdleManager::Register(uint32_t period, tIdleProc proc, TObject* user) {
  bool user_known = false;
  for (const tIdleHandlerEntry& entry : handlers_) {
    if (entry.User != user) continue;
    user_known = true;
    if (entry.Proc == proc)
      IdleError("IdleMngr.tIdleManager.Register:\r\nОбработчик уже зарегестирован.");
  }
  if (period == 0)
    IdleError(
        "IdleMngr.tIdleManager.Register: Отказ в регистрации.\r\nПериод вызова должен быть "
        "больше нуля.");
  if (period > kMaxIdlePeriod)
    IdleError(
        "IdleMngr.tIdleManager.Register: Отказ в регистрации.\r\nПериод вызова не должен "
        "превышать " +
        MaxPeriodText());
  // The entry goes in before the close handler is installed and comes out again if that fails, so
  // no entry stays whose user object could close unnoticed.
  handlers_.push_back({proc, user, period, GetTickCount()});
  if (!user_known) {
    try {
      InstallEventHandler(user, kEvClose, tEventHandler::Of<&tIdleManager::UserClosed>(this));
    } catch (...) {
      handlers_.pop_back();
      throw;
    }
  }
}

void tIdleManager::ChangeCallPeriod(uint32_t period, tIdleProc proc, TObject* user) {
  int index = IndexOf(proc, user);
  if (index < 0)
    IdleError("IdleMngr.tIdleManager.ChangeCallPeriod:\r\nДанный обработчик не зарагестрирован.");
  if (period == 0)
    IdleError(
        "IdleMngr.tIdleManager.ChangeCallPeriod:\r\nНовый период вызова должен быть больше "
        "нуля.");
  if (period > kMaxIdlePeriod)
    IdleError(
        "IdleMngr.tIdleManager.ChangeCallPeriod:\r\nНовый период вызова не должен превышать " +
        MaxPeriodText());
  handlers_[index].Period = period;
}

bool tIdleManager::PerformIdleHandler() {
  if (handlers_.empty()) return false;
  // UserClosed may have shortened the list since the last call and left the turn past its end.
  if (turn_ < 0 || static_cast<size_t>(turn_) >= handlers_.size()) turn_ = 0;
  const tIdleHandlerEntry entry = handlers_[turn_];
  // The turn moves on before the due check and the call, so an entry that is not due, or that
  // throws, cannot hold up the others. With three entries, turn 2 goes back to 0.
  turn_ = static_cast<size_t>(turn_) + 1 == handlers_.size() ? 0 : turn_ + 1;
  if (Elapsed(GetTickCount(), entry.LastCall) < entry.Period) return false;
  // The procedure may register entries or close user objects, which moves the entries: its
  // own is found again afterwards, and is gone when its user object closed.
  auto stamp = [&] {
    int index = IndexOf(entry.Proc, entry.User);
    if (index >= 0) handlers_[index].LastCall = GetTickCount();
  };
  try {
    entry.Proc(entry.User);
  } catch (...) {
    // A procedure that throws is stamped too, so it waits a full period before it is tried again.
    stamp();
    throw;
  }
  stamp();
  return true;
}

void tIdleManager::UserClosed(tEventCall& call) {
  TObject* closing = static_cast<TObject*>(call.Data);
  std::erase_if(handlers_, [closing](const tIdleHandlerEntry& e) { return e.User == closing; });
}

// --- The application's manager -------------------------------------------------------------

tIdleAppManager::tIdleAppManager() {
  InstallAppEventHandler(kEvGetIdleAppManager, tEventHandler::Of<&tIdleAppManager::Answer>(this));
  InstallAppEventHandler(kEvIdle, tEventHandler::Of<&tIdleAppManager::Idle>(this));
  InstallAppEventHandler(kEvClose, tEventHandler::Of<&tSObject::CloseSelf>(this));
}

void tIdleAppManager::Answer(tEventCall& call) {
  *static_cast<tIdleAppManager**>(call.Data) = this;
  call.Handled = true;
}

void tIdleAppManager::Idle(tEventCall& call) {
  if (!PerformIdleHandler()) return;
  *static_cast<uint8_t*>(call.Data) = 1;
  call.Handled = true;
}

tIdleAppManager* RegisterAppIdleProc(uint32_t period, tIdleProc proc, TObject* user) {
  tIdleAppManager* manager = nullptr;
  SendEvent(GetAppEventList(), kEvGetIdleAppManager, &manager);
  // The constructor installs the handler that answers this event, so the next registration finds
  // the same manager.
  if (manager == nullptr) manager = new tIdleAppManager;
  manager->Register(period, proc, user);
  return manager;
}

}  // namespace core
