// LZH: members back to back from offset 0, each volume closed with the
// zero byte.
#include "lzhformat/lzh_format.h"
#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check_table.h"

namespace {

using F = formats::Fault;
using R = RunCheck;

// Shared by the rows for a malformed header and for a member's extent; room, memory and read
// failures have texts of their own.
const char* const PROBLEMS = "LZH file has problems\n";

// In the order of the catalogue: the table's room and record, the
// reader's faults, the name, the member's extent.
const CheckRow ROWS[] = {
    own_row(R::TABLE_ROOM, "count<MAX_SUB_FILES", "Sorry - Too many files in LZH\n"),
    own_row(R::TABLE_RECORD, "file[count]!=NULL", "Out of memory\n"),
    fault_row(F::READ_ERROR, ANY_PLACE, "!ferror(fp)", "Read error\n"),
    fault_row(F::BAD_METHOD, lzh::METHOD, "!strncmp(temp,\"-lh\",3)", PROBLEMS),
    fault_row(F::TRUNCATED, lzh::HEADER_BYTES, "fread(header,1,n,fp)==n", PROBLEMS),
    fault_row(F::OUT_OF_RANGE, lzh::NAME_FITS_L0, "22+n<=hsize", PROBLEMS),
    fault_row(F::OUT_OF_RANGE, lzh::NAME_FITS_L1, "25+n<=hsize", PROBLEMS),
    fault_row(F::OUT_OF_RANGE, lzh::SIZE_MIN_L2, "hsize>=26", PROBLEMS),
    fault_row(F::OUT_OF_RANGE, lzh::EXTENDED_L2, "extsize>=3&&pos+extsize<=hsize", PROBLEMS),
    fault_row(F::OUT_OF_RANGE, lzh::WORD_SIZE_L3, "wordsize==4", PROBLEMS),
    fault_row(F::OUT_OF_RANGE, lzh::SIZE_MIN_L3, "hsize>=32", PROBLEMS),
    fault_row(F::OUT_OF_RANGE, lzh::SIZE_MAX_L3, "hsize<=0x100000", PROBLEMS),
    fault_row(F::OUT_OF_RANGE, lzh::EXTENDED_L3, "extsize>=5&&pos+extsize<=hsize", PROBLEMS),
    fault_row(F::UNSUPPORTED, lzh::LEVEL, "level<=3", PROBLEMS),
    own_row(R::TABLE_NAME, "file[count]->name!=NULL", "Out of memory!\n"),
    own_row(R::MEMBER_4GIB, "srcpos+size<=0x100000000", PROBLEMS),
    own_row(R::MEMBER_IN_FILE, "srcpos+size<=filesize", PROBLEMS),
};

// The five checks given an own_row above, in the same order; the reader's faults come separately,
// through lzh::FAULTS.
const RunCheck CHECKS[] = {R::TABLE_ROOM, R::TABLE_RECORD, R::TABLE_NAME, R::MEMBER_4GIB,
                           R::MEMBER_IN_FILE};

// The reader works directly on st.fp, and source_length gives catalogue_members the file's length.
// Unlike ZIP, no second pass over the table follows.
void catalogue_lzh(RunState& st) {
    lzh::Reader r;
    r.s = &st.fp;
    catalogue_members(st, r, source_length(st));
}

// The run state is not consulted because the closing length is the same for every volume, whereas
// ZIP's grows with the archive comment. It must stay equal to what end_lzh_volume adds to
// st.outpos.
uint64_t lzh_overhead(const RunState&) { return lzh::VOLUME_END_BYTES; }

// The volume number goes unused, as the closing bytes do not depend on which members the volume
// holds.
void end_lzh_volume(RunState& st, int, platform::OutStream& out) {
    check_run(lzh::write_end(out), R::VOLUME_WRITE);
    // Counted by hand after the write has passed its check, since a failed check throws and leaves
    // outpos as it was.
    st.outpos += lzh::VOLUME_END_BYTES;
}

// A volume: its members, then the closing zero byte as its last byte.
bool lzh_volume_check(const WrittenVolume& w) {
    static const unsigned char END[lzh::VOLUME_END_BYTES] = {lzh::END_MARKER};
    return closes_with(w, END);
}

}  // namespace

// There is no begin step because nothing precedes the members in a volume. The designated
// initializers must keep the order in which the struct declares its fields.
const ArchiveKindSteps LZH_KIND{
    .extension = ".LZH",
    .catalogue = catalogue_lzh,
    .volume_overhead = lzh_overhead,
    .begin_volume = nullptr,
    .end_volume = end_lzh_volume,
    .first_member = 0,
    .size_line_end = ".",
    .rows = ROWS,
    .faults = lzh::FAULTS,
    .checks = CHECKS,
    .volume_check = lzh_volume_check,
};
