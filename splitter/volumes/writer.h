// The volume writer: every volume created, filled with its members in
// table order, closed with its kind's ending and reported.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/stream.h"
#include "splitter/run_state.h"

// Opens the source again, and names, creates, writes and reports volumes
// 1 to lastsub in turn.
void write_volumes(RunState& st);

// Writes volume v to `out`, which may be any output stream: its kind's
// opening, its members in table order and its kind's ending, flushed;
// outpos is its length.  The table is only read, so any volume may be
// written at any time, and again.
void write_volume(RunState& st, int v, platform::OutStream& out);

// The entries of a volume that lie back to back in the source, not yet
// copied: they go over as one range.
struct VolumeCopy {
    platform::OutStream* out = nullptr;
    std::vector<uint32_t> counts;  // bytes of each entry
    uint64_t from = 0;             // where the first one starts in the source
    uint64_t end = 0;              // ... and where the last one ends
    size_t size_columns = 0;       // columns of the volume's size line ("%7lu bytes")
};

// Puts entry e into the volume (progress line, bytes; outpos moves on):
// after the pending entries when it follows them in the source, else
// once they are copied.
void put_entry(RunState& st, VolumeCopy& c, const SubFileEntry& e);

// Copies bcount bytes from `from` in the source to the volume, with the
// checks of the 2048-byte piece loop the copy stands for.
void copy_bytes(RunState& st, uint64_t from, uint32_t bcount, platform::OutStream& out);
