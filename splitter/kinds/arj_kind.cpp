// ARJ: entry 0 for the main header, which opens every volume, then one
// entry per member, each covering its local header, extended headers and
// data; each volume closed with the end-of-archive header.
#include <cstdio>

#include "arjformat/arj_format.h"
#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "splitter/check_table.h"
#include "splitter/volumes/writer.h"

namespace {

using F = formats::Fault;
using R = RunCheck;

const char* const MAIN = "ARJ main header file is corrupt\n";
const char* const LOCAL = "ARJ local hdr file is corrupt\n";

// In the order of the catalogue: the main header's entry (the table is
// empty, so its room is not tested) ...
const CheckRow ROWS[] = {
    own_row(R::HEADER_RECORD, "file[count]!=NULL", "Out of memory\n"),
    own_row(R::HEADER_NAME, "file[count]->name!=NULL", "Out of memory!\n"),
    fault_row(F::BAD_ID, arj::MAIN_ID, "hsize==0xEA60", MAIN),
    fault_row(F::TRUNCATED, arj::MAIN_SIZE, "fread(&hsize,2,1,fp)==1", MAIN),
    fault_row(F::TRUNCATED, arj::MAIN_EXTENDED, "fread(&extsize,2,1,fp)==1", MAIN),
    own_row(R::HEADER_4GIB, "srcpos+size<=0x100000000", MAIN),
    own_row(R::HEADER_IN_FILE, "srcpos+size<=filesize", MAIN),
    // ... then the local headers; a member cut inside its data is found at
    // the next header, so only its 4 GiB range is checked.
    own_row(R::TABLE_ROOM, "count<MAX_SUB_FILES", "Sorry - Too many files in ARJ\n"),
    own_row(R::TABLE_RECORD, "file[count]!=NULL", "out of memory\n"),
    fault_row(F::BAD_ID, arj::LOCAL_ID, "hsize==0xEA60", LOCAL),
    fault_row(F::READ_ERROR, ANY_PLACE, "!ferror(fp)", "read error\n"),
    fault_row(F::TRUNCATED, arj::LOCAL_SIZE, "fread(&bsize,2,1,fp)==1", LOCAL),
    fault_row(F::TRUNCATED, arj::LOCAL_BASIC, "fread(header,1,bsize+4,fp)==bsize+4", LOCAL),
    fault_row(F::OUT_OF_RANGE, arj::LOCAL_FIRST_SIZE, "hsize>=26", LOCAL),
    fault_row(F::OUT_OF_RANGE, arj::LOCAL_NAME, "memchr(name,0,header+bsize-name)!=NULL", LOCAL),
    fault_row(F::OUT_OF_RANGE, arj::LOCAL_COMMENT, "memchr(comment,0,header+bsize-comment)!=NULL",
              LOCAL),
    fault_row(F::TRUNCATED, arj::LOCAL_EXTENDED, "fread(&extsize,2,1,fp)==1", LOCAL),
    own_row(R::TABLE_NAME, "file[count]->name!=NULL", "out of memory!\n"),
    own_row(R::MEMBER_4GIB, "srcpos+size<=0x100000000", LOCAL),
};

const RunCheck CHECKS[] = {R::HEADER_RECORD, R::HEADER_NAME, R::HEADER_4GIB, R::HEADER_IN_FILE,
                           R::TABLE_ROOM,    R::TABLE_RECORD, R::TABLE_NAME, R::MEMBER_4GIB};

constexpr size_t HEADER_NAME_BLOCK = 100;

// Entry 0: the main header, which opens every volume.  The table is empty,
// so its limit is not tested.  Returns whether the archive is secured.
bool catalogue_main_header(RunState& st, uint64_t length) {
    SubFileEntry* e = new_entry(st, R::HEADER_RECORD);
    e->volume = 1;
    set_entry_name(st, e, "HEADER", 6, HEADER_NAME_BLOCK, R::HEADER_NAME);
    arj::MainHeader m;
    check_format(st.kind, arj::read_main_header(st.fp, m));
    check_extent(st, m.size, length, R::HEADER_4GIB, R::HEADER_IN_FILE);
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

void catalogue_arj(RunState& st) {
    const uint64_t length = source_length(st);
    const bool secured = catalogue_main_header(st, length);
    arj::Reader r;
    r.s = &st.fp;
    // A member cut inside its data is found at the next header: only the
    // table's range is checked for each.
    catalogue_members(st, r, NO_LENGTH_LIMIT);
    // What follows the end-of-archive header is not read.
    if (secured) refuse_secured(st);
}

uint64_t arj_overhead(const RunState& st) {
    return uint64_t(st.file[0]->size) + arj::END_HEADER_LEN;
}

// The source's main header, which opens every volume.
void begin_arj_volume(RunState& st, VolumeCopy& c) { put_entry(st, c, *st.file[0]); }

void end_arj_volume(RunState& st, int, platform::OutStream& out) {
    check_run(arj::write_end(out), R::VOLUME_WRITE);
    st.outpos += arj::END_HEADER_LEN;
}

// A volume: the main header and its members, then the end-of-archive
// header (60 EA 00 00) as its last bytes, where the catalogue's walk
// ended.
bool arj_volume_check(const WrittenVolume& w) {
    static const unsigned char END[arj::END_HEADER_LEN] = {0x60, 0xEA, 0x00, 0x00};
    return closes_with(w, END) && w.st.srcpos == w.volume.size();
}

}  // namespace

const ArchiveKindSteps ARJ_KIND{
    .extension = ".ARJ",
    .catalogue = catalogue_arj,
    .volume_overhead = arj_overhead,
    .begin_volume = begin_arj_volume,
    .end_volume = end_arj_volume,
    .first_member = 1,
    .size_line_end = "",
    .rows = ROWS,
    .faults = arj::FAULTS,
    .checks = CHECKS,
    .volume_check = arj_volume_check,
};
