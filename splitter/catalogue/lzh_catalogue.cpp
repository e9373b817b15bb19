/*
 * Walks an LZH source header by header, recording each member and seeking past it, until the
 * reader reports the end.
 */
#include <vector>

#include "lhaformat/lzh_format.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check_table.h"

void catalogue_lzh(RunState& st) {
    static const char* const PROBLEMS = "LZH file has problems\n";
    const uint64_t length = source_length(st);
    std::vector<unsigned char> buf;
    for (;;) {
        check_table_room(st, LZH_TABLE);
        SubFileEntry* e = new_entry(st, LZH_TABLE);
        lzh::MemberHeader h;
        bool ended = false;
        check_format(".LZH", lzh::read_header(st.fp, h, ended, buf));
        if (ended) return;  // the closing zero byte, or the file ends where a header begins
        add_member(st, e, h.extent, h.name, length, LZH_TABLE, PROBLEMS);
        // The next read_header call starts where this seek leaves the stream, so it must land
        // exactly on a header.
        platform::in_seek_cur(st.fp, static_cast<int64_t>(h.skip));
    }
}
