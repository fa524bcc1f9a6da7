// The shared case table of the spreadsheet hosts and the loop that plays one case.
#include "support/calc_cases.h"

#include "excel_live/host_texts.h"

#include <gtest/gtest.h>

#include <regex>

namespace quorvel::testing {
namespace {

// clang-format off
const char* const kBook = R"("workbooks": [{"name": "Book.xlsx", "sheets": [{"name": "Data", "rows": [["Id", "Name", "Amount"], ["001A", "Acme", 5]]}, {"name": "Quorvel Base", "rows": [["Id", "Name"], ["001A", "Acme"]]}]}])";
const char* const kDirty = R"("workbooks": [{"name": "Book.xlsx", "modified": true, "sheets": [{"name": "Data", "rows": [["Id"]]}]}])";

const std::vector<CalcCase> kCases = {
    {"status_with_every_workbook_closed", R"({"world": {"workbooks": [], "host": {"installed": true, "visible": false}}, "steps": [{"op": "status", "in": {}, "out": {"running": true, "workbooks": [], "host": {"installed": true, "visible": false}}}]})"},
    {"status_gives_links_null_without_a_links_sheet", R"({"world": {"workbooks": [{"name": "Plain.xlsx", "sheets": [{"name": "Data", "rows": [["x"]]}]}], "host": {"installed": true, "visible": false}}, "steps": [{"op": "status", "in": {}, "out": {"running": true, "workbooks": [{"name": "Plain.xlsx", "sheets": ["Data"], "links": null}], "host": {"installed": true, "visible": false}}}]})"},
    {"status_hides_the_hidden_sheets_whatever_their_case", R"({"world": {"workbooks": [{"name": "Live.xlsx", "sheets": [{"name": "Data", "rows": [["Id"]]}, {"name": "quorvel LINKS", "rows": [["sheet"], ["Data"]]}, {"name": "quorvel base", "rows": [["Id"]]}, {"name": "Quorvel Salesforce", "rows": [["Id"]]}]}], "host": {"installed": true, "visible": false}}, "steps": [{"op": "status", "in": {}, "out": {"running": true, "workbooks": [{"name": "Live.xlsx", "sheets": ["Data"], "links": [["sheet"], ["Data"]]}], "host": {"installed": true, "visible": false}}}]})"},
    {"read_starts_at_a1_when_the_values_start_at_c3", R"({"world": {"workbooks": [{"name": "B.xlsx", "sheets": [{"name": "Data", "rows": [[], [], [null, null, "x"]]}]}]}, "steps": [{"op": "read", "in": {"workbook": "B.xlsx", "sheet": "Data"}, "out": {"sheet": "Data", "rows": [[null, null, null], [null, null, null], [null, null, "x"]], "links": null, "base": null}}]})"},
    {"read_of_an_empty_sheet_gives_no_rows", R"({"world": {"workbooks": [{"name": "B.xlsx", "sheets": [{"name": "Data", "rows": []}]}]}, "steps": [{"op": "read", "in": {"workbook": "b.XLSX", "sheet": "data"}, "out": {"sheet": "Data", "rows": [], "links": null, "base": null}}]})"},
    {"read_gives_dates_as_serial_numbers", R"({"world": {"workbooks": [{"name": "B.xlsx", "sheets": [{"name": "Data", "rows": [["When"], [45292.5], [45293]], "dates": ["A2", "A3"]}]}]}, "steps": [{"op": "read", "in": {"workbook": "B.xlsx", "sheet": "Data"}, "out": {"sheet": "Data", "rows": [["When"], [45292.5], [45293]], "links": null, "base": null}}]})"},
    {"read_gives_booleans_apart_from_numbers", R"({"world": {"workbooks": [{"name": "B.xlsx", "sheets": [{"name": "Data", "rows": [["Flag", "N"], [true, 1], [false, 0]]}]}]}, "steps": [{"op": "read", "in": {"workbook": "B.xlsx", "sheet": "Data"}, "out": {"sheet": "Data", "rows": [["Flag", "N"], [true, 1], [false, 0]], "links": null, "base": null}}]})"},
    {"read_of_a_workbook_that_is_not_open_names_it", R"({"world": {"workbooks": []}, "steps": [{"op": "read", "in": {"workbook": "Gone.xlsx", "sheet": "Data"}, "error": "Workbook \"Gone.xlsx\" is not open in LibreOffice Calc"}]})"},
    {"read_of_a_missing_sheet_names_it", R"({"world": {"workbooks": [{"name": "B.xlsx", "sheets": [{"name": "Data"}]}]}, "steps": [{"op": "read", "in": {"workbook": "B.xlsx", "sheet": "Nope"}, "error": "Sheet \"Nope\" is not in workbook \"B.xlsx\""}]})"},
    {"set_cells_last_write_wins_on_the_data_and_the_hidden_sheet", R"({"world": {%BOOK%}, "steps": [{"op": "setCells", "in": {"workbook": "Book.xlsx", "sheet": "Data", "cells": [{"a": "B2", "v": "one"}, {"a": "B2", "v": "two"}, {"a": "B3", "v": "below"}, {"a": "D2", "v": 7}, {"a": "B2", "v": "x", "s": "Quorvel Base"}, {"a": "B2", "v": "y", "s": "Quorvel Base"}, {"a": "A3", "v": "z", "s": ""}]}, "out": {"saved": true}}, {"op": "read", "in": {"workbook": "Book.xlsx", "sheet": "Data"}, "out": {"sheet": "Data", "rows": [["Id", "Name", "Amount", null], ["001A", "two", 5, 7], ["z", "below", null, null]], "links": null, "base": [["Id", "Name"], ["001A", "y"]]}}]})"},
    {"set_cells_with_a_lower_case_address_writes_nothing", R"({"world": {%BOOK%}, "steps": [{"op": "setCells", "in": {"workbook": "Book.xlsx", "sheet": "Data", "cells": [{"a": "B2", "v": "changed"}, {"a": "b7", "v": "x"}]}, "error": "Bad cell address b7"}], "inspect": {"query": {"workbook": "Book.xlsx", "sheet": "Data", "cells": []}, "expect": {"modified": false, "rows": [["Id", "Name", "Amount"], ["001A", "Acme", 5]]}}})"},
    {"set_cells_keeps_text_as_typed", R"({"world": {%BOOK%}, "steps": [{"op": "setCells", "in": {"workbook": "Book.xlsx", "sheet": "Data", "cells": [{"a": "A3", "v": "=1+1"}, {"a": "B3", "v": "001"}, {"a": "C3", "v": "1e5"}, {"a": "D3", "v": "2026-01-02"}, {"a": "C2", "v": null}]}, "out": {"saved": true}}, {"op": "read", "in": {"workbook": "Book.xlsx", "sheet": "Data"}, "out": {"sheet": "Data", "rows": [["Id", "Name", "Amount", null], ["001A", "Acme", null, null], ["=1+1", "001", "1e5", "2026-01-02"]], "links": null, "base": [["Id", "Name"], ["001A", "Acme"]]}}]})"},
    {"set_cells_turns_a_number_into_a_boolean_and_back", R"({"world": {%BOOK%}, "steps": [{"op": "setCells", "in": {"workbook": "Book.xlsx", "sheet": "Data", "cells": [{"a": "C2", "v": true}, {"a": "C3", "v": false}]}, "out": {"saved": true}}, {"op": "setCells", "in": {"workbook": "Book.xlsx", "sheet": "Data", "cells": [{"a": "C3", "v": 7}]}, "out": {"saved": true}}], "inspect": {"query": {"workbook": "Book.xlsx", "sheet": "Data", "cells": []}, "expect": {"rows": [["Id", "Name", "Amount"], ["001A", "Acme", true], [null, null, 7]]}}})"},
    {"paint_colours_a_thousand_cells_and_skips_unknown_kinds", R"({"world": {%BOOK%}, "steps": [{"op": "paint", "in": {"workbook": "Book.xlsx", "sheet": "Data", "clear": [], "paint": {"edit": ["A1..A1000"], "sparkle": ["B1"], "new": ["C2"]}}, "out": {"saved": true}}, {"op": "paint", "in": {"workbook": "Book.xlsx", "sheet": "Data", "clear": ["A2", "C2"], "paint": {}}, "out": {"saved": true}}], "inspect": {"query": {"workbook": "Book.xlsx", "sheet": "Data", "cells": ["A1", "A2", "A999", "A1000", "B1", "C2"]}, "expect": {"modified": false, "fills": {"A1": 16771996, "A2": -1, "A999": 16771996, "A1000": 16771996, "B1": -1, "C2": -1}}}})"},
    {"writes_to_a_workbook_with_unsaved_changes_leave_it_unsaved", R"({"world": {%DIRTY%}, "steps": [{"op": "paint", "in": {"workbook": "Book.xlsx", "sheet": "Data", "clear": [], "paint": {"conflict": ["A1"]}}, "out": {"saved": false}}, {"op": "setCells", "in": {"workbook": "Book.xlsx", "sheet": "Data", "cells": [{"a": "A2", "v": "x"}]}, "out": {"saved": false}}], "inspect": {"query": {"workbook": "Book.xlsx", "sheet": "Data", "cells": ["A1"]}, "expect": {"modified": true, "fills": {"A1": 16762830}}}})"},
    {"show_brings_a_sheet_forward", R"({"world": {%BOOK%}, "steps": [{"op": "show", "in": {"workbook": "Book.xlsx", "sheet": "Data"}, "out": {}}, {"op": "show", "in": {"workbook": "Other.xlsx", "sheet": "Data"}, "error": "Workbook \"Other.xlsx\" is not open in LibreOffice Calc"}]})"},
    {"an_op_outside_the_set_is_refused", R"({"world": {"workbooks": []}, "steps": [{"op": "format", "in": {}, "error": "unknown op format"}]})"},
};
// clang-format on

