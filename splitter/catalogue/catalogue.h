// The catalogues: each reads fp once from offset 0 and fills the member
// table with the byte range of every member.
#pragma once

#include "splitter/run_state.h"

void catalogue_lzh(RunState& st);
void catalogue_vek(RunState& st);
void catalogue_arj(RunState& st);
void catalogue_zip(RunState& st);

// The catalogue that ArchiveKind names; none for other extensions.
void catalogue_archive(RunState& st);

// Reads exactly n bytes; false at end of file (fp's indicators tell why).
bool read_exact(RunState& st, void* dst, size_t n);

inline uint16_t get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Whether a member of `size` bytes at `position` still lies inside a file
// of at most 4 GiB (and its size fits the table's 32-bit field).
inline bool extent_fits(uint64_t position, uint64_t size) {
    return size <= 0xFFFFFFFFu && position <= (uint64_t(1) << 32) &&
           size <= (uint64_t(1) << 32) - position;
}

// The length of the open source (fstat of fp), taken once before a walk.
uint64_t source_length(RunState& st);
// A member of `size` bytes at srcpos fits the table and lies wholly inside
// the source, so a cut archive is refused before any volume is written;
// otherwise the run stops with the kind's damage message.
void check_extent(const RunState& st, uint64_t size, uint64_t length, const char* damaged);
