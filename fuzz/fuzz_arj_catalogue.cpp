// Feeds arbitrary bytes to the ARJ catalogue and the planner, and checks
// the table they leave.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "splitter/volumes/planner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "w");
    auto st = std::make_unique<RunState>();
    st->out = st->err = sink;
    st->ArchiveKind = ".ARJ";
    // The limit comes from the last two bytes, which lie after the end
    // header in archives that have more.
    st->Max_Size = size > 4 ? static_cast<uint32_t>(data[size - 2] | (data[size - 1] << 8)) * 16 + 1
                            : 1000;
    platform::in_open_memory(st->fp, data, size);
    try {
        catalogue_archive(*st);
        if (st->count < 1) std::abort();
        const SubFileEntry& head = *st->file[0];
        if (head.position != 0 || head.volume != 1 || std::strcmp(head.name, "HEADER") != 0) {
            std::abort();
        }
        uint64_t next = 0;
        for (int i = 0; i < st->count; ++i) {
            const SubFileEntry& e = *st->file[static_cast<size_t>(i)];
            if (e.position != next || e.name == nullptr) std::abort();
            if (i > 0 && (e.volume != 0 || e.size < 4 + 26 + 2 + 4 + 2)) std::abort();
            next = uint64_t(e.position) + e.size;
            if (next > size) std::abort();  // every header was read from the input
        }
        if (st->srcpos != next + 4) std::abort();
        plan_volumes(*st);
        if (st->file[0]->volume != 1 || std::strcmp(st->file[0]->name, "HEADER") != 0) {
            std::abort();
        }
        for (int i = 1; i < st->count; ++i) {
            int v = st->file[static_cast<size_t>(i)]->volume;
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
