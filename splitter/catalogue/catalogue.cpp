#include "splitter/catalogue/catalogue.h"

#include <cerrno>
#include <sys/stat.h>

#include "splitter/archive_kind.h"

uint64_t source_length(RunState& st) {
    uint64_t length = 0;
    check_run(platform::in_length(st.fp, length), RunCheck::SOURCE_LENGTH);
    return length;
}

void check_extent(const RunState& st, uint64_t size, uint64_t length, RunCheck in_4gib,
                  RunCheck in_file) {
    const char* kind = st.kind->extension;
    check_run(extent_fits(st.srcpos, size), in_4gib, kind);
    if (length == NO_LENGTH_LIMIT) return;
    check_run(st.srcpos + size <= length, in_file, kind);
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

SourceStamp stamp_of_fd(int fd) {
    SourceStamp s;
    struct stat sb;
    int saved = errno;
    if (fd >= 0 && fstat(fd, &sb) == 0 && sb.st_size >= 0) {
        s.valid = true;
        s.size = static_cast<uint64_t>(sb.st_size);
        s.modified = sb.st_mtim;
        s.changed = sb.st_ctim;
    }
    errno = saved;
    return s;
}

namespace {

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool source_unchanged(const RunState& st, int fd) {
    const SourceStamp& was = st.source_stamp;
    if (!was.valid) return true;
    SourceStamp now = stamp_of_fd(fd);
    return now.valid && now.size == was.size && same_time(now.modified, was.modified) &&
           same_time(now.changed, was.changed);
}

void catalogue_archive(RunState& st) {
    st.count = 0;
    st.srcpos = 0;
    recognise_kind(st);
    // Taken before the first byte is read, so that a write into the source
    // at any time from here on is found when it is opened again.
    st.source_stamp = stamp_of_fd(st.fp.fd);
    if (st.kind != nullptr) st.kind->catalogue(st);
}
