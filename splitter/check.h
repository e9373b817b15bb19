// CHECK: the splitter's one failure convention.
//
// A condition the run relies on is stated with its expression text and a
// message.  When it does not hold, the texts and the errno of the failing
// call travel up to main as a CheckFailure; main reports them, closes the
// files, restores the cursor and ends with status 255.  Memory that runs
// out anywhere else (std::bad_alloc) is reported as the member table's
// record check is.
#pragma once

#include <cerrno>

#include "platform/memory.h"

struct CheckFailure {
    const char* expression;
    const char* message;
    int error;
};

// The plain endings (usage screen, refusals, "Nothing to do!", declining
// to overwrite): their message is already written; main restores the
// cursor and ends with `status`.
struct RunEnd {
    int status;
};

inline void CHECK(bool condition, const char* expression, const char* message) {
    if (!condition) {
        int error = errno;
        // The run ends here: what was set aside for reporting is needed now.
        platform::release_failure_memory();
        throw CheckFailure{expression, message, error};
    }
}
