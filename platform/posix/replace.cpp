#include "platform/replace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/console.h"
#include "platform/posix.h"
#include "platform/replace_io.h"
#include "platform/syscall.h"

namespace platform {

namespace {

constexpr char TEMP_PREFIX[] = "murvel-";
constexpr int TEMP_RANDOM = 10;
constexpr int TEMP_TRIES = 100;

// The temporary file of the one replacement there is at a time, kept
// where a signal handler can reach it: its name within the folder open as
// `folder`, and whether it is still there to remove.  The handler reads
// `armed`, then `folder` and `name`, which are set before `armed` is and
// change only while the ending signals are held back.
struct TempFile {
    char name[sizeof TEMP_PREFIX + TEMP_RANDOM] = {};
    std::string folder_path;  // as shown; never read by the handler
    volatile sig_atomic_t folder = -1;
    volatile sig_atomic_t armed = 0;
};
TempFile temp;

// The ending signals held back for as long as it lives.
struct SignalHold {
    SignalHold() { hold_ending_signals(); }
    ~SignalHold() { release_ending_signals(); }
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
};

// Fills `out` with letters and digits no one can guess.
void random_letters(char* out, int n) {
    static const char LETTERS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[TEMP_RANDOM];
    if (getentropy(bytes, sizeof bytes) != 0) {
        // No system randomness: a mix of the clock, the process and a
        // counter still differs from try to try.
        static uint64_t counter = 0;
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        uint64_t x = (static_cast<uint64_t>(ts.tv_sec) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
                     (static_cast<uint64_t>(getpid()) << 16) ^ ++counter;
        for (unsigned char& b : bytes) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<unsigned char>(x);
        }
    }
    for (int i = 0; i < n; ++i) out[i] = LETTERS[bytes[i] % (sizeof LETTERS - 1)];
}

// Creates a fresh file of a random name in the open folder `folder` and
// arms the removal for it; the descriptor, or -1 (errno set).
int create_temp(int folder, const std::string& folder_path, mode_t mode) {
    SignalHold hold;
    std::memcpy(temp.name, TEMP_PREFIX, sizeof TEMP_PREFIX - 1);
    for (int tries = 0; tries < TEMP_TRIES; ++tries) {
        random_letters(temp.name + sizeof TEMP_PREFIX - 1, TEMP_RANDOM);
        temp.name[sizeof temp.name - 1] = '\0';
        int fd = retry_eintr([&] {
            return openat(folder, temp.name,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        });
        if (fd >= 0) {
            temp.folder_path = folder_path;
            temp.folder = folder;
            temp.armed = 1;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// How many links a name may lead through, as many as the system itself
// follows.
constexpr int MAX_LINKS = 40;

// Whether a failed fchmod or fchown says the file system has no Unix
// owners and modes (a FAT mount, say): the new file then has what the
// file system gives it.
bool no_unix_modes(int err) { return err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP; }

}  // namespace

bool folder_open(Folder& folder, const std::string& path) {
    folder.handle = open_folder_at(AT_FDCWD, path);
    folder.path = path;
    return folder.handle >= 0;
}

void folder_close(Folder& folder) {
    if (folder.handle >= 0) close(folder.handle);
    folder.handle = -1;
}

std::string folder_find(const Folder& folder, const std::string& name) {
    return find_entry_at(folder.handle, name);
}

FileInfo folder_entry(const Folder& folder, const std::string& name) {
    struct stat sb;
    if (fstatat(folder.handle, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return info_of_stat(sb);
}

bool folder_may_write(const Folder& folder, const std::string& name) {
    return faccessat(folder.handle, name.c_str(), W_OK, AT_EACCESS) == 0;
}

bool folder_may_rename_over(const Folder& folder, const FileInfo& entry) {
    struct stat sb;
    if (geteuid() == 0 || fstat(folder.handle, &sb) != 0 || (sb.st_mode & S_ISVTX) == 0) {
        return true;
    }
    return entry.owner == geteuid() || sb.st_uid == geteuid();
}

bool follow_links(Folder& folder, std::string& name) {
    for (int links = 0;; ++links) {
        struct stat sb;
        const char* entry = name.c_str();
        if (fstatat(folder.handle, entry, &sb, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISLNK(sb.st_mode)) return true;
        if (links == MAX_LINKS) {
            errno = ELOOP;
            return false;
        }
        std::vector<char> buf(std::max<size_t>(PATH_MAX, static_cast<size_t>(sb.st_size) + 1));
        ssize_t n = readlinkat(folder.handle, entry, buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) == buf.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string target(buf.data(), static_cast<size_t>(n));
        size_t slash = target.find_last_of('/');
        std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
        if (last.empty()) {
            errno = EISDIR;  // a link to a folder
            return false;
        }
        if (slash != std::string::npos) {
            std::string dir = slash == 0 ? "/" : target.substr(0, slash);
            int next = open_folder_at(folder.handle, dir);
            if (next < 0) return false;
            close(folder.handle);
            folder.handle = next;
            folder.path = dir[0] == '/' ? dir : folder.path + "/" + dir;
        }
        name = last;
    }
}

bool open_entry_reading(const Folder& folder, const std::string& name, bool regular_only,
                        InStream& in, FileInfo& info) {
    struct stat sb;
    int fd = open_reading_at(folder.handle, name.c_str(), O_NOFOLLOW, regular_only, sb);
    if (fd < 0) return false;
    in_open_fd(in, fd);
    info = info_of_stat(sb);
    return true;
}

bool lock_exclusive(InStream& in) {
    return retry_eintr([&] { return flock(in.fd, LOCK_EX | LOCK_NB); }) == 0 ||
           errno != EWOULDBLOCK;
}

bool replace_begin(Replacement& r, const Folder& folder, unsigned mode, const InStream*) {
    int fd = create_temp(folder.handle, folder.path, static_cast<mode_t>(mode));
    if (fd < 0) return false;
    out_open_fd(r.out, fd);
    r.folder = &folder;
    r.temporary = true;
    return true;
}

bool replace_in_place(Replacement& r, const Folder& folder, const std::string& name,
                      const FileInfo& seen) {
    int fd = retry_eintr([&] {
        return openat(folder.handle, name.c_str(),
                      O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (fd < 0) return false;
    struct stat sb;
    int fl = -1;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || !same_file(info_of_stat(sb), seen) ||
        (fl = fcntl(fd, F_GETFL)) == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1 ||
        ftruncate(fd, 0) != 0) {
        close(fd);
        return false;
    }
    out_open_fd(r.out, fd);
    r.folder = &folder;
    r.temporary = false;
    return true;
}

std::string replace_temp_path() {
    return temp.armed ? temp.folder_path + "/" + temp.name : std::string();
}

bool replace_keep_attributes(Replacement& r, const InStream& like, const FileInfo& like_info) {
    int fd = r.out.fd;
    // The owner and group are kept where the system allows it (it always
    // does for the superuser), the group on its own where only it may be.
    bool group_kept = fchown(fd, like_info.owner, like_info.group) == 0 ||
                      fchown(fd, static_cast<uid_t>(-1), like_info.group) == 0;
    mode_t mode = like_info.permissions;
    if (!group_kept) {
        // The file now has this user's group, who must not gain by it:
        // it may do no more than others could.
        mode &= ~static_cast<mode_t>(S_IRWXG) | ((mode & S_IRWXO) << 3);
    }
    // All of it before the data is seen under the file's name.
    bool ok = fchmod(fd, mode) == 0 || no_unix_modes(errno);
    return ok && copy_extended_attributes(like.fd, fd, group_kept);
}

bool replace_finish(Replacement& r) {
    bool ok = out_sync(r.out);
    return out_close(r.out) && ok;
}

// The rename in the replacement's folder (where replace_begin made the
// temporary file), then the folder itself written to disk, so that the
// new name survives a power loss.
bool replace_place(Replacement& r, const std::string& name) {
    const int folder = r.folder->handle;
    {
        SignalHold hold;
        if (renameat(folder, temp.name, folder, name.c_str()) != 0) return false;
        temp.armed = 0;
    }
    // The rename has taken effect, whatever the folder's fsync says; a
    // folder that cannot be synced (some file systems refuse) changes
    // nothing in what the user now has.
    [[maybe_unused]] int synced = fsync(folder);
    return true;
}

void replace_abandon(Replacement& r) {
    out_abandon(r.out);
    if (r.temporary) {
        SignalHold hold;
        replace_remove_on_signal();
    }
    r.temporary = false;
    r.folder = nullptr;
}

void replace_remove_on_signal() {
    if (temp.armed) {
        unlinkat(temp.folder, temp.name, 0);
        temp.armed = 0;
    }
}

}  // namespace platform
