#include "platform/transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <numeric>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<linux/fs.h>)
#include <linux/fs.h>  // FICLONERANGE
#include <sys/ioctl.h>
#endif

#include "platform/posix.h"
#include "platform/syscall.h"

namespace platform {

namespace {

bool kernel_copy_usable = true;

uint64_t page_size() {
    static const uint64_t size = [] {
        long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<uint64_t>(p) : uint64_t(4096);
    }();
    return size;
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

uint64_t copy_range(InStream& in, uint64_t from, OutStream& out, uint64_t len,
                    bool& read_failed) {
    read_failed = false;
    uint64_t done = 0;
    if (!out.is_open) return 0;

    // Ranges this long are handed to copy_file_range first; shorter ones
    // are cheaper through the output buffer.
    if (len >= LARGE_COPY_MIN && out.sink == nullptr) {
        if (!out_flush(out)) return 0;
        // The kernel copies fastest when the range keeps its place within
        // a page; a range that moves within the page goes quicker through
        // one large buffer.
        if (kernel_copy_usable && in.mem == nullptr && (from - out.pos) % page_size() == 0) {
            uint64_t moved = kernel_copy(in.fd, from, out.fd, len);
            done += moved;
            out.pos += moved;
        }
    }
    return copy_buffered(in, from, out, len, done, read_failed);
}

uint64_t file_share_block(Handle in, Handle out) { return share_block(in, out); }

bool file_share(Handle in, uint64_t from, Handle out, uint64_t to, uint64_t len, bool& failed) {
    int err = clone_blocks(in, from, out, to, len);
    if (err == 0) return true;
    // A refused share may still have mapped some of the blocks; the copy
    // that follows writes every byte of the range again.
    if (!share_refused(err)) failed = true;
    errno = err;
    return false;
}

bool file_seek(Handle h, uint64_t at) { return lseek(h, static_cast<off_t>(at), SEEK_SET) >= 0; }

}  // namespace platform
