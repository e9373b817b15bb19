// The one contract of the readers that walk an archive member by member:
// each call reads the next member (its extent and name), or the archive's
// end, or returns a fault (formats/fault.h).  The reader's buffer lives in
// its reader object; the stream stands at the next header afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace formats {

struct Member {
    bool end = false;     // the archive ends here: nothing more is read
    uint64_t extent = 0;  // the member's bytes (at the end: the bytes that end it)
    std::string name;     // as stored
};

// Whether `size` bytes at `position` still lie inside a file of at most
// 4 GiB (and the size fits a 32-bit field), as the member table holds
// them.
inline bool extent_fits(uint64_t position, uint64_t size) {
    return size <= 0xFFFFFFFFu && position <= (uint64_t(1) << 32) &&
           size <= (uint64_t(1) << 32) - position;
}

}  // namespace formats
