// The wrapped system calls of faults.h.  Each __wrap_<call> asks take()
// what to do with this call; __real_<call> is the system's own (or the
// sanitizer's interceptor of it).
#include "fuzz/faults.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif

extern "C" {
// With --wrap, the linker binds each __real_ name to the function that the wrapped name would
// otherwise have reached. Code in this file calls these names when its own system calls must not
// be counted or failed by the plan.
ssize_t __real_pread64(int, void*, size_t, off_t);
ssize_t __real_read(int, void*, size_t);
ssize_t __real_write(int, const void*, size_t);
int __real_fsync(int);
int __real_close(int);
int __real_fchmod(int, mode_t);
int __real_fchown(int, uid_t, gid_t);
ssize_t __real_flistxattr(int, char*, size_t);
ssize_t __real_fgetxattr(int, const char*, void*, size_t);
int __real_fsetxattr(int, const char*, const void*, size_t, int);
int __real_fremovexattr(int, const char*);
int __real_renameat(int, const char*, int, const char*);
int __real_openat64(int, const char*, int, ...);
int __real_open64(const char*, int, ...);
// The plain struct stat and off_t stand in the signatures of the 64-bit calls, so both must have
// the 64-bit layout in this build.
int __real_fstat64(int, struct stat*);
int __real_fstatat64(int, const char*, struct stat*, int);
int __real_flock(int, int);
int __real_getentropy(void*, size_t);
ssize_t __real_copy_file_range(int, off_t*, int, off_t*, size_t, unsigned);
int __real_ioctl(int, unsigned long, ...);
DIR* __real_opendir(const char*);
DIR* __real_fdopendir(int);
off_t __real_lseek64(int, off_t, int);
int __real_ftruncate64(int, off_t);
int __real_fcntl64(int, int, ...);
int __real_unlink(const char*);
ssize_t __real_readlinkat(int, const char*, char*, size_t);
}

