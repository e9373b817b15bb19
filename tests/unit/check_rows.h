// The walk of a kind's rows of the check table: every fault its format
// module returns and every check its catalogue makes in its words has
// its row, reported through the run's own lookup, and no row covers
// anything else; no row of the kind stands in for one of the run's own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "splitter/archive_kind.h"
#include "splitter/check.h"
#include "splitter/check_table.h"

// What check_format or check_run stopped with ("" when nothing stopped).
template <class F>
std::string failed_expression(F step) {
    try {
        step();
    } catch (const CheckFailure& f) {
        return f.expression;
    }
    return "";
}

// A row's texts as the table holds them: the condition without blanks,
// the message one line with its line break.
inline void expect_row_texts(const CheckRow& r, const std::string& what) {
    std::string e = r.expression, m = r.message;
    EXPECT_FALSE(e.empty()) << what;
    EXPECT_EQ(e.find(' '), std::string::npos) << what << ": " << e;
    ASSERT_FALSE(m.empty()) << what;
    EXPECT_EQ(m.find('\n'), m.size() - 1) << what << ": " << m;
}

inline bool fault_declared(const ArchiveKindSteps& k, const CheckRow& r) {
    for (const formats::Fault& f : k.faults) {
        if (f.why == r.why && (r.place == ANY_PLACE || r.place == f.place)) return true;
    }
    return false;
}

inline bool check_declared(const ArchiveKindSteps& k, RunCheck c) {
    for (RunCheck d : k.checks) {
        if (d == c) return true;
    }
    return false;
}

inline void expect_rows_complete(const ArchiveKindSteps& k) {
    const std::string kind = k.extension;
    for (const formats::Fault& f : k.faults) {
        const std::string what = kind + " fault " + std::to_string(f.why) + " at " +
                                 std::to_string(f.place);
        const CheckRow* r = kind_fault_row(k, f);
        ASSERT_NE(r, nullptr) << what << " has no row";
        EXPECT_EQ(failed_expression([&] { check_format(&k, f); }), r->expression) << what;
    }
    for (RunCheck c : k.checks) {
        const std::string what = kind + " check " + std::to_string(static_cast<int>(c));
        EXPECT_TRUE(in_kind_words(c)) << what << " is the run's own";
        const CheckRow* r = kind_check_row(k, c);
        ASSERT_NE(r, nullptr) << what << " has no row";
        EXPECT_EQ(failed_expression([&] { check_run(false, c, &k); }), r->expression) << what;
    }
    for (const CheckRow& r : k.rows) {
        const std::string what = kind + " row " + r.expression;
        expect_row_texts(r, what);
        if (r.check == RunCheck::FORMAT) {
            EXPECT_TRUE(fault_declared(k, r)) << what << ": a fault its module never returns";
        } else {
            EXPECT_TRUE(check_declared(k, r.check))
                << what << ": a check its catalogue never makes";
        }
    }
    // The run's own checks keep their rows in a run of this kind.
    for (int c = static_cast<int>(FIRST_RUN_CHECK); c < static_cast<int>(RunCheck::END_OF_CHECKS);
         ++c) {
        EXPECT_EQ(kind_check_row(k, static_cast<RunCheck>(c)), nullptr)
            << kind << " has a row of the run's own check " << c;
        EXPECT_NE(failed_expression([&] { check_run(false, static_cast<RunCheck>(c), &k); }),
                  "check")
            << kind << ", the run's check " << c;
    }
}
