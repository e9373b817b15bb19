#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

#include "platform/locale_name.h"
#include "platform/posix.h"
#include "platform/text.h"
#include "platform/width.h"

namespace platform {

Display display_for_fd(int fd) {
    // A probe of the program's own: a failure reported later names the
    // call that failed, never this one.
    int saved = errno;
    Display d;
    d.terminal = isatty(fd) == 1;
    if (d.terminal) {
        // Only the character classification follows the user's locale;
        // numbers and messages stay in the "C" locale.
        const char* loc = setlocale(LC_CTYPE, "");
        const char* set = nl_langinfo(CODESET);
        // A locale the C library cannot load (no locale data for it here)
        // is still UTF-8 when its name says so.
        d.utf8 = loc != nullptr ? set != nullptr && std::strcmp(set, "UTF-8") == 0
                                : locale_name_utf8(ctype_locale_name());
    }
    errno = saved;
    return d;
}

Display display_for(FILE* f) { return display_for_fd(fileno(f)); }

size_t terminal_columns(FILE* f) {
    int saved = errno;
    struct winsize ws {};
    int fd = fileno(f);
    size_t columns = fd >= 0 && ioctl(fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
    errno = saved;
    return columns;
}

size_t char_columns(unsigned cp) {
#ifdef __STDC_ISO_10646__
    // A wide character is its code point: the project's own table, the
    // same whatever locale data the system has.
    return unicode_columns(cp);
#else
    int c = wcwidth(static_cast<wchar_t>(cp));
    return c < 0 ? 1 : static_cast<size_t>(c);
#endif
}

void erase_line_end(FILE* f, const Display& d) {
    if (d.terminal) fputs("\x1b[K", f);
}

size_t show_text(FILE* f, const Display& d, const char* s, size_t n) {
    std::string shown = text_for(d, s, n);
    fwrite(shown.data(), 1, shown.size(), f);
    return d.terminal ? text_columns(d, s, n) : n;
}

}  // namespace platform
