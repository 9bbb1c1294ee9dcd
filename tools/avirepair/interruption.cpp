/*
 * Turns a console event or a signal into one process-wide flag that Interrupted() reads. The
 * catcher's constructor installs the handler and its destructor takes it out again. Nothing here
 * sets the flag back to false, so an interruption outlasts the catcher that caught it.
 */
#include "avirepair/interruption.h"

#include <atomic>

#ifdef _WIN32
#include "platform/win.h"
#else
#include <csignal>
#endif

namespace avirepair {

namespace {

// Lock-free, so that the handler may set it (a signal handler, or the console's own thread).
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

#ifdef _WIN32

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupted.store(true);
  // TRUE marks the event as handled; otherwise the default handler would end the process.
  return TRUE;
}

#else

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Entry i belongs to kSignals[i]. A second catcher made while one lives would save OnSignal here
// as the former handling.
struct sigaction former[sizeof(kSignals) / sizeof(kSignals[0])];

void OnSignal(int) { interrupted.store(true); }

#endif

}  // namespace

InterruptionCatcher::InterruptionCatcher() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    sigaction(kSignals[i], &action, &former[i]);
  }
#endif
}

InterruptionCatcher::~InterruptionCatcher() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
#else
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    sigaction(kSignals[i], &former[i], nullptr);
  }
#endif
}

bool Interrupted() noexcept { return interrupted.load(); }

}  // namespace avirepair
