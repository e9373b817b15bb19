#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/windows/win32.h"

namespace platform {

namespace {

// ReadFile and WriteFile take at most this much at once.
constexpr size_t IO_STEP = 1u << 30;

}  // namespace

long long read_at(const InStream& s, void* dst, size_t n, uint64_t off) {
    if (s.refill_limit != 0) n = std::min(n, s.refill_limit);
    if (s.mem != nullptr) {
        if (off >= s.memlen) return 0;
        size_t take = static_cast<size_t>(std::min<uint64_t>(s.memlen - off, n));
        std::memcpy(dst, s.mem + off, take);
        return static_cast<long long>(take);
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(off);
    at.OffsetHigh = static_cast<DWORD>(off >> 32);
    DWORD got = 0;
    if (!ReadFile(as_handle(s.fd), dst, static_cast<DWORD>(std::min(n, IO_STEP)), &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        fail_with_last_error();
        return -1;
    }
    return got;
}

bool write_all(HANDLE h, const void* src, size_t n) {
    const auto* p = static_cast<const unsigned char*>(src);
    while (n > 0) {
        DWORD put = 0;
        if (!WriteFile(h, p, static_cast<DWORD>(std::min(n, IO_STEP)), &put, nullptr)) {
            return fail_with_last_error();
        }
        if (put == 0) {
            errno = EIO;
            return false;
        }
        p += put;
        n -= put;
    }
    return true;
}

bool in_open(InStream& s, const std::string& path) {
    FileInfo info;
    HANDLE h = open_reading(path, false, false, info);
    if (h == INVALID_HANDLE_VALUE) return false;
    in_open_handle(s, h);
    return true;
}

bool in_open_file(InStream& s, const std::string& path) {
    FileInfo info;
    HANDLE h = open_reading(path, false, true, info);
    if (h == INVALID_HANDLE_VALUE) return false;
    in_open_handle(s, h);
    return true;
}

void in_open_handle(InStream& s, HANDLE h) {
    s.fd = as_value(h);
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
            long long r = read_at(s, out + got, want, s.pos);
            if (r <= 0) {
                (r == 0 ? s.eof : s.error) = true;
                break;
            }
            got += static_cast<size_t>(r);
            s.pos += static_cast<uint64_t>(r);
            continue;
        }
        long long r = read_at(s, s.buf, IN_BUF_SIZE, s.pos);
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
        DWORD r = 0;
        if (!ReadFile(as_handle(s.fd), out + got, static_cast<DWORD>(std::min(n - got, IO_STEP)), &r,
                      nullptr)) {
            DWORD e = GetLastError();
            if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) {
                s.eof = true;
            } else {
                fail_with_last_error();
                s.error = true;
            }
            break;
        }
        if (r == 0) {
            s.eof = true;
            break;
        }
        got += r;
    }
    s.pos += got;
    return got;
}

int in_getc(InStream& s) {
    if (!(s.pos >= s.buf_start && s.pos < s.buf_start + s.buf_len)) {
        long long r = read_at(s, s.buf, IN_BUF_SIZE, s.pos);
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
    LARGE_INTEGER size;
    if (!GetFileSizeEx(as_handle(s.fd), &size)) return fail_with_last_error();
    len = static_cast<uint64_t>(size.QuadPart);
    return true;
}

// The system reads ahead as it sees fit; it takes no hint on an open file.
void in_expect_scattered(InStream&, bool) {}

void in_close(InStream& s) {
    if (s.is_open && s.fd != -1) CloseHandle(as_handle(s.fd));
    s.fd = -1;
    s.mem = nullptr;
    s.is_open = false;
    s.buf_len = 0;
}

bool out_create(OutStream& s, const std::string& path, unsigned mode) {
    // A file no one may write is made read-only, as DOS would have it.
    DWORD attributes = (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    HANDLE h = open_path(path, GENERIC_WRITE, CREATE_NEW, attributes);
    if (h == INVALID_HANDLE_VALUE) return false;
    out_open_handle(s, h);
    return true;
}

void out_open_handle(OutStream& s, HANDLE h) {
    s.fd = as_value(h);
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
    out_open_handle(s, INVALID_HANDLE_VALUE);
    s.fd = -1;
    s.sink = &sink;
}

bool out_sync(OutStream& s) {
    if (!out_flush(s)) return false;
    if (s.sink != nullptr) return true;
    if (!FlushFileBuffers(as_handle(s.fd))) {
        s.error = true;
        return fail_with_last_error();
    }
    return true;
}

// The system writes back on its own; no hint is taken.
bool out_start_writeback(OutStream& s, uint64_t) { return out_flush(s); }

bool out_flush(OutStream& s) {
    if (!s.is_open) return false;
    if (s.buf_len > 0 && s.sink != nullptr) {
        s.sink->insert(s.sink->end(), out_buffer(s), out_buffer(s) + s.buf_len);
        s.buf_len = 0;
    }
    if (s.buf_len > 0) {
        if (!write_all(as_handle(s.fd), out_buffer(s), s.buf_len)) {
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
    LARGE_INTEGER size;
    if (!GetFileSizeEx(as_handle(s.fd), &size)) return fail_with_last_error();
    len = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool out_close(OutStream& s) {
    if (!s.is_open) return true;
    bool ok = out_flush(s);
    if (s.fd != -1 && !CloseHandle(as_handle(s.fd))) ok = fail_with_last_error();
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
