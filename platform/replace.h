// Files replaced through the folder that holds them.
//
// A folder is opened once, and every later step acts on its entries
// there, whatever its path or the names on the way to it come to lead to
// meanwhile.  A replacement is a new file made in that folder under a
// fresh name no one can guess (begin), written through its stream, then
// put in place of a name there with one rename (commit), so that the name
// always holds the whole old or the whole new file; or removed (abandon).
// While it exists, a signal that ends the program removes it: give
// replace_remove_on_signal to install_signal_restore.  Making it and
// renaming it hold those signals back, so that a signal never leaves it
// behind nor removes it once in place.  One replacement at a time.
#pragma once

#include <string>

#include "platform/files.h"
#include "platform/stream.h"

namespace platform {

// A folder held open.
struct Folder {
    Handle handle = -1;  // the system's handle; -1: not open
    std::string path;    // the path it was reached by, as shown (links followed)
};

// Opens the folder `path` (relative to the current folder).  A path too
// long for the system to take at once is walked a folder at a time.  A
// folder the user may search but not read serves all but listings.
// False (errno set) when it cannot be opened.
bool folder_open(Folder& folder, const std::string& path);
void folder_close(Folder& folder);

// The entry of `folder` that a case-insensitive file system would take
// for `name`: `name` itself when an entry of exactly that name exists (a
// link is not followed), else the first (in byte order) whose name equals
// it ignoring the case of a-z.  Empty when there is none.
std::string folder_find(const Folder& folder, const std::string& name);

// The entry `name` of `folder` itself (a symbolic link is not followed);
// invalid (errno set) when there is none.
FileInfo folder_entry(const Folder& folder, const std::string& name);

// Whether this user may write the file the entry `name` of `folder` names
// (a link followed, so one that leads nowhere is ENOENT), as the system's
// access check says for the process's effective user and groups; errno
// set when not.
bool folder_may_write(const Folder& folder, const std::string& name);

// Whether this user may put another file in place of the entry `entry` of
// `folder` by a rename: not in a sticky folder where neither the entry nor
// the folder is the user's (unless the system lets the user act as any
// owner).
bool folder_may_rename_over(const Folder& folder, const FileInfo& entry);

// Follows `name` of `folder` while it is a symbolic link, each link read
// in the folder that holds it, as many links as the system itself would
// follow: `folder` becomes the one the last link leads into (its path the
// one shown for it), `name` the entry there.  False (errno set) when a
// link leads nowhere or to a folder.
bool follow_links(Folder& folder, std::string& name);

// Opens the entry `name` of `folder` for reading, without following a
// link, and gives `info` the file opened.  The open never waits (a FIFO
// without a writer, a device) nor makes a terminal the controlling one.
// A folder is refused (EISDIR); with `regular_only` so is anything but a
// regular file (EINVAL), which is then not opened at all, since opening
// some devices acts on them.  False (errno set) when it cannot be opened.
bool open_entry_reading(const Folder& folder, const std::string& name, bool regular_only,
                        InStream& in, FileInfo& info);

// Takes an exclusive lock on the file open as `in`, held until it is
// closed.  False only when another holds one: a file system that keeps no
// locks counts as locked.
bool lock_exclusive(InStream& in);

struct Replacement {
    OutStream out;                   // the new file, written here
    const Folder* folder = nullptr;  // where it lies, from begin to commit
    bool temporary = false;          // under its temporary name (else in place)
};

// Creates the new file in `folder`, fresh and exclusively, with the
// permission bits `mode` (less the umask), under a temporary name, and
// arms the removal for it.  With `like`, the file it is to replace: where
// the system gives a file its access list as it is made (Windows), the new
// file has that file's from its first byte (replace_keep_attributes sets
// the rest).  `folder` must stay open until the replacement is committed
// or abandoned.  False (errno set) when it cannot be made.
bool replace_begin(Replacement& r, const Folder& folder, unsigned mode,
                   const InStream* like = nullptr);

// The other way, for a folder where no new file can be made: the existing
// regular file `name` of `folder`, the one `seen` shows, is opened for
// writing (never through a link) and emptied, and is written in place.
// False (errno set, or none) when it cannot be, or no longer is that file.
bool replace_in_place(Replacement& r, const Folder& folder, const std::string& name,
                      const FileInfo& seen);

// The temporary file's path, its folder's path shown with it ("" when no
// temporary file is armed).
std::string replace_temp_path();

// Gives the new file the owner and group of `like` (`like_info`, the file
// open as `like`, as it was then) as far as this user may set them (the
// group on its own where the owner cannot be kept; where neither can, the
// group bits are narrowed to what others may do), its permission bits,
// its access control list and its user attributes.  The bits first, then
// the list, which sets them again from its own entries.  On a file system
// without Unix owners and modes the new file keeps what it was given.
// False (errno set) when the list or an attribute cannot be kept.
bool replace_keep_attributes(Replacement& r, const InStream& like, const FileInfo& like_info);

// Flushes the new file, has the system write it to its disk and closes
// it; false when any of that failed.
bool replace_finish(Replacement& r);

// Puts the finished new file in place of `name` in its folder, with one
// rename, and disarms its removal; then has the folder written to disk
// (a folder that refuses changes nothing: the rename has taken effect).
// With `expected`, only when the name still holds that file, unchanged
// since `expected` was taken (size, time written or changed), and the
// user may write it.  A file written in place is in place already.
// False (errno set, or none) when refused or the rename failed; the new
// file is then still there to abandon.
bool replace_commit(Replacement& r, const std::string& name, const FileInfo* expected);

// Closes the new file without writing what is still buffered and removes
// it when it was not put in place.  Nothing for a replacement not begun.
void replace_abandon(Replacement& r);

// The part of replace_abandon a signal handler may run: removes the
// temporary file.  Async-signal-safe.
void replace_remove_on_signal();

}  // namespace platform