namespace faults {

// May stay null: change() then still records a hit but runs nothing.
void (*on_change)() = nullptr;

namespace {

// One state for the whole process, without locking. arm() resets it for each plan, except
// `inside`, which pause() and change() own.
struct State {
    bool armed = false;
    Plan plan;
    unsigned seen = 0;     // calls of plan.call since arming
    bool hit = false;
    int err = 0;
    unsigned renames = 0;
    bool inside = false;   // the target's hook runs: nothing is counted
    bool interrupted = false;  // the last call met was interrupted
};
State s;

// Indexed by Action, so the order must follow that enum. The zeros belong to SHORT, CHANGE and
// SHARED, which set no errno by themselves.
const int ERRNOS[] = {EIO,    ENOSPC, EINTR,   0,           EACCES,  EPERM,
                      EEXIST, ENOMEM, ENOTSUP, ENODATA,     ERANGE,  ENAMETOOLONG,
                      EXDEV,  EWOULDBLOCK, EDQUOT, EBADF, 0, 0};
// Catches an action added without its entry, but not two entries in the wrong order.
static_assert(sizeof ERRNOS / sizeof ERRNOS[0] == ACTION_COUNT);

// The action for this call of `c`; ACTION_COUNT for none.
Action take(Call c) {
    // Returns before counting, so calls of another kind, or made while paused, do not shift which
    // call the plan meets.
    if (!s.armed || s.inside || c != s.plan.call) return ACTION_COUNT;
    unsigned n = s.seen++;
    // With first 2 and count 3, the calls numbered 2, 3 and 4 are met. Testing n < first
    // beforehand keeps the unsigned subtraction from wrapping.
    if (n < s.plan.first || (s.plan.count != 0 && n - s.plan.first >= s.plan.count)) {
        return ACTION_COUNT;
    }
    // A signal interrupts no call twice in a row: the call made again
    // after one goes through.
    if (s.plan.action == INTERRUPT) {
        // The flag flips on each call met, so with count 4 the first and third fail and the second
        // and fourth go through. Those let through still use up the count.
        s.interrupted = !s.interrupted;
        if (!s.interrupted) return ACTION_COUNT;
    }
    return s.plan.action;
}

// The errno that action `a` fails call `c` with, 0 when it fails nothing.
// The kernel copy is never refused for good (ENOSYS, EXDEV and the like):
// the copy would stay off for the rest of the process, the later inputs
// fuzzed without it.
int errno_of(Action a, Call c) {
    // take() gives ACTION_COUNT for no action, which would index past the table.
    int e = a < ACTION_COUNT ? ERRNOS[a] : 0;
    if (c == COPY_FILE_RANGE &&
        (e == EXDEV || e == ENOTSUP || e == EPERM || e == EBADF || e == EINVAL)) {
        e = EIO;
    }
    return e;
}

void change() {
    s.hit = true;
    if (on_change == nullptr) return;
    // Keeps the hook's own system calls from using up the plan, or from meeting CHANGE again and
    // recursing without end.
    s.inside = true;
    on_change();
    s.inside = false;
}

// What action `a` does to call `c` before it runs: another program's
// change first, then the errno it fails the call with (0: the call runs),
// counted as a hit.
int inject(Action a, Call c) {
    // CHANGE has errno 0, so the call itself runs after the hook and sees what the hook changed.
    // SHORT and SHARED fall through here with no effect and no hit.
    if (a == CHANGE) change();
    int e = errno_of(a, c);
    if (e != 0) {
        s.hit = true;
        s.err = e;
    }
    return e;
}

// Runs `real` unless the call's action fails it: then `failed`, errno set.
template <typename R, typename Real>
R run(Call c, R failed, Real real) {
    // take() advances the count, so each wrapped call must ask it exactly once. R is deduced from
    // `failed`, which is why callers cast -1 or nullptr to the call's own return type.
    int e = inject(take(c), c);
    if (e != 0) {
        errno = e;
        return failed;
    }
    return real();
}

// The same for a call that moves `n` bytes: SHORT moves half of them.
template <typename Real>
ssize_t run_counted(Call c, size_t n, Real real) {
    Action a = take(c);
    // A request for 7 bytes becomes one for 3. One byte is left whole, since half of it would be
    // 0, which a reader takes for the end of the input.
    if (a == SHORT && n > 1) {
        s.hit = true;
        return real(n / 2);
    }
    int e = inject(a, c);
    if (e != 0) {
        errno = e;
        return -1;
    }
    return real(n);
}

// The pseudo-terminal.
int master = -1;
int slave = -1;
// Empty until terminal_open() fills it; __wrap_open64 tests that before redirecting /dev/tty.
char slave_path[128];

}  // namespace

// Needs four readable bytes. For example 28, 3, 20, 0x42 gives WRITE (28 % 26 = 2), first 3,
// INTERRUPT (20 % 18 = 2), count 3 and own_bit set: writes 3 and 5 are interrupted, and 4 goes
// through.
Plan plan_of(const uint8_t* p) {
    Plan plan;
    plan.call = static_cast<Call>(p[0] % CALL_COUNT);
    plan.first = p[1];
    plan.action = static_cast<Action>(p[2] % ACTION_COUNT);
    plan.count = (p[3] & 0x80) ? 0 : 1 + (p[3] & 3);
    plan.own_bit = (p[3] & 0x40) != 0;
    return plan;
}

void arm(const Plan& plan) {
    s.plan = plan;
    s.seen = 0;
    s.hit = false;
    s.err = 0;
    s.renames = 0;
    s.interrupted = false;
    // A default Plan has CALL_COUNT as its call: arming it clears the earlier results and leaves
    // every call alone.
    s.armed = plan.call < CALL_COUNT;
}

// Leaves the hit, errno and rename count in place, so they can still be read until the next arm().
void disarm() { s.armed = false; }
void pause(bool paused) { s.inside = paused; }

bool hit() { return s.hit; }
int injected_errno() { return s.err; }
unsigned renames_done() { return s.renames; }

// Judges the plan alone, not whether it was met; hit() tells that.
bool benign(const Plan& p) {
    switch (p.action) {
        case INTERRUPT:
            // The calls the programs run again when a signal interrupts them.
            return p.call == PREAD || p.call == READ || p.call == WRITE || p.call == OPENAT ||
                   p.call == OPEN || p.call == FSYNC || p.call == FLOCK || p.call == SHARE ||
                   p.call == COPY_FILE_RANGE;
        case SHORT:
        case SHARED:
            return true;
        // CHANGE falls here too, since the hook may alter what the program sees.
        default:
            return false;
    }
}

void terminal_open() {
    if (master >= 0) return;
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slave_path, sizeof slave_path) != 0) {
        std::perror("pseudo-terminal");
        std::exit(1);
    }
    // Held open for the life of the process: on Linux a read from the master fails with EIO once
    // no slave end is open, even between two runs.
    slave = __real_open64(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    int fl = __real_fcntl64(master, F_GETFL);
    // Non-blocking, so that terminal_drain() stops when nothing is left instead of waiting for
    // more output.
    if (slave < 0 || fl < 0 || __real_fcntl64(master, F_SETFL, fl | O_NONBLOCK) < 0) {
        std::perror("pseudo-terminal");
        std::exit(1);
    }
}

