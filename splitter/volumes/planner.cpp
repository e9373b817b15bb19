/*
 * Assigns each archive member to an output volume before anything is written. Archives with fewer
 * than two entries, or whose largest member cannot fit a volume even alone, end the run by
 * throwing RunEnd. The rest are sorted and placed first-fit, leaving the volume numbers, the fills
 * in subsize and the highest volume used in lastsub for the writer.
 */
#include "splitter/volumes/planner.h"

#include <cinttypes>
#include <cstring>

#include "platform/text.h"
#include "splitter/archive_kind.h"
#include "splitter/catalogue/member_table.h"
#include "splitter/check.h"
#include "splitter/check_table.h"

namespace {

// Never returns: it throws RunEnd with status 1, so planning goes on only when the largest member
// fits an empty volume.
void refuse_oversized(RunState& st, const SubFileEntry& big, uint64_t needed) {
    std::fprintf(st.out, "Error: Impossible to size archive to %" PRIu32 " bytes.\n",
                 st.Max_Size);
    end_line(st);
    platform::show_name(st.out, st.display, st.archive_name);
    std::fputs(" contains a file, ", st.out);
    platform::show_name(st.out, st.display, big.name, std::strlen(big.name));
    std::fprintf(st.out, ", that is %" PRIu32 " bytes compressed.\n", big.size);
    end_line(st);
    // The bytes needed may pass 4 GiB.
    std::fprintf(st.out,
                 "Target file size must be at least %" PRIu64 " bytes to accomodate this file%s\n",
                 needed, st.kind->size_line_end);
    end_line(st);
    std::fprintf(st.out,
                 "If you require a %" PRIu32 " byte file size use a physical file splitting utility\n",
                 st.Max_Size);
    end_line(st);
    throw RunEnd{1};
}

}  // namespace

void plan_volumes(RunState& st) {
    if (st.count < 2) {
        platform::show_name(st.out, st.display, st.archive_name);
        std::fputs(" only contains one file!\n", st.out);
        end_line(st);
        std::fputs("File cannot be sized!  Use a physical file splitting utility\n", st.out);
        end_line(st);
        throw RunEnd{1};
    }
    // Must precede the size check below, which takes the entry at first_member as the largest.
    sort_table(st);
    std::fprintf(st.out, "...sizing to %" PRIu32 " bytes\n", st.Max_Size);
    end_line(st);

    const SubFileEntry& big = *st.file[static_cast<size_t>(st.kind->first_member)];
    uint64_t overhead = st.kind->volume_overhead(st);
    uint64_t needed = overhead + big.size;
    if (needed > st.Max_Size) refuse_oversized(st, big, needed);

    // Every seed fits a 32-bit fill: the largest member plus it does.
    for (auto& fill : st.subsize) fill = static_cast<uint32_t>(overhead);
    st.lastsub = 0;
    for (int i = 0; i < st.count; ++i) {
        SubFileEntry& e = *st.file[static_cast<size_t>(i)];
        // Zero means not yet placed; an entry that already has a volume keeps it, and its size is
        // not added to any fill here.
        if (e.volume != 0) continue;
        int subfile = 1;
        // Each search restarts at volume 1, so small members fill earlier gaps. With Max_Size 100,
        // overhead 10 and sizes 60, 50, 30, the fills become 70, then 60 in volume 2, then exactly
        // 100 in volume 1. The sum is 64-bit because a 32-bit one could wrap and seem to fit.
        while (uint64_t(st.subsize[static_cast<size_t>(subfile)]) + e.size > st.Max_Size) {
            ++subfile;
            if (subfile > MAX_VOLUMES) {
                std::fputs("Can't create more than 254 subfiles!\n", st.out);
                end_line(st);
                check_run(false, RunCheck::PLAN_VOLUMES);
            }
        }
        st.subsize[static_cast<size_t>(subfile)] += e.size;
        e.volume = static_cast<uint8_t>(subfile);
        if (st.lastsub < subfile) st.lastsub = subfile;
    }
    // One volume would hold everything, so the run ends with status 0, not as an error.
    if (st.lastsub < 2) {
        std::fputs("Nothing to do!\n", st.out);
        end_line(st);
        throw RunEnd{0};
    }
}
