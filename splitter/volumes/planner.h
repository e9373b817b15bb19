// The volume planner: first-fit decreasing under Max_Size, at most 254
// volumes.
#pragma once

#include <cstdint>

#include "splitter/run_state.h"

// Refuses archives that cannot or need not be split (ending the run),
// orders the table and sets every member's volume and lastsub.
void plan_volumes(RunState& st);
