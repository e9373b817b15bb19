/*
 * Maps one-letter cursor commands to the platform's cursor calls, so the run code can hide and
 * show the cursor by letter.
 */
#include "splitter/cursor.h"

#include "platform/console.h"

void set_cursor(int command) {
    switch (command) {
        case 'h': platform::cursor_command(platform::CURSOR_HIDE); break;
        case 'o': platform::cursor_command(platform::CURSOR_SHOW); break;
        case 's': platform::cursor_command(platform::CURSOR_SAVE); break;
        case 'r': platform::cursor_command(platform::CURSOR_RESTORE); break;
        default: break;
    }
}
