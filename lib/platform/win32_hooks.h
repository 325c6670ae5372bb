// For the Windows layer's unit tests only: the rules that Wine cannot show
// through the system calls themselves, since it refuses some that Windows allows.
#pragma once

#include "platform/platform.h"

namespace korvella::platform {

// What the size query makes of an input: a disk file is measured; NUL (a
// character device that is no console) holds 0; a pipe, a console or anything
// else is never moved and fails as a seek error; a handle whose type cannot be
// asked fails with the system's own error.
enum class InputKind { kMeasurable, kEmptyDevice, kNotSeekable, kUnknown };
InputKind InputKindOf(FileHandle handle);

}  // namespace korvella::platform
