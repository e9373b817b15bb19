/*
 * Sets up descriptors, console, signals and a memory reserve, then passes one run state to
 * murvel_main, whose result is the exit status.
 */
#include "commenter/murvel.h"
#include "platform/console.h"
#include "platform/entry.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/replace.h"

int program_main(int argc, char** argv) {
    if (!platform::open_standard_descriptors()) return MURVEL_FAILED;
    platform::console_open();
    platform::install_signal_restore(platform::replace_remove_on_signal);
    // A closed pipe is a failed write, reported as such.
    platform::ignore_broken_pipe();
    static MurvelState st;
    // fail() releases this reserve before formatting its message, which itself needs memory.
    if (!platform::reserve_failure_memory()) return murvel_out_of_memory(st);
    st.args.assign(argv, argv + argc);
    st.display = platform::display_for(stdout);
    return murvel_main(st);
}
