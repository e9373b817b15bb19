// The ARJ catalogue: entry 0 for the main header, then one entry per
// member, each covering its local header, extended headers and data.
#include <vector>

#include "arjformat/arj_format.h"
#include "splitter/catalogue/catalogue.h"

namespace {

constexpr size_t HEADER_NAME_BLOCK = 100;
const char* const MAIN_CORRUPT = "ARJ main header file is corrupt\n";
const char* const LOCAL_CORRUPT = "ARJ local hdr file is corrupt\n";
const char* const READ_ERROR = "read error\n";

// Entry 0: the main header, which opens every volume.  The table is empty,
// so its limit is not tested.
void catalogue_main_header(RunState& st, uint64_t length) {
    SubFileEntry* e = new_entry(st, ARJ_MAIN_TABLE);
    e->volume = 1;
    set_entry_name(st, e, "HEADER", 6, ARJ_MAIN_TABLE, HEADER_NAME_BLOCK);
    uint64_t size = 0;
    check_fault(st, arj::read_main_header(st.fp, size), MAIN_CORRUPT, READ_ERROR);
    check_extent(st, size, length, MAIN_CORRUPT);
    e->size = static_cast<uint32_t>(size);  // fits: check_extent held
    st.srcpos += size;
    st.count = 1;
}

}  // namespace

void catalogue_arj(RunState& st) {
    const uint64_t length = source_length(st);
    catalogue_main_header(st, length);
    std::vector<unsigned char> buf;
    for (;;) {
        check_table_room(st, ARJ_TABLE);
        SubFileEntry* e = new_entry(st, ARJ_TABLE);
        arj::LocalHeader h;
        check_fault(st, arj::read_local_header(st.fp, h, buf), LOCAL_CORRUPT, READ_ERROR);
        if (h.end) {  // the end-of-archive header; what follows is not read
            st.srcpos += h.extent;
            return;
        }
        // A member cut inside its data is found at the next header, which
        // the file then cannot hold.
        add_member(st, e, h.extent, h.name, NO_LENGTH_LIMIT, ARJ_TABLE, LOCAL_CORRUPT);
        platform::in_seek_cur(st.fp, int64_t(h.packed));
    }
}
