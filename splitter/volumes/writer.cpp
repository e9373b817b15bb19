#include "splitter/volumes/writer.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "splitter/archive_kind.h"
#include "splitter/check.h"
#include "splitter/volumes/naming.h"

namespace {

// The progress line: the name, then one backspace per character shown,
// so the next name (or the size) is written over it.
void show_progress(RunState& st, const char* name) {
    size_t shown = platform::show_name(st.out, st.display, name, std::strlen(name));
    for (size_t i = 0; i < shown; ++i) std::fputc('\b', st.out);
    std::fflush(st.out);
}

}  // namespace

void copy_bytes(RunState& st, uint64_t from, uint32_t bcount, platform::OutStream& out) {
    bool read_failed = false;
    uint64_t done = platform::copy_range(st.fp, from, out, bcount, read_failed);
    if (done == bcount) {
        CHECK(!out.error, "!ferror(sfp)", "Write error\n");
        return;
    }
    // Name the piece of the 2048-byte loop that failed: a full piece while
    // at least BUF_SIZ bytes were left at its start, else the last one.
    uint64_t piece_start = done - done % BUF_SIZ;
    bool full_piece = bcount - piece_start >= BUF_SIZ;
    if (read_failed) {
        if (full_piece) {
            CHECK(false, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ", "Read error\n");
        }
        CHECK(false, "fread(buffer,1,bcount,fp)==bcount", "Read error\n");
    }
    if (full_piece) {
        CHECK(false, "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ", "Write error\n");
    }
    CHECK(false, "fwrite(buffer,1,bcount,sfp)==bcount", "Write error\n");
}

void copy_member(RunState& st, int k, platform::OutStream& out) {
    SubFileEntry& e = *st.file[static_cast<size_t>(k)];
    // An entry that opens every volume is due in the next one too.
    if (k < st.kind->first_member) e.volume = static_cast<uint8_t>(e.volume + 1);
    show_progress(st, e.name);
    platform::in_seek_set(st.fp, e.position);
    CHECK(!st.fp.error, "!ferror(fp)", "Read error\n");
    uint64_t from = e.position;
    uint32_t bcount = e.size;
    if (st.kind->directory_at_end) {
        bcount = e.size - e.size2;
        e.position = st.outpos;
    }
    st.outpos += bcount;
    copy_bytes(st, from, bcount, out);
}

void write_volume(RunState& st, int v, platform::OutStream& out) {
    st.outpos = 0;
    for (int k = 0; k < st.count; ++k) {
        if (st.file[static_cast<size_t>(k)]->volume == v) copy_member(st, k, out);
    }
    st.kind->end_volume(st, v, out);
    platform::out_flush(out);
    CHECK(!out.error, "!ferror(sfp)", "Write error\n");
}

void write_volumes(RunState& st) {
    CHECK(platform::in_open_file(st.fp, st.archive_path), "fp!=NULL",
          "\"Unable to open source file\"\n");
    // The name may lead elsewhere by now (a link changed since the source
    // was catalogued): only the file that was catalogued is copied.
    bool same = platform::same_file(platform::file_id_of_fd(st.fp.fd), st.source_id);
    if (!same) errno = ENOENT;
    CHECK(same, "fp==source", "Unable to open source file\n");
    for (int v = 1; v <= st.lastsub; ++v) {
        open_volume(st, v);
        write_volume(st, v, st.sfp);
        CHECK(platform::out_close(st.sfp), "!ferror(sfp)", "Write error\n");
        std::fprintf(st.out, "%7" PRIu32 " bytes\n", st.outpos);
        st.outpos = 0;
    }
    platform::in_close(st.fp);
}
