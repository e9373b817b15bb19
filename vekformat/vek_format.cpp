#include "vekformat/vek_format.h"

#include <cstring>

namespace vek {

uint8_t header_sum(const unsigned char* block, size_t len) {
    unsigned sum = 0;
    for (size_t i = 0; i < len; ++i) sum = (sum + block[i]) & 0xFF;
    return static_cast<uint8_t>(sum);
}

uint64_t member_extent(uint8_t hdrlen, uint32_t packsize) {
    return uint64_t(hdrlen) + PREFIX_LEN + packsize;
}

bool has_comment_at(uint64_t after_end_marker, uint64_t file_length) {
    return after_end_marker != file_length;
}

bool method_ok(const unsigned char* m) { return m[0] == '-' && m[1] == 'l' && m[2] == 'h'; }

HeaderRead read_header(platform::InStream& s, VekHeader& h) {
    std::memset(h.block, 0, sizeof h.block);
    h.hdrlen = h.hdrsum = 0;
    h.got = 0;
    int len = platform::in_getc(s);
    if (len < 0) return s.error ? HeaderRead::READ_ERROR : HeaderRead::CUT_SHORT;
    h.got = 1;
    if (len == END_MARKER) return HeaderRead::END_MARKER;
    h.hdrlen = static_cast<uint8_t>(len);
    int sum = platform::in_getc(s);
    if (sum < 0) return s.error ? HeaderRead::READ_ERROR : HeaderRead::CUT_SHORT;
    h.hdrsum = static_cast<uint8_t>(sum);
    h.got = PREFIX_LEN;
    size_t n = platform::in_read(s, h.block, h.hdrlen);
    h.got += n;
    if (n != h.hdrlen) return s.error ? HeaderRead::READ_ERROR : HeaderRead::CUT_SHORT;
    return HeaderRead::MEMBER;
}

bool write_end(platform::OutStream& out) {
    return platform::out_putc(out, END_MARKER) && !out.error;
}

}  // namespace vek
