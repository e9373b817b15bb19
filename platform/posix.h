// What the POSIX implementation of platform/ shares between its files:
// descriptors, folders open as descriptors, the system's file status, and
// the streams' insides that the range transfer works on.
// Nothing outside platform/ and its tests includes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/stream.h"
#include "platform/stream_io.h"
#include "platform/syscall.h"
#include "platform/text.h"

namespace platform {

// The status as the rest of the programs see it.
FileInfo info_of_stat(const struct stat& st);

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

// Streams over descriptors already open: for reading, and for writing.
void in_open_fd(InStream& s, int fd);
void out_open_fd(OutStream& s, int fd);

// How the descriptor `fd` should be written to (display_for of its file).
Display display_for_fd(int fd);

// One pread at `off`, run again when a signal interrupts it.
inline ssize_t pread_once(int fd, void* dst, size_t n, uint64_t off) {
    return retry_eintr([&] { return pread(fd, dst, n, static_cast<off_t>(off)); });
}



}  // namespace platform
