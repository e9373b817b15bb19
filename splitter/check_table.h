// The splitter's table of checks: for each, the condition's text and the
// message.  It is put together from each kind's own rows (its descriptor's
// `rows`, in its kind file: the faults of its format module, and the
// catalogue's checks in the kind's words) and the run's own rows, which are
// no kind's (check_table.cpp).
#pragma once

#include "formats/fault.h"

struct ArchiveKindSteps;

// A row for every place of its fault.
constexpr int ANY_PLACE = -1;

// The checks the run makes itself, besides a format's faults.
enum class RunCheck {
    FORMAT,           // a format's fault: the row's why and place say which

    // Made by the shared catalogue steps, each in the words of the run's
    // kind (its rows); a kind has rows for those its catalogue makes.
    TABLE_ROOM,       // a slot left in the member table
    TABLE_RECORD,     // a member's record allocated
    TABLE_NAME,       // ... and its name block
    HEADER_RECORD,    // the record of an entry that opens every volume (the ARJ main header)
    HEADER_NAME,      // ... and its name block
    HEADER_4GIB,      // ... that entry within 4 GiB
    HEADER_IN_FILE,   // ... and within the source
    MEMBER_4GIB,      // a member within 4 GiB
    MEMBER_IN_FILE,   // ... and within the source

    // The run's own, the same for every kind.
    SOURCE_OPEN,      // the source found and opened
    SOURCE_LENGTH,    // its length taken before the walk
    OUT_OF_MEMORY,    // memory ran out anywhere else
    PLAN_VOLUMES,     // the plan within 254 volumes
    REMOVE_VOLUME,    // an existing file of a volume's name removed
    OPEN_VOLUME,      // a volume created
    VOLUME_WRITE,     // a volume's stream not failed (after opening, each ending, closing)
    REOPEN_SOURCE,    // the source opened again for the copy
    SAME_SOURCE,      // ... the same file that was catalogued
    SOURCE_STAMP,     // ... unchanged since
    SOURCE_SEEK,      // the seek to an entry
    SOURCE_KEPT,      // the source still unchanged once the volumes are written
    COPY_READ_PIECE,  // a full piece of a member's copy read short
    COPY_READ_LAST,   // ... its last piece
    COPY_WRITE_PIECE, // a full piece written short
    COPY_WRITE_LAST,  // ... its last piece
    END_OF_CHECKS,    // (not a check: the count)
};

constexpr RunCheck FIRST_KIND_CHECK = RunCheck::TABLE_ROOM;
constexpr RunCheck FIRST_RUN_CHECK = RunCheck::SOURCE_OPEN;

// Whether check c is made in the words of the run's kind.
constexpr bool in_kind_words(RunCheck c) { return c >= FIRST_KIND_CHECK && c < FIRST_RUN_CHECK; }

struct CheckRow {
    RunCheck check;
    formats::Fault::Why why;     // FORMAT rows: the fault ...
    int place;                   // ... and the format's Place, or ANY_PLACE
    const char* expression;
    const char* message;
};

// A row of check c.
constexpr CheckRow own_row(RunCheck c, const char* expression, const char* message) {
    return {c, formats::Fault::NONE, ANY_PLACE, expression, message};
}

// A row of the format's fault `why` at `place` (or ANY_PLACE).
constexpr CheckRow fault_row(formats::Fault::Why why, int place, const char* expression,
                             const char* message) {
    return {RunCheck::FORMAT, why, place, expression, message};
}

// Stops the run with the row of fault f of `kind`; nothing when there is
// no fault.  A fault without a row is still a failed check ("fault",
// "Internal error"), never a success.
void check_format(const ArchiveKindSteps* kind, const formats::Fault& f);

// Stops the run with check c (the row of `kind`, else the run's own row)
// when the condition does not hold.
void check_run(bool condition, RunCheck c, const ArchiveKindSteps* kind = nullptr);

// The row check c has for `kind` (null: no kind), else the run's own row,
// else a row that says the check has none ("check", "Internal error").
const CheckRow& run_check_row(RunCheck c, const ArchiveKindSteps* kind = nullptr);

// For the test that every check and fault has its row: the row of `kind`
// for fault f, the row of `kind` itself for check c, and the run's own
// row for c; null where there is none.
const CheckRow* kind_fault_row(const ArchiveKindSteps& kind, const formats::Fault& f);
const CheckRow* kind_check_row(const ArchiveKindSteps& kind, RunCheck c);
const CheckRow* own_check_row(RunCheck c);
