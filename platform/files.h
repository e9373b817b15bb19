// File names as a case-insensitive file system would find them, and the
// files behind them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct InStream;

// The name of an existing file for `path`: `path` itself when a file of
// exactly that name exists, else the first (in byte order) entry of the
// same directory whose name equals the last component ignoring the case
// of a-z.  Empty when there is none, with errno telling why the name as
// given was not there (ENOENT, ENAMETOOLONG, EACCES, ...).  The directory
// part is used as typed.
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
// The folder that holds `path`, as a path to open: folder_part without its
// last separator (kept where it is all of the root), "." for the current
// folder.
std::string folder_of(const std::string& path);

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

// Removes the entry `path` itself (a link, never what it leads to); false
// (errno set) when it cannot be removed.
bool remove_entry(const std::string& path);

// Upper-cases a-z only; lower-cases A-Z only.
std::string upper_ascii(std::string s);
char lower_ascii(char c);
// Whether `a` and the C string `b` are equal ignoring the case of a-z.
bool equal_ignoring_case(const std::string& a, const char* b);

// What the system tells of a file: its identity (the device it lies on
// and its number there), kind, size, times, permission bits and owner.
struct FileTime {
    int64_t seconds = 0;
    long nanoseconds = 0;
};
struct FileInfo {
    enum Kind { REGULAR, DIRECTORY, LINK, FIFO, DEVICE, SOCKET, OTHER };
    bool valid = false;        // false: the system told nothing (errno set)
    uint64_t device = 0;
    uint64_t number = 0;
    uint64_t number_high = 0;  // the high half, where file numbers have 128 bits
    Kind kind = OTHER;
    uint64_t size = 0;
    FileTime modified;         // last written
    FileTime changed;          // last changed, data or status
    unsigned permissions = 0;  // the permission bits (07777)
    unsigned owner = 0;        // user and group ids
    unsigned group = 0;
};
// The file open as `s` (invalid for a memory stream).
FileInfo file_info(const InStream& s);
FileInfo file_info_of_path(const std::string& path);
// The entry `path` itself (a symbolic link is not followed).
FileInfo file_info_of_entry(const std::string& path);
// The regular file `path` names, when it can be opened for reading (else
// invalid).  Anything else (a FIFO, a device, a folder) is not opened at
// all, since opening some devices acts on them; the open does not wait
// and never makes a terminal the controlling one.
FileInfo regular_file_if_readable(const std::string& path);
inline bool is_regular(const FileInfo& f) { return f.valid && f.kind == FileInfo::REGULAR; }
inline bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.valid && b.valid && a.device == b.device && a.number == b.number &&
           a.number_high == b.number_high;
}
// Whether `now` shows a file as `was` did: of the same size, last written
// and last changed at the same moment.
inline bool same_state(const FileInfo& was, const FileInfo& now) {
    auto same = [](const FileTime& x, const FileTime& y) {
        return x.seconds == y.seconds && x.nanoseconds == y.nanoseconds;
    };
    return was.valid && now.valid && was.size == now.size && same(was.modified, now.modified) &&
           same(was.changed, now.changed);
}

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so
// that no file opened later takes one of their numbers.  Called first
// thing; false when /dev/null cannot be opened.
bool open_standard_descriptors();

}  // namespace platform
