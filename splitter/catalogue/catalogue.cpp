#include "splitter/catalogue/catalogue.h"

#include "splitter/archive_kind.h"
#include "splitter/check.h"

bool read_exact(RunState& st, void* dst, size_t n) {
    return platform::in_read(st.fp, dst, n) == n;
}

uint64_t source_length(RunState& st) {
    uint64_t length = 0;
    CHECK(platform::in_length(st.fp, length), "fstat(fileno(fp),&sb)==0", "Read error\n");
    return length;
}

void check_extent(const RunState& st, uint64_t size, uint64_t length, const char* damaged) {
    CHECK(extent_fits(st.srcpos, size), "srcpos+size<=0x100000000", damaged);
    CHECK(st.srcpos + size <= length, "srcpos+size<=filesize", damaged);
}

void check_fault(const RunState& st, const platform::Fault& f, const char* damaged,
                 const char* read_error) {
    if (!f) return;
    if (f.why == platform::Fault::SHORT_READ) CHECK(!st.fp.error, "!ferror(fp)", read_error);
    CHECK(false, f.expression, damaged);
}

void add_member(RunState& st, SubFileEntry* e, uint64_t size, const std::string& name,
                uint64_t length, const TableMessages& m, const char* damaged) {
    check_extent(st, size, length, damaged);
    e->size = static_cast<uint32_t>(size);  // fits: check_extent held
    e->volume = 0;
    set_entry_name(st, e, name.data(), name.size(), m);
    st.srcpos += size;
    ++st.count;
}

void catalogue_archive(RunState& st) {
    st.count = 0;
    st.srcpos = 0;
    recognise_kind(st);
    if (st.kind != nullptr) st.kind->catalogue(st);
}
