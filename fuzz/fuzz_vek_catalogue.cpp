// Feeds arbitrary bytes to the VEK catalogue and the planner, and checks
// the table they leave.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "splitter/volumes/planner.h"

// The bytes serve twice: the first two also pick the volume limit, while the whole input is the
// archive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "w");
    auto st = std::make_unique<RunState>();
    st->out = st->err = sink;
    st->ArchiveKind = ".VEK";
    // The limit is never 0: bytes 02 01 give 0x0102 = 258, so 258 * 64 + 1 = 16513.
    st->Max_Size = size > 4 ? static_cast<uint32_t>(data[0] | (data[1] << 8)) * 64 + 1 : 1000;
    platform::in_open_memory(st->fp, data, size);
    try {
        catalogue_archive(*st);
        // Entries must tile the archive from offset 0 without gap or overlap; 64 bits keep
        // position + size from wrapping before the 4 GiB check.
        uint64_t next = 0;
        for (int i = 0; i < st->count; ++i) {
            const SubFileEntry& e = *st->file[static_cast<size_t>(i)];
            if (e.position != next || e.name == nullptr) std::abort();
            next = uint64_t(e.position) + e.size;
            if (next > (uint64_t(1) << 32)) std::abort();
        }
        plan_volumes(*st);
        for (int i = 0; i < st->count; ++i) {
            int v = st->file[static_cast<size_t>(i)]->volume;
            // Volumes count from 1, so a 0 here fails as well.
            if (v < 1 || v > st->lastsub) std::abort();
        }
        for (int v = 1; v <= st->lastsub; ++v) {
            if (st->subsize[static_cast<size_t>(v)] > st->Max_Size) std::abort();
        }
    } catch (const CheckFailure&) {
    } catch (const RunEnd&) {
    }
    return 0;
}
