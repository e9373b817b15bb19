/*
 * Runs the phases in order and turns each way a run can end into an exit status. run_kestran only
 * throws or returns; kestran_main catches, closes the files and shows the cursor again. Failed
 * checks and exhausted memory share fail_run, which does its own closing and returns 255.
 */
#include "splitter/run.h"

#include <cstring>
#include <new>

#include "platform/console.h"
#include "splitter/catalogue/catalogue.h"
#include "splitter/catalogue/member_table.h"
#include "splitter/check_table.h"
#include "splitter/command_line.h"
#include "splitter/cursor.h"
#include "splitter/volumes/naming.h"
#include "splitter/volumes/planner.h"
#include "splitter/volumes/writer.h"

namespace {

constexpr int STATUS_CHECK_FAILED = 255;

// The ending of a failed check: its report, the files closed, the cursor
// shown, "ABNORMAL TERMINATION" on the console.
int fail_run(RunState& st, const CheckFailure& f) {
    // Flushed first so that text already written to st.out comes before the report when both go to
    // one place.
    std::fflush(st.out);
    report_check(st, f);
    close_all(st);
    std::fflush(st.out);
    set_cursor('o');
    platform::console_write("ABNORMAL TERMINATION\r\n");
    return STATUS_CHECK_FAILED;
}

}  // namespace

void run_kestran(RunState& st) {
    set_cursor('h');
    // Program, archive and size are the minimum; the size is always the last argument, with or
    // without a prefix.
    if (st.args.size() < 3) usage(st);
    st.Max_Size = resolve_size(st, st.args.back());
    if (st.Max_Size == 0) usage(st);
    open_archive(st);
    catalogue_archive(st);
    platform::in_close(st.fp);
    plan_volumes(st);
    make_prefix(st);
    // Comes after make_prefix, which needs st.lastsub to choose how many digits the volume numbers
    // take.
    write_volumes(st);
}

void report_check(RunState& st, const CheckFailure& f) {
    std::fprintf(st.err, "\nError ->  %s\n", f.expression);
    std::fputs(f.message, st.err);
    std::fprintf(st.err, "error: %s\n", std::strerror(f.error));
    std::fflush(st.err);
}

int kestran_main(RunState& st) {
    int status = 0;
    try {
        run_kestran(st);
    } catch (const RunEnd& end) {
        status = end.status;
    } catch (const CheckFailure& f) {
        return fail_run(st, f);
    } catch (const std::bad_alloc&) {
        return kestran_out_of_memory(st);
    }
    close_all(st);
    std::fflush(st.out);
    set_cursor('o');
    return status;
}

int kestran_out_of_memory(RunState& st) {
    const CheckRow& r = run_check_row(RunCheck::OUT_OF_MEMORY);
    // ENOMEM is given explicitly, as errno may hold something unrelated when bad_alloc arrives.
    return fail_run(st, CheckFailure{r.expression, r.message, ENOMEM});
}
