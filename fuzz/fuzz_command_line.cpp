// Runs the splitter's command line as main does, up to the naming of the
// volumes (nothing is written): the usage screen, Max_Size, finding and
// opening the source through the default extensions, its catalogue read
// from a real file, the plan and the volume names.
//
// The input: a byte that places the archive (one of NAMES, or nowhere)
// and sets the display (terminal, UTF-8), a 2-byte little-endian length,
// that many bytes of arguments separated by NUL, and the archive's bytes.
// Arguments stay inside the scratch folder (no leading "/", no "..").
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/check.h"
#include "splitter/command_line.h"
#include "splitter/run_state.h"
#include "splitter/volumes/naming.h"
#include "splitter/volumes/planner.h"
#include "tests/unit/run_fixture.h"

namespace {

const char* const NAMES[] = {
    "S.LZH", "S.ARJ", "S.VEK", "S.ZIP", "s.lzh", "s.Zip", "D/S.ARJ", "D/s.vek",
    "S",     "S.TXT", "LONGARCHIVENAME.LZH", ("\xC3\x9C" "BER.ZIP"), "S.LZH.ARJ", "S..ZIP",
};
constexpr size_t NAME_COUNT = sizeof NAMES / sizeof NAMES[0];

// What resolve_size must give, by the C library's own reading of a
// decimal number: -1 for a size it refuses.
int64_t expected_size(const std::string& arg) {
    static const char* const KEYWORDS[] = {"1.44M", "1.44m", "1.4M", "1.4m", "1.2M", "1.2m"};
    for (const char* k : KEYWORDS) {
        if (arg == k) return 1457664;
    }
    if (arg == "720K" || arg == "720k") return 730112;
    if (arg == "360K" || arg == "360k") return 362496;
    const char* s = arg.c_str();  // the C library stops at a NUL, as the number does
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool minus = *s == '-';
    if (*s == '+' || *s == '-') ++s;
    if (*s < '0' || *s > '9') return 0;  // strtoull would read a second sign
    errno = 0;
    unsigned long long v = std::strtoull(s, nullptr, 10);
    if (errno == ERANGE || v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    if (minus && v != 0) return -1;
    return static_cast<int64_t>(v);
}

bool inside_scratch(const std::string& arg) {
    bool absolute = !arg.empty() && (arg[0] == '/' || arg[0] == '\\');
    return !absolute && arg.find("..") == std::string::npos;
}

void run(RunState& st, Captured& out) {
    if (st.args.size() < 3) {
        try {
            usage(st);
        } catch (const RunEnd& e) {
            if (e.status != 0 || (!st.display.terminal && out.text() != usage_screen())) {
                std::abort();
            }
        }
        return;
    }
    int64_t expected = expected_size(st.args.back());
    try {
        st.Max_Size = resolve_size(st, st.args.back());
    } catch (const RunEnd& e) {
        if (expected != -1 || e.status != 1 || out.text() != "Error: Invalid file size\n") {
            std::abort();
        }
        return;
    }
    if (expected != st.Max_Size) std::abort();
    if (st.Max_Size == 0) return;  // the usage screen, as above

    open_archive(st);
    // The name shown is the one opened, less the case of its letters.
    PathParts p = split_path(st.archive_name);
    if (st.ArchiveKind != p.ext || st.parts.ext != p.ext || !st.fp.is_open) std::abort();
    catalogue_archive(st);
    platform::in_close(st.fp);
    plan_volumes(st);
    make_prefix(st);
    if (st.lastsub < 2 || st.lastsub > MAX_VOLUMES) std::abort();
    std::string last = volume_number_text(st, st.lastsub);
    if (last.size() != static_cast<size_t>(st.digits) ||
        platform::name_chars(st.prefix) + last.size() > 8) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch("fuzz_command_line");
    if (mkdir("D", 0755) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t args_len = std::min<size_t>(data[1] | (size_t(data[2]) << 8), size - 3);
    std::vector<std::string> args{"kestran"};
    const char* a = reinterpret_cast<const char*>(data + 3);
    for (size_t start = 0, i = 0; i <= args_len; ++i) {
        if (i == args_len || a[i] == '\0') {
            args.emplace_back(a + start, i - start);
            start = i + 1;
        }
    }
    if (args_len == 0) args.pop_back();
    if (args.size() > 5) return 0;
    for (const std::string& arg : args) {
        if (!inside_scratch(arg)) return 0;
    }
    size_t where = data[0] & 0x0F;
    const uint8_t* file = data + 3 + args_len;
    size_t file_len = size - 3 - args_len;
    if (where < NAME_COUNT && !write_file(NAMES[where], file, file_len)) std::abort();

    {
        Captured out, err;
        auto st = std::make_unique<RunState>();
        st->out = out.f;
        st->err = err.f;
        st->display = {(data[0] & 0x10) != 0, (data[0] & 0x20) != 0};
        st->args = args;
        try {
            run(*st, out);
        } catch (const RunEnd&) {
        } catch (const CheckFailure& f) {
            if (f.expression == nullptr || f.message == nullptr) std::abort();
        }
    }
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Nothing was written: the folder holds what the run was given.
    if (names_in(here).size() > 2) std::abort();
    empty_folder(here, {"D"});
    int sub = openat(here, "D", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    empty_folder(sub);
    close(sub);
    close(here);
    return 0;
}
