/*
 * Backs the platform streams with Win32 handles, turning system failures into errno and a false or
 * -1 result. Opening gets a handle first and passes it to in_reset or out_reset only on success,
 * so a failed open leaves the caller's stream as it was. Positioned reads carry their own offset,
 * while sequential reads and writes go on from the handle's, in steps that fit the DWORD count the
 * system takes.
 */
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

long long file_read_at(Handle h, void* dst, size_t n, uint64_t off) {
    OVERLAPPED at{};
    // The 64-bit offset goes in as two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(off);
    at.OffsetHigh = static_cast<DWORD>(off >> 32);
    DWORD got = 0;
    if (!ReadFile(as_handle(h), dst, static_cast<DWORD>(std::min(n, IO_STEP)), &got, &at)) {
        // With an offset given, a read starting at or past the end fails with this code, so it
        // becomes a plain 0.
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
        // A success that wrote nothing would leave n unchanged and the loop without an end.
        if (put == 0) {
            errno = EIO;
            return false;
        }
        p += put;
        n -= put;
    }
    return true;
}

bool file_write_all(Handle h, const void* src, size_t n) { return write_all(as_handle(h), src, n); }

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

void in_open_handle(InStream& s, HANDLE h) { in_reset(s, as_value(h)); }

size_t in_read_sequential(InStream& s, void* dst, size_t n) {
    if (s.mem != nullptr) return in_read(s, dst, n);
    auto* out = static_cast<unsigned char*>(dst);
    size_t got = 0;
    while (got < n) {
        DWORD r = 0;
        if (!ReadFile(as_handle(s.fd), out + got, static_cast<DWORD>(std::min(n - got, IO_STEP)), &r,
                      nullptr)) {
            DWORD e = GetLastError();
            // A pipe whose writer has closed reports a broken pipe, which counts as the end and
            // not as an error.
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
    // Bytes read before an end or error still count, so pos moves by what dst received.
    s.pos += got;
    return got;
}

bool file_size(Handle h, uint64_t& len) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(as_handle(h), &size)) return fail_with_last_error();
    len = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool file_close(Handle h) { return CloseHandle(as_handle(h)) || fail_with_last_error(); }

// The system reads ahead as it sees fit; it takes no hint on an open file.
void in_expect_scattered(InStream&, bool) {}

bool out_create(OutStream& s, const std::string& path, unsigned mode) {
    // A file no one may write is made read-only, as DOS would have it.
    DWORD attributes = (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    // CREATE_NEW fails when the path already exists, so no file is overwritten.
    HANDLE h = open_path(path, GENERIC_WRITE, CREATE_NEW, attributes);
    if (h == INVALID_HANDLE_VALUE) return false;
    out_open_handle(s, h);
    return true;
}

void out_open_handle(OutStream& s, HANDLE h) { out_reset(s, as_value(h)); }

bool out_sync(OutStream& s) {
    // Bytes still buffered in the stream must reach the handle first, or FlushFileBuffers would
    // miss them.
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

}  // namespace platform
