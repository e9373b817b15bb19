// Feeds arbitrary bytes to the ZIP catalogue, the planner and the volume
// writer (volumes go to /dev/null), and checks the table and the length
// of every volume.
#include <fcntl.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "splitter/volumes/writer.h"

namespace {

void check_table(const RunState& st, size_t size) {
    uint64_t next = 0;
    for (int i = 0; i < st.count; ++i) {
        const SubFileEntry& e = *st.file[static_cast<size_t>(i)];
        if (e.position != next || e.name == nullptr) std::abort();
        if (e.size2 < 46 || e.size2 >= e.size) std::abort();
        if (uint64_t(e.dirpos) + e.size2 > st.endpos) std::abort();
        next = uint64_t(e.position) + e.size - e.size2;
    }
    if (next > st.endpos) std::abort();
    if (uint64_t(st.endpos) + 22 + st.fsize2 > size) std::abort();
}

void write_all_volumes(RunState& st) {
    for (int v = 1; v <= st.lastsub; ++v) {
        st.sfp.fd = open("/dev/null", O_WRONLY);
        if (st.sfp.fd < 0) std::abort();
        st.sfp.is_open = true;
        st.sfp.error = false;
        st.sfp.buf_len = 0;
        st.outpos = 0;
        for (int k = 0; k < st.count; ++k) {
            if (st.file[static_cast<size_t>(k)]->volume == v) copy_member(st, k);
        }
        zip_volume_directory(st, v);
        if (!platform::out_close(st.sfp)) std::abort();
        if (st.outpos != st.subsize[static_cast<size_t>(v)]) std::abort();
        if (st.outpos > st.Max_Size) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte (the end of the archive comment, when there is one)
    // sets the limit, so that seeds split into several volumes.
    auto st = fuzz_state(".ZIP", data, size, size > 0 ? 64 + uint32_t(data[size - 1]) : 1000);
    try {
        catalogue_archive(*st);
        check_table(*st, size);
        plan_volumes(*st);
        check_plan(*st, 0);
        // The catalogue has seen every byte the writer reads: no read
        // may fail now.
        platform::in_open_memory(st->fp, data, size);
        try {
            write_all_volumes(*st);
        } catch (const CheckFailure&) {
            std::abort();
        }
    } catch (const CheckFailure&) {
    } catch (const RunEnd&) {
    }
    return 0;
}
