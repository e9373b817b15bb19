// set_cursor: 'h' hide, 'o' normal cursor, 's' save and 'r' restore the
// position; any other letter does nothing.
#pragma once

void set_cursor(int command);
