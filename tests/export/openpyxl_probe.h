// Reads a workbook back through Debian's python3-openpyxl, as an independent reader of what we write:
// sheets and their states, every cell with its kind, column widths and data validations.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

namespace quorvel::testing {

// Whether /usr/bin/python3 can import openpyxl.
bool openpyxl_available();

// {"sheets": [{"name", "state", "cells": {"A1": [kind, value]}, "widths": {"A": w},
//   "validations": [{"type", "formula1", "sqref", "allow_blank", "hide_drop_down", "error_style"}]}]}
std::optional<nlohmann::json> probe_workbook(const std::filesystem::path& path);

}  // namespace quorvel::testing
