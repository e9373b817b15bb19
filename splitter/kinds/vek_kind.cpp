// VEK: members back to back from offset 0, each volume closed with the
// end marker; the source's comment is not copied.
#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check_table.h"
#include "vekformat/vek_format.h"

namespace {

using F = formats::Fault;
using R = RunCheck;

const char* const PROBLEMS = "VEK file has problems\n";

// In the order of the catalogue: the table's room and record, the
// reader's faults, the name, the member's extent.
const CheckRow ROWS[] = {
    own_row(R::TABLE_ROOM, "count<MAX_SUB_FILES", "Sorry - Too many files in VEK\n"),
    own_row(R::TABLE_RECORD, "file[count]!=NULL", "Out of memory\n"),
    fault_row(F::READ_ERROR, ANY_PLACE, "!ferror(fp)", "Read error\n"),
    fault_row(F::BAD_METHOD, vek::METHOD, "!strncmp(temp,\"-lh\",3)", PROBLEMS),
    fault_row(F::TRUNCATED, vek::HEADER_BYTES, "fread(header,1,n,fp)==n", PROBLEMS),
    fault_row(F::OUT_OF_RANGE, vek::NAME_FITS, "25+n<=hsize", PROBLEMS),
    own_row(R::TABLE_NAME, "file[count]->name!=NULL", "Out of memory!\n"),
    own_row(R::MEMBER_4GIB, "srcpos+size<=0x100000000", PROBLEMS),
    own_row(R::MEMBER_IN_FILE, "srcpos+size<=filesize", PROBLEMS),
};

const RunCheck CHECKS[] = {R::TABLE_ROOM, R::TABLE_RECORD, R::TABLE_NAME, R::MEMBER_4GIB,
                           R::MEMBER_IN_FILE};

void catalogue_vek(RunState& st) {
    vek::Reader r;
    r.s = &st.fp;
    catalogue_members(st, r, source_length(st));
}

uint64_t vek_overhead(const RunState&) { return vek::VOLUME_END_BYTES; }

void end_vek_volume(RunState& st, int, platform::OutStream& out) {
    check_run(vek::write_end(out), R::VOLUME_WRITE);
    st.outpos += vek::VOLUME_END_BYTES;
}

// A volume: its members, then the end marker as its last byte.
bool vek_volume_check(const WrittenVolume& w) {
    static const unsigned char END[vek::VOLUME_END_BYTES] = {vek::END_MARKER};
    return closes_with(w, END);
}

}  // namespace

const ArchiveKindSteps VEK_KIND{
    .extension = ".VEK",
    .catalogue = catalogue_vek,
    .volume_overhead = vek_overhead,
    .begin_volume = nullptr,
    .end_volume = end_vek_volume,
    .first_member = 0,
    .size_line_end = ".",
    .rows = ROWS,
    .faults = vek::FAULTS,
    .checks = CHECKS,
    .volume_check = vek_volume_check,
};
