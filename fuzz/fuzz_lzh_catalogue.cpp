// Feeds arbitrary bytes to the LZH catalogue, the planner and the volume
// writer, and checks every volume as a LZH archive of its own.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_split(".LZH", data, size);
}
