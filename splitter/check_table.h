// The checks that a format's fault fails: for each kind, fault and place,
// the condition's text and the message, in one table (check_table.cpp).
#pragma once

#include "formats/fault.h"

// A row for every place of its kind and fault.
constexpr int ANY_PLACE = -1;

struct FaultCheck {
    const char* kind;            // ".LZH", ".ARJ", ".VEK" or ".ZIP"
    formats::Fault::Why why;
    int place;                   // the format's Place, or ANY_PLACE
    const char* expression;
    const char* message;
};

// Stops the run with the check of fault f of the kind that `kind` names;
// nothing when there is no fault.
void check_format(const char* kind, const formats::Fault& f);
