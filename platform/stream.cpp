// The buffering of the byte streams, the same on every system: only the
// last step of a read or a write (platform/<system>/stream.cpp) differs.
#include "platform/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/stream_io.h"

namespace platform {

// Setting buf_len to 0 is enough to make the old bytes unreachable, as in_read and in_getc test
// pos against the buffer's window first. A handle still held is overwritten, not closed.
void in_reset(InStream& s, Handle h) {
    s.fd = h;
    s.mem = nullptr;
    s.memlen = 0;
    s.is_open = true;
    s.eof = s.error = false;
    s.pos = s.buf_start = 0;
    s.buf_len = 0;
}

void in_open_memory(InStream& s, const unsigned char* data, size_t len) {
    static const unsigned char NO_BYTES[1] = {0};
    in_reset(s, -1);
    // A null mem means a file to read_at and in_length, so an empty block given as null still
    // needs an address.
    s.mem = data != nullptr ? data : NO_BYTES;
    s.memlen = len;
}

bool in_length(InStream& s, uint64_t& len) {
    if (s.mem == nullptr) return file_size(s.fd, len);
    len = s.memlen;
    return true;
}

void in_close(InStream& s) {
    if (s.is_open && s.fd != -1) file_close(s.fd);
    s.fd = -1;
    s.mem = nullptr;
    s.is_open = false;
    s.buf_len = 0;
}

// Each pass copies what the buffer holds at pos, reads straight into dst when at least IN_BUF_SIZE
// bytes are wanted, or refills the buffer for the next pass. With 8192, a request for 10000 that
// finds 100 buffered copies those, then asks for 9900 directly.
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
            // The read was given buf to write into, so the old window is dropped along with
            // whatever it held.
            s.buf_len = 0;
            (r == 0 ? s.eof : s.error) = true;
            break;
        }
        s.buf_start = s.pos;
        s.buf_len = static_cast<size_t>(r);
    }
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

// Only pos moves: a target still inside the buffer costs no new read, and the error flag stays
// set.
void in_seek_cur(InStream& s, uint64_t delta) {
    s.pos += delta;
    s.eof = false;
}

void in_seek_set(InStream& s, uint64_t offset) {
    s.pos = offset;
    s.eof = false;
}

void in_clearerr(InStream& s) { s.eof = s.error = false; }

void out_give_buffer(OutStream& s, unsigned char* buffer, size_t size) {
    // Refused once bytes are gathered, because out_buffer would switch at once and leave them
    // behind. The memory stays the caller's and must last until the close.
    if (!s.is_open || s.buf_len != 0 || buffer == nullptr || size == 0) return;
    s.given = buffer;
    s.given_size = size;
}

void out_reset(OutStream& s, Handle h) {
    s.fd = h;
    s.sink = nullptr;
    s.is_open = true;
    s.error = false;
    s.pos = 0;
    s.buf_len = 0;
    s.given = nullptr;
    s.given_size = 0;
}

void out_open_memory(OutStream& s, std::vector<unsigned char>& sink) {
    out_reset(s, -1);
    // Only the address is kept, so the vector must outlive the open stream. pos counts from 0 even
    // when the vector already holds bytes.
    s.sink = &sink;
}

bool out_length(const OutStream& s, uint64_t& len) {
    if (s.sink == nullptr) return file_size(s.fd, len);
    len = s.sink->size();
    return true;
}

bool out_close(OutStream& s) {
    if (!s.is_open) return true;
    // The flush needs is_open, the handle and the given buffer, so it runs before they are
    // cleared.
    bool ok = out_flush(s);
    if (s.fd != -1 && !file_close(s.fd)) ok = false;
    s.fd = -1;
    s.sink = nullptr;
    s.is_open = false;
    s.given = nullptr;
    s.given_size = 0;
    if (!ok) s.error = true;
    return ok;
}

bool out_flush(OutStream& s) {
    if (!s.is_open) return false;
    if (s.buf_len > 0 && s.sink != nullptr) {
        s.sink->insert(s.sink->end(), out_buffer(s), out_buffer(s) + s.buf_len);
        s.buf_len = 0;
    }
    if (s.buf_len > 0) {
        if (!file_write_all(s.fd, out_buffer(s), s.buf_len)) {
            s.error = true;
            // The bytes are given up, not tried again; error stays set, so later flushes return
            // false even with nothing buffered.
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
        // A full buffer is flushed only when more bytes follow: with room for 32760, a write of
        // 40000 flushes once and leaves 7240 gathered.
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

void out_abandon(OutStream& s) {
    s.buf_len = 0;  // what is still buffered is dropped
    out_close(s);
}

}  // namespace platform
