/*
 * Holds the table of kind descriptors and finds a run's row by exact extension; an extension that
 * matches none leaves the kind null.
 */
#include "splitter/archive_kind.h"

#include "splitter/run_state.h"

const ArchiveKindSteps* const ARCHIVE_KINDS[KIND_COUNT] = {&LZH_KIND, &ARJ_KIND, &VEK_KIND,
                                                           &ZIP_KIND};

const ArchiveKindSteps* kind_steps(const std::string& extension) {
    for (const ArchiveKindSteps* k : ARCHIVE_KINDS) {
        if (extension == k->extension) return k;
    }
    return nullptr;
}

void recognise_kind(RunState& st) { st.kind = kind_steps(st.ArchiveKind); }
