// A library the end-to-end tests preload into a program, to change the
// world at one exact moment: right after the program first opens the path
// OPEN_HOOK_PATH (as the program spells it, whole or as its last
// component, with open() or openat(); a final "*" matches any ending of
// the last component), or opens it for the OPEN_HOOK_NTH time when that
// is set, it
//   - writes the bytes OPEN_HOOK_WRITE_DATA to the file OPEN_HOOK_WRITE,
//     at byte OPEN_HOOK_WRITE_AT, or at its end when that is unset, as
//     another program would, when OPEN_HOOK_WRITE is set;
//   - points the symbolic link OPEN_HOOK_LINK (by default the opened name
//     itself) at OPEN_HOOK_RELINK, in one rename, when that is set;
//   - raises the signal numbered OPEN_HOOK_RAISE, when that is set;
//   - makes the fault OPEN_HOOK_FAULT happen for real, when that is set:
//     "segv" (a write through a null pointer), "stack" (a recursion that
//     overflows the stack), "bus" (a read past the end of a mapped file),
//     "fpe" (an integer division by zero), "ill" (an invalid instruction),
//     "trap" (a breakpoint instruction), "abort" (abort()), or "spin" (it
//     spins until a signal ends the process, e.g. SIGXCPU of a CPU time
//     limit).
// The same happens instead right after the program's first lstat() of the
// path OPEN_HOOK_MISS_PATH (matched the same way) that finds no entry, when
// that is set: the moment between looking a name up and creating it.
// Its own definitions of open() stand in for the C library's inline ones,
// and define open and open64 each under its own name.
// Apart from that, it makes every request to share blocks between files
// (the FICLONE and FICLONERANGE ioctls) fail with the errno number
// OPEN_HOOK_CLONE_ERRNO, and every copy_file_range fail with
// OPEN_HOOK_COPY_ERRNO, when those are set; every fchmod and fchown fail
// with OPEN_HOOK_MODE_ERRNO, as on a file system without Unix modes; and
// every fsetxattr of an attribute whose name begins with
// OPEN_HOOK_XATTR_NAME fail with OPEN_HOOK_XATTR_ERRNO.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

bool fired = false;
long opens = 0;  // of the watched path so far

// Whether the errno number in environment variable `name` is set; sets
// errno to it.
bool fail_with(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return false;
    errno = std::atoi(value);
    return true;
}

bool watched_path(const char* path, const char* watched) {
    size_t w = std::strlen(watched);
    if (w > 0 && watched[w - 1] == '*') {
        const char* slash = std::strrchr(path, '/');
        const char* last = slash == nullptr ? path : slash + 1;
        return std::strncmp(last, watched, w - 1) == 0;
    }
    size_t n = std::strlen(path);
    return n >= w && std::strcmp(path + n - w, watched) == 0 &&
           (n == w || path[n - w - 1] == '/');
}

void write_file(const char* file) {
    const char* data = std::getenv("OPEN_HOOK_WRITE_DATA");
    const char* at = std::getenv("OPEN_HOOK_WRITE_AT");
    if (data == nullptr) data = "";
    size_t n = std::strlen(data);
    int fd = open(file, at == nullptr ? O_WRONLY | O_APPEND : O_WRONLY);
    if (fd < 0) abort();
    ssize_t done = at == nullptr ? write(fd, data, n) : pwrite(fd, data, n, std::atoll(at));
    if (done != static_cast<ssize_t>(n) || close(fd) != 0) abort();
}

volatile int no_end = 1;

// Each call takes another kilobyte of stack; no_end keeps the compiler
// from seeing that it never returns.
__attribute__((noinline, no_sanitize("address", "undefined"))) int deep(int n) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(n);
    if (no_end == 0) return pad[0];
    return deep(n + 1) + pad[0];
}

__attribute__((no_sanitize("address", "undefined"))) void fault(const char* kind) {
    if (std::strcmp(kind, "segv") == 0) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    } else if (std::strcmp(kind, "stack") == 0) {
        deep(0);
    } else if (std::strcmp(kind, "bus") == 0) {
        int fd = memfd_create("open_hook", 0);
        if (fd < 0) abort();
        void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        if (page == MAP_FAILED) abort();
        volatile char c = *static_cast<volatile char*>(page);  // the file is empty
        (void)c;
    } else if (std::strcmp(kind, "fpe") == 0) {
        volatile int one = 1, zero = 0;
        volatile int q = one / zero;
        (void)q;
    } else if (std::strcmp(kind, "ill") == 0) {
#if defined(__i386__) || defined(__x86_64__)
        asm volatile("ud2");
#else
        __builtin_trap();
#endif
    } else if (std::strcmp(kind, "trap") == 0) {
#if defined(__i386__) || defined(__x86_64__)
        asm volatile("int3");
#else
        raise(SIGTRAP);
#endif
    } else if (std::strcmp(kind, "abort") == 0) {
        abort();
    } else if (std::strcmp(kind, "spin") == 0) {
        volatile unsigned long turns = 0;
        while (no_end != 0) turns = turns + 1;
    }
}

