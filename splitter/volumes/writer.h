// The volume writer: every volume created, filled with its members in
// table order, closed with its kind's ending and reported.
#pragma once

#include "splitter/run_state.h"

void write_volumes(RunState& st);

// Copies entry k into the current volume (progress, kind steps, bytes).
void copy_member(RunState& st, int k);

// Copies bcount bytes from `from` in the source to the volume, with the
// checks of the 2048-byte piece loop the copy stands for.
void copy_bytes(RunState& st, uint64_t from, uint32_t bcount);

// Kind steps that live with their kinds.
void arj_end_volume(RunState& st);
void zip_volume_directory(RunState& st, int v);
