// The archive walk and the rewrite through a temporary file.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commenter/murvel.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/syscall.h"

namespace {

// How much of the rewrite is copied before the disk is asked to take it.
constexpr uint64_t WRITEBACK_STEP = uint64_t(32) << 20;

// The temporary file (the new archive, or the save file), kept where a
// signal handler can reach it: its name within the folder open as
// temp_folder.
constexpr char TEMP_PREFIX[] = "murvel-";
constexpr int TEMP_RANDOM = 10;
constexpr int TEMP_TRIES = 100;
char temp_name[sizeof TEMP_PREFIX + TEMP_RANDOM];
std::string temp_folder_path;
volatile sig_atomic_t temp_folder = -1;
volatile sig_atomic_t temp_armed = 0;

// Blocks the signals that run the clean-up, so that creating or placing
// the temporary file and (dis)arming the clean-up happen as one step.
struct SignalBlock {
    sigset_t old;
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        platform::add_ending_signals(set);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &old, nullptr); }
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
// arms the clean-up for it; the descriptor, or -1 (errno set).
int create_temp(int folder, const std::string& folder_path, mode_t mode) {
    SignalBlock block;
    std::memcpy(temp_name, TEMP_PREFIX, sizeof TEMP_PREFIX - 1);
    for (int tries = 0; tries < TEMP_TRIES; ++tries) {
        random_letters(temp_name + sizeof TEMP_PREFIX - 1, TEMP_RANDOM);
        temp_name[sizeof temp_name - 1] = '\0';
        int fd = platform::retry_eintr([&] {
            return openat(folder, temp_name,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        });
        if (fd >= 0) {
            temp_folder_path = folder_path;
            temp_folder = folder;
            temp_armed = 1;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Renames the temporary file to `name` in its folder and disarms the
// clean-up; then has the folder itself written to disk, so that the new
// name survives a power loss.  False (errno set) when the rename failed.
bool place_temp(const char* name) {
    {
        SignalBlock block;
        if (renameat(temp_folder, temp_name, temp_folder, name) != 0) return false;
        temp_armed = 0;
    }
    // The rename has taken effect, whatever the folder's fsync says; a
    // folder that cannot be synced (some file systems refuse) changes
    // nothing in what the user now has.
    [[maybe_unused]] int synced = fsync(temp_folder);
    return true;
}

}  // namespace

void fail(const char* format, ...) {
    // The report itself needs memory, which may be what ran out.
    platform::release_failure_memory();
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    throw MurvelFailure{text};
}

bool read_vek_header(MurvelState& st) {
    switch (vek::read_header(st.arc, st.hdr)) {
        case vek::HeaderRead::END:
            return false;
        case vek::HeaderRead::READ_ERROR:
            fail("Can't read");
        case vek::HeaderRead::CUT_SHORT:
            fail("Header sum error");
        case vek::HeaderRead::MEMBER:
            break;
    }
    if (vek::header_sum(st.hdr.block, st.hdr.hdrlen) != st.hdr.hdrsum) fail("Header sum error");
    st.packsize = vek::block_packsize(st.hdr);
    return true;
}

void skip_member(MurvelState& st) { platform::in_seek_cur(st.arc, st.packsize); }

namespace {

// Whether byte `offset` of the archive lies in a member header (walked
// afresh from the start; the walk ends at the end marker, at the first
// header past the offset, or where the file no longer holds a header).
bool offset_in_header(MurvelState& st, uint64_t offset) {
    vek::VekHeader h;
    uint64_t at = 0;
    platform::in_seek_set(st.arc, 0);
    platform::in_clearerr(st.arc);
    while (at <= offset && vek::read_header(st.arc, h) == vek::HeaderRead::MEMBER) {
        uint64_t data = at + vek::PREFIX_LEN + h.hdrlen;
        if (offset < data) return true;
        at = data + vek::block_packsize(h);
        platform::in_seek_set(st.arc, at);
    }
    return false;
}

// A write of the members to the temporary file failed.  It is told as a
// header or a data write by the first byte the file did not take: where
// the file, written from its start, now ends.
[[noreturn]] void members_not_written(MurvelState& st) {
    struct stat sb;
    bool header = fstat(st.out.fd, &sb) == 0 && sb.st_size >= 0 &&
                  offset_in_header(st, static_cast<uint64_t>(sb.st_size));
    fail(header ? "Unable to write" : "Can't write");
}

}  // namespace

void copy_members(MurvelState& st) {
    // The walk has checked every header up to the end marker: what goes
    // over is the archive's bytes up to it, as they stand.  Where the file
    // system lets the two files share blocks, the whole blocks of it are
    // shared and only the rest is written.
    uint64_t end = st.end_marker_at;
    bool share_failed = false;
    uint64_t done = platform::share_range(st.arc, 0, st.out, end, share_failed);
    if (share_failed) fail("Can't write");
    st.written_back = done;  // shared blocks are on the disk already
    // The rest goes over in slices, each handed to the disk as soon as it
    // is copied, so that the fsync at the end has little left to wait for.
    while (done < end) {
        uint64_t slice = std::min(end - done, WRITEBACK_STEP);
        bool read_failed = false;
        uint64_t moved = platform::copy_range(st.arc, done, st.out, slice, read_failed);
        if (moved != slice && read_failed) fail("Can't read");
        if (moved != slice || st.out.error) members_not_written(st);
        done += slice;
        if (st.out.pos - st.written_back >= WRITEBACK_STEP) {
            platform::out_start_writeback(st.out, st.written_back);
            st.written_back = st.out.pos;
        }
    }
    if (!platform::out_flush(st.out)) members_not_written(st);
    if (!vek::write_end(st.out)) fail("Can't write");
}

bool has_comment(MurvelState& st) {
    // The walk reads a few bytes at each member: reading ahead of them
    // would only make each read wait longer on a disk.
    platform::in_expect_scattered(st.arc, true);
    while (read_vek_header(st)) skip_member(st);
    platform::in_expect_scattered(st.arc, false);
    uint64_t after_end = st.arc.pos;
    st.end_marker_at = after_end - 1;
    platform::in_seek_set(st.arc, 0);
    platform::in_clearerr(st.arc);
    uint64_t length = 0;
    if (!platform::in_length(st.arc, length)) fail("Can't read");
    return vek::has_comment_at(after_end, length);
}

size_t load_comment(MurvelState& st, platform::InStream& s) {
    return platform::in_read(s, st.data, vek::COMMENT_BUF);
}

size_t load_comment_file(MurvelState& st, platform::InStream& s) {
    return platform::in_read_sequential(s, st.data, vek::COMMENT_BUF);
}

namespace {

// How many links the archive's name may lead through, as many as the
// system itself follows.
constexpr int MAX_LINKS = 40;

// Follows the archive's name while it is a symbolic link, each link read
// in the folder that holds it; the folder the last one leads to becomes
// the archive's folder.  False (errno set) when a link leads nowhere.
bool follow_links(MurvelState& st) {
    for (int links = 0;; ++links) {
        struct stat sb;
        const char* entry = st.archive_entry.c_str();
        if (fstatat(st.folder_fd, entry, &sb, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISLNK(sb.st_mode)) return true;
        if (links == MAX_LINKS) {
            errno = ELOOP;
            return false;
        }
        std::vector<char> buf(std::max<size_t>(PATH_MAX, static_cast<size_t>(sb.st_size) + 1));
        ssize_t n = readlinkat(st.folder_fd, entry, buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) == buf.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string target(buf.data(), static_cast<size_t>(n));
        size_t slash = target.find_last_of('/');
        std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        if (name.empty()) {
            errno = EISDIR;  // a link to a folder
            return false;
        }
        if (slash != std::string::npos) {
            std::string dir = slash == 0 ? "/" : target.substr(0, slash);
            int next = platform::open_folder_at(st.folder_fd, dir);
            if (next < 0) return false;
            close(st.folder_fd);
            st.folder_fd = next;
            st.archive_folder = dir[0] == '/' ? dir : st.archive_folder + "/" + dir;
        }
        st.archive_entry = name;
    }
}

}  // namespace

bool open_archive_file(MurvelState& st, const std::string& path, bool rewrite) {
    st.archive_path = path;
    size_t slash = path.find_last_of('/');
    st.archive_folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    st.folder_fd = platform::open_folder_at(AT_FDCWD, st.archive_folder);
    if (st.folder_fd < 0) return false;
    st.archive_entry = platform::find_entry_at(
        st.folder_fd, slash == std::string::npos ? path : path.substr(slash + 1));
    if (st.archive_entry.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!follow_links(st)) return false;
    // A rewrite takes only a regular file, and opens no other kind at all.
    struct stat sb;
    int fd = platform::open_reading_at(st.folder_fd, st.archive_entry.c_str(), O_NOFOLLOW,
                                       rewrite, sb);
    if (fd < 0) return false;
    platform::in_open_fd(st.arc, fd);
    st.archive_id = platform::file_id_of_stat(sb);
    st.archive_mode = sb.st_mode & 07777;
    st.archive_size = sb.st_size;
    st.archive_mtime = sb.st_mtim;
    st.archive_ctime = sb.st_ctim;
    st.archive_uid = sb.st_uid;
    st.archive_gid = sb.st_gid;
    return true;
}

void lock_archive(MurvelState& st) {
    // Another run holds it: refused, as the two rewrites would each undo
    // the other.  A file system that keeps no locks (an NFS mount without
    // them, or one that takes none on a file open for reading only) is
    // rewritten without, under the checks made before the rename.
    if (platform::retry_eintr([&] { return flock(st.arc.fd, LOCK_EX | LOCK_NB); }) != 0 &&
        errno == EWOULDBLOCK) {
        fail("Can't write");
    }
    // A run that waited for another to put its rewrite in place would hold
    // the lock of a file no longer under the name.
    struct stat now;
    if (fstatat(st.folder_fd, st.archive_entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !platform::same_file(st.archive_id, platform::file_id_of_stat(now))) {
        fail("Can't write");
    }
}

bool open_temp_archive(MurvelState& st) {
    int fd = create_temp(st.folder_fd, st.archive_folder, 0600);
    if (fd < 0) return false;
    platform::out_open_fd(st.out, fd);
    st.written_back = 0;
    return true;
}

std::string temp_archive_name() {
    return temp_armed ? temp_folder_path + "/" + temp_name : std::string();
}

namespace {

// Whether a failed fchmod or fchown says the file system has no Unix
// owners and modes (a FAT mount, say): the new file then has what the
// file system gives it.
bool no_unix_modes(int err) { return err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP; }

}  // namespace

void finish_temp_archive(MurvelState& st) {
    int fd = st.out.fd;
    // The owner and group are kept where the system allows it (it always
    // does for the superuser), the group on its own where only it may be.
    bool group_kept = fchown(fd, st.archive_uid, st.archive_gid) == 0 ||
                      fchown(fd, static_cast<uid_t>(-1), st.archive_gid) == 0;
    mode_t mode = st.archive_mode;
    if (!group_kept) {
        // The file now has this user's group, who must not gain by it:
        // it may do no more than others could.
        mode &= ~static_cast<mode_t>(S_IRWXG) | ((mode & S_IRWXO) << 3);
    }
    // The permission bits first, then the access control list, which sets
    // them again from its own entries; all of it before the data is seen
    // under the archive's name.
    bool ok = fchmod(fd, mode) == 0 || no_unix_modes(errno);
    ok = ok && platform::copy_extended_attributes(st.arc.fd, fd, group_kept);
    ok = platform::out_sync(st.out) && ok;
    ok = platform::out_close(st.out) && ok;
    if (!ok) fail("Can't write");
}

namespace {

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `now` shows the archive as it stood when it was opened: of the
// same size, last written and last changed at the same moment.
bool as_opened(const MurvelState& st, const struct stat& now) {
    return now.st_size == st.archive_size && same_time(now.st_mtim, st.archive_mtime) &&
           same_time(now.st_ctim, st.archive_ctime);
}

}  // namespace

void replace_archive(MurvelState& st) {
    const char* entry = st.archive_entry.c_str();
    // The name must still hold the file that was read, untouched since it
    // was opened (else the new archive, built from what was read, would
    // undo what another program wrote meanwhile), and the user must be one
    // who may write that file: a read-only archive is refused, not
    // replaced behind its back.
    struct stat now, opened;
    if (fstatat(st.folder_fd, entry, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !platform::same_file(st.archive_id, platform::file_id_of_stat(now)) ||
        fstat(st.arc.fd, &opened) != 0 || !as_opened(st, opened) || !as_opened(st, now) ||
        faccessat(st.folder_fd, entry, W_OK, AT_EACCESS) != 0 || !place_temp(entry)) {
        fail("Can't write");
    }
}

namespace {

// Opens the existing regular file `name` of `folder` (as `seen` showed
// it) for writing in place, without following a link or opening anything
// else, and empties it; -1 when it cannot be.
int open_in_place(int folder, const char* name, const struct stat& seen) {
    int fd = platform::retry_eintr([&] {
        return openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (fd < 0) return -1;
    struct stat sb;
    int fl = -1;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_dev != seen.st_dev ||
        sb.st_ino != seen.st_ino || (fl = fcntl(fd, F_GETFL)) == -1 ||
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1 || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void save_file_open(MurvelState& st, const std::string& name) {
    st.save_folder_fd = platform::open_folder_at(AT_FDCWD, ".");
    const char* entry = name.c_str();
    struct stat sb;
    bool refused = st.save_folder_fd < 0;
    bool exists = !refused && fstatat(st.save_folder_fd, entry, &sb, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists) {
        // Never let the save file be the archive it was taken from, nor
        // replace a file this user could not open for writing (a link
        // that leads nowhere could be).
        refused = S_ISDIR(sb.st_mode) ||
                  platform::same_file(st.archive_id, platform::file_id_of_stat(sb)) ||
                  (faccessat(st.save_folder_fd, entry, W_OK, AT_EACCESS) != 0 && errno != ENOENT);
    }
    int fd = refused ? -1 : create_temp(st.save_folder_fd, ".", st.archive_mode & 0777);
    // A folder that cannot hold the temporary file may still hold a file
    // of that name to write in place.
    st.save_in_place = fd < 0 && !refused && exists && S_ISREG(sb.st_mode);
    if (st.save_in_place) fd = open_in_place(st.save_folder_fd, entry, sb);
    if (fd < 0) fail("Error in opening comment file: %s", entry);
    platform::out_open_fd(st.sfile, fd);
}

void save_file_place(MurvelState& st, const std::string& name) {
    bool ok = platform::out_sync(st.sfile);
    ok = platform::out_close(st.sfile) && ok;
    if (!ok || (!st.save_in_place && !place_temp(name.c_str()))) fail("Can't write");
}

void remove_temp_on_signal() {
    if (temp_armed) {
        unlinkat(temp_folder, temp_name, 0);
        temp_armed = 0;
    }
}

void murvel_cleanup(MurvelState& st) {
    for (platform::OutStream* out : {&st.out, &st.sfile}) platform::out_abandon(*out);
    {
        SignalBlock block;
        remove_temp_on_signal();
    }
    platform::in_close(st.arc);
    platform::in_close(st.cfile);
    for (int* fd : {&st.folder_fd, &st.save_folder_fd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}
