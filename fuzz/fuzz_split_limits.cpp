// Splits archives of thousands of members into hundreds of volumes: the
// member table's 3,999-member limit and the planner's 254 volumes.  The
// input is a recipe rather than the archive, so that a small input makes
// a large archive:
//
//   kind (1 byte: its place in the list of kinds, modulo their number),
//   member count (2, little-endian, up to 4,095), limit (4,
//   little-endian), the offset field (2, little-endian), then three
//   pieces, each a 2-byte length and its bytes: the head, one member, one
//   directory entry; the rest of the input is the tail.
//
// The archive is the head, the member repeated `count` times, the
// directory entry as often, then the tail.  Where the offset field lies
// within the directory entry, each copy of the entry has there (4 bytes,
// little-endian) the offset of its copy of the member, so that for a kind
// whose directory entries name their members by offset a well-made recipe
// makes a well-made archive (and a damaged one a damaged archive, as the
// fuzzer likes).
#include "fuzz/fuzz_common.h"

namespace {

constexpr size_t MAX_ARCHIVE = size_t(1) << 20;

struct Reader {
    const uint8_t* p;
    size_t left;
    bool take(size_t n, const uint8_t*& out) {
        if (n > left) return false;
        out = p;
        p += n;
        left -= n;
        return true;
    }
    bool number(size_t n, uint32_t& v) {
        const uint8_t* b;
        if (!take(n, b)) return false;
        v = 0;
        for (size_t i = n; i-- > 0;) v = (v << 8) | b[i];
        return true;
    }
    bool piece(std::vector<unsigned char>& out) {
        uint32_t n;
        const uint8_t* b;
        if (!number(2, n) || !take(n, b)) return false;
        out.assign(b, b + n);
        return true;
    }
};

void put32(std::vector<unsigned char>& v, size_t at, uint64_t x) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = static_cast<unsigned char>(x >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    uint32_t kind, count, limit, offset_at;
    std::vector<unsigned char> head, member, entry;
    if (!r.number(1, kind) || !r.number(2, count) || !r.number(4, limit) ||
        !r.number(2, offset_at) || !r.piece(head) || !r.piece(member) || !r.piece(entry)) {
        return 0;
    }
    kind %= static_cast<uint32_t>(ARCHIVE_KINDS.size());
    count %= 4096;
    uint64_t total = head.size() + uint64_t(count) * (member.size() + entry.size()) + r.left;
    if (total > MAX_ARCHIVE) return 0;

    std::vector<unsigned char> archive(head);
    archive.reserve(total);
    for (uint32_t i = 0; i < count; ++i) {
        archive.insert(archive.end(), member.begin(), member.end());
    }
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = archive.size();
        archive.insert(archive.end(), entry.begin(), entry.end());
        if (uint64_t(offset_at) + 4 <= entry.size()) {
            put32(archive, at + offset_at, head.size() + uint64_t(i) * member.size());
        }
    }
    archive.insert(archive.end(), r.p, r.p + r.left);
    static const unsigned char none = 0;
    return fuzz_split_at(ARCHIVE_KINDS[kind]->extension, archive.empty() ? &none : archive.data(),
                         archive.size(), limit);
}
