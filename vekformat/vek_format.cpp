/*
 * Walks a VEK archive from front to back, one member per call. read_header pulls the raw header
 * bytes and records in got how far it came; read_member turns that result into a fault, the end,
 * or a named member, then seeks over the packed data so the next call starts at the following
 * header.
 */
#include "vekformat/vek_format.h"

#include <cstring>

namespace vek {

uint8_t header_sum(const unsigned char* block, size_t len) {
    unsigned sum = 0;
    for (size_t i = 0; i < len; ++i) sum = (sum + block[i]) & 0xFF;
    return static_cast<uint8_t>(sum);
}

uint64_t member_extent(uint8_t hdrlen, uint32_t packsize) {
    // Widening hdrlen first keeps the sum 64-bit whatever size_t is: 30 + 2 + 0xFFFFFFFF gives
    // 4294967327, not 31.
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
    if (len == END_MARKER) return HeaderRead::END;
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

formats::Fault read_member(Reader& r, formats::Member& m) {
    using formats::Fault;
    m = formats::Member{};
    VekHeader& h = r.h;
    HeaderRead got = read_header(*r.s, h);
    // After a read error the method counts only if all five bytes arrived (got at least 7); a
    // header merely cut short is judged on its zero-filled block.
    bool method_read = h.got >= PREFIX_LEN &&
                       (got != HeaderRead::READ_ERROR || h.got >= PREFIX_LEN + METHOD_LEN);
    if (method_read && !method_ok(h.block + BLK_METHOD)) {
        return formats::fault(Fault::BAD_METHOD, METHOD);
    }
    if (got == HeaderRead::READ_ERROR) return formats::fault(Fault::READ_ERROR, HEADER_BYTES);
    if (got == HeaderRead::END || (got == HeaderRead::CUT_SHORT && h.got < PREFIX_LEN)) {
        m.end = true;
        return {};
    }
    if (got == HeaderRead::CUT_SHORT) return formats::fault(Fault::TRUNCATED, HEADER_BYTES);
    size_t n = h.block[BLK_NAMESIZE];
    // Since hdrlen is at most 255, passing this limits n to 230, so the name and packsize lie
    // within bytes actually read.
    if (BLOCK_FIXED + n > h.hdrlen) return formats::fault(Fault::OUT_OF_RANGE, NAME_FITS);
    m.name.assign(reinterpret_cast<const char*>(h.block + BLK_NAME), n);
    uint32_t packed = block_packsize(h);
    m.extent = member_extent(h.hdrlen, packed);
    platform::in_seek_cur(*r.s, packed);
    return {};
}

bool write_end(platform::OutStream& out) {
    return platform::out_putc(out, END_MARKER) && !out.error;
}

}  // namespace vek
