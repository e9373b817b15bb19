// Runs the splitter as main does, in a scratch folder: the usage screen,
// Max_Size, finding and opening the source through the default
// extensions, its catalogue read from a real file, the plan, the volume
// names, the question about volumes that exist, and the volumes written
// as files, each of which must hold the size planned and read back as an
// archive of its kind.
//
// The input: a byte of flags (bits 0-3 the name the archive gets, one of
// NAMES or none; bit 4 the display is a terminal, bit 5 it is UTF-8;
// bit 6 the first two volume names exist already; bit 7 a stored LZH
// member of 70,000 bytes goes before the archive's bytes), a byte whose
// bits 0-2 pick the key standard input holds (one of KEYS), bit 3 says a
// plan of failing system calls follows the length (fuzz/faults.h; its
// CHANGE has another program touch the source), bit 4 makes standard
// input a terminal holding the key, then noes, bit 5 starts with it closed (as main finds it, then
// opens it on /dev/null), bit 6 puts a small member before the large one
// (which then moves within its page when it is copied) and bit 7 runs
// the whole of kestran_main instead, whose status alone is checked, with
// the report of a failed check and the ending; then a 2-byte
// little-endian length, the plan, that many bytes of arguments separated
// by NUL, and the archive's bytes.  A run that a failing call stops ends
// in a check of the table, never in an internal fault.
// Arguments stay inside the scratch folder (no leading "/", no "..").
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/faults.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "splitter/command_line.h"
#include "splitter/run.h"
#include "splitter/volumes/naming.h"

namespace {

// The extension of kind k of the list (counted from its end when k is
// negative).
std::string kind_ext(int k) {
    const int n = static_cast<int>(ARCHIVE_KINDS.size());
    return ARCHIVE_KINDS[static_cast<size_t>(((k % n) + n) % n)]->extension;
}

// `e` with its letters from the `from`th on in lower case.
std::string lower(std::string e, size_t from = 0) {
    for (size_t i = from; i < e.size(); ++i) e[i] = platform::lower_ascii(e[i]);
    return e;
}

// The names the archive may get: one for each kind of the list, then the
// others; past them, none.  With the four kinds: S.LZH, S.ARJ, S.VEK,
// S.ZIP, then s.lzh, s.Zip, D/S.ARJ, D/s.vek, S, S.TXT,
// LONGARCHIVENAME.LZH, "\xC3\x9C" "BER.ZIP", S.LZH.ARJ and S..ZIP.
std::vector<std::string> archive_names() {
    std::vector<std::string> names;
    const int kinds = static_cast<int>(ARCHIVE_KINDS.size());
    for (int k = 0; k < kinds; ++k) names.push_back("S" + kind_ext(k));
    const std::string others[] = {
        "s" + lower(kind_ext(0)),
        "s" + lower(kind_ext(-1), 2),
        "D/S" + kind_ext(1),
        "D/s" + lower(kind_ext(2)),
        "S",
        "S.TXT",
        "LONGARCHIVENAME" + kind_ext(0),
        "\xC3\x9C" "BER" + kind_ext(-1),
        "S" + kind_ext(0) + kind_ext(1),
        "S." + kind_ext(-1),
    };
    names.insert(names.end(), std::begin(others), std::end(others));
    return names;
}

const std::vector<std::string> NAMES = archive_names();
constexpr size_t BIG_MEMBER = 70000;  // past the size that the kernel copies
const char KEYS[] = "yYnNgGx\x1b";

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

// A level-0 LZH member holding n zero bytes as they are.
std::vector<unsigned char> stored_lzh_member(size_t n) {
    std::vector<unsigned char> m = {23, 0, '-', 'l', 'h', '0', '-'};
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 4; ++i) m.push_back(static_cast<unsigned char>(n >> (8 * i)));
    }
    const unsigned char rest[] = {0, 0, 0, 0, 0x20, 0, 1, 'B', 0, 0};
    m.insert(m.end(), rest, rest + sizeof rest);
    unsigned sum = 0;
    for (size_t i = 2; i < m.size(); ++i) sum += m[i];
    m[1] = static_cast<unsigned char>(sum);
    m.resize(m.size() + n, 0);
    return m;
}

// Standard input holding `key`, then its end.
void keys_on_stdin(unsigned char key) {
    int p[2];
    if (pipe(p) != 0 || write(p[1], &key, 1) != 1 || close(p[1]) != 0 ||
        dup2(p[0], STDIN_FILENO) < 0 || close(p[0]) != 0) {
        std::abort();
    }
}

// The source's times touched by another program (the plan's CHANGE).
std::string source_name;
void touch_source() {
    const timespec times[2] = {{1, 0}, {1, 0}};
    if (!source_name.empty()) utimensat(AT_FDCWD, source_name.c_str(), times, 0);
}

std::vector<unsigned char> file_bytes(const std::string& name) {
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) std::abort();
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return bytes;
}

