// The idle manager: background work run in the application's idle time. Each registered
// procedure has its own call period in milliseconds; every idle event looks at exactly one
// entry, taking them in turn, and calls it when it is due. The application's manager is found
// and created through named events, so units register their procedures without knowing
// each other. Single-threaded: everything runs on the application thread.
#ifndef CORE_IDLE_MANAGER_H_
#define CORE_IDLE_MANAGER_H_

#include <cstdint>
#include <vector>

#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/sobject.h"

namespace core {

// The application's idle event; its payload is a flag byte set to 1 when work was done.
inline constexpr const char* kEvIdle = "3XJ8J8YI9";
// Asks for the application's idle manager; its payload is a tIdleAppManager* to fill.
inline constexpr const char* kEvGetIdleAppManager = "5F0BVIL6C";

inline constexpr uint32_t kMaxIdlePeriod = 1073741823;

VT_DECLARE_EXCEPTION(EIdleManager, Exception);

// An idle procedure, called with its user object.
using tIdleProc = void (*)(TObject* user);

struct tIdleHandlerEntry {
  tIdleProc Proc;
  TObject* User;      // passed to the procedure; the owner the entry dies with
  uint32_t Period;    // milliseconds, 1..kMaxIdlePeriod
  uint32_t LastCall;  // tick count of the last call, at first of the registration
};

class tIdleManager : public tSObject {
  VT_CLASS(tIdleManager)
 public:
  // Adds the entry (procedure, user object), last called now. The first entry of a user
  // object puts a handler on its close event that removes all its entries.
  void Register(uint32_t period, tIdleProc proc, TObject* user);
  // The new period counts from the next check; the time of the last call stays.
  void ChangeCallPeriod(uint32_t period, tIdleProc proc, TObject* user);
  // Looks at the entry whose turn it is and calls it when due; true when it was called. An
  // exception of the procedure goes on to the caller once the entry's time and the turn are
  // updated.
  bool PerformIdleHandler();

  const std::vector<tIdleHandlerEntry>& Handlers() const { return handlers_; }
  int32_t Turn() const { return turn_; }

 private:
  void UserClosed(tEventCall& call);
  // The entry's index or -1.
  int IndexOf(tIdleProc proc, TObject* user) const;

  std::vector<tIdleHandlerEntry> handlers_;
  int32_t turn_ = 0;
};

// The application's manager: answers kEvGetIdleAppManager, runs on kEvIdle and frees itself
// when the application event object closes.
class tIdleAppManager : public tIdleManager {
  VT_CLASS(tIdleAppManager)
 public:
  tIdleAppManager();

 private:
  void Answer(tEventCall& call);
  void Idle(tEventCall& call);
};

// Registers the procedure with the application's manager, creating it when nobody answers.
tIdleAppManager* RegisterAppIdleProc(uint32_t period, tIdleProc proc, TObject* user);

}  // namespace core

#endif  // CORE_IDLE_MANAGER_H_
