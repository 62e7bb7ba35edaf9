// The context base, the per-thread slot, the memory budget and the flat progress routines.
#include "engine/context.h"

#include <algorithm>

#include "platform/memory_info.h"

namespace engine {

namespace {
thread_local tContext* t_current = nullptr;
constexpr uint64_t kMB = 1048576;
}  // namespace

// The handler runs on the calling thread before this returns. It gets the caller's own payload
// pointer, not a copy of the record.
void tUserInfoHandler::EventNotify(std::string_view event_id, const void* payload) const {
  if (!handler_) return;
  tEventNotify notify;
  notify.owner = owner_;
  notify.event_id = event_id;
  notify.payload = payload;
  handler_.routine(handler_.data, notify);
}

// The amount held back changes with the memory size, so the budget can drop at a threshold: for
// kNt5, 95 MB gives 79 MB but 96 MB gives 72 MB.
uint32_t ComputeMemoryBudget(SystemFamily family, uint64_t p) {
  uint64_t budget = 0;
  switch (family) {
    case SystemFamily::kWin9x:
      budget = p > 16 * kMB ? p - 8 * kMB : p >= 6 * kMB ? p - 4 * kMB : p / 2;
      break;
    case SystemFamily::kNtBefore5:
      budget = p > 32 * kMB ? p - 16 * kMB : p >= 10 * kMB ? p - 8 * kMB : p / 2;
      break;
    case SystemFamily::kNt5:
      budget = p >= 96 * kMB ? p - 24 * kMB : p >= 64 * kMB ? p - 16 * kMB : p / 4;
      break;
  }
  // The cap applies in 64 bits, before the cast: 4 GB under kNt5 leaves 4072 MB, which is cut to
  // kMaxEngineSize.
  return static_cast<uint32_t>(std::min<uint64_t>(budget, kMaxEngineSize));
}

tContext::tContext() {
  SetPhysicalMemory(platform::PhysicalMemoryBytes());
}

// Clears only the destroying thread's slot; another thread that has this context as current must
// reset its own slot first.
tContext::~tContext() {
  if (t_current == this) t_current = nullptr;
}

void tContext::SetPhysicalMemory(uint64_t physical) {
  physical_memory = physical;
  memory_budget = ComputeMemoryBudget(SystemFamily::kNt5, physical);
}

void tContext::StartPI(uint32_t, int, std::string_view, int32_t) {}
void tContext::DrawPI(uint32_t, int32_t) {}
void tContext::StopPI(uint32_t) {}

tContext* CurrentContext() {
  return t_current;
}
void SetCurrentContext(tContext* context) {
  t_current = context;
}

void amStartPI(int kind, int32_t total, std::string_view name) {
  if (tContext* c = t_current) c->StartPI(c->progress_data, kind, name, total);
}
void amDrawPI(int32_t done) {
  // StartPI and StopPI do not ask draws_progress, so a context without it still sees a run begin
  // and end.
  if (tContext* c = t_current; c != nullptr && c->draws_progress) c->DrawPI(c->progress_data, done);
}
bool amDrawsPI() {
  const tContext* c = t_current;
  return c != nullptr && c->draws_progress;
}
void amStopPI() {
  if (tContext* c = t_current) c->StopPI(c->progress_data);
}

void amSetErrorName(std::string_view name) {
  if (tContext* c = t_current) c->error_info.SetErrorName(name);
}

// With a current context, SaveException chooses the code. Without one, an EZNCException yields its
// own code negated and other exceptions -kZnException.
tZnResult ZnCaught(const std::exception& e) {
  if (tContext* c = t_current) return c->error_info.SaveException(e);
  if (const auto* z = dynamic_cast<const EZNCException*>(&e))
    return static_cast<tZnResult>(-z->Code());
  return -kZnException;
}

void amInfoMessage(int n, int64_t a, int64_t b, std::string_view name) {
  if (tContext* c = t_current) c->error_info.InfoMessage(n, {a, b, std::string(name)});
}

uint16_t znErrorInfo() {
  return t_current != nullptr ? t_current->error_info.Info().kind : 0;
}

void znExtError(tErrorInfo& info) {
  // Without a context the caller's record is reset, so no earlier error stays in it.
  info = t_current != nullptr ? t_current->error_info.Info() : tErrorInfo();
}

}  // namespace engine
