#include "platform/locale_name.h"

#include <cstddef>
#include <cstdlib>

namespace platform {

const char* ctype_locale_name() {
    static const char* const VARIABLES[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* variable : VARIABLES) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;
}

bool locale_name_utf8(const char* name) {
    if (name == nullptr) return false;
    // The codeset follows the dot; a name that is a codeset alone
    // ("UTF-8", as some systems name their locale) is taken as one too.
    const char* p = name;
    while (*p != '\0' && *p != '.') ++p;
    p = *p == '.' ? p + 1 : name;
    // The codeset as the C library compares them: letters in lower case,
    // digits, nothing else ("UTF-8" is "utf8").
    char codeset[4];
    size_t n = 0;
    for (; *p != '\0' && *p != '@'; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) continue;
        if (n == 4) return false;
        codeset[n++] = c;
    }
    return n == 4 && codeset[0] == 'u' && codeset[1] == 't' && codeset[2] == 'f' &&
           codeset[3] == '8';
}

}  // namespace platform
