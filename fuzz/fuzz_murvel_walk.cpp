// Feeds arbitrary bytes to the comment tool's walk: has_comment, the walk
// to the comment and load_comment, and the rewrite of the members into a
// stream held in memory, which must reproduce the archive up to its end
// marker exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "commenter/murvel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const unsigned char none = 0;
    auto st = std::make_unique<MurvelState>();
    platform::in_open_memory(st->arc, size ? data : &none, size);
    try {
        bool present = has_comment(*st);
        if (st->arc.pos != 0) std::abort();
        while (read_vek_header(*st)) skip_member(*st);
        uint64_t after_end = st->arc.pos;
        if (after_end == 0 || after_end > size) std::abort();
        if (present != (after_end != size)) std::abort();
        size_t n = load_comment(*st, st->arc);
        if (n != std::min<uint64_t>(size - after_end, vek::COMMENT_BUF)) std::abort();
        if (n > 0 && std::memcmp(st->data, data + after_end, n) != 0) std::abort();

        std::vector<unsigned char> back;
        platform::out_open_memory(st->rewrite.out, back);
        if (st->end_marker_at + 1 != after_end) std::abort();
        copy_members(*st);
        if (!platform::out_close(st->rewrite.out)) std::abort();
        if (back.size() != after_end || std::memcmp(back.data(), data, back.size()) != 0) {
            std::abort();
        }
    } catch (const MurvelFailure& f) {
        if (f.message != "Header sum error") std::abort();
    }
    return 0;
}
