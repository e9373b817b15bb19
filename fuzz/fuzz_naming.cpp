// Names the volumes of a split: the prefix (given, or cut from the
// archive's name), the digits the volume count needs and the eight
// characters that prefix and number share.
//
// The input: the volume count (1 byte, as 1 to 254), a byte whose low bit
// says whether a prefix was given, then the archive name and the prefix,
// separated by a NUL.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/text.h"
#include "splitter/command_line.h"
#include "splitter/run_state.h"
#include "splitter/volumes/naming.h"
#include "tests/unit/run_fixture.h"

namespace {

bool utf8(const std::string& s) {
    return platform::valid_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

bool starts_with(const std::string& s, const std::string& head) {
    return s.compare(0, head.size(), head) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    size_t nul = rest.find('\0');
    std::string archive = rest.substr(0, nul);
    std::string target = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
    const bool given = data[1] & 1;

    Captured out;
    RunState st;
    st.out = out.f;
    st.lastsub = 1 + data[0] % MAX_VOLUMES;
    st.args = {"kestran", archive};
    if (given) st.args.push_back(target);
    st.args.push_back("1.44M");
    st.typed_parts = split_path(archive);
    st.archive_name = platform::upper_ascii(archive);
    st.parts = split_path(st.archive_name);
    make_prefix(st);

    const PathParts from = given ? split_path(target) : st.parts;
    const std::string whole = given ? from.name : platform::name_cut(from.name, 7);
    const size_t digits = st.lastsub <= 9 ? 1 : st.lastsub <= 99 ? 2 : 3;
    // The prefix is the longest head of the name that leaves room for the
    // number, never half a character; only a given prefix is warned about.
    const std::string warning = "  **** Warning: Output filename prefix had to be truncated ****\n";
    const bool cut = st.prefix != whole;
    if (static_cast<size_t>(st.digits) != digits || !starts_with(whole, st.prefix) ||
        platform::name_chars(st.prefix) + digits > 8 ||
        (cut && utf8(whole) && platform::name_chars(st.prefix) + digits != 8) ||
        (utf8(whole) && !utf8(st.prefix)) ||
        out.text() != (given && cut ? warning : std::string())) {
        std::abort();
    }
    if (st.vol_drive != from.drive || st.vol_dir != from.dir ||
        st.vol_dir_real != (given ? from.dir : st.typed_parts.dir) ||
        !starts_with(st.base_path, from.drive + from.dir) ||
        st.base_path.compare(st.base_path.size() - st.prefix.size(), std::string::npos,
                             st.prefix) != 0 ||
        st.base_path.size() - st.base_path_real.size() != st.vol_dir.size() -
                                                              st.vol_dir_real.size()) {
        std::abort();
    }
    // Every volume its own number, of the same width.
    std::set<std::string> numbers;
    for (int n = 1; n <= st.lastsub; ++n) {
        std::string t = volume_number_text(st, n);
        if (t.size() != digits || t.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(t.c_str()) != n || !numbers.insert(t).second) {
            std::abort();
        }
    }
    return 0;
}
