// Volume names: the prefix, the number and the archive's extension.
#pragma once

#include "splitter/run_state.h"

// Once, after planning: prefix, volume drive and directory, digit count,
// base path (and the truncation warning when a given prefix is too long).
void make_prefix(RunState& st);

// The name of volume n (as shown; the file is base_path_real + the same).
std::string volume_number_text(const RunState& st, int n);

// Names volume n, deals with an existing file of that name (asking the
// user), creates the file as sfp and begins the progress line.
void open_volume(RunState& st, int n);
