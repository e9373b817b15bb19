#include "splitter/catalogue/catalogue.h"
#include "splitter/check_table.h"
#include "vekformat/vek_format.h"

void catalogue_vek(RunState& st) {
    static const char* const PROBLEMS = "VEK file has problems\n";
    const uint64_t length = source_length(st);
    for (;;) {
        check_table_room(st, VEK_TABLE);
        SubFileEntry* e = new_entry(st, VEK_TABLE);
        vek::VekHeader h;
        vek::HeaderRead r = vek::read_header(st.fp, h);
        // The method comes first after hdrlen and hdrsum, and is checked
        // before what follows it: in a header cut short, on the bytes that
        // are there (the rest reads as 0).  A read error inside the method
        // itself is reported as such.
        bool method_read = h.got >= vek::PREFIX_LEN &&
                           (r != vek::HeaderRead::READ_ERROR ||
                            h.got >= vek::PREFIX_LEN + vek::METHOD_LEN);
        if (method_read && !vek::method_ok(h.block + vek::BLK_METHOD)) {
            check_format(".VEK", formats::fault(formats::Fault::BAD_METHOD, vek::METHOD));
        }
        if (r == vek::HeaderRead::READ_ERROR) {
            check_format(".VEK", formats::fault(formats::Fault::READ_ERROR, vek::HEADER_BYTES));
        }
        if (r == vek::HeaderRead::END_MARKER) return;
        if (r == vek::HeaderRead::CUT_SHORT) {
            // The file ends where a header begins, or one byte into it.
            if (h.got < vek::PREFIX_LEN) return;
            check_format(".VEK", formats::fault(formats::Fault::TRUNCATED, vek::HEADER_BYTES));
        }
        size_t n = h.block[vek::BLK_NAMESIZE];
        if (vek::BLOCK_FIXED + n > h.hdrlen) {
            check_format(".VEK", formats::fault(formats::Fault::OUT_OF_RANGE, vek::NAME_FITS));
        }
        std::string name(reinterpret_cast<const char*>(h.block + vek::BLK_NAME), n);
        uint32_t packed = vek::block_packsize(h);
        add_member(st, e, vek::member_extent(h.hdrlen, packed), name, length, VEK_TABLE,
                   PROBLEMS);
        platform::in_seek_cur(st.fp, packed);
    }
}
