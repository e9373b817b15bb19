#include <cerrno>
#include <cstdio>

#include "platform/text.h"
#include "platform/windows/win32.h"

namespace platform {

// On the console text goes out as UTF-16 (WriteConsoleW), whatever code
// page the console has: it is shown as on a UTF-8 terminal.
Display display_for(FILE* f) {
    int saved = errno;
    DWORD saved_error = GetLastError();
    Display d;
    d.terminal = is_console(handle_of(f));
    d.utf8 = d.terminal;
    SetLastError(saved_error);
    errno = saved;
    return d;
}

// The console's buffer width: what a line may hold before it wraps.
size_t terminal_columns(FILE* f) {
    int saved = errno;
    DWORD saved_error = GetLastError();
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE h = handle_of(f);
    size_t columns = is_console(h) && GetConsoleScreenBufferInfo(h, &info) && info.dwSize.X > 0
                         ? static_cast<size_t>(info.dwSize.X)
                         : 0;
    SetLastError(saved_error);
    errno = saved;
    return columns;
}

namespace {

struct Range {
    unsigned first, last;
};

// Characters a terminal shows two columns wide: the East Asian wide and
// full-width ranges.
const Range WIDE[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Characters that take no column of their own: combining marks, the zero
// width ones, and the variation selectors.
const Range ZERO[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF},
    {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xE0100, 0xE01EF},
};

template <size_t N>
bool in_ranges(const Range (&ranges)[N], unsigned cp) {
    for (const Range& r : ranges) {
        if (cp >= r.first && cp <= r.last) return true;
    }
    return false;
}

}  // namespace

size_t char_columns(unsigned cp) {
    if (in_ranges(ZERO, cp)) return 0;
    return in_ranges(WIDE, cp) ? 2 : 1;
}

void blank_line_end(HANDLE h) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info)) return;
    // Up to the column before the last: a character written into the last
    // one moves the cursor to the next row on a console without terminal
    // sequences.  The cursor stays where it is.
    SHORT last = static_cast<SHORT>(info.dwSize.X - 1);
    if (info.dwCursorPosition.X >= last) return;
    DWORD blanked = 0;
    FillConsoleOutputCharacterW(h, L' ', static_cast<DWORD>(last - info.dwCursorPosition.X),
                                info.dwCursorPosition, &blanked);
}

void erase_line_end(FILE* f, const Display& d) {
    if (!d.terminal) return;
    int saved = errno;
    HANDLE h = handle_of(f);
    DWORD mode = 0;
    // The sequence only where the console takes it (Windows 10 and later,
    // once console_open turned it on); an older console would show it.
    if (!GetConsoleMode(h, &mode)) {
        // No console (any more): nothing to erase.
    } else if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        fputs("\x1b[K", f);
    } else {
        fflush(f);
        blank_line_end(h);
    }
    errno = saved;
}

size_t show_text(FILE* f, const Display& d, const char* s, size_t n) {
    std::string shown = text_for(d, s, n);
    HANDLE h = d.terminal ? handle_of(f) : INVALID_HANDLE_VALUE;
    if (is_console(h)) {
        fflush(f);
        write_console(h, shown.data(), shown.size());
    } else {
        fwrite(shown.data(), 1, shown.size(), f);
    }
    return d.terminal ? text_columns(d, s, n) : n;
}

}  // namespace platform
