/*
 * Turns the command line into the run's starting state. open_archive takes the first argument,
 * tries the kinds' extensions when none was typed, opens the source and leaves its path, name
 * pieces and upper-cased extension in RunState. resolve_size turns a size argument into bytes. Bad
 * input and the usage screen leave by throwing RunEnd once their text is written, while a source
 * that can't be opened goes through check_run.
 */
#include "splitter/command_line.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/text.h"
#include "splitter/archive_kind.h"
#include "splitter/check.h"
#include "splitter/check_table.h"

namespace {

constexpr size_t MAX_NAME = 8;
// Counts the dot, which split_path keeps at the front of the extension: ".ZIP" is 4.
constexpr size_t MAX_EXT = 4;
constexpr int USAGE_WIDTH = 79;


bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading blanks, an optional sign, then digits.  The value saturates at
// 2^32 - 1 (its magnitude); `negative` tells the sign of a non-zero value.
uint32_t read_decimal(const std::string& s, bool& negative) {
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    bool minus = false;
    // One sign at most: in "--5" the second '-' ends the number before any digit, giving 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        minus = s[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(s[i] - '0');
        // Held at 2^32, so the next multiplication by 10 can't overflow 64 bits however many
        // digits follow. "5000000000" reaches this on its last digit and is returned as
        // 4294967295.
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu + uint64_t(1);  // stays saturated
    }
    // "-0" counts as not negative, so resolve_size lets it through as 0.
    negative = minus && value != 0;
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

std::string pad(const std::string& line) {
    std::string s = line;
    // Shorter lines are filled to 79 columns; a longer one would pass uncut.
    if (s.size() < USAGE_WIDTH) s.append(USAGE_WIDTH - s.size(), ' ');
    return s + "\n";
}

// A default-extension trial: a regular file that opens for reading.  A
// directory, FIFO, device or socket is not a file and is passed over.
bool try_open(RunState& st, const std::string& name, std::string& found) {
    // `found` is overwritten even when the trial fails, and may then name a directory, so the
    // caller must go by the return value.
    found = platform::find_file(st.trial_index, name);
    if (found.empty()) return false;
    return platform::is_regular(platform::regular_file_if_readable(found));
}

}  // namespace

// For example, "C:\new\a.b.zip" gives drive "C:", dir "\new\", name "a.b" and ext ".zip". The
// separators stay with dir and the dot with ext.
PathParts split_path(const std::string& path) {
    PathParts p;
    size_t i = 0;
    if (path.size() >= 2 && path[1] == ':') {
        p.drive = path.substr(0, 2);
        i = 2;
    }
    size_t last_sep = std::string::npos;
    for (size_t j = i; j < path.size(); ++j) {
        if (path[j] == '/' || path[j] == '\\') last_sep = j;
    }
    size_t rest = i;
    if (last_sep != std::string::npos) {
        p.dir = path.substr(i, last_sep + 1 - i);  // whole, however long
        rest = last_sep + 1;
    }
    std::string tail = path.substr(rest);
    // Only the part after the last separator is searched, so the dot in "v1.0/data" makes no
    // extension. A name ending in a dot has the extension ".", which is not empty and so stops
    // open_archive from trying the defaults.
    size_t dot = tail.find_last_of('.');
    if (dot == std::string::npos) {
        p.name = tail;
    } else {
        p.name = tail.substr(0, dot);
        p.ext = tail.substr(dot);
    }
    p.name = platform::name_cut(p.name, MAX_NAME);
    p.ext = platform::name_cut(p.ext, MAX_EXT);
    return p;
}

std::string usage_screen() {
    std::string s;
    s += pad("KESTRAN version 1.00");
    s += pad("===== << An Archive File Sizing Utility Program >> ========= 01/01/96 =========");
    s += pad("\xC9" + std::string(77, '\xCD') + "\xBB");
    s += pad("\xC8" + std::string(77, '\xCD') + "\xBC");
    s += pad("   Syntax:");
    s += pad("              KESTRAN <Archive[.ext]> [Target_Prefix] <Max_Size>");
    s += pad(std::string(79, '\xB2'));
    s += pad("   Where:");
    s += pad("       Archive[.ext]: Name of the archive to be broken into smaller files.");
    s += pad("       Target_Prefix: The prefix of the files to be created. The default");
    s += pad("                      prefix is the source archive name.");
    s += pad("       Max_Size: Maximum size (in bytes) of each output file. Also accepts");
    s += pad("                 sizes; 1.44M, 720K, 1.2M or 360K.");
    s += pad("");
    s += pad("   This utility program will take an archive file (ZIP/LZH/ARJ/VEK) and break");
    s += pad("   it up into smaller volumes. You must specify the size of these smaller");
    s += pad("   files. The orginal archive file is left intact. Each of the smaller files");
    s += pad("   will be readable by the orginal archive program. This program will work");
    s += pad("   with archives created with: LHA.EXE v2.13, ARJ.EXE v2.41, PKZIP.EXE v2.04g");
    s += pad("   and VEK.EXE v1.5.");
    s += pad("   This program will NOT work on Self-Extracting archives.");
    return s;
}

