// The exit procedure slot.
#include "core/exit_procedure.h"

#include <atomic>

namespace core {

namespace {
// Keeps one replaceable procedure in an atomic slot; running it empties the slot first, so a
// repeated run doesn't call it again.
std::atomic<ExitProcedure> g_exit_proc{nullptr};
}  // namespace

ExitProcedure SetExitProc(ExitProcedure proc) {
  return g_exit_proc.exchange(proc);
}

ExitProcedure GetExitProc() {
  return g_exit_proc.load();
}

void RunExitProc() {
  if (ExitProcedure proc = g_exit_proc.exchange(nullptr)) proc();
}

}  // namespace core
