// What the splitter's fuzz targets share: a run state reading the input
// from memory, a limit drawn from it, and the whole split checked: the
// table, the plan, and every volume written to memory and catalogued
// again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "splitter/volumes/planner.h"
#include "splitter/volumes/writer.h"
#include "tests/unit/run_fixture.h"

// The tests' run fixture, reading the input where it lies.
inline std::unique_ptr<RunFixture> fuzz_state(const char* kind, const uint8_t* data, size_t size,
                                             uint32_t max_size) {
    auto f = std::make_unique<RunFixture>(kind);
    (*f)->Max_Size = max_size;
    platform::in_open_memory((*f)->fp, data, size);
    return f;
}

// The limit, from the input's last four bytes (which lie after the end of
// most archives): tiny ones, ones about the archive's size, and any in
// the 32-bit range.
inline uint32_t fuzz_limit(const uint8_t* data, size_t size) {
    uint32_t v = 0;
    for (size_t i = size >= 4 ? size - 4 : 0; i < size; ++i) v = (v << 8) | data[i];
    uint64_t span;
    switch (v >> 30) {
        case 0: span = 256; break;
        case 1: span = uint64_t(size) + 1; break;
        case 2: span = uint64_t(size) * 4 + 1; break;
        default: span = uint64_t(1) << 32; break;
    }
    return static_cast<uint32_t>(1 + (v % span) % 0xFFFFFFFFu);
}

// The byte ranges of the table: each entry's part in the source (for a
// kind that keeps a member's directory entry apart, its local part) and
// each directory entry.  They must lie back to back, in any order, from
// the end of what the kind declares before its first entry (lead_bytes,
// as a magic number; else from offset 0), and end within the walk's bytes
// (srcpos), inside the file.
inline void check_ranges(const RunState& st, uint64_t size) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // start, end
    for (int i = 0; i < st.count; ++i) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(i)];
        if (e.name == nullptr || e.size2 > e.size) std::abort();
        ranges.push_back({e.position, uint64_t(e.position) + e.size - e.size2});
        if (e.size2 != 0) ranges.push_back({e.dirpos, uint64_t(e.dirpos) + e.size2});
    }
    std::sort(ranges.begin(), ranges.end());
    uint64_t next = st.kind->lead_bytes;
    for (const auto& r : ranges) {
        if (r.first != next) std::abort();
        next = r.second;
    }
    if (next > st.srcpos || st.srcpos > size) std::abort();
}

// The table as the catalogue leaves it: its ranges, the local parts in
// the order of the source, and the entries before the kind's first member
// (which open every volume) in volume 1.
inline void check_table(const RunState& st, uint64_t size) {
    check_ranges(st, size);
    for (int i = 0; i < st.count; ++i) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(i)];
        if (i > 0 && e.position <= st.file[static_cast<size_t>(i - 1)]->position) std::abort();
        if ((i < st.kind->first_member) != (e.volume == 1)) std::abort();
    }
}

// Every entry has a volume of the plan, and no volume's fill passes the
// limit.
inline void check_plan(const RunState& st) {
    for (int i = 0; i < st.count; ++i) {
        int v = st.file[static_cast<size_t>(i)]->volume;
        if (v < 1 || v > st.lastsub) std::abort();
    }
    for (int v = 1; v <= st.lastsub; ++v) {
        if (st.subsize[static_cast<size_t>(v)] > st.Max_Size) std::abort();
    }
}

inline bool same_bytes(const uint8_t* a, const std::vector<unsigned char>& vol, uint64_t at,
                       uint64_t n) {
    return at + n <= vol.size() && (n == 0 || std::memcmp(a, vol.data() + at, n) == 0);
}

inline void write_to_memory(RunState& st, int v, std::vector<unsigned char>& vol);