std::string fill_placeholders(std::string text) {
    text = std::regex_replace(text, std::regex("%BOOK%"), kBook);
    return std::regex_replace(text, std::regex("%DIRTY%"), kDirty);
}

// "A1..A1000" in a list becomes the cells of that column between the two rows.
BridgeJson expand(const BridgeJson& value) {
    static const std::regex span("^([A-Z]+)([0-9]+)\\.\\.([A-Z]+)([0-9]+)$");
    if (value.is_object()) {
        BridgeJson out = BridgeJson::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = expand(it.value());
        return out;
    }
    if (!value.is_array()) return value;
    BridgeJson out = BridgeJson::array();
    for (const auto& item : value) {
        std::smatch m;
        std::string text = item.is_string() ? item.get<std::string>() : std::string();
        if (item.is_string() && std::regex_match(text, m, span)) {
            for (int row = std::stoi(m[2]); row <= std::stoi(m[4]); ++row)
                out.push_back(m[1].str() + std::to_string(row));
        } else {
            out.push_back(expand(item));
        }
    }
    return out;
}

}  // namespace

const std::vector<CalcCase>& calc_cases() {
    return kCases;
}

void run_calc_case(CalcHost& host, const CalcCase& c) {
    const BridgeJson script = BridgeJson::parse(fill_placeholders(c.script));
    host.seed(script["world"]);
    int index = 0;
    for (const auto& step : script["steps"]) {
        SCOPED_TRACE("step " + std::to_string(index++) + ": " + step["op"].get<std::string>());
        auto result = host.run(step["op"].get<std::string>(), expand(step["in"]));
        if (step.contains("error")) {
            ASSERT_FALSE(result.ok()) << result->dump();
            EXPECT_EQ(result.error().message, host_texts::unexpected(step["error"].get<std::string>()));
        } else {
            ASSERT_TRUE(result.ok()) << result.error().message;
            EXPECT_EQ(*result, step["out"]) << result->dump();
        }
    }
    if (script.contains("inspect")) {
        const BridgeJson seen = host.inspect(expand(script["inspect"]["query"]));
        for (const auto& [key, expected] : script["inspect"]["expect"].items())
            EXPECT_EQ(seen.value(key, BridgeJson()), expected) << key << ": " << seen.dump();
    }
}

}  // namespace quorvel::testing
