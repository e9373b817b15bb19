// A library the end-to-end tests preload into a program, to change the
// world at one exact moment: right after the program first opens the path
// OPEN_HOOK_PATH (as the program spells it), it
//   - points the symbolic link of that name at OPEN_HOOK_RELINK, in one
//     rename, when that is set;
//   - raises the signal numbered OPEN_HOOK_RAISE, when that is set.
// Its own definitions of open() stand in for the C library's inline ones.
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace {

using OpenFn = int (*)(const char*, int, ...);

bool fired = false;

void after_open(const char* path, int fd) {
    const char* watched = std::getenv("OPEN_HOOK_PATH");
    if (fd < 0 || fired || watched == nullptr || std::strcmp(path, watched) != 0) return;
    fired = true;
    if (const char* target = std::getenv("OPEN_HOOK_RELINK")) {
        std::string fresh = std::string(watched) + ".relink";
        unlink(fresh.c_str());
        if (symlink(target, fresh.c_str()) != 0 || rename(fresh.c_str(), watched) != 0) abort();
    }
    if (const char* sig = std::getenv("OPEN_HOOK_RAISE")) raise(std::atoi(sig));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    static auto next = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    int fd = next(path, flags, mode);
    int saved = errno;
    after_open(path, fd);
    errno = saved;
    return fd;
}

// The same entry point under its large-file name.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
