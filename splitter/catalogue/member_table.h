// The member table: adding entries, ordering them by size.
#pragma once

#include <cstddef>

#include "splitter/check_table.h"
#include "splitter/run_state.h"

// The checks below report in the words of the run's kind (its rows); an
// entry that opens every volume (the ARJ main header) has checks of its
// own (HEADER_RECORD and HEADER_NAME).

// Step 1 of adding an entry: the slot limit.
void check_table_room(RunState& st);
// Step 2: the record for slot `count` (reused when a previous pass left
// one there uncounted); its position is set from srcpos.
SubFileEntry* new_entry(RunState& st, RunCheck check = RunCheck::TABLE_RECORD);
// Step 4: the name block, `block` bytes (at least len + 1), holding the
// text of `name` up to its first zero byte or len bytes.
void set_entry_name(const RunState& st, SubFileEntry* e, const char* name, size_t len,
                    size_t block = 0, RunCheck check = RunCheck::TABLE_NAME);

// Stable insertion sort into non-increasing size; entries before the
// kind's first member (the ARJ main header) stay.
void sort_table(RunState& st);
