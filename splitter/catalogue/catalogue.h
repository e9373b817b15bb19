// What every catalogue shares: the one member-by-member loop, the checks
// that a member fits the source and the table, and the source's state.
// Each kind's catalogue step (splitter/kinds/) reads fp once from offset 0
// and fills the member table with the byte range of every member.
#pragma once

#include <string>

#include "formats/member.h"
#include "splitter/archive_kind.h"
#include "splitter/catalogue/member_table.h"
#include "splitter/check_table.h"
#include "splitter/run_state.h"

// Recognises the kind (count and srcpos start at 0), notes the source's
// state (source_stamp) and runs its catalogue; none for other extensions.
void catalogue_archive(RunState& st);

// The state of the file open as `s` (invalid for a memory source); errno
// is left as it was.
platform::FileInfo stamp_of(const platform::InStream& s);
// Whether the file open as `s` is still as the catalogue saw it: same
// size, modification and change times.  Always true when the catalogue
// read no file (a memory source).
bool source_unchanged(const RunState& st, const platform::InStream& s);

using formats::extent_fits;

// The length of the open source (fstat of fp), taken once before a walk.
uint64_t source_length(RunState& st);
// A member of `size` bytes at srcpos fits the table and lies wholly inside
// the source, so a cut archive is refused before any volume is written;
// otherwise the run stops with check in_4gib or in_file (the kind's damage
// message).  A walk that finds a member cut short by itself, at the next
// header (ARJ, ZIP), passes NO_LENGTH_LIMIT: only the table's 32-bit range
// is checked then.
void check_extent(const RunState& st, uint64_t size, uint64_t length,
                  RunCheck in_4gib = RunCheck::MEMBER_4GIB,
                  RunCheck in_file = RunCheck::MEMBER_IN_FILE);
constexpr uint64_t NO_LENGTH_LIMIT = ~uint64_t(0);

// Completes entry e (the one new_entry made) for the member of `size`
// bytes at srcpos, once check_extent holds, and moves srcpos and count on.
void add_member(RunState& st, SubFileEntry* e, uint64_t size, const std::string& name,
                uint64_t length);

// The catalogue of a kind whose reader walks member by member: one entry
// per member its read_member gives, each within `length` bytes, until
// the end (whose bytes srcpos counts too).
template <class Reader>
void catalogue_members(RunState& st, Reader& r, uint64_t length) {
    for (;;) {
        check_table_room(st);
        SubFileEntry* e = new_entry(st);
        formats::Member m;
        check_format(st.kind, read_member(r, m));
        if (m.end) {
            st.srcpos += m.extent;
            return;
        }
        add_member(st, e, m.extent, m.name, length);
    }
}
