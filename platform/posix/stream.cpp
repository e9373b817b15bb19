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
            ssize_t r = read_at(s, out + got, want, s.pos);
            if (r <= 0) {
                (r == 0 ? s.eof : s.error) = true;
                break;
            }
            got += static_cast<size_t>(r);
            s.pos += static_cast<uint64_t>(r);
            continue;
        }
        ssize_t r = read_at(s, s.buf, IN_BUF_SIZE, s.pos);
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
    if (!(s.pos >= s.buf_start && s.pos < s.buf_start + s.buf_len)) {
        ssize_t r = read_at(s, s.buf, IN_BUF_SIZE, s.pos);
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

bool out_length(const OutStream& s, uint64_t& len) {
    if (s.sink != nullptr) {
        len = s.sink->size();
        return true;
    }
    struct stat st;
    if (fstat(s.fd, &st) != 0 || st.st_size < 0) return false;
    len = static_cast<uint64_t>(st.st_size);
    return true;
}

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

}  // namespace platform
