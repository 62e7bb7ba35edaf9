// The SIGBUS handler that hands faults on mapped pages to the installed handler.
#include "platform/fault_signals.h"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {

std::atomic<MappedPageFaultHandler> g_handler{nullptr};
std::mutex g_install;
bool g_installed = false;
struct sigaction g_earlier {};

void PassOn(int signal, siginfo_t* info, void* context) {
  if ((g_earlier.sa_flags & SA_SIGINFO) != 0 && g_earlier.sa_sigaction != nullptr) {
    g_earlier.sa_sigaction(signal, info, context);
    return;
  }
  if (g_earlier.sa_handler != SIG_DFL && g_earlier.sa_handler != SIG_IGN &&
      g_earlier.sa_handler != nullptr) {
    g_earlier.sa_handler(signal);
    return;
  }
  // Returning with the default action makes the faulting access fault again, and die.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  // BUS_ADRERR: a page past the end of the mapped file; BUS_OBJERR: a page that could not be
  // read. Anything else is no fault of a mapping.
  MappedPageFaultHandler handler = g_handler.load();
  if (handler != nullptr && info != nullptr &&
      (info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR))
    handler(info->si_addr);
  PassOn(signal, info, context);
}

}  // namespace

MappedPageFaultHandler SetMappedPageFaultHandler(MappedPageFaultHandler handler) {
  std::lock_guard<std::mutex> lock(g_install);
  MappedPageFaultHandler old = g_handler.exchange(handler);
  if (handler != nullptr && !g_installed) {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // A second fault while the first is reported reaches the handler again instead of
    // killing the process unseen.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &g_earlier) == 0) g_installed = true;
  } else if (handler == nullptr && g_installed) {
    sigaction(SIGBUS, &g_earlier, nullptr);
    g_installed = false;
  }
  return old;
}

}  // namespace platform
