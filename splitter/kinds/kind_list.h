// The one list of the archive kinds the program splits, one line each, in
// the order a name without an extension is tried with theirs.
//
// ARCHIVE_KIND(X) stands for the kind whose format module is xformat/
// (x_format.h, namespace x, the library xformat) and whose kind file,
// splitter/kinds/x_kind.cpp, defines X_KIND: x is X in lower case.  The
// splitter's list (archive_kind.cpp) and CMakeLists.txt (the format
// libraries the splitter links, one catalogue fuzz target per kind) are
// both made from these lines.  No include guard: each includer defines
// ARCHIVE_KIND to what it makes of a line.
ARCHIVE_KIND(LZH)
ARCHIVE_KIND(ARJ)
ARCHIVE_KIND(VEK)
ARCHIVE_KIND(ZIP)
