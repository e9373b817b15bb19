#include "splitter/catalogue/catalogue.h"
#include "splitter/catalogue/lha_walk.h"

void catalogue_lzh(RunState& st) {
    static const LhaKind LZH{LhaLayout::LZH, &LZH_TABLE, "LZH file has problems\n"};
    lha_walk(st, LZH);
}
