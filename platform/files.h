// File names as a case-insensitive file system would find them, and the
// files behind them.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace platform {

// The name of an existing file for `path`: `path` itself when a file of
// exactly that name exists, else the first (in byte order) entry of the
// same directory whose name equals the last component ignoring the case
// of a-z.  Empty when there is none.  The directory part is used as typed.
std::string find_file(const std::string& path);

// Which names of a folder an index keeps, compared ignoring the case of
// a-z: `head`, then `digits` decimal digits, then one of `tails` (nothing
// more when there are none).  DISK1.LZH to DISK9.LZH: {"DISK", 1, {".LZH"}}.
struct NamePattern {
    std::string head;
    size_t digits = 0;
    std::vector<std::string> tails;
};

// The names of one folder that fit a pattern, read from the folder once
// (on the first look-up that the exact name does not answer), so that a
// run looking up many such names reads the folder once, not once for each.
// Only the names that fit are held, however full the folder.
struct FolderIndex {
    bool set = false;
    std::string dir;          // folder_part of the names looked up
    NamePattern pattern;
    bool loaded = false;
    std::vector<std::string> names;  // sorted ignoring case, then in byte order
};

// Makes `index` the one for names in folder `dir` (a folder_part) that
// fit `pattern`.  Nothing is read yet.
void index_folder(FolderIndex& index, const std::string& dir, NamePattern pattern);

// find_file, with names of the index's folder that fit its pattern looked
// up in the index (the exact name is still tried first, and a name the
// index holds counts only while an entry of that name exists).  Any other
// path is looked up as find_file does.
std::string find_file(FolderIndex& index, const std::string& path);

// Tells the index that `path` was made or removed, as a fresh read of the
// folder would find.  Paths the index does not cover are passed over.
void index_added(FolderIndex& index, const std::string& path);
void index_removed(FolderIndex& index, const std::string& path);

// `path` as find_file splits it: the folder part up to and with the last
// '/' (empty for the current folder), and the last component after it.
std::string folder_part(const std::string& path);
std::string last_component(const std::string& path);

// What this user may do with the entry `path` itself (a link is not
// followed), as access() would say for the process's user and groups.
struct EntryAccess {
    bool exists = false;
    bool regular = false;
    bool readable = false;
    bool writable = false;
    int write_error = 0;   // errno of the refused write check
};
EntryAccess entry_access(const std::string& path);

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
