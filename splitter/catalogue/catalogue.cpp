#include "splitter/catalogue/catalogue.h"

#include "splitter/check.h"

uint64_t source_length(RunState& st) {
    uint64_t length = 0;
    CHECK(platform::in_length(st.fp, length), "fstat(fileno(fp),&sb)==0", "Read error\n");
    return length;
}

void check_extent(const RunState& st, uint64_t size, uint64_t length, const char* damaged) {
    CHECK(extent_fits(st.srcpos, size), "srcpos+size<=0x100000000", damaged);
    CHECK(st.srcpos + size <= length, "srcpos+size<=filesize", damaged);
}

void catalogue_archive(RunState& st) {
    st.count = 0;
    st.srcpos = 0;
    if (st.ArchiveKind == ".LZH") {
        catalogue_lzh(st);
    } else if (st.ArchiveKind == ".VEK") {
        catalogue_vek(st);
    } else if (st.ArchiveKind == ".ARJ") {
        catalogue_arj(st);
    } else if (st.ArchiveKind == ".ZIP") {
        catalogue_zip(st);
    }
}
