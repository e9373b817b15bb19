/*
 * Ties the buffered input and output streams to POSIX descriptors. Opening by path ends in
 * in_open_fd or out_open_fd, which reset the stream around the new descriptor, so a failed open
 * leaves the stream as it was. Syncing and writeback flush the buffer first, because the kernel
 * can only write out bytes it has been given. Streams backed by memory or a sink branch off before
 * a descriptor is used.
 */
#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix.h"
#include "platform/syscall.h"

namespace platform {

// Archives may be larger than 2 GiB on 32-bit systems too.
static_assert(sizeof(off_t) >= 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

bool in_open(InStream& s, const std::string& path) {
    int fd = retry_eintr([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return false;
    in_open_fd(s, fd);
    return true;
}

bool in_open_file(InStream& s, const std::string& path) {
    struct stat sb;
    int fd = open_reading_at(AT_FDCWD, path.c_str(), 0, true, sb);
    if (fd < 0) return false;
    in_open_fd(s, fd);
    return true;
}

void in_open_fd(InStream& s, int fd) { in_reset(s, fd); }

long long file_read_at(Handle h, void* dst, size_t n, uint64_t off) {
    return pread_once(static_cast<int>(h), dst, n, off);
}

bool file_write_all(Handle h, const void* src, size_t n) {
    return write_all(static_cast<int>(h), src, n);
}

// Reads at the descriptor's own offset, looping because one read may return less than asked. With
// n = 100 and reads of 60 then 0, it returns 60, sets eof and moves pos by 60; a failure sets
// error instead and still counts the earlier bytes.
size_t in_read_sequential(InStream& s, void* dst, size_t n) {
    if (s.mem != nullptr) return in_read(s, dst, n);
    auto* out = static_cast<unsigned char*>(dst);
    size_t got = 0;
    while (got < n) {
        ssize_t r = retry_eintr([&] { return read(s.fd, out + got, n - got); });
        if (r <= 0) {
            (r == 0 ? s.eof : s.error) = true;
            break;
        }
        got += static_cast<size_t>(r);
    }
    s.pos += got;
    return got;
}

bool file_size(Handle h, uint64_t& len) {
    struct stat st;
    if (fstat(h, &st) != 0) return false;
    if (st.st_size < 0) {
        errno = EOVERFLOW;
        return false;
    }
    len = static_cast<uint64_t>(st.st_size);
    return true;
}

bool file_close(Handle h) { return close(h) == 0; }

void in_expect_scattered(InStream& s, bool scattered) {
#ifdef POSIX_FADV_RANDOM
    if (s.mem == nullptr && s.fd >= 0) {
        // Length 0 means up to the end of the file. This is only a hint, so its result is ignored.
        posix_fadvise(s.fd, 0, 0, scattered ? POSIX_FADV_RANDOM : POSIX_FADV_NORMAL);
    }
#else
    (void)s;
    (void)scattered;
#endif
}

namespace {

bool open_for_writing(OutStream& s, const std::string& path, int flags, unsigned mode) {
    int fd = retry_eintr([&] {
        return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, static_cast<mode_t>(mode));
    });
    if (fd < 0) return false;
    out_open_fd(s, fd);
    return true;
}

}  // namespace

bool out_create(OutStream& s, const std::string& path, unsigned mode) {
    // O_EXCL makes an existing name fail rather than be overwritten.
    return open_for_writing(s, path, O_EXCL, mode);
}

void out_open_fd(OutStream& s, int fd) { out_reset(s, fd); }

bool out_sync(OutStream& s) {
    if (!out_flush(s)) return false;
    if (s.sink != nullptr) return true;
    int r = retry_eintr([&] { return fsync(s.fd); });
    if (r != 0) s.error = true;
    return r == 0;
}

bool out_start_writeback(OutStream& s, uint64_t from) {
    if (!out_flush(s)) return false;
#if KESTRAN_HAVE_SYNC_FILE_RANGE
    // Keeps the unsigned subtraction from wrapping, and a length of 0 would mean to the end of the
    // file. With from = 100 and pos = 300, 200 bytes are started.
    if (s.sink == nullptr && s.pos > from) {
        sync_file_range(s.fd, static_cast<off_t>(from), static_cast<off_t>(s.pos - from),
                         SYNC_FILE_RANGE_WRITE);
    }
#else
    (void)from;
#endif
    return true;
}

}  // namespace platform
