// How many columns a terminal gives a character, from the project's own
// table of Unicode's East Asian Width and combining marks
// (platform/width_table.inc, made by scripts/make-width-table), so that a
// name takes the same columns whatever C library, or locale data, the
// system has: a program linked statically and run where no locale can be
// loaded counts as a packaged one does.
#pragma once

#include <cstddef>

namespace platform {

// 0 for a combining mark or an invisible format character, 2 for a wide or
// full-width character, 1 for any other code point (an unassigned one too,
// but in the areas kept for ideographs, which count as wide).
size_t unicode_columns(unsigned cp);

}  // namespace platform
