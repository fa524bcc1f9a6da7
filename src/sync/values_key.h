// A short, stable key of a record's values, so that rows equal to what an earlier push sent are found by
// looking the key up rather than by comparing every row with every record the ledger holds.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quorvel {

// 32 hexadecimal digits (128 bits) of the values' canonical form: members in name order, numbers by
// their value whatever their spelling (50 and 50.0 are one key), texts by their bytes. Equal values
// (nlohmann's equality) always give one key; the key is kept in the ledger, so it never changes between
// versions.
std::string values_key(const nlohmann::json& values);

}  // namespace quorvel
