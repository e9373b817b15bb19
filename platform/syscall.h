// System calls that a signal may interrupt: run again until they are not.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace platform {

// Runs `call` (a system call returning -1 on failure) again for as long as
// it fails with EINTR; returns its last result.  Async-signal-safe when
// the call is.
template <typename Call>
auto retry_eintr(Call call) -> decltype(call()) {
    for (;;) {
        auto r = call();
        if (!(r == -1 && errno == EINTR)) return r;
    }
}

// Writes all n bytes to fd; false (errno set, EIO for a write that takes
// nothing) when a write fails.  Async-signal-safe.
inline bool write_all(int fd, const void* src, size_t n) {
    const auto* p = static_cast<const unsigned char*>(src);
    while (n > 0) {
        ssize_t w = retry_eintr([&] { return write(fd, p, n); });
        if (w < 0) return false;
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace platform
