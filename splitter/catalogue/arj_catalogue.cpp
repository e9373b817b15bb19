// The ARJ catalogue: entry 0 for the main header, then one entry per
// member, each covering its local header, extended headers and data.
#include <cstdio>
#include <vector>

#include "arjformat/arj_format.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "splitter/check_table.h"

namespace {

constexpr size_t HEADER_NAME_BLOCK = 100;
const char* const MAIN_CORRUPT = "ARJ main header file is corrupt\n";
const char* const LOCAL_CORRUPT = "ARJ local hdr file is corrupt\n";

// Entry 0: the main header, which opens every volume.  The table is empty,
// so its limit is not tested.  Returns whether the archive is secured.
bool catalogue_main_header(RunState& st, uint64_t length) {
    SubFileEntry* e = new_entry(st, ARJ_MAIN_TABLE);
    e->volume = 1;
    set_entry_name(st, e, "HEADER", 6, ARJ_MAIN_TABLE, HEADER_NAME_BLOCK);
    arj::MainHeader m;
    check_format(".ARJ", arj::read_main_header(st.fp, m));
    check_extent(st, m.size, length, MAIN_CORRUPT);
    e->size = static_cast<uint32_t>(m.size);  // fits: check_extent held
    st.srcpos += m.size;
    st.count = 1;
    return arj::secured(m);
}

// A secured archive's envelope signs the archive as a whole: every volume
// would carry a signature that fails, so none is written.
[[noreturn]] void refuse_secured(RunState& st) {
    std::fputs("Error: ", st.out);
    platform::show_name(st.out, st.display, st.archive_name.data(), st.archive_name.size());
    std::fputs(" is a secured ARJ archive.\n", st.out);
    std::fputs("Its security envelope signs the whole archive, so no volume of it would be "
               "valid.\n",
               st.out);
    throw RunEnd{1};
}

}  // namespace

void catalogue_arj(RunState& st) {
    const uint64_t length = source_length(st);
    const bool secured = catalogue_main_header(st, length);
    std::vector<unsigned char> buf;
    for (;;) {
        check_table_room(st, ARJ_TABLE);
        SubFileEntry* e = new_entry(st, ARJ_TABLE);
        arj::LocalHeader h;
        check_format(".ARJ", arj::read_local_header(st.fp, h, buf));
        if (h.end) {  // the end-of-archive header; what follows is not read
            st.srcpos += h.extent;
            if (secured) refuse_secured(st);
            return;
        }
        // A member cut inside its data is found at the next header, which
        // the file then cannot hold.
        add_member(st, e, h.extent, h.name, NO_LENGTH_LIMIT, ARJ_TABLE, LOCAL_CORRUPT);
        platform::in_seek_cur(st.fp, int64_t(h.packed));
    }
}
