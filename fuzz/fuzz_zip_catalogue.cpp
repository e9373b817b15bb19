// Feeds arbitrary bytes to the ZIP catalogue, the planner and the volume
// writer, and checks every volume as a ZIP archive of its own.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_split(".ZIP", data, size);
}
