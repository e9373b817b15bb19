// LZH: members back to back from offset 0, each volume closed with the
// zero byte.
#include "lhaformat/lzh_format.h"
#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"

namespace {

const char* const PROBLEMS = "LZH file has problems\n";

void catalogue_lzh(RunState& st) {
    lzh::Reader r;
    r.s = &st.fp;
    catalogue_members(st, r, source_length(st));
}

uint64_t lzh_overhead(const RunState&) { return lzh::VOLUME_END_BYTES; }

void end_lzh_volume(RunState& st, int, platform::OutStream& out) {
    CHECK(lzh::write_end(out), "!ferror(sfp)", "Write error\n");
    st.outpos += lzh::VOLUME_END_BYTES;
}

}  // namespace

const TableMessages LZH_TABLE{"Sorry - Too many files in LZH\n", "Out of memory\n",
                              "Out of memory!\n"};

const ArchiveKindSteps LZH_KIND{".LZH", catalogue_lzh, lzh_overhead, nullptr, end_lzh_volume,
                                0, ".", &LZH_TABLE, PROBLEMS};
