// The part of the range transfer that is the same on every system: the
// copy through the program's own buffers, and the block share's steps.
#include "platform/transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/stream_io.h"

namespace platform {

namespace {

// The buffer for long copies, made on first use (null when memory is
// short: the output buffer serves then).
constexpr size_t LARGE_BUF_SIZE = 256 * 1024;

unsigned char* large_buffer() {
    static unsigned char* buf = static_cast<unsigned char*>(std::malloc(LARGE_BUF_SIZE));
    return buf;
}

}  // namespace

uint64_t copy_buffered(InStream& in, uint64_t from, OutStream& out, uint64_t len, uint64_t done,
                       bool& read_failed) {
    read_failed = false;
    if (len - done >= LARGE_COPY_MIN && out.sink == nullptr) {
        if (!out_flush(out)) return done;
        if (unsigned char* big = large_buffer()) {
            while (len - done >= LARGE_COPY_MIN) {
                size_t chunk = static_cast<size_t>(std::min<uint64_t>(len - done, LARGE_BUF_SIZE));
                errno = 0;
                long long r = read_at(in, big, chunk, from + done);
                if (r <= 0) {
                    read_failed = true;
                    return done;
                }
                if (!file_write_all(out.fd, big, static_cast<size_t>(r))) {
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
        long long r = read_at(in, out_buffer(out) + out.buf_len, chunk, from + done);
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
    uint64_t block = file_share_block(in.fd, out.fd);
    if (block == 0 || from % block != 0 || out.pos % block != 0) return 0;
    uint64_t whole = len - len % block;
    if (whole == 0) return 0;
    if (!file_share(in.fd, from, out.fd, out.pos, whole, failed)) return 0;
    // The share leaves the file's offset where it was: the stream writes on
    // after the shared range.
    if (!file_seek(out.fd, out.pos + whole)) {
        failed = true;
        return 0;
    }
    out.pos += whole;
    return whole;
}

}  // namespace platform
