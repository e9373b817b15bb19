#include "splitter/catalogue/catalogue.h"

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
