// Runs the system Python (never another interpreter on PATH) with a small openpyxl script.
#include "openpyxl_probe.h"

#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvel::testing {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

constexpr const char* kScript = R"py(
import json, sys
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": []}
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            cells[c.coordinate] = [c.data_type, c.value, bool(c.font and c.font.b)]
    widths = {}
    for key, dim in ws.column_dimensions.items():
        if dim.customWidth:
            widths[key] = dim.width
    validations = []
    for dv in ws.data_validations.dataValidation:
        validations.append({"type": dv.type, "formula1": dv.formula1, "sqref": str(dv.sqref),
                            "allow_blank": bool(dv.allow_blank), "hide_drop_down": bool(dv.showDropDown),
                            "error_style": dv.errorStyle})
    out["sheets"].append({"name": ws.title, "state": ws.sheet_state, "cells": cells, "widths": widths,
                          "validations": validations})
out["active"] = wb.active.title
print(json.dumps(out))
)py";

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

}  // namespace

bool openpyxl_available() {
    static const bool available =
        std::system((std::string(kPython) + " -c 'import openpyxl' >/dev/null 2>&1").c_str()) == 0;
    return available;
}

std::optional<nlohmann::json> probe_workbook(const std::filesystem::path& path) {
    TempDir dir;
    write_file(dir / "probe.py", kScript);
    std::string out =
        run(std::string(kPython) + " '" + (dir / "probe.py").string() + "' '" + path.string() + "'");
    auto parsed = nlohmann::json::parse(out, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace quorvel::testing