void usage(RunState& st) {
    std::string screen = usage_screen();
    // Line by line, so a UTF-8 terminal shows the box characters.
    size_t start = 0;
    while (start < screen.size()) {
        // Relies on pad ending each line with a newline. Without one, `end` would be npos, end + 1
        // would wrap to 0 and the loop would start over.
        size_t end = screen.find('\n', start);
        platform::show_text(st.out, st.display, screen.data() + start, end + 1 - start);
        end_line(st);
        start = end + 1;
    }
    throw RunEnd{0};
}

uint32_t resolve_size(RunState& st, const std::string& arg) {
    bool negative = false;
    // Called for the sign alone; the value is read again below, after the keywords.
    read_decimal(arg, negative);
    if (negative) {
        std::fputs("Error: Invalid file size\n", st.out);
        end_line(st);
        throw RunEnd{1};
    }
    struct Keyword {
        const char* text;
        uint32_t bytes;
    };
    static const Keyword KEYWORDS[] = {
        {"1.44M", 1457664}, {"1.44m", 1457664}, {"1.4M", 1457664}, {"1.4m", 1457664},
        {"720K", 730112},   {"720k", 730112},   {"1.2M", 1457664}, {"1.2m", 1457664},
        {"360K", 362496},   {"360k", 362496},
    };
    // Matched whole and before the number is read, because read_decimal stops at the first
    // non-digit and would turn "720K" into 720.
    for (const Keyword& k : KEYWORDS) {
        if (arg == k.text) return k.bytes;
    }
    bool ignored;
    // Text after the digits is ignored, and an argument with no leading number gives 0.
    return read_decimal(arg, ignored);
}

void open_archive(RunState& st) {
    // The caller must have made sure that this argument exists; it is not tested here.
    st.archive_name = st.args[1];
    PathParts typed = split_path(st.archive_name);
    std::string found;
    bool have_found = false;
    if (typed.ext.empty()) {
        // The trials (and the name looked up after them) read the folder
        // once between them.
        platform::NamePattern trials{platform::last_component(st.archive_name), 0, {}};
        for (const ArchiveKindSteps* k : st.kinds) trials.tails.push_back(k->extension);
        platform::index_folder(st.trial_index, platform::folder_part(st.archive_name), trials);
        // The order of st.kinds decides: if the typed name exists with two of the extensions, the
        // earlier kind wins.
        for (const ArchiveKindSteps* k : st.kinds) {
            st.trial_name = st.archive_name + k->extension;
            if (try_open(st, st.trial_name, found)) {
                have_found = true;
                break;
            }
        }
        // The trial that opened; when none did, the last one tried, which
        // is then reported as not found.
        if (!st.kinds.empty()) st.archive_name = st.trial_name;
    }
    std::fputs("Opening archive: ", st.out);
    platform::show_name(st.out, st.display, st.archive_name);
    std::fputs("\n", st.out);
    end_line(st);

    // Reached with a typed extension or after every trial failed. In the second case this lookup
    // also replaces whatever the last trial left in `found`.
    if (!have_found) found = platform::find_file(st.trial_index, st.archive_name);
    // Not found: errno is why the name as typed was not there (no such
    // file, a path too long, a folder that may not be searched).
    check_run(!found.empty(), RunCheck::SOURCE_OPEN);
    // No kind is passed, as none has been worked out yet, so a failure is reported from the run's
    // own rows.
    check_run(platform::in_open_file(st.fp, found), RunCheck::SOURCE_OPEN);
    st.archive_path = found;
    // Taken from the open stream rather than the path, so it describes the file that was really
    // opened.
    st.source_id = platform::file_info(st.fp);

    // Must come before the upper-casing, which overwrites archive_name: for "disk.zip",
    // typed_parts keeps ".zip" while parts and ArchiveKind get ".ZIP". archive_path still holds
    // the name as found.
    st.typed_parts = split_path(st.archive_name);
    st.archive_name = platform::upper_ascii(st.archive_name);
    st.parts = split_path(st.archive_name);
    st.ArchiveKind = st.parts.ext;
    std::fputs("\n...searching file ", st.out);
    platform::show_name(st.out, st.display, st.archive_name);
    std::fputs("\n", st.out);
    end_line(st);
}
