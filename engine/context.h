// The base of the engine context: error information, the user-info handler that forwards
// engine notices to the program, the memory budget and the progress operations. Each
// thread has one current context in a per-thread slot; the flat routines work on it.
#ifndef ENGINE_CONTEXT_H_
#define ENGINE_CONTEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/error_info.h"

namespace engine {

// The record handed to the user-info handler.
struct tEventNotify {
  uint32_t owner = 0;
  std::string event_id;           // 9 characters, e.g. "A0N0WPMUB"
  const void* payload = nullptr;  // event-specific record
};

// Payload of "1FKK1LAEB": a read served from the shared page cache.
struct tInfo_CacheRead {
  const void* table = nullptr;  // the table's first open handle
  int32_t kind = 0;             // 1 constant part, 2 index segments, 3 record images
  int32_t bytes = 0;
};
inline constexpr const char* kCacheReadEventId = "1FKK1LAEB";

// A method pointer: equal when both routine and data are equal.
struct tEventNotifyMethod {
  void (*routine)(void* data, const tEventNotify& notify) = nullptr;
  void* data = nullptr;
  explicit operator bool() const { return routine != nullptr; }
  bool operator==(const tEventNotifyMethod&) const = default;
};

class tUserInfoHandler {
 public:
  void SetParam(tEventNotifyMethod handler) { handler_ = handler; }
  void SetOwner(uint32_t owner) { owner_ = owner; }
  const tEventNotifyMethod& Handler() const { return handler_; }
  // Calls the handler when one is set; otherwise nothing happens.
  void EventNotify(std::string_view event_id, const void* payload) const;

 private:
  uint32_t owner_ = 0;
  tEventNotifyMethod handler_;
};

// The operating-system families of the memory-budget table.
enum class SystemFamily { kWin9x, kNtBefore5, kNt5 };

// The engine's memory budget for physical memory `physical`, measured in 64 bits and capped
// at what the engine's signed 32-bit sizes hold.
uint32_t ComputeMemoryBudget(SystemFamily family, uint64_t physical);
inline constexpr uint32_t kMaxEngineSize = 0x7FFFFFFF;

class tContextIO;
class tContextTM;

class tContext {
 public:
  // Measures the physical memory and sets the budget (this system counts as NT 5).
  tContext();
  virtual ~tContext();
  tContext(const tContext&) = delete;
  tContext& operator=(const tContext&) = delete;

  virtual void StartPI(uint32_t progress_data, int kind, std::string_view name, int32_t total);
  virtual void DrawPI(uint32_t progress_data, int32_t done);
  virtual void StopPI(uint32_t progress_data);
  // The context as one with a data I/O manager or with a table manager, or null: asked on
  // every record read, where a cast through the type information costs more than the read.
  virtual tContextIO* AsIO() { return nullptr; }
  virtual tContextTM* AsTM() { return nullptr; }

  bool active = false;
  uint16_t nesting = 0;
  tDBErrorInfo error_info;
  tUserInfoHandler user_info;
  uint64_t physical_memory = 0;
  uint32_t memory_budget = 0;
  uint32_t progress_data = 0;
  // Whether DrawPI has anybody to draw for: it is asked once per record of a pack or a load,
  // and most runs have nobody. A context that overrides DrawPI sets it.
  bool draws_progress = false;

  // For tests and start-up: sets the physical memory and recomputes the budget.
  void SetPhysicalMemory(uint64_t physical);
};

// The calling thread's current engine context, or null.
tContext* CurrentContext();
void SetCurrentContext(tContext* context);

// Flat forms over the current context; without one they do nothing.
void amStartPI(int kind, int32_t total, std::string_view name);
void amDrawPI(int32_t done);
// Whether amDrawPI draws anything: loops that step once per record ask once, not per step.
bool amDrawsPI();
void amStopPI();
void amSetErrorName(std::string_view name);
// An exception that left an engine operation, as its result code; the thread's error
// information keeps its message.
tZnResult ZnCaught(const std::exception& e);
void amInfoMessage(int n, int64_t a, int64_t b, std::string_view name);
inline void amMessage(int /*code*/) {}

// Reading the last error of the calling thread's context.
uint16_t znErrorInfo();
void znExtError(tErrorInfo& info);
tZnResult znMessage(int code, std::string& text);

}  // namespace engine

#endif  // ENGINE_CONTEXT_H_
