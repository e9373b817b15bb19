// Runs murvel's four commands in-process on an archive and a comment file
// in a scratch folder, and checks what each leaves there against a walk
// of the archive in memory: the comment shown or saved, the archive
// rewritten without its comment or with the new one, and after a failure
// the archive as it was and no file left behind.
//
// The input: a byte that picks the command and the arguments, a 2-byte
// little-endian length, the comment file's bytes, then the archive's.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commenter/murvel.h"
#include "fuzz/fuzz_scratch.h"
#include "tests/unit/run_fixture.h"

namespace {

const char BANNER[] = "MURVEL ver 1.00  \xFE A VEK Comment Utility \xFE\n\n";

std::vector<unsigned char> file_bytes(const char* name) {
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) std::abort();
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return bytes;
}

// What the walk over the archive in memory finds: the failure it ends in,
// or where the members end and whether a comment follows.
struct Walk {
    std::string failure;
    bool present = false;
    size_t members = 0;  // bytes before the end marker
};

Walk walk(const uint8_t* data, size_t size) {
    static const unsigned char none = 0;
    auto m = std::make_unique<MurvelState>();
    platform::in_open_memory(m->arc, size ? data : &none, size);
    Walk w;
    try {
        w.present = has_comment(*m);
        w.members = m->end_marker_at;
    } catch (const MurvelFailure& f) {
        w.failure = f.message;
    }
    return w;
}

bool same(const std::vector<unsigned char>& a, const uint8_t* b, size_t n) {
    return a.size() == n && (n == 0 || std::memcmp(a.data(), b, n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch("fuzz_murvel_commands");
    // A key read at the end finds end of input at once.
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0) std::abort();
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const char* const COMMANDS[] = {"a", "v", "d", "s", "A", "S", "x", "vd"};
    const char* command = COMMANDS[data[0] & 7];
    const bool typed_upper = data[0] & 0x08;  // "A.VEK", found in another case
    const bool comment_file = !(data[0] & 0x10);
    const bool three_args = data[0] & 0x20;
    size_t clen = std::min<size_t>(data[1] | (size_t(data[2]) << 8), size - 3);
    const uint8_t* comment = data + 3;
    const uint8_t* archive = comment + clen;
    const size_t alen = size - 3 - clen;

    if (!write_file("a.vek", archive, alen)) std::abort();
    if (comment_file && !write_file("c.txt", comment, clen)) std::abort();
    const Walk w = walk(archive, alen);

    const platform::Display display{(data[0] & 0x40) != 0, (data[0] & 0x80) != 0};
    Captured out;
    int status = 0;
    std::string failure;
    {
        auto st = std::make_unique<MurvelState>();
        st->stdout_f = out.f;
        st->display = display;
        st->args = {"murvel", command, typed_upper ? "A.VEK" : "a"};
        if (!three_args) st->args.push_back("c.txt");
        try {
            run_command(*st);
        } catch (const MurvelEnd& e) {
            status = e.status;
        } catch (const MurvelFailure& f) {
            status = MURVEL_FAILED;
            failure = f.message;
        }
        murvel_cleanup(*st);
        if (!temp_archive_name().empty()) std::abort();
    }

    const char c = command[1] == '\0' ? static_cast<char>(command[0] & ~0x20) : '?';
    const bool usage = std::strchr("AVDS", c) == nullptr || (c == 'A' && three_args);
    const std::vector<unsigned char> now = file_bytes("a.vek");
    const std::string text = out.text();
    const size_t after = w.members + 1;
    const size_t shown = alen > after ? alen - after : 0;
    std::vector<unsigned char> expected(archive, archive + alen);
    const char* saved = nullptr;  // the save file, when one is made
    if (usage) {
        if (status != MURVEL_FAILED || !failure.empty()) std::abort();
    } else if (!w.failure.empty()) {
        if (failure != w.failure) std::abort();
    } else if (c == 'V' || c == 'S') {
        if (!w.present) {
            if (failure != "No comments are appended to archive A.VEK") std::abort();
        } else if (shown >= vek::COMMENT_BUF) {
            if (failure != "Comment error in archive.") std::abort();
        } else if (status != 0) {
            std::abort();
        } else if (c == 'S') {
            saved = "A.cmt";
            if (!same(file_bytes(saved), archive + after, shown)) std::abort();
        } else {
            // Off a terminal the exact bytes; on one, no control byte.
            std::string safe = platform::safe_text(reinterpret_cast<const char*>(archive) + after,
                                                   shown, display);
            if (text != platform::text_for(display, BANNER, sizeof BANNER - 1) +
                            platform::text_for(display, safe.data(), safe.size())) {
                std::abort();
            }
        }
    } else if (c == 'D' && !w.present) {
        if (status != MURVEL_FAILED || !failure.empty()) std::abort();
    } else if (c == 'A' && !comment_file) {
        if (status != MURVEL_FAILED || !failure.empty()) std::abort();
    } else if (c == 'A' && clen >= vek::COMMENT_BUF) {
        if (failure != "Comment error in file: C.TXT") std::abort();
    } else {
        if (status != 0) std::abort();
        expected.assign(archive, archive + w.members);
        expected.push_back(vek::END_MARKER);
        if (c == 'A') expected.insert(expected.end(), comment, comment + clen);
    }
    if (now != expected) std::abort();
    // The folder holds the archive, the comment file and the save file.
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> names = names_in(here);
    size_t want = 1 + (comment_file ? 1 : 0) + (saved ? 1 : 0);
    if (names.size() != want) std::abort();
    empty_folder(here);
    close(here);
    return 0;
}
