// Feeds arbitrary bytes to the ARJ catalogue and the planner, and checks
// the table they leave.
#include <cstring>

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The limit comes from the last two bytes, which lie after the end
    // header in archives that have more.
    uint32_t limit =
        size > 4 ? static_cast<uint32_t>(data[size - 2] | (data[size - 1] << 8)) * 16 + 1 : 1000;
    auto st = fuzz_state(".ARJ", data, size, limit);
    try {
        catalogue_archive(*st);
        if (st->count < 1) std::abort();
        const SubFileEntry& head = *st->file[0];
        if (head.position != 0 || head.volume != 1 || std::strcmp(head.name, "HEADER") != 0) {
            std::abort();
        }
        for (int i = 1; i < st->count; ++i) {
            const SubFileEntry& e = *st->file[static_cast<size_t>(i)];
            if (e.volume != 0 || e.size < 4 + 26 + 2 + 4 + 2) std::abort();
        }
        // Every header was read from the input.
        uint64_t end = check_back_to_back(*st, 0, size);
        if (st->srcpos != end + 4) std::abort();
        plan_volumes(*st);
        if (st->file[0]->volume != 1 || std::strcmp(st->file[0]->name, "HEADER") != 0) {
            std::abort();
        }
        check_plan(*st, 1);
    } catch (const CheckFailure&) {
    } catch (const RunEnd&) {
    }
    return 0;
}
