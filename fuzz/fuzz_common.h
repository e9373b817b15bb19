// What the splitter's fuzz targets share: a run state reading the input
// from memory, a limit drawn from it, and the whole split checked: the
// table, the plan, and every volume written to memory and catalogued
// again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "splitter/archive_kind.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "splitter/volumes/planner.h"
#include "splitter/volumes/writer.h"
#include "tests/unit/run_fixture.h"
#include "zipformat/zip_format.h"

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

// Whether the run's kind keeps each directory entry apart from its member.
inline bool zip_kind(const RunState& st) { return st.ArchiveKind == ".ZIP"; }

// The table as the catalogue leaves it: entries back to back from offset
// 0 inside the file (ZIP: local parts in order, directory entries may lie
// between them, each entry before the end record), the ARJ main header
// first.
inline void check_table(const RunState& st, uint64_t size) {
    uint64_t next = 0;
    for (int i = 0; i < st.count; ++i) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(i)];
        uint32_t local = e.size - e.size2;
        bool in_order = zip_kind(st) ? e.position >= next : e.position == next;
        if (!in_order || e.name == nullptr) std::abort();
        next = uint64_t(e.position) + local;
        if (next > size) std::abort();
        if (i < st.kind->first_member && (e.volume != 1 || std::strcmp(e.name, "HEADER") != 0)) {
            std::abort();
        }
        if (zip_kind(st) &&
            (e.size2 < zip::CENTRAL_FIXED || uint64_t(e.dirpos) + e.size2 > st.endpos)) {
            std::abort();
        }
    }
    if (zip_kind(st) &&
        (next > st.endpos || st.endpos + zip::volume_overhead(st.fsize2) > size)) {
        std::abort();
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

// A member as the volume must hold it: its bytes in the source (for ZIP
// the local part, and the directory entry apart).
struct PlannedRange {
    uint64_t position;
    uint32_t local;
    uint32_t dirpos;
    uint32_t size2;
};

inline bool same_bytes(const uint8_t* a, const std::vector<unsigned char>& vol, uint64_t at,
                       uint64_t n) {
    return at + n <= vol.size() && (n == 0 || std::memcmp(a, vol.data() + at, n) == 0);
}

// The volume, catalogued as a source of its own, holds exactly the planned
// ranges in order, framed as its kind frames a volume.
inline void check_volume(const RunState& src, const uint8_t* data,
                         const std::vector<PlannedRange>& planned,
                         const std::vector<unsigned char>& vol) {
    auto again = fuzz_state(src.ArchiveKind.c_str(), vol.data(), vol.size(), src.Max_Size);
    RunState& st = **again;
    try {
        catalogue_archive(st);
    } catch (const CheckFailure&) {
        std::abort();  // a volume that its own kind's reader refuses
    }
    if (st.count != static_cast<int>(planned.size())) std::abort();
    uint64_t next = 0;
    for (int i = 0; i < st.count; ++i) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(i)];
        const PlannedRange& p = planned[static_cast<size_t>(i)];
        if (e.position != next || e.size - e.size2 != p.local || e.size2 != p.size2) std::abort();
        if (!same_bytes(data + p.position, vol, e.position, p.local)) std::abort();
        // A directory entry changes only in its local-header offset, the
        // four bytes before the entry's name.
        const uint32_t at = zip::CENTRAL_FIXED - 4;
        if (p.size2 != 0 && (!same_bytes(data + p.dirpos, vol, e.dirpos, at) ||
                             !same_bytes(data + p.dirpos + zip::CENTRAL_FIXED, vol,
                                         e.dirpos + zip::CENTRAL_FIXED,
                                         p.size2 - zip::CENTRAL_FIXED) ||
                             platform::get32(vol.data() + e.dirpos + at) != e.position)) {
            std::abort();
        }
        next += p.local;
    }
    // The kind's ending, and nothing after it.
    if (zip_kind(src)) {
        if (st.fsize2 != src.fsize2 ||
            uint64_t(st.endpos) + zip::volume_overhead(st.fsize2) != vol.size() ||
            !same_bytes(data + src.endpos + zip::END_FIXED, vol, st.endpos + zip::END_FIXED,
                        st.fsize2)) {
            std::abort();
        }
    } else if (st.kind->first_member > 0) {
        static const unsigned char END[4] = {0x60, 0xEA, 0, 0};
        if (st.srcpos != vol.size() || next + 4 != vol.size() ||
            std::memcmp(vol.data() + next, END, 4) != 0) {
            std::abort();
        }
    } else if (next + 1 != vol.size() || vol.back() != 0) {
        std::abort();
    }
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
        // A reader's fault that the table of checks lacks.
        if (std::strcmp(c.expression, "fault") == 0) std::abort();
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
            std::vector<PlannedRange> planned;
            for (int k = 0; k < st.count; ++k) {
                const SubFileEntry& e = *st.file[static_cast<size_t>(k)];
                // The entries before the first member open every volume.
                if (e.volume != v && k >= st.kind->first_member) continue;
                planned.push_back({e.position, e.size - e.size2, e.dirpos, e.size2});
            }
            std::vector<unsigned char>& vol = volumes[static_cast<size_t>(v)];
            write_to_memory(st, v, vol);
            if (st.outpos != st.subsize[static_cast<size_t>(v)] || st.outpos > st.Max_Size) {
                std::abort();
            }
            check_volume(st, data, planned, vol);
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
