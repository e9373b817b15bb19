// CHECK: the splitter's one failure convention.
//
// A condition the run relies on is stated with its expression text and a
// message.  When it does not hold, the texts and the errno of the failing
// call travel up to main as a CheckFailure; main reports them, closes the
// files, restores the cursor and ends with status 255.
#pragma once

#include <cerrno>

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
    if (!condition) throw CheckFailure{expression, message, errno};
}
