/*
 * Expands the kind list into a table of descriptors, matches a run's extension against its own
 * list, and checks a volume's closing bytes.
 */
#include "splitter/archive_kind.h"

#include <algorithm>
#include <cstring>

#include "splitter/run_state.h"

namespace {

#define ARCHIVE_KIND(X) &X##_KIND,
const ArchiveKindSteps* const KIND_LIST[] = {
#include "splitter/kinds/kind_list.h"
};
#undef ARCHIVE_KIND

}  // namespace

constinit const std::span<const ArchiveKindSteps* const> ARCHIVE_KINDS{KIND_LIST};

void recognise_kind(RunState& st) {
    st.kind = nullptr;
    for (const ArchiveKindSteps* k : st.kinds) {
        if (st.ArchiveKind == k->extension) {
            st.kind = k;
            return;
        }
    }
}

bool closes_with(const WrittenVolume& w, std::span<const unsigned char> end) {
    uint64_t members_end = w.st.kind->lead_bytes;
    for (int i = 0; i < w.st.count; ++i) {
        const SubFileEntry& e = *w.st.file[static_cast<size_t>(i)];
        // The furthest end counts, so table order does not matter; the sum is 64-bit.
        members_end = std::max(members_end, uint64_t(e.position) + e.size - e.size2);
    }
    // Length first, keeping memcmp in bounds: members ending at 100 and a 2-byte end need 102.
    return members_end + end.size() == w.volume.size() &&
           (end.empty() ||
            std::memcmp(w.volume.data() + members_end, end.data(), end.size()) == 0);
}
