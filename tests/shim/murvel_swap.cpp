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

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t mode_of(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    int fd = next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
    swap_after(path, fd);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    int fd = next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
    swap_after(path, fd);
    return fd;
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    int fd = next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
    swap_after(path, fd);
    return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    int fd = next<int (*)(int, const char*, int, ...)>("openat64")(dir, path, flags, mode);
    swap_after(path, fd);
    return fd;
}

}  // extern "C"
