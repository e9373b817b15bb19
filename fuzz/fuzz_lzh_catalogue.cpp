// Feeds arbitrary bytes to the LZH catalogue and the planner, and checks
// the table they leave.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_lha_family(".LZH", data, size);
}
