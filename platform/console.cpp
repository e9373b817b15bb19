#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/syscall.h"

namespace platform {

namespace {

int tty_fd = -2;                 // -2: not looked for yet, -1: none
volatile sig_atomic_t cursor_hidden = 0;
volatile sig_atomic_t termios_saved = 0;
struct termios saved_termios;
void (*signal_extra)() = nullptr;

const int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE,
                              SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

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
    errno = saved;
    signal(sig, SIG_DFL);
    // Blocked while the handler runs: it ends the process on return.
    raise(sig);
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

void add_ending_signals(sigset_t& set) {
    for (int sig : ENDING_SIGNALS) sigaddset(&set, sig);
}

void install_signal_restore(void (*extra)()) {
    signal_extra = extra;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    // One ending at a time: a second signal waits until the first handler
    // has raised its own.
    sigemptyset(&sa.sa_mask);
    add_ending_signals(sa.sa_mask);
    for (int sig : ENDING_SIGNALS) sigaction(sig, &sa, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
