// File names as a case-insensitive file system would find them, and the
// files behind them.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// The name of an existing file for `path`: `path` itself when a file of
// exactly that name exists, else the first (in byte order) entry of the
// same directory whose name equals the last component ignoring the case
// of a-z.  Empty when there is none.  The directory part is used as typed.
std::string find_file(const std::string& path);

// Upper-cases a-z only.
std::string upper_ascii(std::string s);

// A file's identity (device and inode), with its type and permission bits.
struct FileId {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
};
FileId file_id_of_stat(const struct stat& st);
FileId file_id_of_fd(int fd);
FileId file_id_of_path(const std::string& path);
// The entry `path` itself (a symbolic link is not followed).
FileId file_id_of_entry(const std::string& path);
// The regular file `path` names, when it can be opened for reading (else
// invalid).  Anything else (a FIFO, a device, a folder) is not opened at
// all, since opening some devices acts on them; the open does not wait
// and never makes a terminal the controlling one.
FileId regular_file_if_readable(const std::string& path);
// Opens `name` (relative to the open folder `folder`, or AT_FDCWD) for
// reading, with `flags` added (O_NOFOLLOW, say).  The open never waits (a
// FIFO without a writer, a device) nor makes a terminal the controlling
// one; the descriptor blocks again once open.  A folder is refused
// (EISDIR), and when `regular_only` so is anything but a regular file
// (EINVAL), which is then not opened at all, since opening some devices
// acts on them.  The descriptor, with `sb` the opened file's status, or
// -1 (errno set).
int open_reading_at(int folder, const char* name, int flags, bool regular_only,
                    struct stat& sb);
inline bool is_directory(const FileId& id) { return id.valid && S_ISDIR(id.mode); }
inline bool is_regular(const FileId& id) { return id.valid && S_ISREG(id.mode); }
inline bool same_file(const FileId& a, const FileId& b) {
    return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino;
}

// Opens the folder `path` (relative to the open folder `at`, or
// AT_FDCWD) and returns its descriptor, or -1 (errno set).  A path too
// long for one open is walked one component at a time.  A folder the user
// may search but not read is opened for searching only, where the system
// can (such a descriptor serves openat and fstatat, not a listing).
int open_folder_at(int at, const std::string& path);

// The entry of the open folder `folder` that a case-insensitive file
// system would take for `name`: `name` itself when an entry of exactly
// that name exists (a link is not followed), else the first (in byte
// order) whose name equals it ignoring the case of a-z.  Empty when there
// is none.
std::string find_entry_at(int folder, const std::string& name);

// Copies the access control list and the user's extended attributes
// (user.*) of the open file `from` to the open file `to`.  A user
// attribute the file system of `to` does not support is passed over.
// When `group_kept` is false, `to` has another group than `from`, and the
// list's entry for the owning group is narrowed to what others may do, so
// that the new group gains nothing.  False (errno set) when the list
// cannot be set on `to`, or any other attribute cannot be read or set.
// A list `to` has of its own (handed down by its folder) is removed when
// `from` has none.
bool copy_extended_attributes(int from, int to, bool group_kept);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so
// that no file opened later takes one of their numbers.  Called first
// thing; false when /dev/null cannot be opened.
bool open_standard_descriptors();

}  // namespace platform
