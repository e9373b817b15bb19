// VEK: members back to back from offset 0, each volume closed with the
// end marker; the source's comment is not copied.
#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "vekformat/vek_format.h"

namespace {

void catalogue_vek(RunState& st) {
    vek::Reader r;
    r.s = &st.fp;
    catalogue_members(st, r, source_length(st));
}

uint64_t vek_overhead(const RunState&) { return vek::VOLUME_END_BYTES; }

void end_vek_volume(RunState& st, int, platform::OutStream& out) {
    CHECK(vek::write_end(out), "!ferror(sfp)", "Write error\n");
    st.outpos += vek::VOLUME_END_BYTES;
}

}  // namespace

const TableMessages VEK_TABLE{"Sorry - Too many files in VEK\n", "Out of memory\n",
                              "Out of memory!\n"};

const ArchiveKindSteps VEK_KIND{".VEK", catalogue_vek, vek_overhead, nullptr, end_vek_volume,
                                0, ".", &VEK_TABLE, "VEK file has problems\n"};