void act(const char* watched) {
    fired = true;
    if (const char* file = std::getenv("OPEN_HOOK_WRITE")) write_file(file);
    if (const char* target = std::getenv("OPEN_HOOK_RELINK")) {
        const char* link = std::getenv("OPEN_HOOK_LINK");
        if (link == nullptr) link = watched;
        std::string fresh = std::string(link) + ".relink";
        unlink(fresh.c_str());
        if (symlink(target, fresh.c_str()) != 0 || rename(fresh.c_str(), link) != 0) abort();
    }
    if (const char* sig = std::getenv("OPEN_HOOK_RAISE")) raise(std::atoi(sig));
    if (const char* kind = std::getenv("OPEN_HOOK_FAULT")) fault(kind);
}

void after_open(const char* path, int fd) {
    const char* watched = std::getenv("OPEN_HOOK_PATH");
    if (fd < 0 || fired || watched == nullptr || !watched_path(path, watched)) return;
    const char* nth = std::getenv("OPEN_HOOK_NTH");
    if (++opens < (nth == nullptr ? 1 : std::atol(nth))) return;
    act(watched);
}

void after_lstat(const char* path, int result) {
    const char* watched = std::getenv("OPEN_HOOK_MISS_PATH");
    if (result == 0 || errno != ENOENT || fired || watched == nullptr ||
        !watched_path(path, watched)) {
        return;
    }
    act(watched);
}

mode_t mode_of(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    static auto next = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    int fd = next(path, flags, mode);
    int saved = errno;
    after_open(path, fd);
    errno = saved;
    return fd;
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    static auto next = reinterpret_cast<OpenAtFn>(dlsym(RTLD_NEXT, "openat"));
    int fd = next(dir, path, flags, mode);
    int saved = errno;
    after_open(path, fd);
    errno = saved;
    return fd;
}

extern "C" int lstat(const char* path, struct stat* st) {
    using LstatFn = int (*)(const char*, struct stat*);
    static auto next = reinterpret_cast<LstatFn>(dlsym(RTLD_NEXT, "lstat"));
    int r = next(path, st);
    int saved = errno;
    after_lstat(path, r);
    errno = saved;
    return r;
}

extern "C" int lstat64(const char* path, struct stat64* st) {
    using Lstat64Fn = int (*)(const char*, struct stat64*);
    static auto next = reinterpret_cast<Lstat64Fn>(dlsym(RTLD_NEXT, "lstat64"));
    int r = next(path, st);
    int saved = errno;
    after_lstat(path, r);
    errno = saved;
    return r;
}

// The same entry points under their large-file names.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
extern "C" int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));

#ifdef __linux__
extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if ((request == FICLONE || request == FICLONERANGE) && fail_with("OPEN_HOOK_CLONE_ERRNO")) {
        return -1;
    }
    using IoctlFn = int (*)(int, unsigned long, ...);
    static auto next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, arg);
}

extern "C" ssize_t copy_file_range(int in, loff_t* in_off, int out, loff_t* out_off, size_t len,
                                   unsigned flags) {
    if (fail_with("OPEN_HOOK_COPY_ERRNO")) return -1;
    using CopyFn = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned);
    static auto next = reinterpret_cast<CopyFn>(dlsym(RTLD_NEXT, "copy_file_range"));
    return next(in, in_off, out, out_off, len, flags);
}
#endif

extern "C" int fchmod(int fd, mode_t mode) {
    if (fail_with("OPEN_HOOK_MODE_ERRNO")) return -1;
    using ChmodFn = int (*)(int, mode_t);
    static auto next = reinterpret_cast<ChmodFn>(dlsym(RTLD_NEXT, "fchmod"));
    return next(fd, mode);
}

extern "C" int fchown(int fd, uid_t uid, gid_t gid) {
    if (fail_with("OPEN_HOOK_MODE_ERRNO")) return -1;
    using ChownFn = int (*)(int, uid_t, gid_t);
    static auto next = reinterpret_cast<ChownFn>(dlsym(RTLD_NEXT, "fchown"));
    return next(fd, uid, gid);
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    const char* prefix = std::getenv("OPEN_HOOK_XATTR_NAME");
    if (prefix != nullptr && std::strncmp(name, prefix, std::strlen(prefix)) == 0 &&
        fail_with("OPEN_HOOK_XATTR_ERRNO")) {
        return -1;
    }
    using SetFn = int (*)(int, const char*, const void*, size_t, int);
    static auto next = reinterpret_cast<SetFn>(dlsym(RTLD_NEXT, "fsetxattr"));
    return next(fd, name, value, size, flags);
}
