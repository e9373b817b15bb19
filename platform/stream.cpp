#include "platform/stream.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<linux/fs.h>)
#include <linux/fs.h>  // FICLONERANGE
#include <sys/ioctl.h>
#endif

#include "platform/files.h"
#include "platform/syscall.h"

namespace platform {

// Archives may be larger than 2 GiB on 32-bit systems too.
static_assert(sizeof(off_t) >= 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace {

// Ranges at least this long are handed to copy_file_range; shorter ones
// are cheaper through the output buffer.
constexpr uint64_t KERNEL_COPY_MIN = 64 * 1024;

bool kernel_copy_usable = true;

// The buffer for long copies that the kernel cannot do well, made on
// first use (null when memory is short: the output buffer serves then).
constexpr size_t LARGE_BUF_SIZE = 256 * 1024;

unsigned char* large_buffer() {
    static unsigned char* buf = static_cast<unsigned char*>(std::malloc(LARGE_BUF_SIZE));
    return buf;
}

uint64_t page_size() {
    static const uint64_t size = [] {
        long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<uint64_t>(p) : uint64_t(4096);
    }();
    return size;
}

ssize_t pread_full_once(int fd, void* dst, size_t n, uint64_t off) {
    return retry_eintr([&] { return pread(fd, dst, n, static_cast<off_t>(off)); });
}

#if KESTRAN_HAVE_COPY_FILE_RANGE
constexpr uint64_t KERNEL_COPY_STEP = uint64_t(1) << 30;

// Tries the kernel copy; returns the bytes it moved.  Stops early (and
// lets the buffered path find out what went wrong) on any failure.
uint64_t kernel_copy(int in_fd, uint64_t from, int out_fd, uint64_t len) {
    uint64_t done = 0;
    off_t off_in = static_cast<off_t>(from);
    while (done < len && kernel_copy_usable) {
        size_t step = static_cast<size_t>(std::min(len - done, KERNEL_COPY_STEP));
        ssize_t r = retry_eintr(
            [&] { return copy_file_range(in_fd, &off_in, out_fd, nullptr, step, 0); });
        if (r > 0) {
            done += static_cast<uint64_t>(r);
            continue;
        }
        if (r == 0) break;
        if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
            errno == EBADF || errno == ETXTBSY || errno == EPERM) {
            kernel_copy_usable = false;
        }
        break;
    }
    return done;
}
#else
uint64_t kernel_copy(int, uint64_t, int, uint64_t) { return 0; }
#endif

// The largest block that ranges are shared by: with a larger one the tail
// left to write would no longer be small.
constexpr uint64_t SHARE_BLOCK_MAX = uint64_t(64) << 20;

// The block that sharing between two regular files must keep to: the least
// common multiple of their block sizes and of the block of the file system
// the second lies on.  0 when the files cannot share, or only by a block
// too large to be worth it.
uint64_t share_block(int in_fd, int out_fd) {
    struct stat a, b;
    struct statvfs v;
    if (fstat(in_fd, &a) != 0 || fstat(out_fd, &b) != 0 || fstatvfs(out_fd, &v) != 0 ||
        !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode)) {
        return 0;
    }
    uint64_t block = 1;
    for (uint64_t size : {static_cast<uint64_t>(a.st_blksize), static_cast<uint64_t>(b.st_blksize),
                          static_cast<uint64_t>(v.f_bsize), static_cast<uint64_t>(v.f_frsize)}) {
        if (size == 0) continue;
        if (size > SHARE_BLOCK_MAX) return 0;
        block = std::lcm(block, size);
        if (block > SHARE_BLOCK_MAX) return 0;
    }
    return block;
}

// Whether a failed share leaves nothing a copy could not do: the system
// will not share these files (no support, different file systems, a range
// it will not take, a file in use as swap or running program), or a limit
// that a copy meets again at its exact byte (file size, disk or quota full).
bool share_refused(int err) {
    return err == EXDEV || err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL ||
           err == ENOSYS || err == ENOTTY || err == ETXTBSY || err == EPERM || err == EBADF ||
           err == EFBIG || err == ENOSPC || err == EDQUOT;
}

#ifdef FICLONERANGE
// Shares len bytes at `from` of in_fd with out_fd at `to`: 0, or the errno
// of the failure.
int clone_blocks(int in_fd, uint64_t from, int out_fd, uint64_t to, uint64_t len) {
    file_clone_range range{};
    range.src_fd = in_fd;
    range.src_offset = from;
    range.src_length = len;
    range.dest_offset = to;
    // An interrupted share is simply done again: it maps the same blocks
    // to the same places.
    return retry_eintr([&] { return ioctl(out_fd, FICLONERANGE, &range); }) == 0 ? 0 : errno;
}
#else
// No system call here shares blocks into a file already made.
int clone_blocks(int, uint64_t, int, uint64_t, uint64_t) { return EOPNOTSUPP; }
#endif

}  // namespace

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

