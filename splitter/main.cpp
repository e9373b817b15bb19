/*
 * Prepares the process, then hands the arguments to kestran_main, whose status becomes the exit
 * status.
 */
#include "platform/console.h"
#include "platform/entry.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "splitter/run.h"

int program_main(int argc, char** argv) {
    if (!platform::open_standard_descriptors()) return 255;
    platform::console_open();
    platform::install_signal_restore(nullptr);
    // Static, because the member table and buffer inside make it large for a stack.
    static RunState st;
    if (!platform::reserve_failure_memory()) return kestran_out_of_memory(st);
    st.args.assign(argv, argv + argc);
    st.display = platform::display_for(stdout);
    return kestran_main(st);
}
