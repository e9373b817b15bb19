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

constexpr size_t HEADER_NAME_BLOCK = 100;

// Entry 0: the main header, which opens every volume.  The table is empty,
// so its limit is not tested.  Returns whether the archive is secured.
bool catalogue_main_header(RunState& st, uint64_t length) {
    SubFileEntry* e = new_entry(st, RunCheck::HEADER_RECORD);
    e->volume = 1;
    set_entry_name(st, e, "HEADER", 6, HEADER_NAME_BLOCK, RunCheck::HEADER_NAME);
    arj::MainHeader m;
    check_format(".ARJ", arj::read_main_header(st.fp, m));
    check_extent(st, m.size, length, RunCheck::HEADER_4GIB, RunCheck::HEADER_IN_FILE);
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
    check_run(arj::write_end(out), RunCheck::VOLUME_WRITE);
    st.outpos += arj::END_HEADER_LEN;
}

}  // namespace

const ArchiveKindSteps ARJ_KIND{".ARJ",         catalogue_arj, arj_overhead, begin_arj_volume,
                                end_arj_volume, 1,             ""};
