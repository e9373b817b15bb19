#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <io.h>

#include "platform/windows/win32.h"

namespace platform {

namespace {

HANDLE console_out = INVALID_HANDLE_VALUE;  // CONOUT$, when the process has a console
bool looked_for = false;

// The console's cursor as the program found it, while hidden.
CONSOLE_CURSOR_INFO saved_cursor{};
volatile LONG cursor_hidden = 0;
COORD saved_position{};
bool position_saved = false;

// The key-read mode of the console input, while changed.
HANDLE key_input = INVALID_HANDLE_VALUE;
DWORD saved_input_mode = 0;
volatile LONG input_mode_saved = 0;

// Standard output's console mode, while it takes terminal sequences.
HANDLE output_console = INVALID_HANDLE_VALUE;
DWORD saved_output_mode = 0;
volatile LONG output_mode_saved = 0;

void (*ending_extra)() = nullptr;

// The lock that a program step and the console control handler share:
// the handler, on its own thread, waits while the step holds it, so that
// the step and what the handler sees of it change as one.
struct EndingLock {
    CRITICAL_SECTION section;
    EndingLock() { InitializeCriticalSection(&section); }
};
EndingLock& ending_lock() {
    static EndingLock lock;
    return lock;
}

void restore_now() {
    if (input_mode_saved) {
        SetConsoleMode(key_input, saved_input_mode);
        input_mode_saved = 0;
    }
    if (cursor_hidden && console_out != INVALID_HANDLE_VALUE) {
        CONSOLE_CURSOR_INFO shown = saved_cursor;
        shown.bVisible = TRUE;
        SetConsoleCursorInfo(console_out, &shown);
        cursor_hidden = 0;
    }
    if (output_mode_saved) {
        SetConsoleMode(output_console, saved_output_mode);
        output_mode_saved = 0;
    }
}

// Ctrl-C, Ctrl-Break, the console's window closed, the user logging off or
// the system shutting down: the console put back, the clean-up run, and
// the process ended as Ctrl-C ends it.
BOOL WINAPI on_control(DWORD) {
    EnterCriticalSection(&ending_lock().section);
    restore_now();
    if (ending_extra != nullptr) ending_extra();
    // No clean-up of the C library's: the main thread may be inside it.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// A fault: the console put back and the clean-up run, then the system
// ends the process as it would.
LONG WINAPI on_fault(EXCEPTION_POINTERS*) {
    restore_now();
    if (ending_extra != nullptr) ending_extra();
    return EXCEPTION_CONTINUE_SEARCH;
}

void restore_at_exit() { restore_now(); }

}  // namespace

HANDLE handle_of(FILE* f) {
    int fd = f != nullptr ? _fileno(f) : -1;
    intptr_t h = fd >= 0 ? _get_osfhandle(fd) : -1;
    return h == -1 || h == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

bool is_console(HANDLE h) {
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

bool write_console(HANDLE h, const char* s, size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    std::string text;
    if (valid_utf8(u, n)) {
        text.assign(s, n);
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (u[i] < 0x80) {
                text += s[i];
            } else {
                text += cp437_glyph(u[i]);
            }
        }
    }
    std::wstring w = widen(text);
    size_t done = 0;
    while (done < w.size()) {
        DWORD step = static_cast<DWORD>(std::min<size_t>(w.size() - done, 8192));
        DWORD put = 0;
        if (!WriteConsoleW(h, w.data() + done, step, &put, nullptr) || put == 0) return false;
        done += put;
    }
    return true;
}

void console_open() {
    if (looked_for) return;
    looked_for = true;
    DWORD saved = GetLastError();
    int saved_errno = errno;
    HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (is_console(h)) {
        console_out = h;
    } else if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    // Standard output on the console takes the terminal sequence that
    // erases the rest of a line, as a terminal does; put back at the end.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (is_console(out) && GetConsoleMode(out, &mode) &&
        SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        output_console = out;
        saved_output_mode = mode;
        output_mode_saved = 1;
        std::atexit(restore_at_exit);
    }
    SetLastError(saved);
    errno = saved_errno;
}

Display console_display() {
    console_open();
    if (console_out == INVALID_HANDLE_VALUE) return display_for(stderr);
    Display d;
    d.terminal = true;
    d.utf8 = true;
    return d;
}

void console_write(const char* s, size_t n) {
    console_open();
    int saved = errno;
    fflush(stdout);
    if (console_out == INVALID_HANDLE_VALUE || !write_console(console_out, s, n)) {
        fflush(stderr);
        write_all(GetStdHandle(STD_ERROR_HANDLE), s, n);
    }
    errno = saved;
}

void console_write(const char* s) { console_write(s, std::strlen(s)); }

void cursor_command(CursorCommand c) {
    console_open();
    if (console_out == INVALID_HANDLE_VALUE) return;
    int saved = errno;
    fflush(stdout);
    switch (c) {
        case CURSOR_HIDE:
            if (!cursor_hidden && GetConsoleCursorInfo(console_out, &saved_cursor)) {
                CONSOLE_CURSOR_INFO hidden = saved_cursor;
                hidden.bVisible = FALSE;
                cursor_hidden = 1;
                SetConsoleCursorInfo(console_out, &hidden);
            }
            break;
        case CURSOR_SHOW: {
            CONSOLE_CURSOR_INFO shown;
            if (cursor_hidden) {
                shown = saved_cursor;
            } else if (!GetConsoleCursorInfo(console_out, &shown)) {
                break;
            }
            shown.bVisible = TRUE;
            SetConsoleCursorInfo(console_out, &shown);
            cursor_hidden = 0;
            break;
        }
        case CURSOR_SAVE: {
            CONSOLE_SCREEN_BUFFER_INFO info;
            position_saved = GetConsoleScreenBufferInfo(console_out, &info) != 0;
            if (position_saved) saved_position = info.dwCursorPosition;
            break;
        }
        case CURSOR_RESTORE:
            if (position_saved) SetConsoleCursorPosition(console_out, saved_position);
            break;
    }
    errno = saved;
}

namespace {

bool modifier_key(WORD vk) {
    return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_CAPITAL ||
           vk == VK_NUMLOCK || vk == VK_SCROLL || vk == VK_LWIN || vk == VK_RWIN;
}

int read_key_now() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(in)) {
        unsigned char c;
        DWORD got = 0;
        if (in == INVALID_HANDLE_VALUE || !ReadFile(in, &c, 1, &got, nullptr) || got != 1) {
            return KEY_EOF;
        }
        return c;
    }
    DWORD mode;
    if (!GetConsoleMode(in, &mode)) return KEY_EOF;
    key_input = in;
    saved_input_mode = mode;
    input_mode_saved = 1;
    SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    int key = KEY_EOF;
    for (;;) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &record, 1, &got) || got != 1) break;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
        if (k.uChar.UnicodeChar == 0 && modifier_key(k.wVirtualKeyCode)) continue;
        // A function or cursor key brings no character; nor is one
        // beyond ASCII an answer.
        wchar_t ch = k.uChar.UnicodeChar;
        key = ch != 0 && ch < 0x80 ? static_cast<int>(ch) : KEY_OTHER;
        break;
    }
    SetConsoleMode(in, saved_input_mode);
    input_mode_saved = 0;
    return key;
}

int holds = 0;

}  // namespace

int read_key() {
    fflush(stdout);
    int saved = errno;
    int key = read_key_now();
    errno = saved;
    return key;
}

void hold_ending_signals() {
    EnterCriticalSection(&ending_lock().section);
    ++holds;
}

void release_ending_signals() {
    if (holds == 0) return;
    --holds;
    LeaveCriticalSection(&ending_lock().section);
}

void install_signal_restore(void (*extra)()) {
    ending_extra = extra;
    ending_lock();
    SetConsoleCtrlHandler(on_control, TRUE);
    SetUnhandledExceptionFilter(on_fault);
}

// A write to a pipe no one reads fails (ERROR_NO_DATA) and ends nothing.
void ignore_broken_pipe() {}

}  // namespace platform