void in_open_fd(InStream& s, int fd) {
    s.fd = fd;
    s.mem = nullptr;
    s.memlen = 0;
    s.is_open = true;
    s.eof = s.error = false;
    s.pos = s.buf_start = 0;
    s.buf_len = 0;
}

void in_open_memory(InStream& s, const unsigned char* data, size_t len) {
    static const unsigned char NO_BYTES[1] = {0};
    s.fd = -1;
    s.mem = data != nullptr ? data : NO_BYTES;
    s.memlen = len;
    s.is_open = true;
    s.eof = s.error = false;
    s.pos = s.buf_start = 0;
    s.buf_len = 0;
}

size_t in_read(InStream& s, void* dst, size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    size_t got = 0;
    if (s.mem != nullptr) {
        uint64_t avail = s.pos < s.memlen ? s.memlen - s.pos : 0;
        size_t take = static_cast<size_t>(std::min<uint64_t>(avail, n));
        if (take > 0) std::memcpy(out, s.mem + s.pos, take);
        s.pos += take;
        if (take < n) s.eof = true;
        return take;
    }
    while (got < n) {
        if (s.pos >= s.buf_start && s.pos < s.buf_start + s.buf_len) {
            size_t off = static_cast<size_t>(s.pos - s.buf_start);
            size_t take = std::min(n - got, s.buf_len - off);
            std::memcpy(out + got, s.buf + off, take);
            got += take;
            s.pos += take;
            continue;
        }
        size_t want = n - got;
        if (want >= IN_BUF_SIZE) {
            ssize_t r = pread_full_once(s.fd, out + got, want, s.pos);
            if (r <= 0) {
                (r == 0 ? s.eof : s.error) = true;
                break;
            }
            got += static_cast<size_t>(r);
            s.pos += static_cast<uint64_t>(r);
            continue;
        }
        ssize_t r = pread_full_once(s.fd, s.buf, IN_BUF_SIZE, s.pos);
        if (r <= 0) {
            s.buf_len = 0;
            (r == 0 ? s.eof : s.error) = true;
            break;
        }
        s.buf_start = s.pos;
        s.buf_len = static_cast<size_t>(r);
    }
    return got;
}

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

int in_getc(InStream& s) {
    if (s.mem != nullptr) {
        if (s.pos >= s.memlen) {
            s.eof = true;
            return -1;
        }
        return s.mem[s.pos++];
    }
    if (!(s.pos >= s.buf_start && s.pos < s.buf_start + s.buf_len)) {
        ssize_t r = pread_full_once(s.fd, s.buf, IN_BUF_SIZE, s.pos);
        if (r <= 0) {
            s.buf_len = 0;
            (r == 0 ? s.eof : s.error) = true;
            return -1;
        }
        s.buf_start = s.pos;
        s.buf_len = static_cast<size_t>(r);
    }
    return s.buf[s.pos++ - s.buf_start];
}

