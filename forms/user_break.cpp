// The user's break of a running report program: the poll the machine asks every few thousand
// jumps, by default the window system's key queue.
#include <atomic>

#include "cellui/cellui.h"
#include "core/progress.h"
#include "forms/app_proc.h"
#include "forms/proc_lang.h"

namespace forms {

namespace {

// The keys that break a program off, as the key-pressed question reports them (virtual keys):
// Esc, and Ctrl+Break (the terminal's Ctrl+\).
constexpr int kVkEscape = 27;
constexpr int kVkCancel = 3;

std::atomic<tBreakPoll> g_poll{&KeyQueueBreak};

}  // namespace

bool KeyQueueBreak(TProcLang& machine) {
  // A program's own progress window reads the keys itself (its cancel, the question).
  const bool own_window = machine.Objects().FindIf(kRoutineObjectRef, [](core::TObject* o) {
    return dynamic_cast<core::tProgress*>(o) != nullptr;
  }) != 0;
  if (own_window) return false;
  // The console's own question, not the core's: without a window system that one answers Esc
  // at once, and no program would run past its first look.
  const int key = cellui::DriversKeyPressed();
  return key == kVkEscape || key == kVkCancel;
}

tBreakPoll SetBreakPoll(tBreakPoll poll) { return g_poll.exchange(poll); }

tBreakPoll BreakPoll() { return g_poll.load(std::memory_order_relaxed); }

}  // namespace forms
