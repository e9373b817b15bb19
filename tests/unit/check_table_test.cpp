// The table of checks: every kind's rows against everything its format
// module and catalogue can fail, and the run's own rows.
#include <gtest/gtest.h>

#include "check_rows.h"
#include "splitter/archive_kind.h"
#include "splitter/check_table.h"

namespace {

TEST(CheckTable, EveryKindHasARowForEachFaultAndCheckItCanFail) {
    ASSERT_FALSE(ARCHIVE_KINDS.empty());
    for (const ArchiveKindSteps* k : ARCHIVE_KINDS) {
        SCOPED_TRACE(k->extension);
        expect_rows_complete(*k);
    }
}

TEST(CheckTable, TheRunsOwnChecksHaveRowsAndTheKindsChecksNone) {
    for (int c = static_cast<int>(RunCheck::FORMAT) + 1;
         c < static_cast<int>(RunCheck::END_OF_CHECKS); ++c) {
        const RunCheck check = static_cast<RunCheck>(c);
        const CheckRow* r = own_check_row(check);
        if (in_kind_words(check)) {
            EXPECT_EQ(r, nullptr) << "check " << c << " is said in the kind's words";
            // With no kind (an extension of no kind's) it has no row.
            EXPECT_EQ(failed_expression([&] { check_run(false, check); }), "check") << c;
        } else {
            ASSERT_NE(r, nullptr) << "the run's check " << c << " has no row";
            expect_row_texts(*r, std::string("run row ") + r->expression);
            EXPECT_EQ(failed_expression([&] { check_run(false, check); }), r->expression) << c;
        }
        EXPECT_EQ(failed_expression([&] { check_run(true, check); }), "") << c;
    }
}

TEST(CheckTable, AFaultWithoutARowIsStillAFailedCheck) {
    const formats::Fault none{formats::Fault::SHORT_WRITE, 9999};
    EXPECT_EQ(failed_expression([&] { check_format(ARCHIVE_KINDS[0], none); }), "fault");
    EXPECT_EQ(failed_expression([&] { check_format(nullptr, none); }), "fault");
    EXPECT_EQ(failed_expression([&] { check_format(ARCHIVE_KINDS[0], formats::Fault{}); }), "");
}

}  // namespace
