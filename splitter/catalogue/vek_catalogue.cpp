#include "splitter/catalogue/catalogue.h"
#include "splitter/catalogue/lha_walk.h"

void catalogue_vek(RunState& st) {
    static const LhaKind VEK{LhaLayout::VEK, &VEK_TABLE, "VEK file has problems\n"};
    lha_walk(st, VEK);
}
