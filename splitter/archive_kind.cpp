#include "splitter/archive_kind.h"

#include "arjformat/arj_format.h"
#include "lhaformat/lzh_format.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/run_state.h"
#include "splitter/volumes/writer.h"
#include "vekformat/vek_format.h"
#include "zipformat/zip_format.h"

namespace {

uint64_t lzh_overhead(const RunState&) { return lzh::VOLUME_END_BYTES; }
uint64_t vek_overhead(const RunState&) { return vek::VOLUME_END_BYTES; }
uint64_t arj_overhead(const RunState& st) {
    return uint64_t(st.file[0]->size) + arj::END_HEADER_LEN;
}
uint64_t zip_overhead(const RunState& st) { return zip::volume_overhead(st.fsize2); }

const ArchiveKindSteps KINDS[] = {
    {".LZH", catalogue_lzh, lzh_overhead, nullptr, end_lzh_volume, 0, "."},
    {".VEK", catalogue_vek, vek_overhead, nullptr, end_vek_volume, 0, "."},
    {".ARJ", catalogue_arj, arj_overhead, begin_arj_volume, end_arj_volume, 1, ""},
    {".ZIP", catalogue_zip, zip_overhead, nullptr, end_zip_volume, 0, ""},
};

}  // namespace

const ArchiveKindSteps* kind_steps(const std::string& extension) {
    for (const ArchiveKindSteps& k : KINDS) {
        if (extension == k.extension) return &k;
    }
    return nullptr;
}

void recognise_kind(RunState& st) { st.kind = kind_steps(st.ArchiveKind); }
