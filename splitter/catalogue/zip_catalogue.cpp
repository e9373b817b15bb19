#include "splitter/catalogue/catalogue.h"

// ZIP archives are not catalogued yet: the table stays empty and the
// planner refuses the archive.
void catalogue_zip(RunState& st) { (void)st; }
