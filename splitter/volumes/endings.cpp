// The end of each kind's volume, after its members: the bytes come from
// the format modules, the checks and the byte count from here.
#include "arjformat/arj_format.h"
#include "lhaformat/lzh_format.h"
#include "splitter/check.h"
#include "splitter/check_table.h"
#include "splitter/volumes/writer.h"
#include "vekformat/vek_format.h"
#include "zipformat/zip_format.h"

void end_lzh_volume(RunState& st, int, platform::OutStream& out) {
    CHECK(lzh::write_end(out), "!ferror(sfp)", "Write error\n");
    st.outpos += lzh::VOLUME_END_BYTES;
}

void end_vek_volume(RunState& st, int, platform::OutStream& out) {
    CHECK(vek::write_end(out), "!ferror(sfp)", "Write error\n");
    st.outpos += vek::VOLUME_END_BYTES;
}

// The source's main header, which opens every volume.
void begin_arj_volume(RunState& st, VolumeCopy& c) { put_entry(st, c, *st.file[0]); }

void end_arj_volume(RunState& st, int, platform::OutStream& out) {
    CHECK(arj::write_end(out), "!ferror(sfp)", "Write error\n");
    st.outpos += arj::END_HEADER_LEN;
}

// The volume's own central directory (each member's source entry with its
// new local-header offset) and end record (the source's, with the
// volume's counts, directory size and offset, and the archive comment).
void end_zip_volume(RunState& st, int v, platform::OutStream& out) {
    int count2 = 0;
    uint32_t startdir = st.outpos;
    uint32_t offset = 0;  // of the member's local header in the volume, which opens with them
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
