#include "splitter/volumes/writer.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/transfer.h"
#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check_table.h"
#include "splitter/volumes/naming.h"

namespace {

const char SIZE_LINE[] = "%7" PRIu32 " bytes";

// The columns the size line of a volume of `size` bytes takes.
size_t size_line_columns(uint32_t size) {
    char text[32];
    int n = std::snprintf(text, sizeof text, SIZE_LINE, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The progress line: the name, then one backspace per byte (on a
// terminal: per column the name takes), so the next name (or the size) is
// written over it.  Only a terminal needs each name at once.
//
// On a terminal of known width (read for every name: a window may change
// it at any time) the line stays on its row, since backspaces cannot climb
// back up one: the name is cut to what is left of the row after
// "...writing file NAME - ", and left out when not even that and the size
// fit.  The row's last column stays free: after a character there
// terminals differ in where a backspace goes, and erasing the rest of the
// line takes that character too.
void show_progress(RunState& st, const VolumeCopy& c, const char* name) {
    size_t length = std::strlen(name);
    size_t width = st.display.terminal ? platform::terminal_columns(st.out) : 0;
    size_t shown;
    if (width == 0) {
        shown = platform::show_name(st.out, st.display, name, length);
    } else {
        size_t row = width - 1;
        if (st.progress_column + c.size_columns > row) return;
        // Already the bytes for the terminal, which show_text leaves as they are.
        shown = platform::show_text(
            st.out, st.display,
            platform::name_within(st.display, name, length, row - st.progress_column));
    }
    st.progress_names = true;
    for (size_t i = 0; i < shown; ++i) std::fputc('\b', st.out);
    if (st.display.terminal) std::fflush(st.out);
}

// Names the piece of the 2048-byte loop that failed in a copy of bcount
// bytes after `done` of them: a full piece while at least BUF_SIZ bytes
// were left at its start, else the last one.
void fail_piece(uint64_t done, uint32_t bcount, bool read_failed) {
    uint64_t piece_start = done - done % BUF_SIZ;
    bool full_piece = bcount - piece_start >= BUF_SIZ;
    if (read_failed) {
        check_run(false, full_piece ? RunCheck::COPY_READ_PIECE : RunCheck::COPY_READ_LAST);
    }
    check_run(false, full_piece ? RunCheck::COPY_WRITE_PIECE : RunCheck::COPY_WRITE_LAST);
}

// Copies members that lie back to back in the source, from `from` on, one
// after another into the volume, as one range: `counts` are their bytes.
// A failure is reported for the member in which it happened.
void copy_run(RunState& st, uint64_t from, const std::vector<uint32_t>& counts,
              platform::OutStream& out) {
    uint64_t total = 0;
    for (uint32_t c : counts) total += c;
    bool read_failed = false;
    uint64_t done = platform::copy_range(st.fp, from, out, total, read_failed);
    if (done == total) {
        check_run(!out.error, RunCheck::VOLUME_WRITE);
        return;
    }
    for (uint32_t c : counts) {
        if (done < c) fail_piece(done, c, read_failed);
        done -= c;
    }
}

}  // namespace

void copy_bytes(RunState& st, uint64_t from, uint32_t bcount, platform::OutStream& out) {
    copy_run(st, from, {bcount}, out);
}

void put_entry(RunState& st, VolumeCopy& c, const SubFileEntry& e) {
    show_progress(st, c, e.name);
    platform::in_seek_set(st.fp, e.position);
    check_run(!st.fp.error, RunCheck::SOURCE_SEEK);
    // A directory entry kept apart (ZIP) goes over at the volume's end.
    uint32_t bcount = e.size - e.size2;
    if (!c.counts.empty() && e.position != c.end) {
        copy_run(st, c.from, c.counts, *c.out);
        c.counts.clear();
    }
    if (c.counts.empty()) c.from = e.position;
    c.counts.push_back(bcount);
    c.end = uint64_t(e.position) + bcount;
    st.outpos += bcount;
}

void write_volume(RunState& st, int v, platform::OutStream& out) {
    st.outpos = 0;
    // The volume's members in table order; those that follow one another
    // in the source as well go over in one range.
    VolumeCopy c;
    c.out = &out;
    // The size line will show the planned fill, which is the volume's length.
    size_t planned = static_cast<size_t>(v);
    c.size_columns = size_line_columns(planned >= 1 && planned < st.subsize.size()
                                           ? st.subsize[planned]
                                           : 0);
    if (st.kind->begin_volume != nullptr) st.kind->begin_volume(st, c);
    for (int k = st.kind->first_member; k < st.count; ++k) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(k)];
        if (e.volume == v) put_entry(st, c, e);
    }
    if (!c.counts.empty()) copy_run(st, c.from, c.counts, out);
    st.kind->end_volume(st, v, out);
    platform::out_flush(out);
    check_run(!out.error, RunCheck::VOLUME_WRITE);
}

void write_volumes(RunState& st) {
    check_run(platform::in_open_file(st.fp, st.archive_path), RunCheck::REOPEN_SOURCE);
    // The name may lead elsewhere by now (a link changed since the source
    // was catalogued): only the file that was catalogued is copied.
    bool same = platform::same_file(platform::file_info(st.fp), st.source_id);
    if (!same) errno = ENOENT;
    check_run(same, RunCheck::SAME_SOURCE);
    // ... and only as the catalogue saw it: a file another program has
    // written into since then cannot be opened as the catalogued source.
    // No system call failed, so the report names none.
    bool unchanged = source_unchanged(st, st.fp);
    if (!unchanged) errno = 0;
    check_run(unchanged, RunCheck::SOURCE_STAMP);
    for (int v = 1; v <= st.lastsub; ++v) {
        open_volume(st, v);
        write_volume(st, v, st.sfp);
        check_run(platform::out_close(st.sfp), RunCheck::VOLUME_WRITE);
        std::fprintf(st.out, SIZE_LINE, st.outpos);
        // On a terminal no part of a longer name stays after the size.  With
        // no name shown there is nothing to erase, and the size may end in
        // the row's last column, whose character the erase would take.
        if (st.progress_names) platform::erase_line_end(st.out, st.display);
        std::fputc('\n', st.out);
        end_line(st);
        st.outpos = 0;
    }
    // A write into the source while the volumes were copied may have put
    // other bytes into them than the catalogue found: that is no success.
    unchanged = source_unchanged(st, st.fp);
    if (!unchanged) errno = 0;
    check_run(unchanged, RunCheck::SOURCE_KEPT);
    platform::in_close(st.fp);
}
