// VEK: members back to back from offset 0, each volume closed with the
// end marker; the source's comment is not copied.
#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check_table.h"
#include "vekformat/vek_format.h"

namespace {

void catalogue_vek(RunState& st) {
    vek::Reader r;
    r.s = &st.fp;
    catalogue_members(st, r, source_length(st));
}

uint64_t vek_overhead(const RunState&) { return vek::VOLUME_END_BYTES; }

void end_vek_volume(RunState& st, int, platform::OutStream& out) {
    check_run(vek::write_end(out), RunCheck::VOLUME_WRITE);
    st.outpos += vek::VOLUME_END_BYTES;
}

}  // namespace

const ArchiveKindSteps VEK_KIND{".VEK", catalogue_vek, vek_overhead, nullptr, end_vek_volume,
                                0, "."};