// The volume, catalogued as a source of its own by its kind's reader,
// holds exactly the planned entries of the source in order, each one's
// bytes (its local part) as they are in the source, and what its kind
// keeps of the archive as a whole (fsize2); it is framed as its kind
// frames a volume, each byte of the framing as the kind's own volume
// check expects; and written again as the one volume of itself, from its
// own table, it comes out the same, its ending and all.
inline void check_volume(const RunState& src, std::span<const unsigned char> source,
                         const std::vector<const SubFileEntry*>& planned,
                         const std::vector<unsigned char>& vol) {
    auto again = fuzz_state(src.ArchiveKind.c_str(), vol.data(), vol.size(), src.Max_Size);
    RunState& st = **again;
    try {
        catalogue_archive(st);
    } catch (const CheckFailure&) {
        std::abort();  // a volume that its own kind's reader refuses
    }
    if (st.kind != src.kind || st.count != static_cast<int>(planned.size())) std::abort();
    check_table(st, vol.size());
    uint64_t next = st.kind->lead_bytes;
    for (int i = 0; i < st.count; ++i) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(i)];
        const SubFileEntry& p = *planned[static_cast<size_t>(i)];
        const uint32_t local = p.size - p.size2;
        if (e.position != next || e.size - e.size2 != local || e.size2 != p.size2) std::abort();
        if (!same_bytes(source.data() + p.position, vol, e.position, local)) std::abort();
        next += local;
    }
    if (st.fsize2 != src.fsize2) std::abort();
    if (st.kind->volume_check != nullptr &&
        !st.kind->volume_check(WrittenVolume{src, source, st, vol, planned})) {
        std::abort();
    }
    for (int i = 0; i < st.count; ++i) st.file[static_cast<size_t>(i)]->volume = 1;
    st.lastsub = 1;
    platform::in_open_memory(st.fp, vol.data(), vol.size());
    std::vector<unsigned char> same;
    try {
        write_to_memory(st, 1, same);
    } catch (const CheckFailure&) {
        std::abort();
    }
    if (same != vol) std::abort();
}

// Volume v written to memory; its length must be outpos.
inline void write_to_memory(RunState& st, int v, std::vector<unsigned char>& vol) {
    vol.clear();
    platform::OutStream out;
    platform::out_open_memory(out, vol);
    write_volume(st, v, out);
    if (!platform::out_close(out) || vol.size() != st.outpos) std::abort();
}

// The whole split of the input as an archive of `kind` at `limit`: a
// damaged input may stop it at the catalogue or the planner, never later.
inline int fuzz_split_at(const char* kind, const uint8_t* data, size_t size, uint32_t limit) {
    auto run = fuzz_state(kind, data, size, limit);
    RunState& st = **run;
    try {
        catalogue_archive(st);
        if (st.kind == nullptr) std::abort();
        check_table(st, size);
        plan_volumes(st);
    } catch (const CheckFailure& c) {
        // A reader's fault, or a check, that the table of checks lacks.
        if (std::strcmp(c.expression, "fault") == 0 || std::strcmp(c.expression, "check") == 0) {
            std::abort();
        }
        return 0;
    } catch (const RunEnd&) {
        return 0;
    }
    check_plan(st);
    // The catalogue has seen every byte the writer reads: nothing may
    // fail now.
    platform::in_open_memory(st.fp, data, size);
    std::vector<std::vector<unsigned char>> volumes(static_cast<size_t>(st.lastsub) + 1);
    try {
        for (int v = 1; v <= st.lastsub; ++v) {
            std::vector<const SubFileEntry*> planned;
            for (int k = 0; k < st.count; ++k) {
                const SubFileEntry& e = *st.file[static_cast<size_t>(k)];
                // The entries before the first member open every volume.
                if (e.volume != v && k >= st.kind->first_member) continue;
                planned.push_back(&e);
            }
            std::vector<unsigned char>& vol = volumes[static_cast<size_t>(v)];
            write_to_memory(st, v, vol);
            if (st.outpos != st.subsize[static_cast<size_t>(v)] || st.outpos > st.Max_Size) {
                std::abort();
            }
            check_volume(st, {data, size}, planned, vol);
        }
        // The table is only read: the volumes again in an order drawn from
        // the input, some twice, come out as they did in order.
        uint32_t draw = 2166136261u;
        for (size_t i = 0; i < size; ++i) draw = (draw ^ data[i]) * 16777619u;
        for (int n = 0; n < st.lastsub + st.lastsub / 2; ++n) {
            draw = draw * 1103515245u + 12345u;
            int v = 1 + static_cast<int>((draw >> 8) % static_cast<uint32_t>(st.lastsub));
            std::vector<unsigned char> again;
            write_to_memory(st, v, again);
            if (again != volumes[static_cast<size_t>(v)]) std::abort();
        }
    } catch (const CheckFailure&) {
        std::abort();
    }
    return 0;
}

// The split at a limit drawn from the input.
inline int fuzz_split(const char* kind, const uint8_t* data, size_t size) {
    return fuzz_split_at(kind, data, size, fuzz_limit(data, size));
}
