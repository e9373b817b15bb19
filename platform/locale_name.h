// What the user's locale settings say of the character set by their names
// alone, for where the C library cannot load the locale they name: a
// program linked statically, run on a system whose locale data it cannot
// read (another C library, another byte order, none installed), still
// shows UTF-8 text on a terminal set up for it.
#pragma once

namespace platform {

// The name of the locale the environment gives character classification:
// the first of LC_ALL, LC_CTYPE and LANG that is set and not empty; null
// when none is.
const char* ctype_locale_name();

// Whether the locale name (language[_territory][.codeset][@modifier])
// names UTF-8 as its codeset, written in any case, with or without the
// hyphen ("C.UTF-8", "en_US.utf8", "de_DE.UTF-8@euro"), or is that codeset
// alone ("UTF-8", a locale of some systems that a remote login passes
// on).  False for null.
bool locale_name_utf8(const char* name);

}  // namespace platform
