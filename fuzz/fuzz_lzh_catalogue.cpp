// Feeds arbitrary bytes to the LZH catalogue and the planner, and checks
// the table they leave.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t limit = size > 4 ? static_cast<uint32_t>(data[0] | (data[1] << 8)) * 64 + 1 : 1000;
    auto st = fuzz_state(".LZH", data, size, limit);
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
