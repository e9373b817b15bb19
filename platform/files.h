// File names as a case-insensitive file system would find them.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// The name of an existing file for `path`: `path` itself when a file of
// exactly that name exists, else the first (in byte order) entry of the
// same directory whose name equals the last component ignoring the case
// of a-z.  Empty when there is none.  The directory part is used as typed.
std::string find_file(const std::string& path);

// Upper-cases a-z only.
std::string upper_ascii(std::string s);

struct FileId {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
};
FileId file_id_of_fd(int fd);
FileId file_id_of_path(const std::string& path);
inline bool same_file(const FileId& a, const FileId& b) {
    return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino;
}

}  // namespace platform
