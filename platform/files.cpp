#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/syscall.h"

namespace platform {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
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

std::string folder_part(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string last_component(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

bool entry_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Calls `take` with the name of every entry of folder `dir` (a
// folder_part); nothing when it cannot be read.
template <typename Take>
void read_folder(const std::string& dir, Take take) {
    if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
        while (dirent* e = readdir(d)) take(e->d_name);
        closedir(d);
    }
}

// a < b ignoring the case of a-z, bytes compared unsigned.
int compare_folded(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(lower_ascii(a[i]));
        auto y = static_cast<unsigned char>(lower_ascii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool index_order(const std::string& a, const std::string& b) {
    int c = compare_folded(a, b);
    return c != 0 ? c < 0 : a < b;
}

bool fits(const NamePattern& p, const char* name) {
    size_t i = 0;
    for (; i < p.head.size(); ++i) {
        if (name[i] == '\0' || lower_ascii(name[i]) != lower_ascii(p.head[i])) return false;
    }
    for (size_t d = 0; d < p.digits; ++d, ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    if (p.tails.empty()) return name[i] == '\0';
    for (const std::string& tail : p.tails) {
        if (equal_ignoring_case(tail, name + i)) return true;
    }
    return false;
}

// Whether `path` is a name the index answers for.
bool covers(const FolderIndex& index, const std::string& path) {
    return index.set && folder_part(path) == index.dir &&
           fits(index.pattern, last_component(path).c_str());
}

void load(FolderIndex& index) {
    index.names.clear();
    read_folder(index.dir, [&](const char* name) {
        if (fits(index.pattern, name)) index.names.emplace_back(name);
    });
    std::sort(index.names.begin(), index.names.end(), index_order);
    index.loaded = true;
}

}  // namespace

std::string find_file(const std::string& path) {
    if (path.empty()) return {};
    if (entry_exists(path)) return path;
    int saved = errno;
    std::string dir = folder_part(path);
    std::string base = last_component(path);
    std::string best;
    if (!base.empty()) {
        read_folder(dir, [&](const char* name) {
            if (equal_ignoring_case(base, name) && (best.empty() || best > name)) best = name;
        });
    }
    errno = saved;
    if (best.empty()) return {};
    return dir + best;
}

void index_folder(FolderIndex& index, const std::string& dir, NamePattern pattern) {
    index.set = true;
    index.dir = dir;
    index.pattern = std::move(pattern);
    index.loaded = false;
    index.names.clear();
}

std::string find_file(FolderIndex& index, const std::string& path) {
    if (!covers(index, path)) return find_file(path);
    if (entry_exists(path)) return path;
    int saved = errno;
    if (!index.loaded) load(index);
    std::string base = last_component(path);
    auto first = std::lower_bound(index.names.begin(), index.names.end(), base,
                                  [](const std::string& a, const std::string& b) {
                                      return compare_folded(a, b) < 0;
                                  });
    std::string found;
    // The first of the names that match which still names an entry; those
    // gone since the folder was read are dropped.
    while (first != index.names.end() && compare_folded(*first, base) == 0) {
        if (entry_exists(index.dir + *first)) {
            found = index.dir + *first;
            break;
        }
        first = index.names.erase(first);
    }
    errno = saved;
    return found;
}

void index_added(FolderIndex& index, const std::string& path) {
    if (!index.loaded || !covers(index, path)) return;
    std::string base = last_component(path);
    auto at = std::lower_bound(index.names.begin(), index.names.end(), base, index_order);
    if (at == index.names.end() || *at != base) index.names.insert(at, base);
}

void index_removed(FolderIndex& index, const std::string& path) {
    if (!index.loaded || !covers(index, path)) return;
    std::string base = last_component(path);
    auto at = std::lower_bound(index.names.begin(), index.names.end(), base, index_order);
    if (at != index.names.end() && *at == base) index.names.erase(at);
}

EntryAccess entry_access(const std::string& path) {
    EntryAccess a;
    int saved = errno;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        a.exists = true;
        a.regular = S_ISREG(st.st_mode);
        const int flags = AT_EACCESS | AT_SYMLINK_NOFOLLOW;
        a.readable = faccessat(AT_FDCWD, path.c_str(), R_OK, flags) == 0;
        a.writable = faccessat(AT_FDCWD, path.c_str(), W_OK, flags) == 0;
        if (!a.writable) a.write_error = errno;
    }
    errno = saved;
    return a;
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
        return openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
    });
    if (fd < 0) return -1;
    int err = 0;
    if (fstat(fd, &sb) != 0) {
        err = errno;
    } else if (S_ISDIR(sb.st_mode) || (regular_only && !S_ISREG(sb.st_mode))) {
        err = not_regular_error(sb.st_mode);
    } else {
        int fl = fcntl(fd, F_GETFL);
        if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) err = errno;
    }
    if (err != 0) {
        close(fd);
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
