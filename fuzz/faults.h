// System calls that fail as a user's system can make them fail, for the
// fuzz targets that run the programs on real files.
//
// The fuzz build links every target with -Wl,--wrap=<call> for the calls
// below; their __wrap_ versions (faults.cpp) pass each call on unchanged
// unless a plan is armed.  A plan, four bytes of the input, picks a call,
// which of its calls (counted from arming), how many in a row, and what
// happens to them:
//
//   byte 0  the call (CALLS, modulo their count)
//   byte 1  the first of its calls that the action meets (0: the first)
//   byte 2  the action (ACTIONS, modulo their count)
//   byte 3  bit 7: every call from there on; else 1 + (bits 0-1) calls.
//           Bit 6 is the target's own (what CHANGE does).
//
// An action fails the call with an errno, cuts its count short (a read or
// write of fewer bytes, as a pipe or a signal gives), interrupts it once
// (EINTR), lets another program act first (CHANGE: the target's hook
// runs, then the call), or for SHARE does what a file system that shares
// blocks would (the range copied; tmpfs, where the targets' files lie,
// shares none).
//
// Also: /dev/tty opened for writing gives the pseudo-terminal's other end
// (terminal_open), so that the console is a terminal the target can read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace faults {

enum Call : unsigned {
    PREAD, READ, WRITE, FSYNC, CLOSE, FCHMOD, FCHOWN, FLISTXATTR, FGETXATTR, FSETXATTR,
    FREMOVEXATTR, RENAMEAT, OPENAT, OPEN, FSTAT, FSTATAT, FLOCK, GETENTROPY, COPY_FILE_RANGE,
    SHARE, OPENDIR, LSEEK, FTRUNCATE, FCNTL, UNLINK, READLINKAT, CALL_COUNT
};

enum Action : unsigned {
    FAIL_EIO, FAIL_ENOSPC, INTERRUPT, SHORT, FAIL_EACCES, FAIL_EPERM, FAIL_EEXIST, FAIL_ENOMEM,
    FAIL_ENOTSUP, FAIL_ENODATA, FAIL_ERANGE, FAIL_ENAMETOOLONG, FAIL_EXDEV, FAIL_EWOULDBLOCK,
    FAIL_EDQUOT, FAIL_EBADF, CHANGE, SHARED, ACTION_COUNT
};

struct Plan {
    Call call = CALL_COUNT;  // CALL_COUNT: none
    unsigned first = 0;
    unsigned count = 0;      // 0: every call from `first` on
    Action action = FAIL_EIO;
    bool own_bit = false;    // byte 3's bit 6
};

// The plan in `p` (4 bytes).
Plan plan_of(const uint8_t* p);

// Arms `plan` (calls are counted from here) until disarm.
void arm(const Plan& plan);
void disarm();
// While paused the plan counts nothing (the target's own calls).
void pause(bool paused);

// Whether the armed plan's action met a call, and the errno it gave (0
// for an action that gives none).
bool hit();
int injected_errno();

// Whether the action, once it met its call, leaves what the program does
// as it would have been: a retried EINTR, a short count, a share done.
bool benign(const Plan& plan);

// Renames the wrapped renameat made since arming (that succeeded).
unsigned renames_done();

// What CHANGE runs (with the plan disarmed meanwhile): the target's own.
extern void (*on_change)();

// The pseudo-terminal: opened once, its terminal end (the slave) what
// /dev/tty gives from then on.  terminal_input puts the n `keys` on it
// and makes it standard input (a terminal has no end of input: a program
// that reads more keys than it was given waits for ever); terminal_drain reads away what the programs wrote
// to it and drops what they did not read.
void terminal_open();
void terminal_input(const char* keys, size_t n);
void terminal_drain();

}  // namespace faults
