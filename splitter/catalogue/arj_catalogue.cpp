#include "splitter/catalogue/catalogue.h"

// ARJ archives are not catalogued yet: the table stays empty and the
// planner refuses the archive.
void catalogue_arj(RunState& st) { (void)st; }