// Every volume of a finished run: the size the plan gave it, and between
// them every member once (the ARJ main header in each).
void check_volumes(RunState& st) {
    const int opening = st.kind->first_member;
    int members = 0;
    for (int v = 1; v <= st.lastsub; ++v) {
        std::string path = st.base_path_real + volume_number_text(st, v) + st.ArchiveKind;
        std::vector<unsigned char> vol = file_bytes(path);
        if (vol.size() != st.subsize[static_cast<size_t>(v)]) std::abort();
        auto again = fuzz_state(st.ArchiveKind.c_str(), vol.data(), vol.size(), st.Max_Size);
        try {
            catalogue_archive(**again);
        } catch (const CheckFailure&) {
            std::abort();
        }
        members += (*again)->count - opening;
    }
    if (members != st.count - opening) std::abort();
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

    run_kestran(st);
    if (st.lastsub < 2 || st.lastsub > MAX_VOLUMES ||
        platform::name_chars(st.prefix) + static_cast<size_t>(st.digits) > 8) {
        std::abort();
    }
    close_all(st);
    check_volumes(st);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch("fuzz_command_line");
    if (mkdir("D", 0755) != 0) std::abort();
    // The console a terminal, as main finds it first thing.
    faults::terminal_open();
    platform::console_open();
    faults::on_change = touch_source;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const unsigned flags = data[0];
    const size_t head = (data[1] & 0x08) ? 8 : 4;
    if (size < head) return 0;
    faults::Plan plan;
    if (data[1] & 0x08) plan = faults::plan_of(data + 4);
    size_t args_len = std::min<size_t>(data[2] | (size_t(data[3]) << 8), size - head);
    std::vector<std::string> args{"kestran"};
    const char* a = reinterpret_cast<const char*>(data + head);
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
    size_t where = flags & 0x0F;
    std::vector<unsigned char> file;
    if ((flags & 0x80) && (data[1] & 0x40)) file = stored_lzh_member(10);
    if (flags & 0x80) {
        std::vector<unsigned char> big = stored_lzh_member(BIG_MEMBER);
        file.insert(file.end(), big.begin(), big.end());
    }
    file.insert(file.end(), data + head + args_len, data + size);
    std::vector<std::string> taken;
    source_name.clear();
    if (where < NAMES.size()) {
        source_name = NAMES[where];
        if (!write_file(NAMES[where], file.data(), file.size())) std::abort();
        if (flags & 0x40) {
            // The volume names of the default prefix, taken.
            std::string name = NAMES[where];
            size_t dot = name.find_last_of('.');
            std::string ext = platform::upper_ascii(dot == std::string::npos ? "" : name.substr(dot));
            std::string dir = name.compare(0, 2, "D/") == 0 ? "D/" : "";
            for (const char* n : {"S1", "S2"}) {
                taken.push_back(dir + n + ext);
                if (!write_file(taken.back(), data, 1)) std::abort();
            }
        }
    }
    const char key = KEYS[data[1] & 7];
    faults::arm(plan);
    // As main starts: a closed standard descriptor opened on /dev/null.
    const bool closed_input = data[1] & 0x20;
    bool started = true;
    if (closed_input) {
        close(STDIN_FILENO);
        started = platform::open_standard_descriptors();
        if (!started && !faults::hit()) std::abort();
    }
    faults::pause(true);
    if (data[1] & 0x10) {
        // The key, then no to every question asked again (an escape
        // would take them with it: another key stands for it).
        std::string keys(1, key == '\x1b' ? 'x' : key);
        keys += "nnnnnnnn";
        faults::terminal_input(keys.data(), keys.size());
    } else {
        keys_on_stdin(static_cast<unsigned char>(key));
    }
    faults::pause(false);
    // As main does: memory set aside for reporting a failure (a failure
    // gives it back).
    if (!platform::reserve_failure_memory()) std::abort();

    {
        Captured out, err;
        auto st = std::make_unique<RunState>();
        st->out = out.f;
        st->err = err.f;
        st->display = {(flags & 0x10) != 0, (flags & 0x20) != 0};
        st->args = args;
        if (!started) {
            // main ends at once
        } else if (data[1] & 0x80) {
            int status = kestran_main(*st);
            if (status != 0 && status != 1 && status != 255) std::abort();
        } else {
            try {
                run(*st, out);
            } catch (const RunEnd&) {
            } catch (const CheckFailure& f) {
                // A check of the table.
                if (std::strcmp(f.expression, "fault") == 0) std::abort();
                report_check(*st, f);
                if (err.text().compare(0, 11, "\nError ->  ") != 0) std::abort();
            } catch (const std::bad_alloc&) {
                // Only a listing refused for want of memory runs out here.
                if (faults::injected_errno() != ENOMEM) std::abort();
            }
        }
        faults::disarm();
    }
    faults::terminal_drain();
    // Unless the answer was yes (or yes to all), a volume name taken still
    // holds what it held.
    if (std::strchr("yYgG", key) == nullptr) {
        for (const std::string& name : taken) {
            if (file_bytes(name) != std::vector<unsigned char>(data, data + 1)) std::abort();
        }
    }
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    empty_folder(here, {"D"});
    int sub = openat(here, "D", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    empty_folder(sub);
    close(sub);
    close(here);
    return 0;
}
