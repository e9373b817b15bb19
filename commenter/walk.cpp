// The archive walk and the rewrite through a temporary file.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commenter/murvel.h"
#include "platform/console.h"

namespace {

// How much of the rewrite is copied before the disk is asked to take it.
constexpr uint64_t WRITEBACK_STEP = uint64_t(32) << 20;

// The temporary file, kept where a signal handler can reach it.
char temp_name[PATH_MAX + 32];
volatile sig_atomic_t temp_armed = 0;

// Blocks the signals that run the clean-up, so that creating or placing
// the temporary file and (dis)arming the clean-up happen as one step.
struct SignalBlock {
    sigset_t old;
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        platform::add_ending_signals(set);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

std::string directory_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

void fail(const char* format, ...) {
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
        case vek::HeaderRead::END_MARKER:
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

void write_vek_header(MurvelState& st) {
    unsigned char bytes[vek::PREFIX_LEN + 255];
    size_t n = vek::header_bytes(st.hdr, bytes);
    if (platform::out_write(st.out, bytes, n) != n || st.out.error) fail("Unable to write");
}

void copy_member(MurvelState& st) {
    write_vek_header(st);
    uint64_t from = st.arc.pos;
    uint64_t left = st.packsize;
    // The data goes over in slices, each handed to the disk as soon as it
    // is copied, so that the fsync at the end has little left to wait for.
    while (left > 0) {
        uint64_t slice = std::min(left, WRITEBACK_STEP);
        bool read_failed = false;
        uint64_t done = platform::copy_range(st.arc, from, st.out, slice, read_failed);
        if (done != slice) fail(read_failed ? "Can't read" : "Can't write");
        if (st.out.error) fail("Can't write");
        from += slice;
        left -= slice;
        if (st.out.pos - st.written_back >= WRITEBACK_STEP) {
            platform::out_start_writeback(st.out, st.written_back);
            st.written_back = st.out.pos;
        }
    }
    platform::in_seek_set(st.arc, from);
}

bool has_comment(MurvelState& st) {
    while (read_vek_header(st)) skip_member(st);
    uint64_t after_end = st.arc.pos;
    platform::in_seek_set(st.arc, 0);
    st.arc.eof = st.arc.error = false;
    uint64_t length = 0;
    if (!platform::in_length(st.arc, length)) fail("Can't read");
    return vek::has_comment_at(after_end, length);
}

size_t load_comment(MurvelState& st, platform::InStream& s) {
    return platform::in_read(s, st.data, vek::COMMENT_BUF);
}

bool open_temp_archive(MurvelState& st) {
    char resolved[PATH_MAX];
    st.target_path = realpath(st.archive_path.c_str(), resolved) != nullptr ? resolved
                                                                            : st.archive_path;
    std::string pattern = directory_of(st.target_path) + "/murvel-XXXXXX";
    if (pattern.size() >= sizeof temp_name) {
        errno = ENAMETOOLONG;
        return false;
    }
    struct stat sb;
    if (st.arc.fd >= 0 && fstat(st.arc.fd, &sb) == 0) {
        st.archive_mode = sb.st_mode & 07777;
        st.owner_known = true;
        st.archive_uid = sb.st_uid;
        st.archive_gid = sb.st_gid;
    }
    SignalBlock block;
    std::memcpy(temp_name, pattern.c_str(), pattern.size() + 1);
    int fd = mkstemp(temp_name);
    if (fd < 0) return false;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    platform::out_open_fd(st.out, fd);
    st.written_back = 0;
    temp_armed = 1;
    return true;
}

std::string temp_archive_name() { return temp_armed ? std::string(temp_name) : std::string(); }

void finish_temp_archive(MurvelState& st) {
    // The owner is kept where the system allows it (it always does for
    // the superuser); the permission bits are kept always.
    if (st.owner_known) {
        [[maybe_unused]] int refused = fchown(st.out.fd, st.archive_uid, st.archive_gid);
    }
    bool ok = fchmod(st.out.fd, st.archive_mode) == 0;
    ok = platform::out_sync(st.out) && ok;
    ok = platform::out_close(st.out) && ok;
    if (!ok) fail("Can't write");
}

void replace_archive(MurvelState& st) {
    SignalBlock block;
    if (rename(temp_name, st.target_path.c_str()) != 0) fail("Can't write");
    temp_armed = 0;
}

void remove_temp_on_signal() {
    if (temp_armed) {
        unlink(temp_name);
        temp_armed = 0;
    }
}

void murvel_cleanup(MurvelState& st) {
    if (st.out.is_open) {
        close(st.out.fd);
        st.out.fd = -1;
        st.out.is_open = false;
    }
    {
        SignalBlock block;
        remove_temp_on_signal();
    }
    platform::in_close(st.arc);
    platform::in_close(st.cfile);
    if (st.sfile.is_open) platform::out_close(st.sfile);
}
