/*
 * Turns Ctrl-C into a flag that the run can poll: CatchInterrupt installs the handler, the handler
 * only stores true, and Interrupted reads it; nothing here sets it back.
 */
#include "aviprobe/collection_interrupt.h"

#include <atomic>

#ifdef _WIN32
#include "platform/win.h"
#else
#include <csignal>
#endif

namespace aviprobe {

namespace {

// Lock-free, so that the handler may set it.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

#ifdef _WIN32
BOOL WINAPI OnControl(DWORD event) {
  // Other events, such as the console being closed, are left to the next handler.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupted.store(true);
  return TRUE;
}
#else
void OnSignal(int) { interrupted.store(true); }
#endif

}  // namespace

void CatchInterrupt() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnControl, TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
#endif
}

bool Interrupted() noexcept { return interrupted.load(); }

void Interrupt() {
#ifdef _WIN32
  OnControl(CTRL_C_EVENT);
#else
  std::raise(SIGINT);
#endif
}

}  // namespace aviprobe
