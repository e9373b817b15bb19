// The walk shared by the LZH and VEK catalogues: both formats start a
// member with a header length byte, a sum byte, a "-lh" method id and a
// 32-bit packed size, and end the archive with a zero byte.
#pragma once

#include "splitter/catalogue/member_table.h"
#include "splitter/run_state.h"

enum class LhaLayout {
    LZH,  // LZH header levels 0, 1 and 2
    VEK,  // the fixed VEK header
};

struct LhaKind {
    LhaLayout layout;
    const TableMessages* table;
    const char* problems;  // the kind's damage message
};

void lha_walk(RunState& st, const LhaKind& kind);
