// What the catalogue fuzz targets share: a run state reading the input
// from memory, and the checks every table and plan must pass.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "splitter/volumes/planner.h"

inline std::unique_ptr<RunState> fuzz_state(const char* kind, const uint8_t* data, size_t size,
                                            uint32_t max_size) {
    static FILE* sink = std::fopen("/dev/null", "w");
    auto st = std::make_unique<RunState>();
    st->out = st->err = sink;
    st->ArchiveKind = kind;
    st->Max_Size = max_size;
    platform::in_open_memory(st->fp, data, size);
    return st;
}

// Entries from `first` on lie back to back from the first one's position
// and end inside a file of at most `limit` bytes; returns where the last
// one ends.
inline uint64_t check_back_to_back(const RunState& st, int first, uint64_t limit) {
    uint64_t next = first < st.count ? st.file[static_cast<size_t>(first)]->position : 0;
    for (int i = first; i < st.count; ++i) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(i)];
        if (e.position != next || e.name == nullptr) std::abort();
        next = uint64_t(e.position) + e.size;
        if (next > limit) std::abort();
    }
    return next;
}

// Every entry from `first` on has a volume of the plan, and no volume's
// fill passes the limit.
inline void check_plan(const RunState& st, int first) {
    for (int i = first; i < st.count; ++i) {
        int v = st.file[static_cast<size_t>(i)]->volume;
        if (v < 1 || v > st.lastsub) std::abort();
    }
    for (int v = 1; v <= st.lastsub; ++v) {
        if (st.subsize[static_cast<size_t>(v)] > st.Max_Size) std::abort();
    }
}

// The LZH and VEK targets: the catalogue and the planner over the input,
// the limit taken from its first two bytes.
inline int fuzz_lha_family(const char* kind, const uint8_t* data, size_t size) {
    uint32_t limit = size > 4 ? static_cast<uint32_t>(data[0] | (data[1] << 8)) * 64 + 1 : 1000;
    auto st = fuzz_state(kind, data, size, limit);
    try {
        catalogue_archive(*st);
        check_back_to_back(*st, 0, uint64_t(1) << 32);
        plan_volumes(*st);
        check_plan(*st, 0);
    } catch (const CheckFailure&) {
    } catch (const RunEnd&) {
    }
    return 0;
}
