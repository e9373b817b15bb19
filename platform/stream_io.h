// What the buffered streams (platform/stream.cpp) and the range transfer
// ask of each system's implementation, and the streams' insides they
// share.  Nothing outside platform/ and its tests includes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/stream.h"

namespace platform {

// One read of up to n bytes at `off` of the open file `h`, run again when
// a signal interrupts it: the count, 0 at the end, -1 on a failure (errno
// set).
long long file_read_at(Handle h, void* dst, size_t n, uint64_t off);

// Writes all n bytes at the file's own offset; false (errno set) on a
// failure, EIO for a write that takes nothing.
bool file_write_all(Handle h, const void* src, size_t n);

// What every read of an input stream comes down to: up to n bytes at
// `off` of its file, or of its memory, which reads as a file of those
// bytes would, so that the buffering above it is one and the same.  The
// count, 0 at the end, -1 on a failure (errno set); never more than the
// stream's refill_limit, when it has one.
inline long long read_at(const InStream& s, void* dst, size_t n, uint64_t off) {
    if (s.refill_limit != 0) n = std::min(n, s.refill_limit);
    if (s.mem == nullptr) return file_read_at(s.fd, dst, n, off);
    if (off >= s.memlen) return 0;
    size_t take = static_cast<size_t>(std::min<uint64_t>(s.memlen - off, n));
    std::memcpy(dst, s.mem + off, take);
    return static_cast<long long>(take);
}

// The buffer an output stream gathers its writes in, and its size.
inline unsigned char* out_buffer(OutStream& s) { return s.given != nullptr ? s.given : s.buf; }
inline size_t out_buffer_size(const OutStream& s) {
    return s.given != nullptr ? s.given_size : OUT_BUF_SIZE;
}

// Ranges at least this long go through one large buffer (or the
// kernel), shorter ones through the output buffer.
constexpr uint64_t LARGE_COPY_MIN = 64 * 1024;

// copy_range's copy through buffers, the same on every system: bytes
// done .. len of the range at `from` of `in`, to the end of `out`, long
// stretches through one large buffer straight to the file (the output
// buffer flushed first), the rest through the output buffer.  Returns
// the bytes of the range copied in all (done included); on a short copy
// `read_failed` tells which side failed.
uint64_t copy_buffered(InStream& in, uint64_t from, OutStream& out, uint64_t len, uint64_t done,
                       bool& read_failed);

// The size of the open file `h`; false on a failure (errno set, EOVERFLOW
// for a size the system gives as negative).
bool file_size(Handle h, uint64_t& len);

// Closes `h`; false (errno set) when the system reports a failure.
bool file_close(Handle h);

// Block sharing, each system's own: the block two open files must share
// by (0 when they cannot share); sharing len bytes at `from` of `in` into
// `out` at `to`, the file's offset left as it was (false when not shared,
// errno set where the system refused, `failed` set where the copy that
// follows could not mend what the attempt left); and setting a file's
// offset (false, errno set).
uint64_t file_share_block(Handle in, Handle out);
bool file_share(Handle in, uint64_t from, Handle out, uint64_t to, uint64_t len, bool& failed);
bool file_seek(Handle h, uint64_t at);

// Resets a stream for a file just opened as `h` (-1: none).
void in_reset(InStream& s, Handle h);
void out_reset(OutStream& s, Handle h);

}  // namespace platform
