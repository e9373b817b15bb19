/*
 * Finds files by name, records their identity (device, inode and mode) and opens them for reading.
 * find_file turns a given path into one that exists, falling back on a match that ignores ASCII
 * case. open_reading_at checks the file's type before and after opening, and
 * regular_file_if_readable uses it as a probe. Failed lookups give an empty string or a default
 * FileId, a failed open gives -1 with errno set.
 */
#include "platform/files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/memory.h"
#include "platform/syscall.h"

namespace platform {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
        // Stops at the end of b, so a longer a never reads past it; the check after the loop
        // refuses a longer b.
        if (b[i] == '\0' || lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return b[i] == '\0';
}

}  // namespace

std::string upper_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::string find_file(const std::string& path) {
    struct stat st;
    if (path.empty()) return {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as found.
    if (lstat(path.c_str(), &st) == 0) return path;
    int saved = errno;
    size_t slash = path.find_last_of('/');
    // The slash stays in the folder name, so "/x" searches "/" and not an empty path.
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string best;
    if (!base.empty()) {
        DIR* d = opendir(dir.c_str());
        if (d == nullptr && errno == ENOMEM) {
            // No memory for the folder's listing: memory ran out, the
            // file may well be there.
            release_failure_memory();
            throw std::bad_alloc();
        }
        if (d != nullptr) {
            while (dirent* e = readdir(d)) {
                // readdir promises no order, so the smallest name in byte order wins: "README"
                // before "readme".
                if (equal_ignoring_case(base, e->d_name) && (best.empty() || best > e->d_name)) {
                    best = e->d_name;
                }
            }
            closedir(d);
        }
    }
    // Leaves the errno of the failed lstat, not one from the folder search.
    errno = saved;
    if (best.empty()) return {};
    return slash == std::string::npos ? best : path.substr(0, slash + 1) + best;
}

FileId file_id_of_stat(const struct stat& st) {
    FileId id;
    id.valid = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.mode = st.st_mode;
    return id;
}

FileId file_id_of_fd(int fd) {
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) return file_id_of_stat(st);
    return {};
}

FileId file_id_of_path(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return file_id_of_stat(st);
    return {};
}

FileId file_id_of_entry(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return file_id_of_stat(st);
    return {};
}

namespace {

// The error that refuses a file of this mode.
int not_regular_error(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

}  // namespace

int open_reading_at(int folder, const char* name, int flags, bool regular_only,
                    struct stat& sb) {
    // Looked at before it is opened, so that no device is opened where
    // only a regular file will do; what opens is looked at again.
    int at_flags = (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
    if (regular_only && fstatat(folder, name, &sb, at_flags) == 0 && !S_ISREG(sb.st_mode)) {
        errno = not_regular_error(sb.st_mode);
        return -1;
    }
    int fd = retry_eintr([&] {
        // Without O_NONBLOCK, opening a pipe that has no writer would wait; the flag is cleared
        // again below, so later reads block as usual.
        return openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
    });
    if (fd < 0) return -1;
    int err = 0;
    if (fstat(fd, &sb) != 0) {
        err = errno;
    } else if (S_ISDIR(sb.st_mode) || (regular_only && !S_ISREG(sb.st_mode))) {
        // Folders are refused even when regular_only is false; devices and pipes then pass.
        err = not_regular_error(sb.st_mode);
    } else {
        int fl = fcntl(fd, F_GETFL);
        if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) err = errno;
    }
    if (err != 0) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = err;
        return -1;
    }
    return fd;
}

FileId regular_file_if_readable(const std::string& path) {
    struct stat sb;
    int fd = open_reading_at(AT_FDCWD, path.c_str(), 0, true, sb);
    if (fd < 0) return {};
    close(fd);
    return file_id_of_stat(sb);
}

bool open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // A descriptor that is already open is left as it is; only EBADF means the slot is free.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open, so this open takes `fd`.
        int got = open("/dev/null", O_RDWR | O_NOCTTY);
        if (got != fd) {
            if (got >= 0) close(got);
            return false;
        }
    }
    return true;
}

}  // namespace platform
