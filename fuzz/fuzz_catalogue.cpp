// Feeds arbitrary bytes to one kind's catalogue, the planner and the
// volume writer, and checks every volume as an archive of that kind of its
// own.  CMakeLists.txt builds it once for every kind of the list, as
// fuzz_<kind>_catalogue, with KESTRAN_FUZZ_KIND the kind's place in it.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_split(ARCHIVE_KINDS[KESTRAN_FUZZ_KIND]->extension, data, size);
}
