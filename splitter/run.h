// The splitter's run sequence and its reports.
#pragma once

#include "splitter/check.h"
#include "splitter/run_state.h"

// Runs every phase; returns when all volumes are written.  Plain endings
// throw RunEnd, failed checks CheckFailure.
void run_kestran(RunState& st);

// Writes the three report lines of a failed check to st.err.
void report_check(RunState& st, const CheckFailure& f);

// The whole program around run_kestran: every ending, the report of a
// failed check, the files closed and the cursor restored.  Returns the
// exit status.  Memory that runs out is reported as the member table's
// record check is.
int kestran_main(RunState& st);

// That report, for memory that ran out before the run could begin;
// returns the exit status.
int kestran_out_of_memory(RunState& st);
