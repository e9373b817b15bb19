#include "splitter/archive_kind.h"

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
