// The console: the controlling terminal, or standard error without one.
//
// Text written here bypasses standard output (which is flushed first, so
// the console text comes after it).  Cursor commands are terminal control
// sequences written to the controlling terminal only.  Key reads come from
// standard input.  Whatever the programs change on the terminal (the
// cursor, the key-read mode) is put back on every ending, including the
// signals that end the process.
#pragma once

#include <cstddef>

#include "platform/text.h"

namespace platform {

// Opens the controlling terminal once; later calls do nothing.  None of
// these functions leaves an errno of its own behind.
void console_open();
// Writes bytes to the console (standard output is flushed first).
void console_write(const char* s, size_t n);
void console_write(const char* s);
// How text written to the console should be shown (names, code page 437).
Display console_display();

enum CursorCommand { CURSOR_HIDE, CURSOR_SHOW, CURSOR_SAVE, CURSOR_RESTORE };
void cursor_command(CursorCommand c);

// A key from standard input.  On a terminal: one key, without the
// terminal's echo, a function or cursor key read whole as KEY_OTHER.
// Otherwise one byte.  KEY_EOF at end of input or on a read error.
constexpr int KEY_EOF = -1;
constexpr int KEY_OTHER = -2;
int read_key();

// The signals install_signal_restore handles: every signal that ends a
// process by default and that a handler can catch (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, the real-time signals, and
// the faults SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV and SIGSYS,
// those the system has).  Holding them makes each that comes meanwhile
// wait until the matching release, so that a step and what their handler
// sees of it change as one.  Holds nest: the last release lets them in.
void hold_ending_signals();
void release_ending_signals();

// Installs for each of those signals a handler that restores the
// terminal, runs `extra` (which must be async-signal-safe; may be null)
// and ends the process by that signal, with its default action (a core
// dump where that is the default).  The handler runs on a stack of its
// own, so a stack overflow is handled too.  A signal that the process was
// started with ignored stays ignored (the faults, SIGABRT and SIGSYS
// excepted: the system ends the process by them all the same).  SIGXFSZ is
// ignored, so that writing past a file-size limit is a failed write
// (EFBIG).
void install_signal_restore(void (*extra)());

// A write to a pipe no one reads any more fails (EPIPE) instead of ending
// the process.
void ignore_broken_pipe();

}  // namespace platform
