/*
 * Ends a run's hold on its files and member table, files first.
 */
#include "splitter/run_state.h"

#include <cstdlib>

void release_table(RunState& st) {
    for (SubFileEntry*& e : st.file) {
        if (e != nullptr) {
            std::free(e->name);
            delete e;
            // Nulled so that the destructor's later call skips an entry already freed.
            e = nullptr;
        }
    }
    st.count = 0;
}

void close_all(RunState& st) {
    platform::in_close(st.fp);
    platform::out_close(st.sfp);
}

RunState::~RunState() {
    close_all(*this);
    release_table(*this);
}

void end_line(RunState& st) { std::fflush(st.out); }
