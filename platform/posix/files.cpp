#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/bytes.h"
#include "platform/memory.h"
#include "platform/posix.h"
#include "platform/stream.h"
#include "platform/syscall.h"

namespace platform {

namespace {

// The first (in byte order) entry of the listing `d` whose name equals
// `base` ignoring the case of a-z; empty when there is none.
std::string matching_entry(DIR* d, const std::string& base) {
    std::string best;
    while (dirent* e = readdir(d)) {
        if (equal_ignoring_case(base, e->d_name) && (best.empty() || best > e->d_name)) {
            best = e->d_name;
        }
    }
    return best;
}

}  // namespace

std::string folder_part(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string last_component(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
    std::string dir = folder_part(path);
    if (dir.empty()) return ".";
    if (dir.size() > 1) dir.pop_back();
    return dir;
}

namespace {

bool entry_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Calls `take` with the name of every entry of folder `dir` (a
// folder_part); nothing when it cannot be read.  No memory for the
// listing is running out of memory, not a folder without the name.
template <typename Take>
void read_folder(const std::string& dir, Take take) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr && errno == ENOMEM) {
        release_failure_memory();
        throw std::bad_alloc();
    }
    if (d != nullptr) {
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
    if (path.empty()) {
        errno = ENOENT;
        return {};
    }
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

bool remove_entry(const std::string& path) { return unlink(path.c_str()) == 0; }

FileInfo info_of_stat(const struct stat& st) {
    FileInfo f;
    f.valid = true;
    f.device = static_cast<uint64_t>(st.st_dev);
    f.number = static_cast<uint64_t>(st.st_ino);
    f.kind = S_ISREG(st.st_mode)    ? FileInfo::REGULAR
             : S_ISDIR(st.st_mode)  ? FileInfo::DIRECTORY
             : S_ISLNK(st.st_mode)  ? FileInfo::LINK
             : S_ISFIFO(st.st_mode) ? FileInfo::FIFO
             : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? FileInfo::DEVICE
             : S_ISSOCK(st.st_mode) ? FileInfo::SOCKET
                                    : FileInfo::OTHER;
    f.size = static_cast<uint64_t>(st.st_size);
    f.modified = {static_cast<int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
    f.changed = {static_cast<int64_t>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec};
    f.permissions = st.st_mode & 07777;
    f.owner = st.st_uid;
    f.group = st.st_gid;
    return f;
}

FileInfo file_info(const InStream& s) {
    struct stat st;
    if (s.mem == nullptr && s.fd >= 0 && fstat(s.fd, &st) == 0) return info_of_stat(st);
    return {};
}

FileInfo file_info_of_path(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return info_of_stat(st);
    return {};
}

FileInfo file_info_of_entry(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return info_of_stat(st);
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

FileInfo regular_file_if_readable(const std::string& path) {
    struct stat sb;
    int fd = open_reading_at(AT_FDCWD, path.c_str(), 0, true, sb);
    if (fd < 0) return {};
    close(fd);
    return info_of_stat(sb);
}

namespace {

// One folder, opened for reading, or for searching only where it may not
// be read.
int open_one_folder(int at, const char* path) {
    int fd = retry_eintr([&] { return openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
#if defined(O_SEARCH)
    if (fd < 0 && errno == EACCES) {
        fd = retry_eintr([&] { return openat(at, path, O_SEARCH | O_DIRECTORY | O_CLOEXEC); });
    }
#elif defined(O_PATH)
    if (fd < 0 && errno == EACCES) {
        fd = retry_eintr([&] { return openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    }
#endif
    return fd;
}

}  // namespace

int open_folder_at(int at, const std::string& path) {
    int fd = open_one_folder(at, path.c_str());
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    // Too long for the system to take whole: each component is opened
    // in the folder before it.
    fd = open_one_folder(path[0] == '/' ? AT_FDCWD : at, path[0] == '/' ? "/" : ".");
    size_t i = 0;
    while (fd >= 0 && i < path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        if (slash > i) {
            std::string part = path.substr(i, slash - i);
            int next = open_one_folder(fd, part.c_str());
            int err = errno;
            close(fd);
            errno = err;
            fd = next;
        }
        i = slash + 1;
    }
    return fd;
}

std::string find_entry_at(int folder, const std::string& name) {
    struct stat sb;
    if (name.empty()) return {};
    if (fstatat(folder, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0) return name;
    int saved = errno;
    std::string best;
    int fd = retry_eintr([&] { return openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr && errno == ENOMEM) {
        // No memory for the folder's listing: memory ran out, the file
        // may well be there.
        if (fd >= 0) close(fd);
        release_failure_memory();
        throw std::bad_alloc();
    }
    if (d != nullptr) {
        best = matching_entry(d, name);
        closedir(d);
    } else if (fd >= 0) {
        close(fd);
    }
    errno = saved;
    return best;
}

namespace {

constexpr char ACL_ATTRIBUTE[] = "system.posix_acl_access";
constexpr char USER_PREFIX[] = "user.";

bool not_supported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// Reads a whole attribute list or value with `get(buffer, size)`, which
// answers as flistxattr and fgetxattr do: asks its size, then reads it,
// again while it grows in between.
template <typename Get>
bool read_whole(std::vector<char>& out, Get get) {
    for (int tries = 0; tries < 8; ++tries) {
        ssize_t n = get(nullptr, 0);
        if (n < 0) return false;
        out.resize(static_cast<size_t>(n));
        if (n == 0) return true;
        ssize_t got = get(out.data(), out.size());
        if (got >= 0) {
            out.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    errno = ERANGE;
    return false;
}

// The access control list as the system hands it over: a 4-byte version
// (2), then 8-byte entries, each a 2-byte tag, 2-byte permissions and a
// 4-byte user or group id, all little-endian.
constexpr uint32_t ACL_VERSION = 2;
constexpr size_t ACL_HEAD = 4;
constexpr size_t ACL_ENTRY = 8;
constexpr unsigned ACL_TAG_GROUP_OBJ = 0x04;
constexpr unsigned ACL_TAG_OTHER = 0x20;

// Narrows the owning group's entry of the list `list` to what others may
// do; false when the list is not one this code knows.
bool narrow_group_entry(std::vector<char>& list) {
    auto* acl = reinterpret_cast<unsigned char*>(list.data());
    size_t n = list.size();
    if (n < ACL_HEAD || (n - ACL_HEAD) % ACL_ENTRY != 0 || get32(acl) != ACL_VERSION) return false;
    unsigned char* group = nullptr;
    const unsigned char* other = nullptr;
    for (size_t at = ACL_HEAD; at < n; at += ACL_ENTRY) {
        unsigned tag = get16(acl + at);
        if (tag == ACL_TAG_GROUP_OBJ) group = acl + at;
        if (tag == ACL_TAG_OTHER) other = acl + at;
    }
    if (group == nullptr || other == nullptr) return false;
    put16(group + 2, static_cast<uint16_t>(get16(group + 2) & get16(other + 2)));
    return true;
}

}  // namespace

bool copy_extended_attributes(int from, int to, bool group_kept) {
    std::vector<char> names;
    if (!read_whole(names, [&](char* b, size_t n) { return flistxattr(from, b, n); })) {
        // A file system that keeps no attributes has none to copy.
        return not_supported(errno);
    }
    bool acl_copied = false;
    for (size_t at = 0; at < names.size();) {
        size_t len = strnlen(names.data() + at, names.size() - at);
        std::string name(names.data() + at, len);
        at += len + 1;
        bool acl = name == ACL_ATTRIBUTE;
        if (!acl && name.compare(0, sizeof USER_PREFIX - 1, USER_PREFIX) != 0) continue;
        std::vector<char> value;
        if (!read_whole(value, [&](char* b, size_t n) {
                return fgetxattr(from, name.c_str(), b, n);
            })) {
            if (errno == ENODATA) continue;  // removed meanwhile
            return false;
        }
        if (acl && !group_kept && !narrow_group_entry(value)) {
            errno = EINVAL;
            return false;
        }
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 &&
            (acl || !not_supported(errno))) {
            return false;
        }
        acl_copied = acl_copied || acl;
    }
    // Nor may `to` keep a list of its own that `from` has not (one its
    // folder hands down to new files).
    if (!acl_copied && fremovexattr(to, ACL_ATTRIBUTE) != 0 && errno != ENODATA &&
        !not_supported(errno)) {
        return false;
    }
    return true;
}

bool open_standard_descriptors() {
    int saved = errno;  // a closed descriptor found is no failure
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open, so this open takes `fd`.
        int got = open("/dev/null", O_RDWR | O_NOCTTY);
        if (got != fd) {
            if (got >= 0) close(got);
            return false;
        }
    }
    errno = saved;
    return true;
}

}  // namespace platform
