// Preloaded into murvel by the end-to-end tests, to make a changing name
// happen at one known moment: right after the first successful open of a
// file whose last name component is $MURVEL_SWAP_AFTER, the symbolic link
// $MURVEL_SWAP_LINK is replaced (in one rename) by a link to
// $MURVEL_SWAP_TO, as someone who may write its folder could do.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

bool swapped = false;

void swap_after(const char* path, int fd) {
    const char* after = getenv("MURVEL_SWAP_AFTER");
    const char* link = getenv("MURVEL_SWAP_LINK");
    const char* to = getenv("MURVEL_SWAP_TO");
    if (fd < 0 || swapped || after == nullptr || link == nullptr || to == nullptr) return;
    const char* slash = strrchr(path, '/');
    if (strcmp(slash != nullptr ? slash + 1 : path, after) != 0) return;
    swapped = true;
    char fresh[4096];
    snprintf(fresh, sizeof fresh, "%s.swap", link);
    unlink(fresh);
    if (symlink(to, fresh) != 0 || rename(fresh, link) != 0) {
        perror("murvel_swap");
        _exit(99);
    }
}

// Calls the real `name` (an open taking a folder first when `at`) and
// swaps after it.
int forward(const char* name, bool at, int dir, const char* path, int flags, va_list ap) {
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
    void* real = dlsym(RTLD_NEXT, name);
    int fd = at ? reinterpret_cast<int (*)(int, const char*, int, ...)>(real)(dir, path, flags, mode)
                : reinterpret_cast<int (*)(const char*, int, ...)>(real)(path, flags, mode);
    swap_after(path, fd);
    return fd;
}

}  // namespace

// The names the C library's opens go by, with and without large-file
// suffix.
#define INTERCEPT(fn)                                              \
    extern "C" int fn(const char* path, int flags, ...) {          \
        va_list ap;                                                \
        va_start(ap, flags);                                       \
        int fd = forward(#fn, false, 0, path, flags, ap);          \
        va_end(ap);                                                \
        return fd;                                                 \
    }
#define INTERCEPT_AT(fn)                                           \
    extern "C" int fn(int dir, const char* path, int flags, ...) { \
        va_list ap;                                                \
        va_start(ap, flags);                                       \
        int fd = forward(#fn, true, dir, path, flags, ap);         \
        va_end(ap);                                                \
        return fd;                                                 \
    }

INTERCEPT(open)
INTERCEPT(open64)
INTERCEPT_AT(openat)
INTERCEPT_AT(openat64)
