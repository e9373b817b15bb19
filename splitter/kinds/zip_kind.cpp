// ZIP: one entry per local header, its directory entry attached to it
// (the directory is walked as it comes, and must name each member once);
// each volume closed with its own directory and end record.
#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check_table.h"
#include "splitter/volumes/writer.h"
#include "zipformat/zip_format.h"

namespace {

// One entry per member the reader gives, at the offset of its local
// header (directory entries may lie between members); at the end each
// entry takes on its directory entry.  The room in the table is the
// reader's to test, once a local header's signature has been read, so
// that an archive of exactly MAX_SUB_FILES members is held whole.
void catalogue_zip(RunState& st) {
    zip::Reader r;
    r.s = &st.fp;
    r.max_members = MAX_SUB_FILES;
    st.fsize2 = 0;
    st.endpos = 0;
    for (;;) {
        formats::Member m;
        check_format(".ZIP", zip::read_member(r, m));
        if (m.end) break;
        st.srcpos = r.members.back().position;
        SubFileEntry* e = new_entry(st);
        add_member(st, e, m.extent, m.name, NO_LENGTH_LIMIT);
    }
    for (int k = 0; k < st.count; ++k) {
        SubFileEntry& e = *st.file[static_cast<size_t>(k)];
        const zip::MemberRecord& rec = r.members[static_cast<size_t>(k)];
        e.size2 = rec.size2;
        e.size += rec.size2;  // fits: the reader tested the sum
        e.dirpos = rec.dirpos;
    }
    st.srcpos = r.endpos;
    st.endpos = r.endpos;
    st.fsize2 = r.comment_len;
}

uint64_t zip_overhead(const RunState& st) { return zip::volume_overhead(st.fsize2); }

// The volume's own central directory (each member's source entry with its
// local-header offset in the volume) and end record (the source's, with
// the volume's counts, directory size and offset, and the archive comment).
void end_zip_volume(RunState& st, int v, platform::OutStream& out) {
    int count2 = 0;
    uint32_t startdir = st.outpos;
    uint32_t offset = 0;  // the volume opens with its members' local parts
    for (int k = 0; k < st.count; ++k) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(k)];
        if (e.volume != v) continue;
        check_format(".ZIP", zip::copy_central_entry(st.fp, e.dirpos, e.size2, offset, out));
        offset += e.size - e.size2;
        st.outpos += e.size2;
        ++count2;
    }
    check_format(".ZIP", zip::write_end_record(st.fp, st.endpos, static_cast<uint16_t>(count2),
                                               st.outpos - startdir, startdir, st.fsize2, out));
    st.outpos += static_cast<uint32_t>(zip::volume_overhead(st.fsize2));
}

}  // namespace

const ArchiveKindSteps ZIP_KIND{".ZIP",         catalogue_zip, zip_overhead, nullptr,
                                end_zip_volume, 0,             ""};
