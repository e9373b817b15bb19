// The handling of names that is the same on every system.
#include "platform/files.h"

#include <utility>

namespace platform {

std::string upper_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
        // Without the test for the end of b, a NUL byte inside a would match b's terminator and
        // the loop would read past it.
        if (b[i] == '\0' || lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return b[i] == '\0';
}

void index_folder(FolderIndex& index, const std::string& dir, NamePattern pattern) {
    index.set = true;
    index.dir = dir;
    index.pattern = std::move(pattern);
    // Names read for an earlier folder or pattern no longer count; the next look-up needing the
    // list reads the folder afresh.
    index.loaded = false;
    index.names.clear();
}

}  // namespace platform
