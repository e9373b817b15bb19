#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix.h"
#include "platform/syscall.h"

namespace platform {

namespace {

int tty_fd = -2;                 // -2: not looked for yet, -1: none
volatile sig_atomic_t cursor_hidden = 0;
volatile sig_atomic_t termios_saved = 0;
struct termios saved_termios;
void (*signal_extra)() = nullptr;

// The signals whose default action ends the process, besides the
// real-time ones (SIGRTMIN to SIGRTMAX).  First those that the system
// delivers whatever their disposition: the faults, abort's SIGABRT and a
// refused system call's SIGSYS.  SIGKILL and SIGSTOP cannot be caught;
// SIGXFSZ is ignored.
const int FORCED_SIGNALS[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
const int OTHER_ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2,
    SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGIO
    SIGIO,
#endif
#if defined(SIGPOLL) && (!defined(SIGIO) || SIGPOLL != SIGIO)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// The handler's own stack, so that it runs even when the fault was the
// end of the program's stack.
alignas(16) char handler_stack[64 * 1024];

// Calls f for every signal that ends the process by default and that a
// handler can catch; `forced` tells the first group.
template <typename F>
void for_each_ending_signal(F f) {
    for (int sig : FORCED_SIGNALS) f(sig, true);
    for (int sig : OTHER_ENDING_SIGNALS) f(sig, false);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig, false);
#endif
}

const char SEQ_HIDE[] = "\x1b[?25l";
const char SEQ_SHOW[] = "\x1b[?25h\x1b[0 q";
const char SEQ_SAVE[] = "\x1b" "7";
const char SEQ_RESTORE[] = "\x1b" "8";

// Console text is best effort: a failed write is not reported, and
// leaves errno as it was.
void raw_write(int fd, const char* s, size_t n) {
    int saved = errno;
    write_all(fd, s, n);
    errno = saved;
}

void restore_now() {
    if (termios_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        termios_saved = 0;
    }
    if (cursor_hidden && tty_fd >= 0) {
        raw_write(tty_fd, SEQ_SHOW, sizeof SEQ_SHOW - 1);
        cursor_hidden = 0;
    }
}

void on_signal(int sig) {
    int saved = errno;
    restore_now();
    if (signal_extra != nullptr) signal_extra();
    // End as the signal would: its default action, here and now.  A fault
    // would otherwise only come back when the instruction that caused it
    // runs again.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    errno = saved;
}

}  // namespace

void console_open() {
    if (tty_fd != -2) return;
    int saved = errno;  // no terminal is no failure
    tty_fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty_fd < 0) tty_fd = -1;
    errno = saved;
}

Display console_display() {
    console_open();
    return display_for_fd(tty_fd >= 0 ? tty_fd : STDERR_FILENO);
}

void console_write(const char* s, size_t n) {
    console_open();
    fflush(stdout);
    if (tty_fd >= 0) {
        raw_write(tty_fd, s, n);
    } else {
        fflush(stderr);
        raw_write(STDERR_FILENO, s, n);
    }
}

void console_write(const char* s) { console_write(s, std::strlen(s)); }

void cursor_command(CursorCommand c) {
    console_open();
    if (tty_fd < 0) return;
    fflush(stdout);
    switch (c) {
        case CURSOR_HIDE:
            cursor_hidden = 1;
            raw_write(tty_fd, SEQ_HIDE, sizeof SEQ_HIDE - 1);
            break;
        case CURSOR_SHOW:
            raw_write(tty_fd, SEQ_SHOW, sizeof SEQ_SHOW - 1);
            cursor_hidden = 0;
            break;
        case CURSOR_SAVE:
            raw_write(tty_fd, SEQ_SAVE, sizeof SEQ_SAVE - 1);
            break;
        case CURSOR_RESTORE:
            raw_write(tty_fd, SEQ_RESTORE, sizeof SEQ_RESTORE - 1);
            break;
    }
}

namespace {

int read_key_now() {
    unsigned char c;
    if (!isatty(STDIN_FILENO)) {
        ssize_t r = retry_eintr([&] { return read(STDIN_FILENO, &c, 1); });
        return r == 1 ? c : KEY_EOF;
    }
    struct termios raw;
    if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return KEY_EOF;
    raw = saved_termios;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    termios_saved = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    int key = KEY_EOF;
    ssize_t r = retry_eintr([&] { return read(STDIN_FILENO, &c, 1); });
    if (r == 1) {
        key = c;
        if (c == 0x1b) {
            // Swallow the rest of an escape sequence (arrive together).
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 1;
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
            unsigned char rest[32];
            while (read(STDIN_FILENO, rest, sizeof rest) > 0) {
            }
            key = KEY_OTHER;
        }
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    termios_saved = 0;
    return key;
}

}  // namespace

int read_key() {
    fflush(stdout);
    // The terminal probes and mode changes are the program's own; a
    // failed read is end of input.  Neither is reported through errno.
    int saved = errno;
    int key = read_key_now();
    errno = saved;
    return key;
}

namespace {

void add_ending_signals(sigset_t& set) {
    for_each_ending_signal([&](int sig, bool) { sigaddset(&set, sig); });
}

int holds = 0;
sigset_t mask_before_hold;

}  // namespace

void hold_ending_signals() {
    if (holds++ > 0) return;
    sigset_t set;
    sigemptyset(&set);
    add_ending_signals(set);
    sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

void release_ending_signals() {
    if (holds == 0 || --holds > 0) return;
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

void install_signal_restore(void (*extra)()) {
    signal_extra = extra;
    stack_t alt;
    std::memset(&alt, 0, sizeof alt);
    alt.ss_sp = handler_stack;
    alt.ss_size = sizeof handler_stack;
    bool have_stack = sigaltstack(&alt, nullptr) == 0;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sa.sa_flags = have_stack ? SA_ONSTACK : 0;
    // One ending at a time: a second signal waits until the first handler
    // has ended the process.
    sigemptyset(&sa.sa_mask);
    add_ending_signals(sa.sa_mask);
    for_each_ending_signal([&](int sig, bool forced) {
        // A signal the program was started with ignored (nohup) stays
        // ignored: it would not end the process.  The forced ones are
        // taken over whatever the disposition: they end it anyway.
        struct sigaction old;
        if (!forced && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
        sigaction(sig, &sa, nullptr);
    });
    signal(SIGXFSZ, SIG_IGN);
}

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