void terminal_input(const char* keys, size_t n) {
    terminal_open();
    // Drops keys an earlier run left unread before the new ones are written; flushing afterwards
    // would drop these.
    tcflush(slave, TCIFLUSH);
    if (dup2(slave, STDIN_FILENO) < 0 ||
        __real_write(master, keys, n) != static_cast<ssize_t>(n)) {
        std::abort();
    }
}

void terminal_drain() {
    if (master < 0) return;
    char buf[512];
    // Ends on -1 as well as 0; an empty non-blocking master gives -1 with EAGAIN.
    while (__real_read(master, buf, sizeof buf) > 0) {
    }
    tcflush(slave, TCIFLUSH);
}

}  // namespace faults

using namespace faults;

extern "C" {

ssize_t __wrap_pread64(int fd, void* b, size_t n, off_t off) {
    // The lambda takes its length from k, not n, so that a SHORT action reaches the real call.
    return run_counted(PREAD, n, [&](size_t k) { return __real_pread64(fd, b, k, off); });
}
ssize_t __wrap_read(int fd, void* b, size_t n) {
    return run_counted(READ, n, [&](size_t k) { return __real_read(fd, b, k); });
}
ssize_t __wrap_write(int fd, const void* b, size_t n) {
    return run_counted(WRITE, n, [&](size_t k) { return __real_write(fd, b, k); });
}
ssize_t __wrap_copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t n,
                               unsigned flags) {
    return run_counted(COPY_FILE_RANGE, n, [&](size_t k) {
        return __real_copy_file_range(in, in_off, out, out_off, k, flags);
    });
}
int __wrap_fsync(int fd) { return run(FSYNC, -1, [&] { return __real_fsync(fd); }); }
int __wrap_close(int fd) {
    // A failed close has closed the descriptor all the same (Linux).
    int e = inject(take(CLOSE), CLOSE);
    // Runs whatever the plan says, or each injected failure would leak a descriptor. errno is set
    // only afterwards, because the real close may change it.
    int r = __real_close(fd);
    if (e == 0) return r;
    errno = e;
    return -1;
}
int __wrap_fchmod(int fd, mode_t m) { return run(FCHMOD, -1, [&] { return __real_fchmod(fd, m); }); }
int __wrap_fchown(int fd, uid_t u, gid_t g) {
    return run(FCHOWN, -1, [&] { return __real_fchown(fd, u, g); });
}
ssize_t __wrap_flistxattr(int fd, char* b, size_t n) {
    return run(FLISTXATTR, ssize_t(-1), [&] { return __real_flistxattr(fd, b, n); });
}
ssize_t __wrap_fgetxattr(int fd, const char* name, void* b, size_t n) {
    return run(FGETXATTR, ssize_t(-1), [&] { return __real_fgetxattr(fd, name, b, n); });
}
int __wrap_fsetxattr(int fd, const char* name, const void* v, size_t n, int flags) {
    return run(FSETXATTR, -1, [&] { return __real_fsetxattr(fd, name, v, n, flags); });
}
int __wrap_fremovexattr(int fd, const char* name) {
    return run(FREMOVEXATTR, -1, [&] { return __real_fremovexattr(fd, name); });
}
int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
    int r = run(RENAMEAT, -1, [&] { return __real_renameat(from_dir, from, to_dir, to); });
    // Counts renames that succeed while armed, whichever call the plan picks; one failed by
    // injection returns -1 and is left out.
    if (r == 0 && s.armed) ++s.renames;
    return r;
}
int __wrap_openat64(int dir, const char* name, int flags, ...) {
    mode_t mode = 0;
    // The mode argument exists only with these flags. O_TMPFILE contains the O_DIRECTORY bit, so
    // all its bits are compared; a plain & would also match an ordinary directory open.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return run(OPENAT, -1, [&] { return __real_openat64(dir, name, flags, mode); });
}
int __wrap_open64(const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    // Applies whether or not a plan is armed. The redirected open still goes through run(), so the
    // plan can fail it.
    if (slave_path[0] != '\0' && std::strcmp(name, "/dev/tty") == 0) name = slave_path;
    return run(OPEN, -1, [&] { return __real_open64(name, flags, mode); });
}
int __wrap_fstat64(int fd, struct stat* sb) {
    return run(FSTAT, -1, [&] { return __real_fstat64(fd, sb); });
}
int __wrap_fstatat64(int dir, const char* name, struct stat* sb, int flags) {
    return run(FSTATAT, -1, [&] { return __real_fstatat64(dir, name, sb, flags); });
}
int __wrap_flock(int fd, int op) { return run(FLOCK, -1, [&] { return __real_flock(fd, op); }); }
int __wrap_getentropy(void* b, size_t n) {
    return run(GETENTROPY, -1, [&] { return __real_getentropy(b, n); });
}
int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
#ifdef FICLONERANGE
    // Only this request counts as SHARE; any other ioctl goes straight to the real call,
    // uncounted.
    if (request == FICLONERANGE) {
        Action a = take(SHARE);
        if (a == SHARED) {
            // As a file system that shares blocks: the range is the
            // other file's, byte for byte.
            s.hit = true;
            const auto* r = static_cast<const file_clone_range*>(arg);
            std::vector<char> buf(static_cast<size_t>(r->src_length));
            // The real call, so that copying the range does not use up a plan. A range that cannot
            // be read or written in full aborts the run, since returning 0 would claim a share
            // that did not happen.
            ssize_t got = __real_pread64(static_cast<int>(r->src_fd), buf.data(), buf.size(),
                                         static_cast<off_t>(r->src_offset));
            if (got != static_cast<ssize_t>(buf.size()) ||
                pwrite(fd, buf.data(), buf.size(), static_cast<off_t>(r->dest_offset)) != got) {
                std::abort();
            }
            return 0;
        }
        int e = inject(a, SHARE);
        if (e != 0) {
            errno = e;
            return -1;
        }
    }
