// The volume writer: every volume created, filled with its members in
// table order, closed with its kind's ending and reported.
#pragma once

#include "platform/stream.h"
#include "splitter/run_state.h"

// Opens the source again, and names, creates, writes and reports volumes
// 1 to lastsub in turn.
void write_volumes(RunState& st);

// Writes volume v to `out`, which may be any output stream: its members
// in table order and its kind's ending, flushed; outpos is its length.
// Volumes are written in order, 1 to lastsub.
void write_volume(RunState& st, int v, platform::OutStream& out);

// Copies entry k into the volume (progress, kind steps, bytes).
void copy_member(RunState& st, int k, platform::OutStream& out);

// Copies bcount bytes from `from` in the source to the volume, with the
// checks of the 2048-byte piece loop the copy stands for.
void copy_bytes(RunState& st, uint64_t from, uint32_t bcount, platform::OutStream& out);

// The kinds' volume endings, which the format modules lay out.
void end_lzh_volume(RunState& st, int v, platform::OutStream& out);
void end_vek_volume(RunState& st, int v, platform::OutStream& out);
void end_arj_volume(RunState& st, int v, platform::OutStream& out);
void end_zip_volume(RunState& st, int v, platform::OutStream& out);
