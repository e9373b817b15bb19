// The member table: adding entries, ordering them by size.
#pragma once

#include <cstddef>

#include "splitter/run_state.h"

// The messages of the table checks, which differ by kind.
struct TableMessages {
    const char* too_many;       // "count<MAX_SUB_FILES"
    const char* no_record;      // "file[count]!=NULL"
    const char* no_name;        // "file[count]->name!=NULL"
};

// Each kind's, in its kind file (ARJ has one for its main header too).
extern const TableMessages LZH_TABLE;

// Step 1 of adding an entry: the slot limit.
void check_table_room(RunState& st, const TableMessages& m);
// Step 2: the record for slot `count` (reused when a previous pass left
// one there uncounted); its position is set from srcpos.
SubFileEntry* new_entry(RunState& st, const TableMessages& m);
// Step 4: the name block, `block` bytes (at least len + 1), holding the
// text of `name` up to its first zero byte or len bytes.
void set_entry_name(SubFileEntry* e, const char* name, size_t len, const TableMessages& m,
                    size_t block = 0);

// Stable insertion sort into non-increasing size; entries before the
// kind's first member (the ARJ main header) stay.
void sort_table(RunState& st);
