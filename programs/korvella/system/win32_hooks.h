// For the Windows layer's unit tests only: the rules that Wine cannot show
// through the system calls themselves.
#pragma once

#include "system/process.h"

namespace korvella::system {

// Whether a console event has arrived while the log was held (CloseLog then ends
// the process with the system's Ctrl+C status).
bool TerminationHeld();

}  // namespace korvella::system