#endif
    return __real_ioctl(fd, request, arg);
}
DIR* __wrap_opendir(const char* name) {
    return run(OPENDIR, static_cast<DIR*>(nullptr), [&] { return __real_opendir(name); });
}
// Shares the OPENDIR count with opendir. When the plan fails it, the descriptor stays open and the
// caller still has to close it, as after a real failure.
DIR* __wrap_fdopendir(int fd) {
    return run(OPENDIR, static_cast<DIR*>(nullptr), [&] { return __real_fdopendir(fd); });
}
off_t __wrap_lseek64(int fd, off_t off, int whence) {
    return run(LSEEK, off_t(-1), [&] { return __real_lseek64(fd, off, whence); });
}
int __wrap_ftruncate64(int fd, off_t len) {
    return run(FTRUNCATE, -1, [&] { return __real_ftruncate64(fd, len); });
}
int __wrap_fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    long arg = va_arg(ap, long);
    va_end(ap);
    return run(FCNTL, -1, [&] { return __real_fcntl64(fd, cmd, arg); });
}
int __wrap_unlink(const char* name) { return run(UNLINK, -1, [&] { return __real_unlink(name); }); }
// Goes through run(), not run_counted(), so SHORT never cuts the link's text.
ssize_t __wrap_readlinkat(int dir, const char* name, char* b, size_t n) {
    return run(READLINKAT, ssize_t(-1), [&] { return __real_readlinkat(dir, name, b, n); });
}

}  // extern "C"
