#include <clocale>

#include "platform/console.h"
#include "splitter/run.h"

int main(int argc, char** argv) {
    platform::console_open();
    platform::install_signal_restore(nullptr);
    platform::install_pipe_restore();
    static RunState st;
    st.args.assign(argv, argv + argc);
    st.display = platform::display_for(stdout);
    return kestran_main(st);
}
