// Interrupts and a closed output, as the programs that stop their work on them
// handle them. One implementation per system.
#pragma once

namespace korvella::common {

// From now on, an interrupt (Ctrl+C; on POSIX systems also SIGTERM and SIGHUP;
// on Windows also Ctrl+Break) calls `stop` and is noted, instead of ending the
// process; `stop` runs in a signal handler, or on a thread of the system's own,
// and may do no more than raise a flag. Once.
void StopOnInterrupt(void (*stop)());
// From now on an interrupt ends the process at once, as before StopOnInterrupt.
void InterruptsEnd();
// Whether an interrupt has been noted.
bool Interrupted();
// Ends the process as the interrupt noted would have ended it: by the signal
// (status 128 + its number in a shell), or on Windows with the status of a
// Ctrl+C. Standard streams are flushed by the caller first.
[[noreturn]] void EndAsInterrupted();

// Whether standard output leads nowhere any more: a pipe whose reader has gone.
// Asking writes nothing. Windows cannot be asked without writing: there it is
// found at the next write.
bool OutputClosed();
// Ends the process as a write to that output would, where the system does so
// (SIGPIPE, unless ignored); otherwise returns.
void EndAsOutputClosed();

}  // namespace korvella::common
