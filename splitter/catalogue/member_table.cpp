/*
 * Builds entries of the member table in place and sorts them by size. Nothing here advances
 * `count`: a slot becomes a member when the caller does, and until then new_entry hands out the
 * same slot again. check_table_room must come first, since new_entry indexes the table untested.
 */
#include "splitter/catalogue/member_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "splitter/archive_kind.h"

void check_table_room(RunState& st) {
    check_run(st.count < MAX_SUB_FILES, RunCheck::TABLE_ROOM, st.kind);
}

SubFileEntry* new_entry(RunState& st, RunCheck check) {
    SubFileEntry*& slot = st.file[static_cast<size_t>(st.count)];
    if (slot == nullptr) {
        errno = 0;
        slot = new (std::nothrow) SubFileEntry;
        if (slot == nullptr) errno = ENOMEM;
        check_run(slot != nullptr, check, st.kind);
    } else {
        // The entry owns its calloc'd name, so it is freed before the reset drops the pointer.
        std::free(slot->name);
        *slot = SubFileEntry{};
    }
    slot->position = st.srcpos;
    return slot;
}

void set_entry_name(const RunState& st, SubFileEntry* e, const char* name, size_t len,
                    size_t block, RunCheck check) {
    size_t text = 0;
    while (text < len && name[text] != '\0') ++text;
    // Room for the terminator: "HEADER" with block 0 gets 7 bytes, with block 100 all 100.
    size_t bytes = block > text ? block : text + 1;
    std::free(e->name);
    e->name = static_cast<char*>(std::calloc(bytes, 1));
    if (e->name == nullptr) errno = ENOMEM;
    check_run(e->name != nullptr, check, st.kind);
    std::memcpy(e->name, name, text);
}

void sort_table(RunState& st) {
    int s = st.kind != nullptr ? st.kind->first_member + 1 : 1;
    for (int i = s; i < st.count; ++i) {
        SubFileEntry* key = st.file[static_cast<size_t>(i)];
        int j = i;
        // Strict `<` keeps equal sizes in order; with first_member 1, s is 2 and slot 0 is never
        // touched.
        while (j >= s && st.file[static_cast<size_t>(j - 1)]->size < key->size) {
            st.file[static_cast<size_t>(j)] = st.file[static_cast<size_t>(j - 1)];
            --j;
        }
        st.file[static_cast<size_t>(j)] = key;
    }
}
