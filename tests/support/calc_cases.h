// The behaviour every spreadsheet host must show through the bridge, as one table of cases run on the
// fake host and on a real headless office alike.
#pragma once

#include "support/calc_host.h"

#include <string>
#include <vector>

namespace quorvel::testing {

struct CalcCase {
    const char* name;
    // {"world": seed, "steps": [{"op", "in", "out"? | "error"? (the script's own text)}],
    //  "inspect"?: {"query", "expect" (members compared)}}; "A1..A9" in a list stands for the cells between.
    const char* script;
};

const std::vector<CalcCase>& calc_cases();
void run_calc_case(CalcHost& host, const CalcCase& c);

}  // namespace quorvel::testing
