#include "platform/width.h"

namespace platform {

namespace {

struct Range {
    unsigned first, last;
};

#include "platform/width_table.inc"

template <size_t N>
bool in_table(const Range (&table)[N], unsigned cp) {
    size_t lo = 0, hi = N;  // the range holding cp, if any, is in [lo, hi)
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (cp < table[mid].first) {
            hi = mid;
        } else if (cp > table[mid].last) {
            lo = mid + 1;
        } else {
            return true;
        }
    }
    return false;
}

}  // namespace

size_t unicode_columns(unsigned cp) {
    if (in_table(ZERO_WIDTH, cp)) return 0;
    return in_table(DOUBLE_WIDTH, cp) ? 2 : 1;
}

}  // namespace platform
