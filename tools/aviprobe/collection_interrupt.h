// Ctrl-C during a collection run: the files in progress finish and their lines are written,
// then the summary, and the run ends with 130. SIGINT on POSIX, the console's control handler
// on Windows.
#pragma once

namespace aviprobe {

void CatchInterrupt();
bool Interrupted() noexcept;
// As if Ctrl-C were pressed: through the signal itself on POSIX.
void Interrupt();

}  // namespace aviprobe
