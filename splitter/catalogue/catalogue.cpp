#include "splitter/catalogue/catalogue.h"

#include <cerrno>

#include "splitter/archive_kind.h"
#include "splitter/check.h"

uint64_t source_length(RunState& st) {
    uint64_t length = 0;
    CHECK(platform::in_length(st.fp, length), "fstat(fileno(fp),&sb)==0", "Read error\n");
    return length;
}

void check_extent(const RunState& st, uint64_t size, uint64_t length, const char* damaged) {
    CHECK(extent_fits(st.srcpos, size), "srcpos+size<=0x100000000", damaged);
    if (length == NO_LENGTH_LIMIT) return;
    CHECK(st.srcpos + size <= length, "srcpos+size<=filesize", damaged);
}

void add_member(RunState& st, SubFileEntry* e, uint64_t size, const std::string& name,
                uint64_t length, const TableMessages& m, const char* damaged) {
    check_extent(st, size, length, damaged);
    e->size = static_cast<uint32_t>(size);  // fits: check_extent held
    e->volume = 0;
    set_entry_name(e, name.data(), name.size(), m);
    st.srcpos += size;
    ++st.count;
}

platform::FileInfo stamp_of(const platform::InStream& s) {
    int saved = errno;
    platform::FileInfo info = platform::file_info(s);
    errno = saved;
    return info;
}

bool source_unchanged(const RunState& st, const platform::InStream& s) {
    if (!st.source_stamp.valid) return true;
    return platform::same_state(st.source_stamp, stamp_of(s));
}

void catalogue_archive(RunState& st) {
    st.count = 0;
    st.srcpos = 0;
    recognise_kind(st);
    // Taken before the first byte is read, so that a write into the source
    // at any time from here on is found when it is opened again.
    st.source_stamp = stamp_of(st.fp);
    if (st.kind != nullptr) st.kind->catalogue(st);
}
