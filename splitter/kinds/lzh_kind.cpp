// LZH: members back to back from offset 0, each volume closed with the
// zero byte.
#include "lzhformat/lzh_format.h"
#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check_table.h"

namespace {

void catalogue_lzh(RunState& st) {
    lzh::Reader r;
    r.s = &st.fp;
    catalogue_members(st, r, source_length(st));
}

uint64_t lzh_overhead(const RunState&) { return lzh::VOLUME_END_BYTES; }

void end_lzh_volume(RunState& st, int, platform::OutStream& out) {
    check_run(lzh::write_end(out), RunCheck::VOLUME_WRITE);
    st.outpos += lzh::VOLUME_END_BYTES;
}

}  // namespace

const ArchiveKindSteps LZH_KIND{".LZH", catalogue_lzh, lzh_overhead, nullptr, end_lzh_volume,
                                0, "."};