void in_seek_cur(InStream& s, uint64_t delta) {
    s.pos += delta;
    s.eof = false;
}

void in_seek_set(InStream& s, uint64_t offset) {
    s.pos = offset;
    s.eof = false;
}

void in_clearerr(InStream& s) { s.eof = s.error = false; }

bool in_length(InStream& s, uint64_t& len) {
    if (s.mem != nullptr) {
        len = s.memlen;
        return true;
    }
    struct stat st;
    if (fstat(s.fd, &st) != 0) return false;
    len = static_cast<uint64_t>(st.st_size);
    return true;
}

void in_expect_scattered(InStream& s, bool scattered) {
#ifdef POSIX_FADV_RANDOM
    if (s.mem == nullptr && s.fd >= 0) {
        posix_fadvise(s.fd, 0, 0, scattered ? POSIX_FADV_RANDOM : POSIX_FADV_NORMAL);
    }
#else
    (void)s;
    (void)scattered;
#endif
}

void in_close(InStream& s) {
    if (s.is_open && s.fd >= 0) close(s.fd);
    s.fd = -1;
    s.mem = nullptr;
    s.is_open = false;
    s.buf_len = 0;
}

namespace {

unsigned char* out_buffer(OutStream& s) { return s.given != nullptr ? s.given : s.buf; }
size_t out_buffer_size(const OutStream& s) {
    return s.given != nullptr ? s.given_size : OUT_BUF_SIZE;
}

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
    return open_for_writing(s, path, O_EXCL, mode);
}

void out_open_fd(OutStream& s, int fd) {
    s.fd = fd;
    s.sink = nullptr;
    s.is_open = true;
    s.error = false;
    s.pos = 0;
    s.buf_len = 0;
    s.given = nullptr;
    s.given_size = 0;
}

void out_give_buffer(OutStream& s, unsigned char* buffer, size_t size) {
    if (!s.is_open || s.buf_len != 0 || buffer == nullptr || size == 0) return;
    s.given = buffer;
    s.given_size = size;
}

void out_open_memory(OutStream& s, std::vector<unsigned char>& sink) {
    out_open_fd(s, -1);
    s.sink = &sink;
}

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
    if (s.sink == nullptr && s.pos > from) {
        sync_file_range(s.fd, static_cast<off_t>(from), static_cast<off_t>(s.pos - from),
                         SYNC_FILE_RANGE_WRITE);
    }
#else
    (void)from;
#endif
    return true;
}

bool out_flush(OutStream& s) {
    if (!s.is_open) return false;
    if (s.buf_len > 0 && s.sink != nullptr) {
        s.sink->insert(s.sink->end(), out_buffer(s), out_buffer(s) + s.buf_len);
        s.buf_len = 0;
    }
    if (s.buf_len > 0) {
        if (!write_all(s.fd, out_buffer(s), s.buf_len)) {
            s.error = true;
            s.buf_len = 0;
            return false;
        }
        s.buf_len = 0;
    }
    return !s.error;
}

size_t out_write(OutStream& s, const void* src, size_t n) {
    const auto* p = static_cast<const unsigned char*>(src);
    size_t done = 0;
    if (!s.is_open) return 0;
    while (done < n) {
        if (s.buf_len == out_buffer_size(s) && !out_flush(s)) return done;
        size_t take = std::min(n - done, out_buffer_size(s) - s.buf_len);
        std::memcpy(out_buffer(s) + s.buf_len, p + done, take);
        s.buf_len += take;
        s.pos += take;
        done += take;
    }
    return done;
}

bool out_putc(OutStream& s, unsigned char c) { return out_write(s, &c, 1) == 1; }

