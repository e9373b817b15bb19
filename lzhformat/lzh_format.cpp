#include "lzhformat/lzh_format.h"

#include <utility>

namespace lzh {

namespace {

using formats::Fault;
using formats::cut;
using formats::damaged;
using platform::get16;
using platform::get32;

// Whether the first three characters of a method id are "-lh".
bool method_ok(const unsigned char* m) { return m[0] == '-' && m[1] == 'l' && m[2] == 'h'; }

// Reads header bytes [from, to) into buf, which holds at least `to`.
Fault read_span(platform::InStream& s, std::vector<unsigned char>& buf, size_t from, size_t to) {
    if (to > buf.size()) buf.resize(to);
    if (platform::in_read(s, buf.data() + from, to - from) == to - from) return {};
    return cut(s, HEADER_BYTES);
}

// Levels 0 and 1: the name lies in the basic header, h + 2 bytes long;
// the walk reads up to the end of the name and passes over the rest.
Fault decode_basic(platform::InStream& s, std::vector<unsigned char>& buf, MemberHeader& h,
                   size_t fixed, Place fits) {
    size_t hsize = buf[0];
    size_t n = buf[OFF_NAMELEN];
    if (fixed + n > hsize) return damaged(fits);
    if (Fault f = read_span(s, buf, OFF_NAME, OFF_NAME + n)) return f;
    uint32_t packed = get32(&buf[OFF_PACKED]);
    h.name.assign(reinterpret_cast<const char*>(&buf[OFF_NAME]), n);
    h.extent = uint64_t(hsize) + 2 + packed;
    h.skip = (hsize + 2) - (OFF_NAME + n) + uint64_t(packed);
    return {};
}

Fault decode_level0(platform::InStream& s, std::vector<unsigned char>& buf, MemberHeader& h) {
    return decode_basic(s, buf, h, L0_FIXED, NAME_FITS_L0);
}

Fault decode_level1(platform::InStream& s, std::vector<unsigned char>& buf, MemberHeader& h) {
    return decode_basic(s, buf, h, L1_FIXED, NAME_FITS_L1);
}

// Walks the extended headers that start with the size field at `first`
// (width bytes wide) within the header's `total` bytes, taking the name
// (type 1) when `h` is given.  The offset just past the last one, or 0
// when one does not fit.  Every extended header lies further on, so the
// walk ends.
size_t walk_extended(const unsigned char* hdr, size_t total, size_t first, size_t width,
                     MemberHeader* h) {
    size_t pos = first + width;
    uint64_t extsize = width == 2 ? get16(hdr + first) : get32(hdr + first);
    while (extsize != 0) {
        if (extsize < 1 + width || extsize > total - pos) return 0;
        if (h != nullptr && hdr[pos] == EXT_FILENAME) {
            h->name.assign(reinterpret_cast<const char*>(hdr + pos + 1), extsize - 1 - width);
        }
        pos += extsize;
        extsize = width == 2 ? get16(hdr + pos - width) : get32(hdr + pos - width);
    }
    return pos;
}

// Levels 2 and 3: the name from the extended headers and the extent,
// total + packed.
Fault decode_extended(const unsigned char* hdr, size_t total, size_t first, size_t width,
                      Place fits, MemberHeader& h) {
    if (walk_extended(hdr, total, first, width, &h) == 0) return damaged(fits);
    h.skip = get32(hdr + OFF_PACKED);
    h.extent = uint64_t(total) + h.skip;
    return {};
}

Fault decode_level2(platform::InStream& s, std::vector<unsigned char>& buf, MemberHeader& h) {
    size_t total = get16(&buf[0]);
    if (total < L2_MIN) return damaged(SIZE_MIN_L2);
    if (Fault f = read_span(s, buf, OFF_NAME, total)) return f;
    // LHa for OS-9/68k states the length 2 bytes short.  A header of that
    // system whose extended headers fit in the stated length (perhaps
    // with a padding byte after them) was written right, and is taken as
    // it stands.
    if (buf[OFF_OS_ID] == OS_ID_OS9_68K &&
        walk_extended(buf.data(), total, L2_FIRST_EXT, 2, nullptr) == 0) {
        if (Fault f = read_span(s, buf, total, total + OS9_SHORTFALL)) return f;
        total += OS9_SHORTFALL;
    }
    return decode_extended(buf.data(), total, L2_FIRST_EXT, 2, EXTENDED_L2, h);
}

Fault decode_level3(platform::InStream& s, std::vector<unsigned char>& buf, MemberHeader& h) {
    if (get16(&buf[0]) != L3_WORD_SIZE) return damaged(WORD_SIZE_L3);
    if (Fault f = read_span(s, buf, OFF_NAME, L3_FIRST_EXT)) return f;
    uint32_t total = get32(&buf[L3_OFF_TOTAL]);
    if (total < L3_MIN) return damaged(SIZE_MIN_L3);
    if (total > L3_MAX_HEADER) return damaged(SIZE_MAX_L3);
    if (Fault f = read_span(s, buf, L3_FIRST_EXT, total)) return f;
    return decode_extended(buf.data(), total, L3_FIRST_EXT, 4, EXTENDED_L3, h);
}

}  // namespace

formats::Fault read_header(platform::InStream& s, MemberHeader& h, bool& ended,
                  std::vector<unsigned char>& buf) {
    h = MemberHeader{};
    ended = true;
    if (buf.size() < L3_MIN) buf.resize(L3_MIN);
    int first = platform::in_getc(s);
    if (first < 0 && s.error) return formats::fault(Fault::READ_ERROR, HEADER_START);
    if (first <= END_MARKER) return {};
    int second = platform::in_getc(s);
    if (second < 0 && s.error) return formats::fault(Fault::READ_ERROR, HEADER_START);
    if (second < 0) return {};  // the file ends right after a header's first byte
    ended = false;
    buf[0] = static_cast<unsigned char>(first);
    buf[1] = static_cast<unsigned char>(second);

    if (Fault f = read_span(s, buf, OFF_METHOD, OFF_METHOD + METHOD_LEN)) return f;
    if (!method_ok(&buf[OFF_METHOD])) return formats::fault(Fault::BAD_METHOD, METHOD);
    if (Fault f = read_span(s, buf, OFF_PACKED, OFF_NAME)) return f;
    h.level = buf[OFF_LEVEL];
    switch (h.level) {
        case 0: return decode_level0(s, buf, h);
        case 1: return decode_level1(s, buf, h);
        case 2: return decode_level2(s, buf, h);
        case 3: return decode_level3(s, buf, h);
        default: return formats::fault(Fault::UNSUPPORTED, LEVEL);
    }
}

formats::Fault read_member(Reader& r, formats::Member& m) {
    m = formats::Member{};
    MemberHeader h;
    bool ended = false;
    if (Fault f = read_header(*r.s, h, ended, r.buf)) return f;
    m.end = ended;
    if (ended) return {};
    m.extent = h.extent;
    m.name = std::move(h.name);
    platform::in_seek_cur(*r.s, h.skip);
    return {};
}

bool write_end(platform::OutStream& out) {
    return platform::out_putc(out, END_MARKER) && !out.error;
}

}  // namespace lzh
