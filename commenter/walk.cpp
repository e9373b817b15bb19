// The archive walk: the member headers checked up to the end marker, the
// comment after it, and the members copied for a rewrite.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "commenter/murvel.h"
#include "platform/memory.h"
#include "platform/transfer.h"

namespace {

// How much of the rewrite is copied before the disk is asked to take it.
constexpr uint64_t WRITEBACK_STEP = uint64_t(32) << 20;

}  // namespace

void fail(const char* format, ...) {
    // The report itself needs memory, which may be what ran out.
    platform::release_failure_memory();
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    throw MurvelFailure{text};
}

bool read_vek_header(MurvelState& st) {
    switch (vek::read_header(st.arc, st.hdr)) {
        case vek::HeaderRead::END:
            return false;
        case vek::HeaderRead::READ_ERROR:
            fail("Can't read");
        case vek::HeaderRead::CUT_SHORT:
            fail("Header sum error");
        case vek::HeaderRead::MEMBER:
            break;
    }
    if (vek::header_sum(st.hdr.block, st.hdr.hdrlen) != st.hdr.hdrsum) fail("Header sum error");
    st.packsize = vek::block_packsize(st.hdr);
    return true;
}

void skip_member(MurvelState& st) { platform::in_seek_cur(st.arc, st.packsize); }

namespace {

// Whether byte `offset` of the archive lies in a member header (walked
// afresh from the start; the walk ends at the end marker, at the first
// header past the offset, or where the file no longer holds a header).
bool offset_in_header(MurvelState& st, uint64_t offset) {
    vek::VekHeader h;
    uint64_t at = 0;
    platform::in_seek_set(st.arc, 0);
    platform::in_clearerr(st.arc);
    while (at <= offset && vek::read_header(st.arc, h) == vek::HeaderRead::MEMBER) {
        uint64_t data = at + vek::PREFIX_LEN + h.hdrlen;
        if (offset < data) return true;
        at = data + vek::block_packsize(h);
        platform::in_seek_set(st.arc, at);
    }
    return false;
}

// A write of the members to the temporary file failed.  It is told as a
// header or a data write by the first byte the file did not take: where
// the file, written from its start, now ends.
[[noreturn]] void members_not_written(MurvelState& st) {
    uint64_t written = 0;
    bool header = platform::out_length(st.rewrite.out, written) && offset_in_header(st, written);
    fail(header ? "Unable to write" : "Can't write");
}

}  // namespace

void copy_members(MurvelState& st) {
    // The walk has checked every header up to the end marker: what goes
    // over is the archive's bytes up to it, as they stand.  Where the file
    // system lets the two files share blocks, the whole blocks of it are
    // shared and only the rest is written.
    uint64_t end = st.end_marker_at;
    bool share_failed = false;
    uint64_t done = platform::share_range(st.arc, 0, st.rewrite.out, end, share_failed);
    if (share_failed) fail("Can't write");
    st.written_back = done;  // shared blocks are on the disk already
    // The rest goes over in slices, each handed to the disk as soon as it
    // is copied, so that the fsync at the end has little left to wait for.
    while (done < end) {
        uint64_t slice = std::min(end - done, WRITEBACK_STEP);
        bool read_failed = false;
        uint64_t moved = platform::copy_range(st.arc, done, st.rewrite.out, slice, read_failed);
        if (moved != slice && read_failed) fail("Can't read");
        if (moved != slice || st.rewrite.out.error) members_not_written(st);
        done += slice;
        if (st.rewrite.out.pos - st.written_back >= WRITEBACK_STEP) {
            platform::out_start_writeback(st.rewrite.out, st.written_back);
            st.written_back = st.rewrite.out.pos;
        }
    }
    if (!platform::out_flush(st.rewrite.out)) members_not_written(st);
    if (!vek::write_end(st.rewrite.out)) fail("Can't write");
}

bool has_comment(MurvelState& st) {
    // The walk reads a few bytes at each member: reading ahead of them
    // would only make each read wait longer on a disk.
    platform::in_expect_scattered(st.arc, true);
    while (read_vek_header(st)) skip_member(st);
    platform::in_expect_scattered(st.arc, false);
    uint64_t after_end = st.arc.pos;
    st.end_marker_at = after_end - 1;
    platform::in_seek_set(st.arc, 0);
    platform::in_clearerr(st.arc);
    uint64_t length = 0;
    if (!platform::in_length(st.arc, length)) fail("Can't read");
    return vek::has_comment_at(after_end, length);
}

size_t load_comment(MurvelState& st, platform::InStream& s) {
    return platform::in_read(s, st.data, vek::COMMENT_BUF);
}

size_t load_comment_file(MurvelState& st, platform::InStream& s) {
    return platform::in_read_sequential(s, st.data, vek::COMMENT_BUF);
}
