#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/files.h"
#include "splitter/run.h"

int main(int argc, char** argv) {
    if (!platform::open_standard_descriptors()) return 255;
    platform::console_open();
    platform::install_signal_restore(nullptr);
    static RunState st;
    st.args.assign(argv, argv + argc);
    st.display = platform::display_for(stdout);
    // The C library looks whether a device is a terminal when it first
    // writes there; set up now, that look leaves no errno for a check.
    int saved = errno;
    std::setvbuf(stdout, nullptr, st.display.terminal ? _IOLBF : _IOFBF, BUFSIZ);
    errno = saved;
    return kestran_main(st);
}
