#include "splitter/catalogue/catalogue.h"

#include <cerrno>

#include "splitter/archive_kind.h"

uint64_t source_length(RunState& st) {
    uint64_t length = 0;
    check_run(platform::in_length(st.fp, length), RunCheck::SOURCE_LENGTH);
    return length;
}

void check_extent(const RunState& st, uint64_t size, uint64_t length, RunCheck in_4gib,
                  RunCheck in_file) {
    check_run(extent_fits(st.srcpos, size), in_4gib, st.kind);
    if (length == NO_LENGTH_LIMIT) return;
    check_run(st.srcpos + size <= length, in_file, st.kind);
}

void add_member(RunState& st, SubFileEntry* e, uint64_t size, const std::string& name,
                uint64_t length) {
    check_extent(st, size, length);
    e->size = static_cast<uint32_t>(size);  // fits: check_extent held
    e->volume = 0;
    set_entry_name(st, e, name.data(), name.size());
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
