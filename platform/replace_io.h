// What the file replacement's shared steps (platform/replace.cpp) ask of
// each system's implementation.  Nothing outside platform/ includes it.
#pragma once

#include <string>

#include "platform/replace.h"

namespace platform {

// Puts the finished temporary file of `r` in place of `name` in its
// folder and disarms its removal: false (errno set, or none) when the
// rename failed, the temporary file then still there.
bool replace_place(Replacement& r, const std::string& name);

}  // namespace platform