bool out_close(OutStream& s) {
    if (!s.is_open) return true;
    bool ok = out_flush(s);
    if (s.fd >= 0 && close(s.fd) != 0) ok = false;
    s.fd = -1;
    s.sink = nullptr;
    s.is_open = false;
    s.given = nullptr;
    s.given_size = 0;
    if (!ok) s.error = true;
    return ok;
}

void out_abandon(OutStream& s) {
    s.buf_len = 0;  // what is still buffered is dropped
    out_close(s);
}

uint64_t copy_range(InStream& in, uint64_t from, OutStream& out, uint64_t len,
                    bool& read_failed) {
    read_failed = false;
    uint64_t done = 0;
    if (!out.is_open) return 0;

    if (in.mem != nullptr) {
        uint64_t avail = from < in.memlen ? in.memlen - from : 0;
        uint64_t take = std::min(avail, len);
        while (done < take) {
            size_t step = static_cast<size_t>(std::min<uint64_t>(take - done, OUT_BUF_SIZE));
            size_t w = out_write(out, in.mem + from + done, step);
            done += w;
            if (w < step) return done;
        }
        if (done < len) {
            errno = 0;
            read_failed = true;
        }
        return done;
    }

    if (len >= KERNEL_COPY_MIN && out.sink == nullptr) {
        if (!out_flush(out)) return 0;
        // The kernel copies fastest when the range keeps its place within
        // a page; a range that moves within the page goes quicker through
        // one large buffer.
        if (kernel_copy_usable && (from - out.pos) % page_size() == 0) {
            uint64_t moved = kernel_copy(in.fd, from, out.fd, len);
            done += moved;
            out.pos += moved;
        }
        if (unsigned char* big = large_buffer()) {
            while (len - done >= KERNEL_COPY_MIN) {
                size_t chunk = static_cast<size_t>(std::min<uint64_t>(len - done, LARGE_BUF_SIZE));
                errno = 0;
                ssize_t r = pread_full_once(in.fd, big, chunk, from + done);
                if (r <= 0) {
                    read_failed = true;
                    return done;
                }
                if (!write_all(out.fd, big, static_cast<size_t>(r))) {
                    out.error = true;
                    return done;
                }
                out.pos += static_cast<uint64_t>(r);
                done += static_cast<uint64_t>(r);
            }
        }
    }
    while (done < len) {
        if (out.buf_len == out_buffer_size(out) && !out_flush(out)) return done;
        size_t chunk = static_cast<size_t>(
            std::min<uint64_t>(len - done, out_buffer_size(out) - out.buf_len));
        errno = 0;
        ssize_t r = pread_full_once(in.fd, out_buffer(out) + out.buf_len, chunk, from + done);
        if (r <= 0) {
            read_failed = true;
            return done;
        }
        out.buf_len += static_cast<size_t>(r);
        out.pos += static_cast<uint64_t>(r);
        done += static_cast<uint64_t>(r);
    }
    return done;
}

uint64_t share_range(InStream& in, uint64_t from, OutStream& out, uint64_t len, bool& failed) {
    failed = false;
    if (in.mem != nullptr || out.sink != nullptr || !in.is_open || !out.is_open) return 0;
    if (!out_flush(out)) {
        failed = true;
        return 0;
    }
    uint64_t block = share_block(in.fd, out.fd);
    if (block == 0 || from % block != 0 || out.pos % block != 0) return 0;
    uint64_t whole = len - len % block;
    if (whole == 0) return 0;
    int err = clone_blocks(in.fd, from, out.fd, out.pos, whole);
    if (err != 0) {
        // A refused share may still have mapped some of the blocks; the
        // copy that follows writes every byte of the range again.
        if (!share_refused(err)) failed = true;
        errno = err;
        return 0;
    }
    // The share leaves the file's offset where it was: the stream writes on
    // after the shared range.
    if (lseek(out.fd, static_cast<off_t>(out.pos + whole), SEEK_SET) < 0) {
        failed = true;
        return 0;
    }
    out.pos += whole;
    return whole;
}

}  // namespace platform
